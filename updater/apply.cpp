#include "updater/apply.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/files/folders.h"
#include "core/files/inside.h"
#include "core/files/log.h"
#include "core/files/replace.h"
#include "core/files/timestamp.h"
#include "core/files/walk.h"
#include "core/files/workdir.h"
#include "core/paths/paths.h"
#include "core/platform/fs.h"
#include "core/platform/process.h"
#include "core/settings/json_rules.h"
#include "core/settings/records.h"
#include "core/text/text.h"
#include "updater/patch.h"

namespace nolt::updater {

namespace {

constexpr std::string_view kSelfName = "NoltUpdater.exe";

// The last element of a path in either separator form.
std::string_view lastElement(std::string_view path) {
    const std::size_t sep = path.find_last_of("\\/");
    return sep == std::string_view::npos ? path : path.substr(sep + 1);
}

bool hasSelfName(std::string_view path) { return text::foldEquals(lastElement(path), kSelfName); }

// The updater never replaces or deletes its own program. A path names it by
// its name, whatever the case, or by being the same file under another name
// (a short 8.3 name, a hard link): the running program and the root's
// NoltUpdater.exe are recognised by their identity.
class SelfFiles {
public:
    explicit SelfFiles(const std::string& root) {
        if (auto exe = proc::executablePath()) add(*exe);
        add(paths::join(root, std::string(kSelfName)));
    }
    bool matches(const std::string& path) const {
        if (hasSelfName(path)) return true;
        if (ids_.empty()) return false;
        auto id = fs::fileId(path);
        return id && std::find(ids_.begin(), ids_.end(), *id) != ids_.end();
    }

private:
    void add(const std::string& path) {
        if (auto id = fs::fileId(path)) ids_.push_back(*id);
    }
    std::vector<fs::FileId> ids_;
};

std::string updatesDir(const std::string& root) { return paths::join(root, "noltcs", "updates"); }
constexpr std::string_view kBackupPrefix = "backup-";
std::string backupName(const std::string& version) { return std::string(kBackupPrefix) + sanitizeVersion(version); }
// What an unfinished run keeps until it ends: the version it installs, the
// list of paths it added and what the delete list moved aside.
std::string pendingDir(const std::string& root) { return paths::join(updatesDir(root), "pending"); }

// The number of characters (code points; an invalid byte counts as one).
std::size_t characterCount(std::string_view s) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < s.size(); ++count) i += text::decode(s, i).length;
    return count;
}

std::string shown(const std::string& rel) { return winpath::toBackslashes(rel); }

// One attempt at installing a file: the new content replaces the destination
// in one step, so a run killed half-way never leaves a torn NoltCS.exe or game file.
Status installFile(const std::string& source, const std::string& destination) {
    return copyFileReplacing(source, destination, 0666);
}

// Whether two files hold the same bytes (false when either cannot be read).
bool sameContent(const std::string& a, const std::string& b) {
    auto sa = fs::stat(a);
    auto sb = fs::stat(b);
    if (!sa || !sb || sa->isDir || sb->isDir || sa->size != sb->size) return false;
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

// ---- The journal of an unfinished run -----------------------------------------

// The paths a run added to the root (files and folders), one line each, in the
// order they were added; each line is written before the path is made, so a
// run killed at any point has every path it added listed. Names are kept in
// hexadecimal: whatever bytes a patch names, a line is one line.
class Journal {
public:
    enum class Kind : char { File = 'f', Folder = 'd' };
    struct Line {
        Kind kind;
        std::string rel;
    };

    explicit Journal(const std::string& pending) : path_(paths::join(pending, "added.txt")) {}

    Status note(Kind kind, const std::string& rel) {
        static constexpr char kHex[] = "0123456789abcdef";
        std::string line(1, static_cast<char>(kind));
        line += ' ';
        for (unsigned char c : rel) {
            line += kHex[c >> 4];
            line += kHex[c & 15];
        }
        line += '\n';
        auto file = fs::open(path_, fs::OpenMode::Append, 0644);
        if (!file) return std::unexpected(file.error());
        Status written = (*file)->write(line.data(), line.size());
        if (written) written = (*file)->sync();
        Status closed = (*file)->close();
        return written ? closed : written;
    }

    // The lines read back; a line cut short by a kill is left out.
    std::vector<Line> lines() const {
        std::vector<Line> out;
        auto text = fs::readFile(path_);
        if (!text) return out;
        std::size_t pos = 0;
        while (pos < text->size()) {
            std::size_t end = text->find('\n', pos);
            if (end == std::string::npos) break;
            std::string_view line(text->data() + pos, end - pos);
            pos = end + 1;
            if (line.size() < 2 || line[1] != ' ' || (line[0] != 'f' && line[0] != 'd') || line.size() % 2 != 0) continue;
            std::string rel;
            bool valid = true;
            for (std::size_t i = 2; i + 1 < line.size() && valid; i += 2) {
                auto digit = [&valid](char c) -> int {
                    if (c >= '0' && c <= '9') return c - '0';
                    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
                    valid = false;
                    return 0;
                };
                const int high = digit(line[i]);
                rel += static_cast<char>((high << 4) | digit(line[i + 1]));
            }
            if (valid && !rel.empty()) out.push_back({static_cast<Kind>(line[0]), rel});
        }
        return out;
    }

private:
    std::string path_;
};

// Moves `from` to `to` (same volume). Where `to` is a folder already (an
// earlier removal put part of it there), the contents are moved one by one.
Status moveAside(const std::string& from, const std::string& to) {
    auto there = fs::lstat(to);
    if (!there) return fs::rename(from, to);
    auto here = fs::lstat(from);
    if (!here || !here->isDir || !there->isDir) return fs::rename(from, to);
    auto entries = fs::listDir(from);
    if (!entries) return std::unexpected(entries.error());
    for (const fs::DirEntry& e : *entries) {
        if (auto moved = moveAside(paths::join(from, e.name), paths::join(to, e.name)); !moved) return moved;
    }
    return fs::removeAll(from);
}

// Moves what the delete list put aside back into the root; false when
// something could not go back.
bool restoreMoved(const std::string& from, const std::string& to) {
    auto entries = fs::listDir(from);
    if (!entries) return fs::isNotFound(from);
    bool whole = true;
    for (const fs::DirEntry& e : *entries) {
        const std::string source = paths::join(from, e.name);
        const std::string target = paths::join(to, e.name);
        auto there = fs::lstat(target);
        if (!there) {
            whole = fs::rename(source, target).has_value() && whole;
        } else if (e.isDir && there->isDir) {
            whole = restoreMoved(source, target) && whole;
        } else {
            whole = false;
        }
    }
    return whole;
}

// Copies every file of `saved` back to the same relative path in the root
// where the root's differs; false when one could not be put back.
bool restoreCopies(const std::string& saved, const std::string& root) {
    auto folder = fs::lstat(saved);
    if (!folder || !folder->isDir) return fs::isNotFound(saved) || folder.has_value();
    bool whole = true;
    FolderMaker folders;
    auto walked = walkTree(saved, [&](const std::string& path, const Result<fs::FileInfo>& info) {
        if (!info) return WalkStep::stop(info.error());
        // What a killed copy left is no copy.
        if (info->isDir || info->isLink || isLeftoverTempName(path)) return WalkStep::next();
        auto rel = paths::rel(saved, path);
        if (!rel) return WalkStep::stop(rel.error());
        const std::string target = paths::join(root, *rel);
        if (sameContent(path, target)) return WalkStep::next();
        if (!folders.makeParent(target) || !installFile(path, target)) whole = false;
        return WalkStep::next();
    });
    return walked.has_value() && whole;
}

// Puts the root back as it was before the unfinished runs of one version (its
// backup folder's name given): the files they replaced from the backup copies
// (or from the run's own copies where the backup folder could not take one),
// the paths they added removed (newest first), what the delete list moved
// aside back in place. Each step looks at the root as it is, so a run killed
// here and started again finishes the same work. The record of the unfinished
// run goes only when everything is back.
bool rollBack(const std::string& root, const std::string& backup) {
    const std::string pending = pendingDir(root);
    const std::vector<Journal::Line> added = Journal(pending).lines();
    const std::string saved = paths::join(updatesDir(root), backup);
    const std::string ownCopies = paths::join(pending, "saved");
    bool whole = restoreCopies(saved, root);
    whole = restoreCopies(ownCopies, root) && whole;

    for (auto line = added.rbegin(); line != added.rend(); ++line) {
        const std::string target = paths::join(root, line->rel);
        auto there = fs::lstat(target);
        if (!there) continue;
        if (line->kind == Journal::Kind::File) {
            // Put back above.
            if (fs::lstat(paths::join(saved, line->rel)) || fs::lstat(paths::join(ownCopies, line->rel))) continue;
            whole = fs::removeAll(target).has_value() && whole;
        } else if (there->isDir && !there->isLink) {
            // A folder goes only when nothing of anybody else's is left in it.
            auto inside = fs::listDir(target);
            if (inside && inside->empty()) whole = fs::removeAll(target).has_value() && whole;
        }
    }

    whole = restoreMoved(paths::join(pending, "removed"), root) && whole;
    if (whole) (void)fs::removeAll(pending);
    return whole;
}

// ---- The steps of an application ------------------------------------------------

// One path of the stage folder, in walk order, with what installing it takes.
struct StageItem {
    std::string rel;     // relative to the stage folder and to the root
    std::string source;  // in the stage folder
    std::string target;  // in the root
    bool isDir = false;
    bool self = false;         // the updater's own program: logged, not installed
    bool existed = false;      // something stands at the target before the changes
    bool existedFile = false;  // what stands there is a file, of existingSize bytes
    bool backUp = false;       // the target's content is copied to the backup folder first
    std::int64_t size = 0;
    std::int64_t existingSize = 0;
};

struct Plan {
    std::vector<std::string> removals;  // checked delete targets, in manifest order
    std::vector<StageItem> items;
    std::string backup;                 // root\noltcs\updates\backup-<version>
};

// Step: the manifest's patch fields, before anything is downloaded.
Result<std::string> checkPatchFields(const Manifest& manifest) {
    if (text::isBlank(manifest.PatchURL)) return fail("patch_url is empty");
    std::string expected = normalizeHash(manifest.SHA256);
    if (characterCount(expected) != 64) return fail("valid sha256 is required for NoltCS patches");
    return expected;
}

// Step: every delete entry checked before anything is removed.
Result<std::vector<std::string>> checkDeleteList(const std::string& root, const Manifest& manifest) {
    std::vector<std::string> targets;
    for (const std::string& entry : manifest.Delete) {
        auto target = checkedDeleteTarget(root, entry);
        if (!target) return std::unexpected(target.error());
        if (!target->empty()) targets.push_back(*target);
    }
    return targets;
}

// Step: the stage folder walked once; what each path takes. Installed paths
// that links would carry out of the root are refused here.
Result<std::vector<StageItem>> planStage(const std::string& root, const std::string& stage, const std::string& backup,
                                         const std::vector<std::string>& removals) {
    auto finalRoot = fs::finalPath(root);
    if (!finalRoot) return std::unexpected(finalRoot.error());
    const SelfFiles self(root);
    std::vector<StageItem> items;
    auto walked = walkTree(stage, [&](const std::string& path, const Result<fs::FileInfo>& info) {
        if (!info) return WalkStep::stop(info.error());
        auto rel = paths::rel(stage, path);
        if (!rel) return WalkStep::stop(rel.error());
        if (*rel == ".") return WalkStep::next();
        StageItem item;
        item.rel = *rel;
        item.source = path;
        item.target = paths::join(root, *rel);
        item.isDir = info->isDir;
        item.size = info->size;
        if (!resolvesInside(*finalRoot, item.target)) {
            std::string entry = *rel;  // in the archive's own form
            std::replace(entry.begin(), entry.end(), '\\', '/');
            return WalkStep::stop(Error{"unsafe ZIP path: " + entry});
        }
        // What the delete list removes first does not stand there any more.
        const bool removed = std::any_of(removals.begin(), removals.end(),
                                         [&](const std::string& r) { return isWithin(r, item.target); });
        auto there = fs::lstat(item.target);
        item.existed = there.has_value() && !removed;
        item.existedFile = item.existed && !there->isDir;
        if (item.existedFile) item.existingSize = there->size;
        if (!item.isDir) {
            item.self = hasSelfName(*rel) || (item.existed && self.matches(item.target));
            // A backup copy that exists already is kept: it was made before an
            // interrupted earlier run of this version replaced the file, so it
            // holds the pre-update content, while the file may already be the
            // new one. A destination that already holds the new content is not
            // copied: after an interrupted run that is a file this version
            // brought (it has no pre-update content), and otherwise the old
            // content is the new one.
            const std::string saved = paths::join(backup, *rel);
            item.backUp = !item.self && item.existedFile && !fs::lstat(saved) &&
                          !sameContent(item.target, path);
        }
        items.push_back(std::move(item));
        return WalkStep::next();
    });
    if (!walked) return std::unexpected(walked.error());
    return items;
}

// An existing file that is to be replaced or removed: ready for it now (a
// read-only attribute cleared), or the reason why not.
Status checkReplaceable(const std::string& root, const std::string& path) {
    auto ready = fs::prepareToReplace(path);
    if (ready || ready.error().code != ErrorCode::InUse) return ready;
    auto rel = paths::rel(root, path);
    return fail(shown(rel.value_or(path)) + " is in use by another program");
}

// Step: nothing changes until everything can change. Every file the stage
// replaces and every file the delete list removes can be written or removed
// now, and the root's volume holds what the new files and the backups take.
Status preflight(const std::string& root, const Plan& plan) {
    std::uint64_t need = 0;
    for (const StageItem& item : plan.items) {
        if (item.isDir || item.self) continue;
        need += static_cast<std::uint64_t>(item.size);
        if (!item.existedFile) continue;  // a folder in the way fails the copy itself
        if (item.backUp) need += static_cast<std::uint64_t>(item.existingSize);
        if (auto ready = checkReplaceable(root, item.target); !ready) return ready;
    }
    for (const std::string& target : plan.removals) {
        auto there = fs::lstat(target);
        if (!there) continue;
        if (!there->isDir) {
            if (auto ready = checkReplaceable(root, target); !ready) return ready;
            continue;
        }
        auto walked = walkTree(target, [&](const std::string& path, const Result<fs::FileInfo>& info) {
            if (!info) return WalkStep::stop(info.error());
            if (info->isDir) return WalkStep::next();
            auto ready = checkReplaceable(root, path);
            return ready ? WalkStep::next() : WalkStep::stop(ready.error());
        });
        if (!walked) return walked;
    }
    auto free = fs::freeSpace(root);
    if (!free) return std::unexpected(free.error());
    if (*free < need)
        return fail("not enough disk space: need " + std::to_string(need) + ", " + std::to_string(*free) + " free");
    return ok();
}

// The changes of one run, undone when a later step fails.
class Changes {
public:
    Changes(const std::string& root, const std::string& version, const RetryPolicy& retry)
        : root_(root), version_(version), pending_(pendingDir(root)), journal_(pending_),
          retry_(retry) {}

    // Opens the record of this run. An unfinished run of another version is
    // undone first; one of this version is carried on.
    Status begin() {
        const std::string versionFile = paths::join(pending_, "version");
        if (!fs::isNotFound(pending_)) {
            auto earlier = fs::readFile(versionFile);
            if (earlier && *earlier == version_) return ok();
            // A run killed after it recorded its version is complete: only
            // its record is left. Any other is undone.
            if (earlier && *earlier != installedVersion()) (void)rollBack(root_, backupName(*earlier));
            (void)fs::removeAll(pending_);
        }
        if (auto made = fs::makeDirs(pending_, 0755); !made) return made;
        return writeFileReplacing(versionFile, version_, 0644);
    }

    // Step: the delete list, each path moved aside within the installation.
    Status removeListed(const std::vector<std::string>& removals) {
        const std::string aside = paths::join(pending_, "removed");
        for (const std::string& target : removals) {
            if (!fs::lstat(target)) continue;  // nothing there: nothing to do
            auto rel = paths::rel(root_, target);
            if (!rel) return std::unexpected(rel.error());
            const std::string to = paths::join(aside, *rel);
            if (auto made = folders_.makeParent(to); !made) return made;
            if (auto moved = moveAside(target, to); !moved) return wrap("delete " + shown(*rel) + ": ", moved.error());
        }
        return ok();
    }

    // Step: the stage installed in walk order, each replaced file backed up first.
    Status install(const Plan& plan) {
        removeLeftoverTemps(root_);
        removeLeftoverTemps(plan.backup);
        for (const StageItem& item : plan.items) {
            if (auto done = installOne(plan, item); !done) return done;
        }
        return ok();
    }

    // The run is complete: its own copies of replaced files join the backup
    // folder where it can take them now, and its record goes.
    void commit(const Plan& plan) {
        const std::string own = paths::join(pending_, "saved");
        if (fs::lstat(own)) {
            (void)walkTree(own, [&](const std::string& path, const Result<fs::FileInfo>& info) {
                if (!info || info->isDir || isLeftoverTempName(path)) return WalkStep::next();
                auto rel = paths::rel(own, path);
                if (!rel) return WalkStep::next();
                const std::string kept = paths::join(plan.backup, *rel);
                if (!fs::lstat(kept) && folders_.makeParent(kept)) (void)fs::rename(path, kept);
                return WalkStep::next();
            });
        }
        (void)fs::removeAll(pending_);
    }
    void undo() { (void)rollBack(root_, backupName(version_)); }

private:
    Status keepCopy(const std::string& folder, const StageItem& item) {
        const std::string copy = paths::join(folder, item.rel);
        Status kept = folders_.makeParent(copy);
        if (kept) kept = copyFileReplacing(item.target, copy, 0666);
        return kept;
    }

    std::string installedVersion() const {
        const json::Value build = json::readObjectFile(paths::join(root_, "noltcs", "build.json"));
        auto it = build.find("nolt_version");
        return it != build.end() && it->is_string() ? it->get<std::string>() : std::string();
    }

    Status installOne(const Plan& plan, const StageItem& item) {
        if (item.isDir) {
            if (!item.existed) {
                if (auto noted = journal_.note(Journal::Kind::Folder, item.rel); !noted) return noted;
            }
            auto made = folders_.make(item.target);
            if (made) {
                removeLeftoverTemps(item.target);
                removeLeftoverTemps(paths::join(plan.backup, item.rel));
            }
            return made;
        }
        if (item.self) {
            appendUpdaterLog(root_, "skipped self-update: " + shown(item.rel));
            return ok();
        }
        // Without a copy of its old content a replaced file could not be put
        // back: the copy is made in one step before the file is touched, or
        // nothing is. Where the backup folder cannot take it (a version whose
        // name the file system refuses, a failed write) the run keeps its own
        // copy until it ends.
        if (item.backUp && !keepCopy(plan.backup, item)) {
            Status own = keepCopy(paths::join(pending_, "saved"), item);
            if (!own) return wrap("backup of " + shown(item.rel) + " failed: ", own.error());
        }
        if (!item.existed) {
            if (auto noted = journal_.note(Journal::Kind::File, item.rel); !noted) return noted;
        }
        if (auto parent = folders_.makeParent(item.target); !parent) return parent;
        return copyFileRetry(item.source, item.target, retry_);
    }

    std::string root_;
    std::string version_;  // as the manifest gives it
    std::string pending_;
    Journal journal_;
    RetryPolicy retry_;
    FolderMaker folders_;
};

// Step: the records of the new version. last-update.json goes first and
// build.json last: build.json's version is what tells a later run that this
// update is complete, so a run killed between the two writes is repeated and
// both records end up agreeing.
void writeLastUpdate(const std::string& root, const Manifest& manifest, const std::string& digest) {
    LastUpdate record;
    record.Changelog = manifest.Changelog;
    record.InstalledAt = timeStamp();
    record.PatchURL = manifest.PatchURL;
    record.SHA256 = digest;
    record.Version = manifest.Version;
    const std::string folder = updatesDir(root);
    if (!fs::makeDirs(folder, 0755)) return;
    removeLeftoverTemps(folder);
    (void)writeLastUpdateJson(paths::join(folder, "last-update.json"), record);
}

// Step: the backup folders of the last kKeptBackups applied versions stay,
// older ones go. The order of application is recorded in
// noltcs\updates\applied.json ({"versions": [oldest, ..., newest]}); a backup
// folder of a version it does not name predates the record and counts as
// older than every version it names, once it names enough of them to judge.
// Nothing here is reported.
void pruneBackups(const std::string& root, const std::string& version) {
    const std::string folder = updatesDir(root);
    const std::string recordPath = paths::join(folder, "applied.json");
    std::vector<std::string> applied;
    if (auto text = fs::readFile(recordPath)) {
        auto value = json::parse(*text);
        if (value && value->is_object() && value->contains("versions") && (*value)["versions"].is_array()) {
            for (const auto& v : (*value)["versions"]) {
                if (v.is_string()) applied.push_back(v.get<std::string>());
            }
        }
    }
    const std::string name = sanitizeVersion(version);
    std::erase(applied, name);
    applied.push_back(name);
    if (applied.size() > kKeptBackups) applied.erase(applied.begin(), applied.end() - kKeptBackups);
    json::Value record = json::Value::object();
    record["versions"] = applied;
    removeLeftoverTemps(folder);
    (void)writeFileReplacing(recordPath, json::writeValue(record), 0644);

    if (applied.size() < kKeptBackups) return;
    auto entries = fs::listDir(folder);
    if (!entries) return;
    for (const fs::DirEntry& e : *entries) {
        if (!e.isDir || !e.name.starts_with(kBackupPrefix)) continue;
        const std::string of = e.name.substr(kBackupPrefix.size());
        if (std::find(applied.begin(), applied.end(), of) == applied.end())
            (void)fs::removeAll(paths::join(folder, e.name));
    }
}

}  // namespace

std::string sanitizeVersion(const std::string& version) {
    std::string out = version;
    for (char& c : out) {
        if (c == '/' || c == '\\' || c == ':') c = '_';
    }
    return out;
}

Status copyFileRetry(const std::string& source, const std::string& destination, const RetryPolicy& policy) {
    Status last = installFile(source, destination);
    for (int attempt = 1; !last; ++attempt) {
        if (policy.sleep) policy.sleep(policy.pauseMs);
        if (attempt >= policy.attempts) break;
        last = installFile(source, destination);
    }
    return last;
}

Result<std::string> checkedDeleteTarget(const std::string& root, const std::string& entry) {
    auto refused = [&entry] { return fail("unsafe delete path: " + entry); };
    auto rel = safeRelative(entry);
    if (!rel || *rel == ".") return refused();
    // A rooted "\" (what "/", "//" or "\.." clean to) joins to the root
    // itself just as "." does: removing it would wipe the installation.
    const std::string target = joinRelative(root, *rel);
    if (target == paths::clean(root)) return refused();
    if (hasSelfName(*rel)) return std::string();
    // The removal acts on the name the system resolves, and Windows drops
    // trailing dots and spaces from names: there "..." is the root itself
    // and "NoltUpdater.exe." the updater. The full paths come cleaned, a ".."
    // the resolver leaves counted.
    auto resolvedRoot = fs::absolute(root);
    auto resolvedTarget = fs::absolute(target);
    if (!resolvedRoot || !resolvedTarget) return refused();
    if (!isBelow(*resolvedRoot, *resolvedTarget)) return refused();
    if (hasSelfName(*resolvedTarget)) return std::string();
    // The same test once links and junctions are resolved: a link inside the
    // root must not carry a removal out of it.
    auto finalRoot = fs::finalPath(root);
    if (!finalRoot || !resolvesInside(*finalRoot, target)) return refused();
    // The same file under another name (a short name, a hard link).
    if (fs::lstat(target) && SelfFiles(root).matches(target)) return std::string();
    return target;
}

Status setBuildVersion(const std::string& root, const std::string& version) {
    const std::string path = paths::join(root, "noltcs", "build.json");
    // A build.json that is there but cannot be read now must not be replaced
    // by one that has lost the installer's members.
    auto text = fs::readFile(path);
    if (!text && !fs::isNotFound(path)) return std::unexpected(text.error());
    json::Value record = text ? json::objectOrEmpty(*text) : json::Value::object();
    record["nolt_version"] = version;
    record["updated_at"] = timeStamp();
    // Like the installed files, build.json is replaced in one step: a torn
    // build.json would make the next run drop every installer member.
    removeLeftoverTemps(paths::dir(path));
    return writeFileReplacing(path, json::writeValue(record), 0644);
}

Status applyUpdate(const std::string& root, const Manifest& manifest, const ApplyOptions& options) {
    auto expected = checkPatchFields(manifest);
    if (!expected) return std::unexpected(expected.error());

    // Removed on every way out; while it exists its lock tells other runs
    // that it is in use.
    auto work = makeWorkDir(kWorkDirPrefix);
    if (!work) return std::unexpected(work.error());
    const std::string& temp = work->path();

    // Kept in root\noltcs\updates\ until it is whole and verified, across runs.
    auto archive = fetchPatch(root, manifest.PatchURL, *expected);
    if (!archive) return std::unexpected(archive.error());

    const std::string stage = paths::join(temp, "stage");
    auto made = fs::makeDirs(stage, 0755);
    if (!made) return made;
    auto extracted = unzipSafe(*archive, stage);
    if (!extracted) return extracted;

    // Nothing in the root has changed up to here.
    Plan plan;
    plan.backup = paths::join(updatesDir(root), backupName(manifest.Version));
    auto removals = checkDeleteList(root, manifest);
    if (!removals) return std::unexpected(removals.error());
    plan.removals = std::move(*removals);
    auto items = planStage(root, stage, plan.backup, plan.removals);
    if (!items) return std::unexpected(items.error());
    plan.items = std::move(*items);
    if (auto ready = preflight(root, plan); !ready) return ready;
    if (options.beforeChanges) options.beforeChanges();

    // From here on a failure puts the old version's files back.
    Changes changes(root, manifest.Version, options.retry);
    Status applied = changes.begin();
    if (applied) applied = changes.removeListed(plan.removals);
    if (applied) applied = changes.install(plan);
    if (applied) {
        writeLastUpdate(root, manifest, *expected);
        applied = setBuildVersion(root, manifest.Version);
    }
    if (!applied) {
        changes.undo();
        return applied;
    }
    changes.commit(plan);
    discardKeptPatches(root);
    pruneBackups(root, manifest.Version);
    return ok();
}

}  // namespace nolt::updater
