/*
 * Puts the theme over the game folder at root, menu first, then schemes, then the background
 * written into the resource folder. Files that do not exist are passed over, and those that do are
 * backed up before they change. A failed menu patch ends the step before a scheme is touched.
 */
#include "installer/theme_step.h"

#include "core/files/backup.h"
#include "core/paths/paths.h"
#include "core/platform/fs.h"
#include "core/theme/theme.h"
#include "installer/background.h"

namespace nolt::installer {

Status applyFullUI(const std::string& root) {
    const std::string resource = paths::join(root, "cstrike", "resource");
    if (auto st = fs::makeDirs(resource, 0755); !st) return st;

    const std::string menu = paths::join(resource, "GameMenu.res");
    if (fs::stat(menu)) {
        backupFile(menu);
        if (auto st = theme::patchGameMenu(menu); !st) return st;
    }

    for (const std::string& scheme : theme::schemeFiles(root)) {
        if (!fs::stat(scheme)) continue;
        backupFile(scheme);
        theme::recolorScheme(scheme);
    }

    return generateBackground(resource);
}

}  // namespace nolt::installer
