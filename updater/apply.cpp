#include "updater/apply.h"

#include <cstring>
#include <functional>
#include <vector>
#include <string>

#include "core/files/inside.h"
#include "core/files/log.h"
#include "core/files/replace.h"
#include "core/files/timestamp.h"
#include "core/files/walk.h"
#include "core/files/workdir.h"
#include "core/paths/paths.h"
#include "core/platform/clock.h"
#include "core/platform/fs.h"
#include "core/settings/json_rules.h"
#include "core/settings/records.h"
#include "core/text/text.h"
#include "updater/patch.h"

namespace nolt::updater {

namespace {

constexpr int kCopyAttempts = 15;
constexpr int kRetryPauseMs = 200;
constexpr std::string_view kSelfName = "NoltUpdater.exe";

// The last element of a path in either separator form.
std::string_view lastElement(std::string_view path) {
    const std::size_t sep = path.find_last_of("\\/");
    return sep == std::string_view::npos ? path : path.substr(sep + 1);
}

// The updater never replaces or deletes its own program, whatever the case.
bool isSelf(std::string_view path) { return text::foldEquals(lastElement(path), kSelfName); }

// The number of characters (code points; an invalid byte counts as one).
std::size_t characterCount(std::string_view s) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < s.size(); ++count) i += text::decode(s, i).length;
    return count;
}

// One attempt at installing a file: the new content replaces the destination
// in one step, so a run killed half-way never leaves a torn NoltCS.exe or game file.
Status installFile(const std::string& source, const std::string& destination) {
    return copyFileReplacing(source, destination, 0666);
}

// Whether two files hold the same bytes (false when either cannot be read).
bool sameContent(const std::string& a, const std::string& b) {
    auto sa = fs::stat(a);
    auto sb = fs::stat(b);
    if (!sa || !sb || sa->size != sb->size) return false;
    auto fa = fs::open(a, fs::OpenMode::Read);
    auto fb = fs::open(b, fs::OpenMode::Read);
    if (!fa || !fb) return false;
    std::vector<char> x(64 * 1024), y(64 * 1024);
    for (;;) {
        auto na = (*fa)->read(x.data(), x.size());
        if (!na) return false;
        std::size_t got = 0;
        while (got < *na) {
            auto nb = (*fb)->read(y.data() + got, *na - got);
            if (!nb || *nb == 0) return false;
            got += *nb;
        }
        if (*na == 0) {
            auto rest = (*fb)->read(y.data(), 1);
            return rest && *rest == 0;
        }
        if (std::memcmp(x.data(), y.data(), *na) != 0) return false;
    }
}

// Whether `path` stays inside the root once every link and junction on its way
// is resolved: the deepest part of it that exists is resolved by the system
// and must lie in the resolved root (or be the root). `path` itself is left out
// when it is a link: it is then replaced or removed as the link it is.
bool resolvesInside(const std::string& finalRoot, const std::string& path) {
    std::string probe = path;
    auto own = fs::lstat(probe);
    if (own && own->isLink) probe = paths::dir(probe);
    while (fs::isNotFound(probe)) {
        const std::string up = paths::dir(probe);
        if (up == probe) return false;
        probe = up;
    }
    auto resolved = fs::finalPath(probe);
    if (!resolved) return false;
    return isWithin(finalRoot, *resolved);
}

void writeLastUpdate(const std::string& root, const Manifest& manifest, const std::string& digest) {
    LastUpdate record;
    record.Changelog = manifest.Changelog;
    record.InstalledAt = timeStamp();
    record.PatchURL = manifest.PatchURL;
    record.SHA256 = digest;
    record.Version = manifest.Version;
    const std::string folder = paths::join(root, "noltcs", "updates");
    if (!fs::makeDirs(folder, 0755)) return;
    removeLeftoverTemps(folder);
    (void)writeLastUpdateJson(paths::join(folder, "last-update.json"), record);
}

}  // namespace

std::string sanitizeVersion(const std::string& version) {
    std::string out = version;
    for (char& c : out) {
        if (c == '/' || c == '\\' || c == ':') c = '_';
    }
    return out;
}

Status copyStage(StageCopy& copy, const std::string& path, const Result<fs::FileInfo>& info) {
    if (!info) return std::unexpected(info.error());
    auto rel = paths::rel(copy.stage, path);
    if (!rel) return std::unexpected(rel.error());
    // What an interrupted earlier run left of its one-step replaces, once per
    // folder of the stage (in the root and in the backup folder).
    if (*rel == ".") {
        removeLeftoverTemps(copy.root);
        removeLeftoverTemps(copy.backup);
        return ok();
    }

    const std::string target = paths::join(copy.root, *rel);
    if (!copy.finalRoot.empty() && !resolvesInside(copy.finalRoot, target)) {
        std::string entry = *rel;  // in the archive's own form
        for (char& c : entry) {
            if (c == '\\') c = '/';
        }
        return fail("unsafe ZIP path: " + entry);
    }
    if (info->isDir) {
        auto made = copy.folders.make(target);
        if (made) {
            removeLeftoverTemps(target);
            removeLeftoverTemps(paths::join(copy.backup, *rel));
        }
        return made;
    }

    const std::string shown = winpath::toBackslashes(*rel);
    if (isSelf(shown)) {
        logLine(copy.root, "skipped self-update: " + shown);
        return ok();
    }

    // Keep what the patch replaces; a failed backup does not stop the update.
    // A backup copy that exists already is kept: it was made before an
    // interrupted earlier run of this version replaced the file, so it holds
    // the pre-update content, while the file may already be the new one. The
    // copy is made in one step, so an existing copy is always a whole one.
    // A destination that already holds the new content is not copied: after
    // an interrupted run that is a file this version brought (it has no
    // pre-update content), and otherwise the old content is the new one.
    auto existing = fs::stat(target);
    if (existing && !existing->isDir) {
        const std::string saved = paths::join(copy.backup, *rel);
        if (fs::isNotFound(saved) && !sameContent(target, path) && copy.folders.makeParent(saved))
            (void)copyFileReplacing(target, saved, 0666);
    }

    auto parent = copy.folders.makeParent(target);
    if (!parent) return parent;
    return copyFileRetry(path, target);
}

Status copyFileRetry(const std::string& source, const std::string& destination) {
    Status last = ok();
    for (int attempt = 0; attempt < kCopyAttempts; ++attempt) {
        last = installFile(source, destination);
        if (last) return last;
        clock::sleepMs(kRetryPauseMs);
    }
    return last;
}

Status setBuildVersion(const std::string& root, const std::string& version) {
    const std::string path = paths::join(root, "noltcs", "build.json");
    json::Value record = json::readObjectFile(path);
    record["nolt_version"] = version;
    record["updated_at"] = timeStamp();
    // Like the installed files, build.json is replaced in one step: a torn
    // build.json would make the next run drop every installer member.
    removeLeftoverTemps(paths::dir(path));
    return writeFileReplacing(path, json::writeValue(record), 0644);
}

Status applyUpdate(const std::string& root, const Manifest& manifest) {
    if (text::isBlank(manifest.PatchURL)) return fail("patch_url is empty");
    const std::string expected = normalizeHash(manifest.SHA256);
    if (characterCount(expected) != 64) return fail("valid sha256 is required for NoltCS patches");

    // Removed on every way out; while it exists its lock tells other runs
    // that it is in use.
    auto work = makeWorkDir(kWorkDirPrefix);
    if (!work) return std::unexpected(work.error());
    const std::string& temp = work->path();

    // Kept in root\noltcs\updates\ until it is whole and verified, across runs.
    auto archive = fetchPatch(root, manifest.PatchURL, expected);
    if (!archive) return std::unexpected(archive.error());

    const std::string stage = paths::join(temp, "stage");
    auto made = fs::makeDirs(stage, 0755);
    if (!made) return made;
    auto extracted = unzipSafe(*archive, stage);
    if (!extracted) return extracted;

    const std::string cleanRoot = paths::clean(root);
    auto resolvedRoot = fs::absolute(root);
    if (!resolvedRoot) return std::unexpected(resolvedRoot.error());
    // The same test once links and junctions are resolved: a link inside the
    // root must not carry a removal or an installed file out of it.
    auto finalRoot = fs::finalPath(root);
    if (!finalRoot) return std::unexpected(finalRoot.error());
    for (const std::string& entry : manifest.Delete) {
        auto rel = safeRelative(entry);
        if (!rel || *rel == ".") return fail("unsafe delete path: " + entry);
        // A rooted "\" (what "/", "//" or "\.." clean to) joins to the root
        // itself just as "." does: removing it would wipe the installation.
        const std::string target = joinRelative(root, *rel);
        if (target == cleanRoot) return fail("unsafe delete path: " + entry);
        if (isSelf(*rel)) continue;
        // The removal acts on the name the system resolves, and Windows drops
        // trailing dots and spaces from names: there "..." is the root itself
        // and "NoltUpdater.exe." the updater.
        // Cleaning after the resolution counts a ".." of the resolver's own
        // making (Wine turns a "..." folder name into "..").
        auto resolved = fs::absolute(target);
        if (!resolved) return fail("unsafe delete path: " + entry);
        const std::string resolvedTarget = paths::clean(*resolved);
        if (!isBelow(*resolvedRoot, resolvedTarget)) return fail("unsafe delete path: " + entry);
        if (isSelf(resolvedTarget)) continue;
        if (!resolvesInside(*finalRoot, target)) return fail("unsafe delete path: " + entry);
        (void)fs::removeAll(target);
    }

    StageCopy copy;
    copy.stage = stage;
    copy.root = root;
    copy.backup = paths::join(root, "noltcs", "updates", "backup-" + sanitizeVersion(manifest.Version));
    copy.finalRoot = *finalRoot;
    auto walked = walkTree(stage, [&copy](const std::string& path, const Result<fs::FileInfo>& info) {
        auto step = copyStage(copy, path, info);
        return step ? WalkStep::next() : WalkStep::stop(step.error());
    });
    if (!walked) return walked;

    // last-update.json goes first and build.json last: build.json's version
    // is what tells a later run that this update is complete, so a run killed
    // between the two writes is repeated and both records end up agreeing.
    writeLastUpdate(root, manifest, expected);
    Status recorded = setBuildVersion(root, manifest.Version);
    if (recorded) discardKeptPatches(root);
    return recorded;
}

}  // namespace nolt::updater
