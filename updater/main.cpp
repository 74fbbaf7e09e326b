#include "core/platform/entry.h"
#include "updater/args.h"

int noltMain(const std::vector<std::string>& args) {
    return nolt::updater::runUpdater(args);
}
