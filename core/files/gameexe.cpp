/*
 * Finds the game program in two passes over the root, both of which pass over folders. The known
 * names are tried first in their order of preference, and only when none is there does the first
 * other ".exe" by name win.
 */
#include "core/files/gameexe.h"

#include <algorithm>

#include "core/paths/paths.h"
#include "core/platform/fs.h"

namespace nolt {
namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Expects a name already put through lower(), so "NoltCS.exe" is skipped as well.
bool excluded(const std::string& lowered, GameExeVariant variant) {
    if (lowered == "noltcs.exe") return true;
    return variant == GameExeVariant::SkipLauncherAndUpdater && lowered == "noltupdater.exe";
}

}  // namespace

bool isKnownGameExe(std::string_view name) {
    const std::string l = lower(name);
    return std::find(kKnownGameExeNames.begin(), kKnownGameExeNames.end(), l) != kKnownGameExeNames.end();
}

std::string findGameExe(const std::string& root, GameExeVariant variant) {
    for (std::string_view name : kKnownGameExeNames) {
        const std::string path = paths::join(root, name);
        auto info = fs::stat(path);
        if (info && !info->isDir) return path;
    }
    auto entries = fs::listDir(root);
    if (!entries) return {};
    // Sorting makes the choice independent of the listing's order. The comparison is by bytes, so
    // "Zed.exe" comes before "alpha.exe".
    std::sort(entries->begin(), entries->end(),
              [](const fs::DirEntry& a, const fs::DirEntry& b) { return a.name < b.name; });
    for (const auto& entry : *entries) {
        if (entry.isDir) continue;
        const std::string l = lower(entry.name);
        if (l.size() < 4 || !l.ends_with(".exe") || excluded(l, variant)) continue;
        return paths::join(root, entry.name);
    }
    return {};
}

}  // namespace nolt
