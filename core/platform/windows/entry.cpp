// Program entry on Windows: wide arguments (programs link with -municode),
// converted to UTF-8 for noltMain().
#include "core/platform/entry.h"

#include <windows.h>

#include "core/platform/windows/utf16.h"

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(nolt::win::toUtf8(argv[i]));
    return noltMain(args);
}
