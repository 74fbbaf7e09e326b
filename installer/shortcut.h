// The desktop shortcut to the launcher, made by Windows PowerShell through the
// WScript.Shell scripting object, or by the installer itself when PowerShell
// cannot.
#pragma once

#include <string>
#include <vector>

#include "core/support/result.h"

namespace nolt::installer {

inline constexpr const char* kShortcutName = "NoltCS 1.6";

// OneDrive\Desktop when the OneDrive variable is set and that folder exists,
// otherwise USERPROFILE\Desktop (not checked).
std::string desktopDirectory();
// Deletes "NoltCS 1.6.lnk" from the local and the OneDrive desktop; never fails.
void removeLegacyDesktopShortcuts();
// Writes <desktop>\<name>.lnk pointing at `target`: by PowerShell first
// (waited for; success only when the file exists afterwards), else through the
// shell's link objects. The error gives both failures, PowerShell's first.
Status createDesktopShortcut(const std::string& target, const std::string& workingDir,
                             const std::string& name, const std::string& arguments,
                             const std::string& icon);

// A value made safe to stand between single quotes in a PowerShell script:
// every single-quote character PowerShell recognises (' and the typographic
// U+2018..U+201B) is doubled.
std::string quotePowerShellLiteral(const std::string& value);
// The one-line script that creates the shortcut.
std::string shortcutScript(const std::string& shortcutPath, const std::string& target,
                           const std::string& workingDir, const std::string& arguments,
                           const std::string& description, const std::string& icon);
// The arguments given to powershell.exe.
std::vector<std::string> powershellArguments(const std::string& script);

}  // namespace nolt::installer
