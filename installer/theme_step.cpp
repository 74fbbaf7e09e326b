#include "installer/theme_step.h"

#include <cstdio>

#include "core/embed/embed.h"
#include "core/files/files.h"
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

Status generateBackground(const std::string& resourceDir) {
    return generateBackground(resourceDir, embedded::file("payload/NoltCS-N-bg.png"));
}

Status generateBackground(const std::string& resourceDir, std::optional<std::string_view> emblemPng) {
    const std::string background = paths::join(resourceDir, "background");
    if (auto st = fs::makeDirs(background, 0755); !st) return st;
    const std::string layout = paths::join(resourceDir, "BackgroundLayout.txt");
    backupFile(layout);

    const Canvas canvas = paintBackground(emblemPng);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) {
            char name[32];
            std::snprintf(name, sizeof name, "nolt_%02d.tga", 4 * r + c);
            if (auto st = writeTGA(paths::join(background, name), canvas, 256 * c, 256 * r, 256, 256); !st)
                return st;
        }
    }
    return fs::writeFile(layout, installerLayoutText(), 0644);
}

}  // namespace nolt::installer
