/*
 * Runs the whole installation as eight numbered steps, from the download to a check of the result.
 * install calls them in a fixed order and returns at the first error; the shortcut step alone
 * cannot fail the run. The archive and its unpacked tree live in a temporary work folder, and the
 * steps from the second on build up the root. Later steps rely on earlier ones: the configuration
 * needs the cstrike folder that extraction brings, and the final check looks for files that
 * several steps wrote.
 */
#include "installer/pipeline.h"

#include <string_view>

#include "core/download/digest.h"
#include "core/embed/embed.h"
#include "core/files/gameexe.h"
#include "core/files/timestamp.h"
#include "core/files/workdir.h"
#include "core/paths/paths.h"
#include "core/platform/clock.h"
#include "core/platform/fs.h"
#include "core/settings/build_settings.h"
#include "installer/config_step.h"
#include "installer/console.h"
#include "installer/download.h"
#include "installer/extract.h"
#include "installer/shortcut.h"
#include "installer/theme_step.h"

namespace nolt::installer {

namespace {

// One row of the table that payloadStep works through. The error texts are prefixes ending in ":
// ", because the reason is appended to them directly.
struct PayloadFile {
    const char* name;          // inside the payload
    const char* destination;   // relative to the root; "/" separates on both builds
    int mode;
    const char* missingError;
    const char* writeError;
};

// These destinations are also listed in kRequiredPaths, so a renamed file has to be changed in
// both tables or the final check fails.
constexpr PayloadFile kPayload[] = {
    {"payload/NoltCS.exe", "NoltCS.exe", 0755, "embedded NoltCS.exe missing: ", "cannot install NoltCS.exe: "},
    {"payload/NoltCS.ico", "NoltCS.ico", 0644, "embedded NoltCS.ico missing: ", "cannot install NoltCS.ico: "},
    {"payload/NoltUpdater.exe", "NoltUpdater.exe", 0755, "embedded NoltUpdater.exe missing: ",
     "cannot install NoltUpdater.exe: "},
    {"payload/NoltCS-avatar.png", "noltcs/branding/avatar.png", 0644, "embedded NoltCS avatar missing: ",
     "cannot install Nolt avatar: "},
};

// A build that pins the base client installs only the archive its publisher
// chose: whoever serves the download cannot hand out other code.
Status checkPinnedDigest(const std::string& archive) {
    // A build without a pinned digest skips the check, and the size test in downloadStep is then
    // the remaining one.
    const std::string_view pinned = build::baseClientSha256();
    if (pinned.empty()) return ok();
    auto digest = fileSHA256(archive);
    if (!digest) return wrap("cannot check the downloaded file: ", digest.error());
    // Compared character by character, so the pinned text must use the same letter case as the
    // output of fileSHA256.
    if (*digest != pinned)
        return fail("downloaded file is not the expected Tessel archive: SHA-256 " + *digest + ", expected " +
                    std::string(pinned) + " (damaged or replaced on the way; nothing was installed, try again later)");
    say("Verified: SHA-256 " + *digest + "\n");
    return ok();
}

// Sets archive to the path that extractStep reads later. The install root is not touched here.
Status downloadStep(const std::string& work, std::string& archive) {
    say("\n");
    say("[1/8] Downloading Tessel " + std::string(build::kBaseClientVersion) + "...\n");
    archive = paths::join(work, "CS_Tessel.zip");
    if (auto st = downloadFile(std::string(build::baseClientUrl()), archive); !st)
        return wrap("download failed: ", st.error());
    auto info = fs::stat(archive);
    if (!info) return std::unexpected(info.error());
    // Catches a short answer that came with a success status, such as an error page, before any
    // hashing. A file of exactly the minimum size passes.
    if (info->size < kMinimumArchiveSize)
        return fail("downloaded file is unexpectedly small: " + humanBytes(info->size));
    // The leading line break leaves the progress line, which ends without one.
    say("\nDownloaded: " + humanBytes(info->size) + "\n");
    return checkPinnedDigest(archive);
}

// Gives the later steps a fresh root. The old folder becomes a sibling with a time stamp in its
// name, and it is not moved back if a later step fails.
Status prepareFolderStep(const std::string& root) {
    sayLine("[2/8] Preparing installation folder...");
    auto info = fs::stat(root);
    if (info && info->isDir) {
        const std::string backup = root + ".backup-" + compactTimeStamp();
        say("Existing folder found. Moving it to:\n" + backup + "\n");
        // Has to succeed before the root is made again; otherwise the new files would mix with the
        // old ones, and the old config.cfg could be edited in place of the base client's.
        if (auto st = fs::rename(root, backup); !st) return wrap("cannot backup existing folder: ", st.error());
    }
    return fs::makeDirs(root, 0755);
}

// Unpacks into the work folder first, because the game may lie deeper in the archive: if cstrike
// is found in extracted\A, the contents of A, without A itself, go into the root. Archive,
// unpacked tree and installed copy exist on disk together until install returns.
Status extractStep(const std::string& work, const std::string& archive, const std::string& root) {
    sayLine("[3/8] Extracting Tessel...");
    const std::string extracted = paths::join(work, "extracted");
    if (auto st = fs::makeDirs(extracted, 0755); !st) return st;
    if (auto st = unzipRaw(archive, extracted); !st) return wrap("extract failed: ", st.error());
    auto located = locateGameRoot(extracted);
    if (!located) return wrap("cannot locate Tessel after extraction: ", located.error());
    if (auto st = installTree(located->dir, root); !st) return wrap("cannot install Tessel files: ", st.error());
    return ok();
}

// Runs after extraction, so a file of the same name from the base client gives way to the
// product's own.
Status payloadStep(const std::string& root) {
    sayLine("[4/8] Installing NoltCS API bridge...");
    for (const PayloadFile& p : kPayload) {
        auto data = embedded::file(p.name);
        if (!data) return fail(std::string(p.missingError) + "no such file in the installer: " + p.name);
        const std::string destination = paths::join(root, p.destination);
        // Looks at the table's spelling, where "/" is the separator on both builds; the joined
        // path may use another. A plain name lies directly in the root, which already exists.
        if (std::string_view(p.destination).find('/') != std::string_view::npos) {
            if (auto st = fs::makeDirs(paths::dir(destination), 0755); !st) return st;
        }
        if (auto st = fs::writeFile(destination, *data, p.mode); !st) return wrap(p.writeError, st.error());
    }
    return ok();
}

Status configStep(const std::string& root) {
    sayLine("[5/8] Applying NoltCS configuration...");
    if (auto st = applyConfig(root); !st) return wrap("Nolt config failed: ", st.error());
    return ok();
}

Status fullUiStep(const std::string& root) {
    sayLine("[6/8] Applying NoltCS Full UI...");
    if (auto st = applyFullUI(root); !st) return wrap("Nolt UI failed: ", st.error());
    return ok();
}

// Returns nothing on purpose: without a shortcut the game is still installed, so a failure is just
// printed as a warning.
void shortcutStep(const std::string& root) {
    sayLine("[7/8] Creating NoltCS shortcut...");
    removeLegacyDesktopShortcuts();
    auto st = createDesktopShortcut(paths::join(root, "NoltCS.exe"), root, kShortcutName, "",
                                    paths::join(root, "NoltCS.ico"));
    if (!st) say("Warning: main shortcut could not be created: " + st.error().message + "\n");
}

// Holds folders as well as files, so the check tests that a path exists, not its kind or content.
constexpr const char* kRequiredPaths[] = {
    "cstrike", "valve", "NoltCS.exe", "NoltUpdater.exe", "NoltCS.ico", "noltcs/branding/avatar.png",
    "noltcs/api.json", "noltcs/update.json", "cstrike/noltcs.cfg", "cstrike/resource/BackgroundLayout.txt",
};

Status finalCheckStep(const std::string& root) {
    sayLine("[8/8] Final check...");
    const std::string launcher = paths::join(root, "NoltCS.exe");
    const std::string updater = paths::join(root, "NoltUpdater.exe");
    // Waits up to 20 times 100 ms, about two seconds, for both programs to be visible. Running out
    // is no error here, as the loop below names the missing path.
    for (int poll = 0; poll < 20; ++poll) {
        if (fileExists(launcher) && fileExists(updater)) break;
        clock::sleepMs(100);
    }
    for (const char* relative : kRequiredPaths) {
        const std::string path = paths::join(root, relative);
        if (!fs::stat(path)) return fail("required file/folder missing: " + path);
    }
    // The list above has no entry for the base client's own executable, whose name depends on the
    // archive, so it is searched for.
    if (findGameExe(root, GameExeVariant::SkipLauncher).empty())
        return fail("game executable not found after installation");
    return ok();
}

}  // namespace

// False for a folder and also when the path cannot be examined, so false does not prove that
// nothing is there.
bool fileExists(const std::string& path) {
    auto info = fs::stat(path);
    return info && !info->isDir;
}

Status install(const std::string& root) {
    // Folders that earlier runs left when they were killed; one that another
    // running installer holds stays.
    removeStaleWorkDirs(kWorkDirPrefix);
    // Removed on every way out (and by the interruption handler of main()).
    auto made = makeWorkDir(kWorkDirPrefix);
    if (!made) return std::unexpected(made.error());
    // The folder lasts as long as made, so made has to outlive the steps that use the archive.
    const WorkDir& work = *made;

    std::string archive;
    // Comes before the root is prepared, so a failed download or digest check leaves an existing
    // installation where it was.
    if (auto st = downloadStep(work.path(), archive); !st) return st;
    if (auto st = prepareFolderStep(root); !st) return st;
    if (auto st = extractStep(work.path(), archive, root); !st) return st;
    if (auto st = payloadStep(root); !st) return st;
    if (auto st = configStep(root); !st) return st;
    if (auto st = fullUiStep(root); !st) return st;
    shortcutStep(root);
    return finalCheckStep(root);
}

}  // namespace nolt::installer
