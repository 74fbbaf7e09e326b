// The updater as players already have it: the same library, with the entry
// point of the builds that did not yet answer "--self-check" (the one
// difference). Tests install it as the updater of an installation in the field.
#include "core/platform/entry.h"
#include "core/support/catch_all.h"
#include "updater/run.h"

int noltMain(const std::vector<std::string>& args) {
    return nolt::catchAtMain([&] { nolt::updater::runUpdater(args); },
                             [&](const std::string& what) { nolt::updater::reportUnexpected(args, what); });
}
