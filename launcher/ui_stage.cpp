#include "launcher/ui_stage.h"

#include <string_view>

#include "core/embed/embed.h"
#include "core/files/backup.h"
#include "core/files/replace.h"
#include "core/files/timestamp.h"
#include "core/paths/paths.h"
#include "core/platform/fs.h"
#include "core/settings/build_settings.h"
#include "core/settings/records.h"
#include "core/text/text.h"
#include "core/theme/theme.h"

namespace nolt::launcher {

namespace {

bool alreadyApplied(const std::string& root) {
    auto info = readUIInfo(paths::join(root, "noltcs", "ui.json"));
    // A record with any reported problem counts as not applied, even when its version matches.
    return !info.report.any() && info.value.Version == build::kProductVersion;
}

// Case is ignored, so "A.TGA" is a tile too.
bool isTileName(std::string_view name) { return text::toLower(name).ends_with(".tga"); }

Status writeCarried(std::string_view name, const std::string& destination) {
    auto data = embedded::file(name);
    if (!data) return fail("carried file missing from the launcher: " + std::string(name));
    return writeFileReplacing(destination, *data, 0644);
}

}  // namespace

Status ensureClientUI(const std::string& root) {
    if (alreadyApplied(root)) return ok();

    const std::string resource = paths::join(root, "cstrike", "resource");
    const std::string background = paths::join(resource, "background");
    if (auto st = fs::makeDirs(background, 0755); !st) return st;
    // Every file of this step is replaced in one step (a full disk leaves the
    // old file whole); what a killed run left of such a replace goes.
    removeLeftoverTemps(resource);
    removeLeftoverTemps(background);

    auto layout = embedded::file("ui/BackgroundLayout.txt");
    if (!layout) return fail("carried file missing from the launcher: ui/BackgroundLayout.txt");
    const std::string layoutPath = paths::join(resource, "BackgroundLayout.txt");
    backupOnce(layoutPath);
    if (auto st = writeFileReplacing(layoutPath, *layout, 0644); !st) return st;

    auto names = embedded::list("ui");
    if (!names) return std::unexpected(names.error());
    for (const std::string& name : *names) {
        if (!name.empty() && name.back() == '/') continue;  // a sub-folder
        if (!isTileName(name)) continue;
        // The first tile that fails ends the stage; tiles already written stay.
        if (auto st = writeCarried("ui/" + name, paths::join(background, name)); !st) return st;
    }

    const std::string menu = paths::join(resource, "GameMenu.res");
    // A missing menu is passed over, but one that exists and cannot be patched ends the stage
    // before ui.json is written.
    if (fs::stat(menu)) {
        backupOnce(menu);
        if (auto st = theme::patchNoltMenu(menu); !st) return st;
    }

    // Schemes are best effort: a missing file is skipped and a failed patch does not keep ui.json
    // from being written.
    for (const std::string& scheme : theme::schemeFiles(root)) {
        if (!fs::stat(scheme)) continue;
        removeLeftoverTemps(paths::dir(scheme));
        backupOnce(scheme);
        (void)theme::patchNoltScheme(scheme);
    }

    const std::string noltcs = paths::join(root, "noltcs");
    (void)fs::makeDirs(noltcs, 0755);
    return writeUiJson(paths::join(noltcs, "ui.json"), timeStamp());
}

}  // namespace nolt::launcher
