// Why any interruption leaves a state this journal can finish or undo.
//
// A run writes its whole plan (every change, in order, with what each target
// is to hold and where the bytes it finds go) to noltcs\updates\pending\plan
// and flushes it, before its first change. Every change after that is one
// rename or one whole-file install (a neighbour file renamed into place), so
// after a kill each target of the plan is in one of a few states that the disk
// itself shows: not yet touched (its old bytes still at the target, the slot
// empty), moved aside (old bytes in the slot, target empty or holding a
// leftover neighbour file), or done (slot filled, target holding the new
// file, recognised by its size and CRC-32). Nothing else is recorded as the
// run goes, so there is no flush per change.
//
// Undo walks the plan backwards and takes each target from whatever state it
// is in back to the first: a new file is known by its size and CRC-32 and
// removed, a slot's bytes go back where nothing stands, a folder the run made
// goes when it is empty. Each of these looks at the disk afresh, so an undo
// that is killed and started again ends the same way. The plan is removed
// only when everything is back.
//
// A run that made every change writes pending\commit (flushed) before
// build.json names the new version. A start that finds it finishes instead of
// undoing: the records are written again unless pending\recorded says the
// run wrote them, and the replaced files move from their slots into
// backup-<version> (each move repeatable).
//
// What is flushed, and when. The patch is extracted to a stage in
// noltcs\updates, on the installation's volume, and each new file is renamed
// from there into place: a rename is whole or not done, so no target ever
// shows a torn file. The old bytes go into the slots, and later into
// backup-<version>, by renames too: they were on the disk long before the
// run. Flushed to the disk are only: the plan, once, before the first change;
// the kept patch, once, before the commit record; the commit record; and
// build.json, last-update.json and applied.json, each replaced whole. That is
// the same handful for one file or for thousands; the installed files are
// not flushed at all (a flush each costs 10-30 ms on a hard disk, and the
// volume's flush takes administrator rights on Windows).
//
// Why that suffices. The file systems the game lives on (NTFS, ext4) journal
// their metadata in order: the renames of the run are on the disk no later
// than the flushed commit record, so after a power cut a committed run's
// targets all hold the new files' names. What a power cut can still take is
// the data of an installed file the system had not written yet: the file is
// then cut short or zeroed. Without a commit record undo tells such a file
// from the new one by its size and CRC-32 and puts the old bytes back over
// it. With one, the installed files are verified instead of flushed: the run
// leaves its plan, its commit record and the kept patch in place after it has
// written its records and emptied its slots ("to be settled"), and the next
// start, before anything else and offline too, reads every installed file
// back against the size and CRC-32 the plan gives it and puts in again, from
// the kept patch, each one that fails (each repair flushed before it
// replaces the damaged file). Only then the plan, the pending folder and the
// kept patch go ("settled"). The check waits for the next start because
// within the run it would read what the system holds in memory, which says
// nothing about the disk. Between the run and that start the game runs: an
// installed file written after the commit record (its last-write time is
// later; both times come from the same volume) or one that is missing is the
// player's and stays as it is. While a journal names it the kept patch is
// never removed, and a later update settles the earlier one first. A pending
// folder without a plan is either from before the first change or from after
// the run was settled: it holds nothing of the player's and is removed, with
// the kept patch its commit record names, if it has one. A
// stage no running update holds locked is removed at the next start.
//
// Nothing read back is trusted: every line is checked as strictly as a
// delete entry, a damaged plan is discarded without touching the tree, and no
// path is changed through a link.
#include "updater/journal.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/files/log.h"
#include "core/files/copy.h"
#include "core/files/replace.h"
#include "core/files/timestamp.h"
#include "core/files/workdir.h"
#include "core/paths/paths.h"
#include "core/platform/fs.h"
#include "core/settings/json_rules.h"
#include "core/text/text.h"
#include "core/zip/zip.h"
#include "updater/apply.h"
#include "updater/backups.h"
#include "updater/patch.h"

namespace nolt::updater {

namespace {

constexpr std::string_view kPlanHeader = "nolt-update-plan 1";
constexpr int kMaxSlot = 100000000;

std::string planPath(const std::string& root) { return paths::join(pendingDir(root), "plan"); }
std::string commitPath(const std::string& root) { return paths::join(pendingDir(root), "commit"); }
std::string recordedPath(const std::string& root) { return paths::join(pendingDir(root), "recorded"); }

std::string shown(const std::string& rel) { return winpath::toBackslashes(rel); }

std::string hex(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

std::optional<std::string> unhex(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = digit(text[i]), low = digit(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>((high << 4) | low);
    }
    return out;
}

std::optional<std::int64_t> number(std::string_view text, std::int64_t max) {
    if (text.empty() || text.size() > 18) return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > max) return std::nullopt;
    return value;
}

std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    for (;;) {
        const std::size_t space = line.find(' ');
        out.push_back(line.substr(0, space));
        if (space == std::string_view::npos) break;
        line.remove_prefix(space + 1);
    }
    return out;
}

std::uint32_t crcOf(std::string_view bytes) {
    uLong crc = crc32(0L, Z_NULL, 0);
    while (!bytes.empty()) {
        const uInt n = static_cast<uInt>(std::min<std::size_t>(bytes.size(), 1u << 30));
        crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), n);
        bytes.remove_prefix(n);
    }
    return static_cast<std::uint32_t>(crc);
}

std::string crcText(std::uint32_t crc) {
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(crc));
    return buf;
}

// A relative path as a delete entry must be: one that safeRelative() keeps as
// it is, below the root, and outside the run's own folder.
bool acceptableRel(const std::string& rel) {
    auto checked = safeRelative(rel);
    if (!checked || *checked != rel || rel == "." || rel.starts_with("\\")) return false;
    constexpr std::string_view kOwn = "noltcs\\updates\\pending";
    const std::string compared = paths::kWindowsRules ? text::toLower(rel) : rel;
    return !(compared == kOwn || compared.starts_with(std::string(kOwn) + "\\"));
}

bool isKeptPatchName(std::string_view name) {
    constexpr std::string_view prefix = "patch-", suffix = ".zip";
    if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
    std::string_view digest = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    return digest.size() == 64 && digest.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::string planText(const UpdatePlan& plan) {
    std::string out(kPlanHeader);
    out += "\nversion " + hex(plan.version) + "\nbackup " + hex(plan.backupName) + "\npatch " + hex(plan.keptPatch) +
           "\n";
    for (const PlanStep& s : plan.steps) {
        out += static_cast<char>(s.kind);
        auto field = [&out](const std::string& text) {
            out += ' ';
            out += text;
        };
        switch (s.kind) {
            case PlanStep::Kind::Remove: field(std::to_string(s.slot)); break;
            case PlanStep::Kind::Folder: break;
            case PlanStep::Kind::Rename:
                field(std::to_string(s.slot));
                field(hex(s.from));
                break;
            case PlanStep::Kind::File:
                field(s.slot < 0 ? std::string("-") : std::to_string(s.slot));
                field(std::to_string(s.size));
                field(crcText(s.crc));
                break;
        }
        field(hex(s.rel));
        out += '\n';
    }
    out += "end " + crcText(crcOf(out)) + "\n";
    return out;
}

// The plan read back, or why it cannot be used.
Result<UpdatePlan> parsePlan(const std::string& text) {
    auto damaged = [](const std::string& why) { return fail("update journal damaged: " + why); };
    const std::size_t endAt = text.rfind("end ");
    if (endAt == std::string::npos || (endAt != 0 && text[endAt - 1] != '\n')) return damaged("no end line");
    if (text.substr(endAt) != "end " + crcText(crcOf(std::string_view(text).substr(0, endAt))) + "\n")
        return damaged("checksum differs");
    UpdatePlan plan;
    std::set<int> slots;
    std::size_t pos = 0;
    int lineNo = 0;
    while (pos < endAt) {
        const std::size_t nl = text.find('\n', pos);
        std::string_view line(text.data() + pos, nl - pos);
        pos = nl + 1;
        ++lineNo;
        const std::vector<std::string_view> w = words(line);
        const std::string where = "line " + std::to_string(lineNo);
        if (lineNo == 1) {
            if (line != kPlanHeader) return damaged("unknown format");
            continue;
        }
        if (lineNo <= 4) {
            static constexpr std::string_view kKeys[] = {"version", "backup", "patch"};
            std::optional<std::string> value;
            if (w.size() == 2 && w[0] == kKeys[lineNo - 2]) value = unhex(w[1]);
            if (!value) return damaged(where);
            (lineNo == 2 ? plan.version : lineNo == 3 ? plan.backupName : plan.keptPatch) = *value;
            continue;
        }
        PlanStep step;
        std::optional<std::string> rel;
        if (w.size() == 3 && w[0] == "r") {
            step.kind = PlanStep::Kind::Remove;
            auto slot = number(w[1], kMaxSlot);
            if (!slot) return damaged(where);
            step.slot = static_cast<int>(*slot);
            rel = unhex(w[2]);
        } else if (w.size() == 2 && w[0] == "d") {
            step.kind = PlanStep::Kind::Folder;
            rel = unhex(w[1]);
        } else if (w.size() == 4 && w[0] == "n") {
            step.kind = PlanStep::Kind::Rename;
            auto slot = number(w[1], kMaxSlot);
            if (!slot) return damaged(where);
            step.slot = static_cast<int>(*slot);
            auto from = unhex(w[2]);
            rel = unhex(w[3]);
            // Only the letter case of the last element changes.
            if (!from || !rel || from->empty() || from->find_first_of("\\/") != std::string::npos ||
                !acceptableRel(*from) || winpath::windowsNameKey(*from) != winpath::windowsNameKey(winpath::base(*rel)))
                return damaged(where + ": rename");
            step.from = *from;
        } else if (w.size() == 5 && w[0] == "f") {
            step.kind = PlanStep::Kind::File;
            if (w[1] != "-") {
                auto slot = number(w[1], kMaxSlot);
                if (!slot) return damaged(where);
                step.slot = static_cast<int>(*slot);
            }
            auto size = number(w[2], std::int64_t(1) << 53);
            auto crc = w[3].size() == 8 ? unhex(w[3]) : std::nullopt;
            if (!size || !crc) return damaged(where);
            step.size = *size;
            for (unsigned char c : *crc) step.crc = (step.crc << 8) | c;
            rel = unhex(w[4]);
        } else {
            return damaged(where);
        }
        if (!rel || !acceptableRel(*rel)) return damaged(where + ": unsafe path");
        if (step.slot >= 0 && !slots.insert(step.slot).second) return damaged(where + ": slot used twice");
        step.rel = *rel;
        plan.steps.push_back(std::move(step));
    }
    if (lineNo < 4 || plan.version.empty()) return damaged("no version");
    if (plan.backupName != "backup-" + sanitizeVersion(plan.version)) return damaged("backup folder");
    if (!plan.keptPatch.empty() && !isKeptPatchName(plan.keptPatch)) return damaged("patch name");
    return plan;
}

// The first element of `rel` (its last one included when `self` is set) that
// is a link or junction, relative to the root; nullopt when there is none.
std::optional<std::string> linkOnTheWay(const std::string& root, const std::string& rel, bool self) {
    std::string sofar;
    std::string_view rest = rel;
    for (;;) {
        const std::size_t sep = rest.find('\\');
        const bool last = sep == std::string_view::npos;
        if (last && !self) return std::nullopt;
        if (!sofar.empty()) sofar += '\\';
        sofar += rest.substr(0, sep);
        auto info = fs::lstat(stepTarget(root, sofar));
        if (!info) return std::nullopt;  // nothing further down exists either
        if (info->isLink) return sofar;
        if (last) return std::nullopt;
        rest.remove_prefix(sep + 1);
    }
}

// Makes `rel` (its elements "\" separated) below `base`, an existing folder of
// the updater's own: a link on the way is removed, never followed.
Status makeOwnDirs(const std::string& base, std::string_view rel) {
    std::string path = base;
    while (!rel.empty()) {
        const std::size_t sep = rel.find('\\');
        path = paths::join(path, std::string(rel.substr(0, sep)));
        rel = sep == std::string_view::npos ? std::string_view() : rel.substr(sep + 1);
        auto info = fs::lstat(path);
        if (info && info->isLink) {
            if (auto removed = fs::removeFile(path); !removed) return removed;
            info = fail("removed");
        }
        if (info && info->isDir) continue;
        if (auto made = fs::makeDirs(path, 0755); !made) return made;
    }
    return ok();
}

// Moves what is left of a removed folder back into the folder that stands at
// its place now, entry by entry where nothing stands; what cannot go back is
// named in `problems`.
void moveBack(const std::string& from, const std::string& to, const std::string& rel,
              std::vector<std::string>& problems) {
    auto entries = fs::listDir(from);
    if (!entries) {
        problems.push_back(shown(rel) + ": " + entries.error().message);
        return;
    }
    for (const fs::DirEntry& e : *entries) {
        const std::string source = paths::join(from, e.name), target = paths::join(to, e.name);
        const std::string inner = rel + "\\" + e.name;
        auto there = fs::lstat(target);
        if (!there) {
            if (auto moved = fs::rename(source, target); !moved) problems.push_back(shown(inner) + ": " + moved.error().message);
        } else if (e.isDir && there->isDir && !there->isLink) {
            moveBack(source, target, inner, problems);
        } else {
            problems.push_back(shown(inner) + " stands in the way");
        }
    }
    if (problems.empty()) (void)fs::removeAll(from);
}

// Moves `from` to `to` (in a folder of the updater's own). A folder joins one
// that stands there already, entry by entry; anything else replaces what is
// there (a link itself, never what it points to). Repeatable after a kill.
Status moveInto(const std::string& from, const std::string& to) {
    auto there = fs::lstat(to);
    if (!there) return fs::rename(from, to);
    auto here = fs::lstat(from);
    if (here && here->isDir && !here->isLink && there->isDir && !there->isLink) {
        auto entries = fs::listDir(from);
        if (!entries) return std::unexpected(entries.error());
        for (const fs::DirEntry& e : *entries) {
            if (auto moved = moveInto(paths::join(from, e.name), paths::join(to, e.name)); !moved) return moved;
        }
        return fs::removeAll(from);
    }
    if (auto removed = fs::removeAll(to); !removed) return removed;
    return fs::rename(from, to);
}

// Moves `from` to backup-<version>\<rel>, replacing an earlier copy there: a
// backup holds the bytes the latest run found.
Status moveToBackup(const std::string& root, const UpdatePlan& plan, const std::string& from, const std::string& rel) {
    const std::string updates = updatesDir(root);
    const std::size_t sep = rel.rfind('\\');
    std::string parentRel = plan.backupName;
    if (sep != std::string::npos) {
        parentRel += '\\';
        parentRel += rel.substr(0, sep);
    }
    if (auto made = makeOwnDirs(updates, parentRel); !made) return made;
    return moveInto(from, joinRelative(updates, plan.backupName + "\\" + rel));
}

// The commit record read back; nullopt when the text is not one.
std::optional<LastUpdate> readCommit(const std::string& text) {
    auto value = json::parse(text);
    if (!value || !value->is_object()) return std::nullopt;
    LastUpdate record;
    auto str = [&](const char* key, std::string& out) {
        auto it = value->find(key);
        if (it == value->end() || !it->is_string()) return false;
        out = it->get<std::string>();
        return true;
    };
    if (!str("version", record.Version) || !str("installed_at", record.InstalledAt) ||
        !str("patch_url", record.PatchURL) || !str("sha256", record.SHA256))
        return std::nullopt;
    auto log = value->find("changelog");
    if (log != value->end() && log->is_array()) {
        std::vector<std::string> lines;
        for (const auto& line : *log) {
            if (line.is_string()) lines.push_back(line.get<std::string>());
        }
        record.Changelog = lines;
    }
    return record;
}

// What a kill inside a whole-file install (or a repair) left beside the
// targets of the plan's files.
void removeLeftoversBeside(const std::string& root, const UpdatePlan& plan) {
    std::set<std::string> folders;
    for (const PlanStep& s : plan.steps) {
        if (s.kind == PlanStep::Kind::File) folders.insert(paths::dir(stepTarget(root, s.rel)));
    }
    for (const std::string& folder : folders) {
        auto info = fs::lstat(folder);
        if (info && info->isDir && !info->isLink) removeLeftoverTemps(folder);
    }
}

// Removes a settled run's kept patch; fails only when it is still there.
Status removePatchFile(const std::string& path) {
    Status removed = fs::removeFile(path);
    if (!removed && !fs::isNotFound(path)) return removed;
    return ok();
}

// The commit record of the pending folder, when it is there and one.
std::optional<LastUpdate> readCommitOf(const std::string& root) {
    auto text = fs::readFile(commitPath(root));
    return text ? readCommit(*text) : std::nullopt;
}

// A record of the journal, read whole; nullopt where nothing readable stands
// there. A plain file that cannot be read now (held open, a read error) says
// nothing about its content: that failure is logged and kept, and the record
// stays for a later start.
Result<std::optional<std::string>> readRecord(const std::string& root, const std::string& path) {
    auto text = fs::readFile(path);
    if (text) return std::optional<std::string>(std::move(*text));
    auto info = fs::lstat(path);
    if (!info || info->isDir || info->isLink) return std::optional<std::string>();
    appendUpdaterLog(root, "interrupted update not finished: " + text.error().message);
    return std::unexpected(text.error());
}

// Whether the file at `target` is the one a File step installed.
bool holdsNewFile(const std::string& target, const PlanStep& step) {
    auto info = fs::lstat(target);
    if (!info || info->isDir || info->isLink || info->size != step.size) return false;
    auto crc = fileCrc32(target);
    return crc && *crc == step.crc;
}

// The check of a committed run at a later start: every file the run
// installed is read back against its size and CRC-32, and what a power cut
// left cut short or zeroed (data the system had not written yet) is put in
// again from the kept patch, in one step each. A file written after the
// commit record (`committedAt`, the same volume's clock), missing, or no plain
// file any more is the player's (the game rewrites its config when it
// exits) and stays as it is. The paths put in again are added to `repaired`.
Status repairInstalled(const std::string& root, const UpdatePlan& plan, std::int64_t committedAt,
                       std::vector<std::string>& repaired) {
    std::vector<const PlanStep*> damaged;
    for (const PlanStep& s : plan.steps) {
        if (s.kind != PlanStep::Kind::File) continue;
        const std::string target = stepTarget(root, s.rel);
        auto info = fs::lstat(target);
        if (!info || info->isDir || info->isLink || info->modified > committedAt) continue;
        if (!holdsNewFile(target, s)) damaged.push_back(&s);
    }
    if (damaged.empty()) return ok();
    if (plan.keptPatch.empty()) return fail("installed files differ and no patch is kept");
    const std::string patchPath = paths::join(updatesDir(root), plan.keptPatch);
    if (auto info = fs::lstat(patchPath); !info || info->isLink) return fail("installed files differ and no patch is kept");
    auto archive = zip::Archive::open(patchPath);
    if (!archive) return std::unexpected(archive.error());
    const auto& entries = archive->entries();
    for (const PlanStep* s : damaged) {
        std::size_t index = entries.size();
        for (std::size_t i = 0; i < entries.size() && index == entries.size(); ++i) {
            auto rel = entries[i].isDir ? std::nullopt : safeRelative(winpath::toBackslashes(entries[i].name));
            if (rel && (*rel == s->rel || (paths::kWindowsRules && winpath::equalFold(*rel, s->rel))) &&
                entries[i].crc32 == s->crc && entries[i].size == static_cast<std::uint64_t>(s->size))
                index = i;
        }
        if (index == entries.size()) return fail(shown(s->rel) + " differs and the kept patch lacks it");
        const std::string target = stepTarget(root, s->rel);
        if (auto link = linkOnTheWay(root, s->rel, true)) return fail(shown(*link) + " is a link");
        // (A repaired file is flushed before it replaces the damaged one.)
        Status put = replaceContents(target, 0666, [&](fs::File& out) -> Status {
            auto reader = archive->openEntry(index);
            if (!reader) return std::unexpected(reader.error());
            Status copied = copyStream(*reader, out);
            (void)reader->close();
            return copied;
        });
        if (!put) return wrap("repair of " + shown(s->rel) + " failed: ", put.error());
        repaired.push_back(shown(s->rel));
    }
    return ok();
}

// The updater's own folder, never a link.
Status ownUpdatesDir(const std::string& root) {
    const std::string updates = updatesDir(root);
    auto info = fs::lstat(updates);
    if (info && info->isLink) {
        if (auto removed = fs::removeFile(updates); !removed) return removed;
    }
    return fs::makeDirs(updates, 0755);
}

}  // namespace

std::string updatesDir(const std::string& root) { return paths::join(root, "noltcs", "updates"); }
std::string pendingDir(const std::string& root) { return paths::join(updatesDir(root), "pending"); }
std::string slotPath(const std::string& root, int slot) {
    return paths::join(pendingDir(root), "old", std::to_string(slot));
}
std::string stepTarget(const std::string& root, const std::string& rel) { return joinRelative(root, rel); }

std::vector<std::string> spellingsOf(const std::string& folder, const std::string& name) {
    std::vector<std::string> out;
    const std::string key = winpath::windowsNameKey(name);
    for (const fs::DirEntry& e : fs::listDir(folder).value_or(std::vector<fs::DirEntry>{})) {
        if (winpath::windowsNameKey(e.name) == key) out.push_back(e.name);
    }
    return out;
}

Result<std::uint32_t> fileCrc32(const std::string& path) {
    auto file = fs::open(path, fs::OpenMode::Read);
    if (!file) return std::unexpected(file.error());
    std::vector<char> buffer(256 * 1024);
    uLong crc = crc32(0L, Z_NULL, 0);
    for (;;) {
        auto got = (*file)->read(buffer.data(), buffer.size());
        if (!got) return std::unexpected(got.error());
        if (*got == 0) break;
        crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(*got));
    }
    return static_cast<std::uint32_t>(crc);
}

Status writePlan(const std::string& root, const UpdatePlan& plan) {
    if (auto own = ownUpdatesDir(root); !own) return own;
    if (auto made = makeOwnDirs(updatesDir(root), "pending\\old"); !made) return made;
    return writeFileReplacing(planPath(root), planText(plan), 0644);
}

Status writeCommit(const std::string& root, const LastUpdate& record) {
    return writeFileReplacing(commitPath(root), lastUpdateJsonText(record), 0644);
}

Status markRecorded(const std::string& root) { return fs::writeFile(recordedPath(root), ""); }

Status undoPlan(const std::string& root, const UpdatePlan& plan) {
    std::vector<std::string> problems;
    removeLeftoversBeside(root, plan);

    for (auto it = plan.steps.rbegin(); it != plan.steps.rend(); ++it) {
        const PlanStep& s = *it;
        const std::string target = stepTarget(root, s.rel);
        if (auto link = linkOnTheWay(root, s.rel, s.kind == PlanStep::Kind::Folder)) {
            problems.push_back(shown(*link) + " is a link");
            continue;
        }
        const std::string old = s.slot >= 0 ? slotPath(root, s.slot) : std::string();
        const bool haveOld = !old.empty() && fs::lstat(old).has_value();
        auto there = fs::lstat(target);
        switch (s.kind) {
            case PlanStep::Kind::File: {
                if (there && !there->isDir) {
                    bool ours = false;
                    if (!there->isLink && there->size == s.size) {
                        auto crc = fileCrc32(target);
                        ours = crc && *crc == s.crc;
                    }
                    if (ours) {
                        if (auto removed = fs::removeFile(target); !removed) {
                            problems.push_back(shown(s.rel) + ": " + removed.error().message);
                            continue;
                        }
                        there = fail("removed");
                    } else if (haveOld) {
                        // Not the new file (a power cut can leave it cut
                        // short): the bytes the run found go back over it.
                        if (auto back = fs::replaceFile(old, target); !back)
                            problems.push_back(shown(s.rel) + ": " + back.error().message);
                        continue;
                    }
                }
                if (haveOld) {
                    if (there) {
                        problems.push_back(shown(s.rel) + " stands in the way");
                    } else if (auto back = fs::rename(old, target); !back) {
                        problems.push_back(shown(s.rel) + ": " + back.error().message);
                    }
                }
                break;
            }
            case PlanStep::Kind::Folder: {
                if (!there || !there->isDir || there->isLink) break;
                auto inside = fs::listDir(target);
                // A folder with anybody else's files in it stays.
                if (inside && inside->empty()) {
                    if (auto removed = fs::removeAll(target); !removed)
                        problems.push_back(shown(s.rel) + ": " + removed.error().message);
                }
                break;
            }
            case PlanStep::Kind::Rename: {
                // Through the slot, as the run went: a rename that changes
                // letter case only is not one on every file system.
                const std::string parent = paths::dir(target);
                const std::string back = paths::join(parent, s.from);
                Status moved = ok();
                if (!haveOld) {
                    const std::vector<std::string> spelled = spellingsOf(parent, paths::base(target));
                    // Not renamed yet, or back already.
                    if (spelled.size() != 1 || spelled[0] != paths::base(target)) break;
                    moved = fs::rename(target, old);
                }
                if (moved) moved = fs::rename(old, back);
                if (!moved) problems.push_back(shown(s.rel) + ": " + moved.error().message);
                break;
            }
            case PlanStep::Kind::Remove: {
                if (!haveOld) break;
                if (!there) {
                    Status back = fs::makeDirs(paths::dir(target), 0755);
                    if (back) back = fs::rename(old, target);
                    if (!back) problems.push_back(shown(s.rel) + ": " + back.error().message);
                } else if (there->isDir && !there->isLink && fs::lstat(old)->isDir) {
                    moveBack(old, target, s.rel, problems);
                } else if (auto kept = moveToBackup(root, plan, old, s.rel); !kept) {
                    // What stands there now stays; the old bytes are kept aside.
                    problems.push_back(shown(s.rel) + ": " + kept.error().message);
                }
                break;
            }
        }
    }
    if (problems.empty()) {
        (void)fs::removeFile(planPath(root));
        if (auto removed = fs::removeAll(pendingDir(root)); !removed) problems.push_back(removed.error().message);
    }
    if (problems.empty()) return ok();
    std::string text = "rollback incomplete: ";
    for (std::size_t i = 0; i < problems.size(); ++i) text += (i ? "; " : "") + problems[i];
    return fail(text);
}

Status finishPlan(const std::string& root, const UpdatePlan& plan) {
    for (const PlanStep& s : plan.steps) {
        // (A rename's slot is empty once the step is done.)
        if (s.slot < 0 || s.kind == PlanStep::Kind::Rename) continue;
        const std::string old = slotPath(root, s.slot);
        if (!fs::lstat(old)) continue;
        // What the delete list removed is kept like a replaced file: a
        // player's own files in a removed folder can be got back from there.
        if (!moveToBackup(root, plan, old, s.rel) && !moveToBackup(root, plan, old, s.rel)) {
            // The backup folder cannot take it (a name the file system
            // refuses, a file in its place): the update stands without it.
            (void)fs::removeAll(old);
        }
    }
    pruneBackups(root, plan.version);
    return ok();
}

Status settlePlan(const std::string& root, const UpdatePlan& plan) {
    // The plan goes only once no slot holds anything; then the patch (a kill
    // before it is gone leaves the commit record, which names its digest).
    if (auto removed = fs::removeFile(planPath(root)); !removed && !fs::isNotFound(planPath(root))) return removed;
    if (!plan.keptPatch.empty()) {
        const std::string patch = paths::join(updatesDir(root), plan.keptPatch);
        (void)fs::removeFile(patch + ".validator");
        if (auto removed = removePatchFile(patch); !removed) return removed;
    }
    (void)fs::removeAll(pendingDir(root));
    return ok();
}

Status recoverUnfinished(const std::string& root) {
    const std::string updates = updatesDir(root);
    auto folder = fs::lstat(updates);
    if (!folder) return ok();
    if (folder->isLink) {
        (void)fs::removeFile(updates);
        return ok();
    }
    // What a kill inside a record's replacement left (applied.json, last-update.json).
    removeLeftoverTemps(updates);
    // The stage of a run that was killed: no running update holds its lock.
    removeStaleWorkDirsIn(updates, kStagePrefix);
    const std::string pending = pendingDir(root);
    auto there = fs::lstat(pending);
    if (!there) return ok();
    if (!there->isDir || there->isLink) {
        (void)fs::removeAll(pending);
        return ok();
    }
    auto text = readRecord(root, planPath(root));
    if (!text) return std::unexpected(text.error());
    if (!*text) {
        // From before the first change or after the run was settled; in
        // the second case the patch of the commit record goes too.
        if (auto record = readCommitOf(root)) {
            const std::string patch = keptPatchPath(root, normalizeHash(record->SHA256));
            if (!patch.empty() && !removePatchFile(patch)) return ok();
        }
        (void)fs::removeAll(pending);
        return ok();
    }
    auto plan = parsePlan(**text);
    if (!plan) {
        appendUpdaterLog(root, plan.error().message + "; discarded");
        (void)fs::removeAll(pending);
        return ok();
    }
    // (A commit record that cannot be read now must not turn into an undo.)
    auto commitText = readRecord(root, commitPath(root));
    if (!commitText) return std::unexpected(commitText.error());
    if (auto record = *commitText ? readCommit(**commitText) : std::nullopt) {
        if (record->Version != plan->version) {
            appendUpdaterLog(root, "update journal damaged: commit of another version; discarded");
            (void)fs::removeAll(pending);
            return ok();
        }
        // Run to its end, the run left its records written and its journal
        // to be settled here; killed before its records, it is finished here.
        const bool recorded = !fs::isNotFound(recordedPath(root));
        const std::string failed = recorded ? "update not settled: " : "interrupted update not finished: ";
        auto committed = fs::stat(commitPath(root));
        if (!committed) {
            appendUpdaterLog(root, failed + committed.error().message);
            return std::unexpected(committed.error());
        }
        removeLeftoversBeside(root, *plan);
        std::vector<std::string> repaired;
        Status checked = repairInstalled(root, *plan, committed->modified, repaired);
        for (const std::string& rel : repaired) appendUpdaterLog(root, "repaired from the kept patch: " + rel);
        if (!checked) {
            appendUpdaterLog(root, failed + checked.error().message);
            return checked;
        }
        if (!recorded) {
            if (auto written = setBuildVersion(root, plan->version); !written) {
                appendUpdaterLog(root, failed + written.error().message);
                return written;
            }
            record->InstalledAt = timeStamp();
            if (auto kept = writeLastUpdate(root, *record); !kept) {
                appendUpdaterLog(root, failed + kept.error().message);
                return kept;
            }
        }
        Status finished = finishPlan(root, *plan);
        if (finished) finished = settlePlan(root, *plan);
        if (!finished) {
            appendUpdaterLog(root, failed + finished.error().message);
            return finished;
        }
        appendUpdaterLog(root, (recorded ? "update settled: " : "interrupted update finished: ") + plan->version);
        return ok();
    }
    Status undone = undoPlan(root, *plan);
    appendUpdaterLog(root, undone ? "interrupted update undone: " + plan->version : undone.error().message);
    return undone;
}

}  // namespace nolt::updater
