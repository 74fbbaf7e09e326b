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
// Writes "NoltCS-Setup-error.log" in the system temporary folder; errors ignored.
void writeErrorLog(const std::string& error);

}  // namespace nolt::installer
