// The updater's answer to a program that wants to know whether this file is a
// working updater before it relies on it (the launcher, before it puts a new
// NoltUpdater.exe in place): started with the one argument "--self-check",
// it writes its version and a line feed to its standard output and ends with
// status 0, doing nothing else (no lock, no log, no settings, no network).
#pragma once

#include <string>
#include <vector>

namespace nolt::updater {

inline constexpr const char* kSelfCheckFlag = "--self-check";

// True when the arguments are exactly the one argument "--self-check".
bool isSelfCheck(const std::vector<std::string>& args);

// Writes the answer: the updater's version and "\n".
void answerSelfCheck();

}  // namespace nolt::updater
