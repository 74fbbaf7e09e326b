// The search for the game executable at the top of the installation root.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace nolt {

// The known names, in order of preference. In lower case, they are also what
// the installer's game-root detection calls a known executable.
inline constexpr std::array<std::string_view, 7> kKnownGameExeNames = {
    "cstrike.exe", "tessel.exe", "hl.exe", "counter-strike.exe", "counterstrike.exe", "cs.exe", "cs16.exe",
};

// True when the lower-cased name is one of the known names.
bool isKnownGameExe(std::string_view name);

// Which of the product's own programs the search passes over.
enum class GameExeVariant {
    SkipLauncher,            // skips "noltcs.exe"
    SkipLauncherAndUpdater,  // skips "noltcs.exe" and "noltupdater.exe"
};

// Full path of the game program in root, or "" when there is none (a missing or
// unreadable root included).
std::string findGameExe(const std::string& root, GameExeVariant variant);

}  // namespace nolt
