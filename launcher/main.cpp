// NoltCS: hands over to the updater, or re-applies the client UI, refreshes the
// server list and starts the game.
#include <string>
#include <vector>

#include "core/platform/entry.h"
#include "core/support/catch_all.h"
#include "launcher/startup.h"

int noltMain(const std::vector<std::string>& args) {
    return nolt::catchAtMain([&] { nolt::launcher::run(args); }, nolt::launcher::reportUnexpected);
}
