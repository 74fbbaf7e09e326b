// Program entry on POSIX systems: arguments are already bytes (UTF-8).
#include "core/platform/entry.h"

int main(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return noltMain(args);
}
