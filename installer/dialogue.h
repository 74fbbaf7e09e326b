// The installer's console dialogue: banner, the two questions, the result.
#pragma once

#include <string>
#include <string_view>

namespace nolt::installer {

// The whole dialogue; always returns 0.
int runDialogue();

// Yes for "", "y", "yes", "д", "да" after trimming and Unicode lower-casing.
bool isAffirmative(std::string_view answer);
// <home>\Games\NoltCS 1.6, the home folder being USERPROFILE on Windows
// (Games\NoltCS 1.6 when the home folder is unknown).
std::string defaultInstallFolder();
std::string bannerText();
// A failed installation on the console: the error report, the error log and
// "Press Enter to close...".
void reportFailure(const std::string& error);
// An exception that reached main, reported like a failed installation with
// "unexpected error: " in front of its text.
void reportUnexpected(const std::string& what);

// The line shown before the confirmation when the chosen folder exists.
std::string movedAsideNotice(const std::string& root);
// Writes "NoltCS-Setup-error.log" in the system temporary folder; errors ignored.
void writeErrorLog(const std::string& error);

}  // namespace nolt::installer
