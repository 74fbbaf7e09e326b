#include "updater/apply.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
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
#include "updater/backups.h"
#include "updater/journal.h"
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
    // The same for a path whose examination gave `info`. The same file under
    // another name has the same size, so only an entry of one of these sizes
    // is opened to learn its identity.
    bool matches(const std::string& path, const fs::FileInfo& info) const {
        if (hasSelfName(path)) return true;
        if (info.isDir) return false;
        if (std::find(sizes_.begin(), sizes_.end(), info.size) == sizes_.end() &&
            std::find(sizes_.begin(), sizes_.end(), kUnknownSize) == sizes_.end())
            return false;
        return matches(path);
    }

private:
    static constexpr std::int64_t kUnknownSize = -1;  // compared by identity whatever the size
    void add(const std::string& path) {
        auto id = fs::fileId(path);
        if (!id) return;
        ids_.push_back(*id);
        auto info = fs::lstat(path);
        sizes_.push_back(info ? info->size : kUnknownSize);
    }
    std::vector<fs::FileId> ids_;
    std::vector<std::int64_t> sizes_;
};

constexpr std::string_view kBackupPrefix = "backup-";
std::string backupName(const std::string& version) { return std::string(kBackupPrefix) + sanitizeVersion(version); }

// The number of characters (code points; an invalid byte counts as one).
std::size_t characterCount(std::string_view s) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < s.size(); i += text::decode(s, i).length) ++count;
    return count;
}

std::string shown(const std::string& rel) { return winpath::toBackslashes(rel); }

// One attempt at installing a file: the new content replaces the destination
// in one step, so a run killed half-way never leaves a torn NoltCS.exe or game file.
Status installFile(const std::string& source, const std::string& destination) {
    return copyFileReplacing(source, destination, 0666);
}

// One attempt at installing a staged file: renamed into place (the stage is
// on the installation's volume; nothing is flushed here, see updater/journal.cpp),
// copied where the rename cannot be made (a folder of the tree on another
// volume).
Status installStaged(const std::string& source, const std::string& destination) {
    Status moved = fs::rename(source, destination);
    if (moved || !fs::lstat(source)) return moved;
    return installFile(source, destination);
}

// `attempt` until it succeeds, at most policy.attempts times, pausing after
// every failed attempt (the last one included).
Status retried(const RetryPolicy& policy, const std::function<Status()>& attempt) {
    Status last = attempt();
    for (int n = 1; !last; ++n) {
        if (policy.sleep) policy.sleep(policy.pauseMs);
        if (n >= policy.attempts) break;
        last = attempt();
    }
    return last;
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

// Whether everything in `folder` stays inside the root once every link and
// junction on the way to it (the folder itself included) is resolved: the
// deepest part of it that exists is resolved by the system and must lie in
// the resolved root (or be the root). An entry of the folder that is no link
// resolves to the folder's final path and its name; one that is a link is
// replaced or removed as the link it is; one that does not exist is made there.
bool folderResolvesInside(const std::string& finalRoot, const std::string& folder) {
    std::string probe = folder;
    while (fs::isNotFound(probe)) {
        const std::string up = paths::dir(probe);
        if (up == probe) return false;
        probe = up;
    }
    auto resolved = fs::finalPath(probe);
    if (!resolved) return false;
    return isWithin(finalRoot, *resolved);
}

// The same for one path: `path` itself is left out when it is a link.
bool resolvesInside(const std::string& finalRoot, const std::string& path) {
    auto own = fs::lstat(path);
    return folderResolvesInside(finalRoot, own && own->isLink ? paths::dir(path) : path);
}

// ---- The steps of an application ------------------------------------------------

// The plan of a run and what carrying it out takes besides.
struct Work {
    UpdatePlan plan;
    std::vector<std::string> sources;      // per step: the stage file of a File step
    std::vector<std::string> skippedSelf;  // the updater's own program in the stage, as shown
    struct Replaced {
        std::string path;
        bool listedWritable = false;  // listed without the read-only attribute
    };
    std::vector<Replaced> replaced;        // existing files the run replaces or removes
    std::vector<std::string> removedDirs;  // folders the delete list removes
    std::vector<std::string> leftovers;    // what a killed whole-file install left where this run installs
    std::uint64_t need = 0;                // bytes the new files and their backups take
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
    const std::string pending = pendingDir(root);
    for (const std::string& entry : manifest.Delete) {
        auto target = checkedDeleteTarget(root, entry);
        if (!target) return std::unexpected(target.error());
        // The run's own record is no part of any version.
        if (!target->empty() && (isWithin(*target, pending) || isWithin(pending, *target)))
            return fail("unsafe delete path: " + entry);
        if (!target->empty()) targets.push_back(*target);
    }
    return targets;
}

PlanStep stepOf(PlanStep::Kind kind, std::string rel, int slot = -1) {
    PlanStep step;
    step.kind = kind;
    step.rel = std::move(rel);
    step.slot = slot;
    return step;
}

// A path relative to the root as the journal keeps it ("\" separated).
Result<std::string> journalRel(const std::string& root, const std::string& target) {
    auto rel = paths::rel(root, target);
    if (!rel) return std::unexpected(rel.error());
    return winpath::toBackslashes(*rel);
}

// What stands in the folders of the tree, from one listing per folder: each
// operation on a path is a round trip to the system (under Wine to its
// server), a listing one per folder.
class TreeListings {
public:
    // The entries of `folder`; none where it cannot be listed.
    const std::vector<fs::DirEntry>& entries(const std::string& folder) { return of(folder).entries; }

    // What lstat() tells of `path`, from its folder's listing wherever that
    // answers for it, else examined; `listedWritable` whether that listing
    // showed it without the read-only attribute.
    Result<fs::FileInfo> examine(const std::string& path, bool& listedWritable) {
        listedWritable = false;
        const Listing& listing = of(paths::dir(path));
        if (!listing.listed) return fs::lstat(path);
        const std::string name = paths::base(path);
        const fs::DirEntry* match = nullptr;
        if constexpr (paths::kWindowsRules) {
            auto [first, last] = listing.byKey().equal_range(winpath::windowsNameKey(name));
            // Two names of the disk beneath (Wine's) for one on Windows: the
            // one the system picks.
            if (first != last && std::next(first) != last) return fs::lstat(path);
            if (first != last) match = &listing.entries[first->second];
            // A short name ("NOLT~TNZ.EXE") names a file the listing shows
            // by its long name only.
            if (!match && name.find('~') != std::string::npos) return fs::lstat(path);
        } else {
            auto at = std::lower_bound(listing.entries.begin(), listing.entries.end(), name,
                                       [](const fs::DirEntry& e, const std::string& n) { return e.name < n; });
            if (at != listing.entries.end() && at->name == name) match = &*at;
        }
        if (!match) return fail("lstat " + path + ": not found");
        if (!match->size) return fs::lstat(path);
        listedWritable = !match->readOnly;
        fs::FileInfo info;
        info.isDir = match->isDir;
        info.isLink = match->isLink;
        info.size = *match->size;
        return info;
    }

private:
    struct Listing {
        bool listed = false;  // the entries are all there is (none: the folder is not there)
        std::vector<fs::DirEntry> entries;
        // The entries by the name Windows gives them (index into entries),
        // made at the first lookup: a folder of thousands of files is not
        // folded again for each of them.
        const std::multimap<std::string, std::size_t>& byKey() const {
            if (keys.size() != entries.size()) {
                keys.clear();
                for (std::size_t i = 0; i < entries.size(); ++i) keys.emplace(winpath::windowsNameKey(entries[i].name), i);
            }
            return keys;
        }
        mutable std::multimap<std::string, std::size_t> keys;
    };
    const Listing& of(const std::string& folder) {
        auto found = listings_.find(folder);
        if (found != listings_.end()) return found->second;
        Listing listing;
        auto entries = fs::listDir(folder);
        if (entries) {
            listing.listed = true;
            listing.entries = std::move(*entries);
        } else {
            listing.listed = entries.error().code == ErrorCode::NotFound;
        }
        return listings_.emplace(folder, std::move(listing)).first->second;
    }
    std::map<std::string, Listing> listings_;  // folder on the disk -> what it holds
};

// Step: what the run changes, worked out from the disk as it is: the delete
// list's paths that exist, then the stage walked once, each path judged by
// its folder's listing. Installed paths that links would carry out of the
// root, or that a link or junction in the tree would take, are refused here,
// before any change. `staged` gives the new files' CRC-32s.
Result<Work> planWork(const std::string& root, const std::string& stage, const Manifest& manifest,
                      const std::vector<std::string>& removals, const StagedFiles& staged) {
    auto finalRoot = fs::finalPath(root);
    if (!finalRoot) return std::unexpected(finalRoot.error());
    const SelfFiles self(root);
    Work work;
    work.plan.version = manifest.Version;
    work.plan.backupName = backupName(manifest.Version);
    int slot = 0;
    std::vector<std::string> removed;  // targets already moved aside by earlier steps
    auto isRemoved = [&removed](const std::string& path) {
        return std::any_of(removed.begin(), removed.end(), [&](const std::string& r) { return isWithin(r, path); });
    };
    auto addStep = [&work](PlanStep step, std::string source = {}) {
        work.plan.steps.push_back(std::move(step));
        work.sources.push_back(std::move(source));
    };

    for (const std::string& target : removals) {
        if (isRemoved(target)) continue;
        auto there = fs::lstat(target);
        if (!there) continue;  // nothing there: nothing to do
        auto rel = journalRel(root, target);
        if (!rel) return std::unexpected(rel.error());
        PlanStep step = stepOf(PlanStep::Kind::Remove, *rel, slot++);
        addStep(std::move(step));
        if (there->isDir && !there->isLink) {
            work.removedDirs.push_back(target);
        } else {
            work.replaced.push_back({target});
        }
        removed.push_back(target);
    }

    const std::string pending = pendingDir(root);
    TreeListings listings;
    // What a run killed inside a whole-file install left in a folder this one installs into.
    auto noteLeftovers = [&](const std::string& folder) {
        for (const fs::DirEntry& e : listings.entries(folder)) {
            if (!e.isDir && !e.isLink && isLeftoverTempName(e.name)) work.leftovers.push_back(paths::join(folder, e.name));
        }
    };
    noteLeftovers(root);
    // Whether what a folder holds stays inside the root, once per folder.
    std::map<std::string, bool> inside;
    auto entryResolvesInside = [&](const std::string& path) {
        const std::string folder = paths::dir(path);
        auto known = inside.find(folder);
        if (known == inside.end()) known = inside.emplace(folder, folderResolvesInside(*finalRoot, folder)).first;
        return known->second;
    };
    std::vector<std::pair<std::string, std::string>> renamed;  // target -> its present spelling
    auto walked = walkTree(stage, [&](const std::string& path, const Result<fs::FileInfo>& info) {
        if (!info) return WalkStep::stop(info.error());
        auto stageRel = paths::rel(stage, path);
        if (!stageRel) return WalkStep::stop(stageRel.error());
        if (*stageRel == ".") return WalkStep::next();
        const std::string target = paths::join(root, *stageRel);
        const std::string rel = winpath::toBackslashes(*stageRel);
        // Nor into the run's own record.
        const bool staysInside = info->isDir ? resolvesInside(*finalRoot, target) : entryResolvesInside(target);
        if (!staysInside || isWithin(pending, target)) {
            std::string entry = *stageRel;  // in the archive's own form
            std::replace(entry.begin(), entry.end(), '\\', '/');
            return WalkStep::stop(Error{"unsafe ZIP path: " + entry});
        }
        // What the delete list removes first does not stand there any more.
        // Where the target is on the disk now: below a folder this run
        // renames, under the folder's present spelling.
        std::string disk = target;
        for (const auto& [spelledNew, spelledOld] : renamed) {
            if (disk.size() > spelledNew.size() && disk.starts_with(spelledNew) &&
                disk[spelledNew.size()] == paths::separator)
                disk = spelledOld + disk.substr(spelledNew.size());
        }
        const bool gone = isRemoved(target);
        if (info->isDir) {
            // The names in the folder that Windows makes one with this one,
            // from one listing per folder.
            const std::string parent = paths::dir(disk);
            const std::string name = paths::base(target);
            const std::string key = winpath::windowsNameKey(name);
            std::vector<const fs::DirEntry*> same;
            if (!gone) {
                for (const fs::DirEntry& e : listings.entries(parent)) {
                    // (What the delete list removes first does not count.)
                    if (winpath::windowsNameKey(e.name) == key && !isRemoved(paths::join(parent, e.name))) same.push_back(&e);
                }
            }
            if (same.empty()) {
                addStep(stepOf(PlanStep::Kind::Folder, rel));
                return WalkStep::next();
            }
            if (same.size() > 1) {
                const std::string at = winpath::dir(rel) == "." ? std::string() : winpath::dir(rel) + "\\";
                return WalkStep::stop(Error{shown(at + same[0]->name) + " and " + shown(at + same[1]->name) +
                                            " are one folder on Windows; the update cannot tell which one to keep"});
            }
            const fs::DirEntry& found = *same.front();
            if (found.isLink) {
                // A player's folder moved elsewhere (another drive, say): the
                // update does not write into it through the link.
                return WalkStep::stop(Error{shown(rel) + " is a link; an update is not installed through links or junctions"});
            }
            if (!found.isDir) return WalkStep::stop(Error{"mkdir " + shown(rel) + ": a file stands where the update puts a folder"});
            if (found.name != name) {
                // The patch spells the folder in other letter case: it takes that spelling.
                PlanStep step = stepOf(PlanStep::Kind::Rename, rel, slot++);
                step.from = found.name;
                addStep(std::move(step));
                renamed.emplace_back(target, paths::join(parent, found.name));
            }
            noteLeftovers(paths::join(parent, found.name));
            return WalkStep::next();
        }
        bool listedWritable = false;
        auto there = gone ? Result<fs::FileInfo>(fail("removed")) : listings.examine(disk, listedWritable);
        if (hasSelfName(*stageRel) || (there && self.matches(disk, *there))) {
            work.skippedSelf.push_back(rel);
            return WalkStep::next();
        }
        // A file that holds the new content already needs nothing.
        if (there && !there->isDir && !there->isLink && there->size == info->size && sameContent(disk, path))
            return WalkStep::next();
        // The CRC-32 the extraction checked, or where it gave none, read.
        auto known = staged.find(winpath::windowsNameKey(*stageRel));
        auto crc = known != staged.end() && static_cast<std::int64_t>(known->second.size) == info->size
                       ? Result<std::uint32_t>(known->second.crc32)
                       : fileCrc32(path);
        if (!crc) return WalkStep::stop(crc.error());
        PlanStep step = stepOf(PlanStep::Kind::File, rel);
        step.size = info->size;
        step.crc = *crc;
        work.need += static_cast<std::uint64_t>(info->size);
        // A folder in the way fails the copy itself.
        if (there && (!there->isDir || there->isLink)) {
            step.slot = slot++;
            work.need += static_cast<std::uint64_t>(there->size);
            work.replaced.push_back({disk, listedWritable});
        }
        addStep(std::move(step), path);
        return WalkStep::next();
    });
    if (!walked) return std::unexpected(walked.error());
    return work;
}

// An existing file that is to be replaced or removed: ready for it now (a
// read-only attribute cleared), or the reason why not.
Status checkReplaceable(const std::string& root, const std::string& path, bool listedWritable = false) {
    auto ready = fs::prepareToReplace(path, listedWritable);
    if (ready || ready.error().code != ErrorCode::InUse) return ready;
    auto rel = paths::rel(root, path);
    return fail(shown(rel.value_or(path)) + " is in use by another program");
}

// Step: nothing changes until everything can change. Every file the stage
// replaces and every file the delete list removes can be written or removed
// now, and the root's volume holds what the new files and the backups take.
Status preflight(const std::string& root, const Work& work) {
    for (const Work::Replaced& target : work.replaced) {
        if (auto ready = checkReplaceable(root, target.path, target.listedWritable); !ready) return ready;
    }
    for (const std::string& target : work.removedDirs) {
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
    // Short of space, the backups of older versions go first, oldest first.
    if (*free < work.need) {
        for (const std::string& name : backupsOldestFirst(root, work.plan.backupName)) {
            if (!fs::removeAll(paths::join(updatesDir(root), name))) continue;
            appendUpdaterLog(root, "not enough disk space: removed the backup folder " + name);
            free = fs::freeSpace(root);
            if (!free) return std::unexpected(free.error());
            if (*free >= work.need) break;
        }
    }
    if (*free < work.need)
        return fail("not enough disk space: need " + std::to_string(work.need) + ", " + std::to_string(*free) + " free");
    return ok();
}

// Step: the plan carried out in order. What a step replaces or removes is
// moved into its slot first (a rename within the installation); a new file
// is installed whole. A blocked step is tried again as a blocked copy is.
Status carryOut(const std::string& root, const Work& work, const RetryPolicy& retry) {
    for (const std::string& leftover : work.leftovers) (void)fs::removeFile(leftover);
    FolderMaker folders;
    for (std::size_t i = 0; i < work.plan.steps.size(); ++i) {
        const PlanStep& step = work.plan.steps[i];
        const std::string target = stepTarget(root, step.rel);
        switch (step.kind) {
            case PlanStep::Kind::Remove: {
                Status moved = retried(retry, [&] { return fs::rename(target, slotPath(root, step.slot)); });
                if (!moved) return wrap("delete " + step.rel + ": ", moved.error());
                break;
            }
            case PlanStep::Kind::Folder:
                if (auto made = folders.make(target); !made) return made;
                break;
            case PlanStep::Kind::Rename: {
                // By way of the slot: a rename that changes letter case only
                // does nothing on some file systems (Wine's among them).
                const std::string from = paths::join(paths::dir(target), step.from);
                const std::string slot = slotPath(root, step.slot);
                Status moved = retried(retry, [&] { return fs::rename(from, slot); });
                if (moved) moved = fs::rename(slot, target);
                if (!moved) return wrap("rename " + shown(step.rel) + ": ", moved.error());
                break;
            }
            case PlanStep::Kind::File: {
                const std::string slot = step.slot >= 0 ? slotPath(root, step.slot) : std::string();
                bool aside = slot.empty();  // the file it replaces is in its slot (the slots start empty)
                Status done = retried(retry, [&]() -> Status {
                    if (!aside) {
                        if (auto moved = fs::rename(target, slot); !moved) return moved;
                        aside = true;
                    }
                    return installStaged(work.sources[i], target);
                });
                if (!done) return done;
                // The new file takes the permissions of the one it replaces
                // (the executable bit of NoltCS.exe on the host).
                if (!slot.empty()) (void)fs::copyPermissions(slot, target);
                break;
            }
        }
    }
    return ok();
}

// The kept patch reaches the disk before the commit record: a start after a
// power cut puts in again from it what the installed files lost (see
// updater/journal.cpp). One flush, whatever the number of files; the
// installed files themselves are not flushed.
Status syncKeptPatch(const std::string& archive) {
    auto file = fs::open(archive, fs::OpenMode::Append);
    Status synced = file ? (*file)->sync() : Status(std::unexpected(file.error()));
    if (file) {
        Status closed = (*file)->close();
        if (synced) synced = closed;
    }
    if (!synced) return wrap("flush of the kept patch failed: ", synced.error());
    return ok();
}

// Undoes a failed run; an undo that cannot complete is logged, and the next
// start takes it up again.
void undoRun(const std::string& root, const UpdatePlan& plan) {
    if (auto undone = undoPlan(root, plan); !undone) appendUpdaterLog(root, undone.error().message);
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
    return retried(policy, [&] { return installFile(source, destination); });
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

Status writeLastUpdate(const std::string& root, const LastUpdate& record) {
    const std::string folder = updatesDir(root);
    if (Status made = fs::makeDirs(folder, 0755); !made) return made;
    const std::string path = paths::join(folder, "last-update.json");
    if (auto info = fs::lstat(path); info && info->isLink) (void)fs::removeFile(path);
    removeLeftoverTemps(folder);
    return writeLastUpdateJson(path, record);
}

Status applyUpdate(const std::string& root, const Manifest& manifest, const ApplyOptions& options) {
    auto expected = checkPatchFields(manifest);
    if (!expected) return std::unexpected(expected.error());

    // An unfinished earlier run is brought to a whole tree first (a start
    // does so before the manifest is fetched; this covers direct callers).
    if (auto recovered = recoverUnfinished(root); !recovered) return recovered;

    // Kept in root\noltcs\updates\ until it is whole and verified, across runs.
    auto archive = fetchPatch(root, manifest.PatchURL, *expected);
    if (!archive) return std::unexpected(archive.error());

    // The stage, beside the kept patch: removed on every way out; while it
    // exists its lock tells other runs (and the next start) that it is in use.
    auto work = makeWorkDirIn(updatesDir(root), kStagePrefix);
    if (!work) return std::unexpected(work.error());
    const std::string& temp = work->path();

    const std::string stage = paths::join(temp, "stage");
    auto made = fs::makeDirs(stage, 0755);
    if (!made) return made;
    StagedFiles staged;
    auto extracted = unzipSafe(*archive, stage, &staged);
    if (!extracted) return extracted;

    // Nothing in the root has changed up to here.
    auto removals = checkDeleteList(root, manifest);
    if (!removals) return std::unexpected(removals.error());
    auto planned = planWork(root, stage, manifest, *removals, staged);
    if (!planned) return std::unexpected(planned.error());
    planned->plan.keptPatch = paths::base(*archive);
    if (auto ready = preflight(root, *planned); !ready) return ready;
    if (options.beforeChanges) options.beforeChanges();

    // The whole plan is on the disk before the first change; from here on a
    // failure puts the old version's files back.
    const UpdatePlan& plan = planned->plan;
    if (auto written = writePlan(root, plan); !written) {
        (void)fs::removeAll(pendingDir(root));
        return written;
    }
    // The backup folder is there from the start of a run that replaces files.
    if (std::any_of(plan.steps.begin(), plan.steps.end(),
                    [](const PlanStep& s) { return s.kind == PlanStep::Kind::File && s.slot >= 0; })) {
        const std::string backup = paths::join(updatesDir(root), plan.backupName);
        if (auto info = fs::lstat(backup); info && info->isLink) (void)fs::removeFile(backup);
        (void)fs::makeDirs(backup, 0755);
    }
    for (const std::string& rel : planned->skippedSelf) appendUpdaterLog(root, "skipped self-update: " + rel);
    if (Status done = carryOut(root, *planned, options.retry); !done) {
        undoRun(root, plan);
        return done;
    }

    if (Status synced = syncKeptPatch(*archive); !synced) {
        undoRun(root, plan);
        return synced;
    }

    LastUpdate record;
    record.Changelog = manifest.Changelog;
    record.PatchURL = manifest.PatchURL;
    record.SHA256 = *expected;
    record.Version = manifest.Version;
    if (Status committed = writeCommit(root, record); !committed) {
        undoRun(root, plan);
        return committed;
    }
    if (Status recorded = setBuildVersion(root, manifest.Version); !recorded) {
        // build.json still names the old version: the run is undone, unless
        // its commit record cannot go (the next start then finishes it).
        if (fs::removeFile(paths::join(pendingDir(root), "commit"))) undoRun(root, plan);
        return recorded;
    }
    record.InstalledAt = timeStamp();
    // Without its record the run stays committed: the next start writes the
    // records again and finishes it. With them, the journal and the kept
    // patch stay all the same, for the next start to settle the run.
    if (writeLastUpdate(root, record)) {
        (void)markRecorded(root);
        (void)finishPlan(root, plan);
    }
    return ok();
}

}  // namespace nolt::updater
