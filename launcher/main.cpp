// NoltCS: hands over to the updater, or re-applies the client UI, refreshes the
// server list and starts the game.
#include <string>
#include <vector>

#include "core/platform/entry.h"
#include "launcher/startup.h"

int noltMain(const std::vector<std::string>& args) {
    try {
        nolt::launcher::run(args);
    } catch (...) {
        // Nothing is left to report to: the launcher has no console.
    }
    return 0;
}
