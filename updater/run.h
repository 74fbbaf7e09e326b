// The updater program: its command line, its root and its run sequence.
#pragma once

#include <string>
#include <vector>

#include "core/platform/ui.h"
#include "core/support/result.h"
#include "updater/check.h"

namespace nolt::updater {

struct CommandLine {
    std::string rootText;                  // the value after the last usable "--root"
    bool relaunch = false;                 // "--relaunch" seen before "--"
    std::vector<std::string> passThrough;  // everything after the first "--"
};

// One left-to-right scan; exact, case-sensitive comparisons.
CommandLine scanArgs(const std::vector<std::string>& args);

// The absolute installation root: the given text, else the folder of the
// running executable, else the current folder; made absolute and cleaned.
std::string resolveRoot(const std::string& rootText);

// What a run waits for: the time an optional update's download may hold the
// start, the download's attempts and pauses.
struct RunOptions {
    CheckOptions check;
};

// The whole program: scan, root, settings, update check, relaunch. Always 0.
// Its error boxes go to `report`.
int runUpdater(const std::vector<std::string>& args, const ui::BoxReporter& report = ui::messageBox,
               const RunOptions& options = {});

// The log line for an exception that reached main: "unexpected error: " and
// its text, in the updater log of the root the arguments name.
void reportUnexpected(const std::vector<std::string>& args, const std::string& what);

}  // namespace nolt::updater
