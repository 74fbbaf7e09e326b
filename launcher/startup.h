// Launcher start-up: the installation root, the arguments and the hand-over
// to the updater.
#pragma once

#include <string>
#include <vector>

#include "core/platform/ui.h"

namespace nolt::launcher {

inline constexpr const char* kSkipUpdateFlag = "--skip-update";

struct Arguments {
    std::vector<std::string> kept;  // every argument but the exact "--skip-update"
    bool skipUpdate = false;
};

Arguments parseArguments(const std::vector<std::string>& args);

// "--root", root, "--relaunch", "--", then the kept arguments.
std::vector<std::string> updaterArguments(const std::string& root, const std::vector<std::string>& kept);

// The whole run of the launcher for the executable at exePath; its error
// boxes go to `report`.
void runFrom(const std::string& exePath, const std::vector<std::string>& args,
             const ui::BoxReporter& report = ui::messageBox);
// The same for the running executable; does nothing when its path is unknown.
void run(const std::vector<std::string>& args, const ui::BoxReporter& report = ui::messageBox);

// The log line for an exception that reached main: "unexpected error: " and
// its text, in the client log of the launcher at exePath.
void reportUnexpectedFrom(const std::string& exePath, const std::string& what);
// The same for the running executable; nothing when its path is unknown.
void reportUnexpected(const std::string& what);

}  // namespace nolt::launcher
