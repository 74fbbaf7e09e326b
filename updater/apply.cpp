#include "updater/apply.h"

#include <functional>
#include <string>

#include "core/files/files.h"
#include "core/files/walk.h"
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

// Removes the temporary folder on every way out of applyUpdate().
struct TempDirGuard {
    std::string path;
    ~TempDirGuard() { (void)fs::removeAll(path); }
};

// Puts new content in `destination`'s place in one step: `fill` writes it to
// a fixed neighbour name (truncating whatever an interrupted run left there),
// which is flushed to the disk and then renamed over the destination. A run
// killed half-way never leaves a torn NoltCS.exe, game file or build.json.
Status replaceInOneStep(const std::string& destination, int mode, const std::function<Status(fs::File&)>& fill) {
    const std::string temp = destination + ".nolt-new";
    Status written = [&]() -> Status {
        auto out = fs::open(temp, fs::OpenMode::WriteTrunc, mode);
        if (!out) return std::unexpected(out.error());
        Status filled = fill(**out);
        if (filled) filled = (*out)->sync();
        Status closed = (*out)->close();
        if (!filled) return filled;
        return closed;
    }();
    if (written) written = fs::replaceFile(temp, destination);
    if (!written) (void)fs::removeFile(temp);
    return written;
}

// One attempt at installing a file.
Status installFile(const std::string& source, const std::string& destination) {
    return replaceInOneStep(destination, 0666, [&](fs::File& out) -> Status {
        auto in = fs::open(source, fs::OpenMode::Read);
        if (!in) return std::unexpected(in.error());
        Status copied = copyStream(**in, out);
        (void)(*in)->close();
        return copied;
    });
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

Status copyStage(const StageCopy& copy, const std::string& path, const Result<fs::FileInfo>& info) {
    if (!info) return std::unexpected(info.error());
    auto rel = paths::rel(copy.stage, path);
    if (!rel) return std::unexpected(rel.error());
    if (*rel == ".") return ok();

    const std::string target = paths::join(copy.root, *rel);
    if (info->isDir) return fs::makeDirs(target, 0755);

    const std::string shown = winpath::toBackslashes(*rel);
    if (isSelf(shown)) {
        logLine(copy.root, "skipped self-update: " + shown);
        return ok();
    }

    // Keep what the patch replaces; a failed backup does not stop the update.
    auto existing = fs::stat(target);
    if (existing && !existing->isDir) {
        const std::string saved = paths::join(copy.backup, *rel);
        if (fs::makeDirs(paths::dir(saved), 0755)) (void)copyFile(target, saved, CopyVariant::Updater);
    }

    auto parent = fs::makeDirs(paths::dir(target), 0755);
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
    const std::string text = json::writeValue(record);
    return replaceInOneStep(path, 0644, [&](fs::File& out) { return out.write(text.data(), text.size()); });
}

Status applyUpdate(const std::string& root, const Manifest& manifest) {
    if (text::isBlank(manifest.PatchURL)) return fail("patch_url is empty");
    const std::string expected = normalizeHash(manifest.SHA256);
    if (characterCount(expected) != 64) return fail("valid sha256 is required for NoltCS patches");

    auto temp = fs::makeTempDir("noltcs-update-");
    if (!temp) return std::unexpected(temp.error());
    TempDirGuard guard{*temp};

    const std::string archive = paths::join(*temp, "patch.zip");
    auto downloaded = downloadPatch(manifest.PatchURL, archive);
    if (!downloaded) return downloaded;
    auto digest = fileSHA256(archive);
    if (!digest) return std::unexpected(digest.error());
    if (!text::foldEquals(*digest, expected)) return fail("SHA256 mismatch: got " + *digest);

    const std::string stage = paths::join(*temp, "stage");
    auto made = fs::makeDirs(stage, 0755);
    if (!made) return made;
    auto extracted = unzipSafe(archive, stage);
    if (!extracted) return extracted;

    const std::string cleanRoot = paths::clean(root);
    auto resolvedRoot = fs::absolute(root);
    if (!resolvedRoot) return std::unexpected(resolvedRoot.error());
    std::string insideRoot = text::toLower(paths::clean(*resolvedRoot));
    if (!insideRoot.ends_with(paths::separator)) insideRoot += paths::separator;  // "C:\" stays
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
        if (!text::toLower(resolvedTarget).starts_with(insideRoot)) return fail("unsafe delete path: " + entry);
        if (isSelf(resolvedTarget)) continue;
        (void)fs::removeAll(target);
    }

    StageCopy copy;
    copy.stage = stage;
    copy.root = root;
    copy.backup = paths::join(root, "noltcs", "updates", "backup-" + sanitizeVersion(manifest.Version));
    auto walked = walkTree(stage, [&copy](const std::string& path, const Result<fs::FileInfo>& info) {
        auto step = copyStage(copy, path, info);
        return step ? WalkStep::next() : WalkStep::stop(step.error());
    });
    if (!walked) return walked;

    auto recorded = setBuildVersion(root, manifest.Version);
    if (!recorded) return recorded;
    writeLastUpdate(root, manifest, *digest);
    return ok();
}

}  // namespace nolt::updater
