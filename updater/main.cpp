/*
 * Runs the updater with the program's arguments, giving catchAtMain reportUnexpected as the
 * handler for failures.
 */
#include "core/platform/entry.h"
#include "core/support/catch_all.h"
#include "updater/run.h"

int noltMain(const std::vector<std::string>& args) {
    return nolt::catchAtMain([&] { nolt::updater::runUpdater(args); },
                             [&](const std::string& what) { nolt::updater::reportUnexpected(args, what); });
}
