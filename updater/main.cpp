#include "core/platform/entry.h"
#include "core/support/catch_all.h"
#include "updater/run.h"
#include "updater/self_check.h"

int noltMain(const std::vector<std::string>& args) {
    if (nolt::updater::isSelfCheck(args)) {
        nolt::updater::answerSelfCheck();
        return 0;
    }
    return nolt::catchAtMain([&] { nolt::updater::runUpdater(args); },
                             [&](const std::string& what) { nolt::updater::reportUnexpected(args, what); });
}
