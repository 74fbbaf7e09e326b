// The journal of an update run: the whole plan of its changes, written before
// the first one, and what finishes or undoes a run from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/settings/records.h"
#include "core/support/result.h"

namespace nolt::updater {

// One change of a run, in the order the run makes them. `rel` is relative to
// the root, "\" separated as a patch or a delete list names it.
struct PlanStep {
    enum class Kind : char {
        Remove = 'r',  // a path of the delete list, moved aside whole into its slot
        Folder = 'd',  // a folder the patch brings, made where nothing stood
        File = 'f',    // a file the patch brings; what stood there moved aside into its slot
        Rename = 'n',  // a folder whose name the patch spells in other letter case, renamed to it
    };
    Kind kind = Kind::File;
    std::string rel;
    // Rename: the last element of `rel` as it was spelled on the disk.
    std::string from;
    // Where the bytes the run found go: noltcs\updates\pending\old\<slot>;
    // -1 for a step that replaces nothing.
    int slot = -1;
    // File: the new file's size and CRC-32, by which a later start tells it
    // from anything else at that path.
    std::int64_t size = 0;
    std::uint32_t crc = 0;
};

struct UpdatePlan {
    std::string version;     // as the manifest gives it
    std::string backupName;  // "backup-" + the sanitized version, in noltcs\updates
    std::string keptPatch;   // the verified patch's name in noltcs\updates ("" when none)
    std::vector<PlanStep> steps;
};

// root\noltcs\updates and the run's own folder in it.
std::string updatesDir(const std::string& root);
std::string pendingDir(const std::string& root);
// The path of a step's slot.
std::string slotPath(const std::string& root, int slot);
// The root joined with a step's relative path.
std::string stepTarget(const std::string& root, const std::string& rel);

// Writes the plan into a fresh pending folder and flushes it to the disk:
// called once, before the first change. A pending folder of an earlier run
// must not exist (recoverUnfinished() first).
Status writePlan(const std::string& root, const UpdatePlan& plan);

// Records that every change of the plan is made, flushed to the disk before
// build.json names the new version: from here on a start finishes the run.
// Its last-write time is the moment after which a changed installed file is
// the player's.
Status writeCommit(const std::string& root, const LastUpdate& record);

// Notes, after build.json and last-update.json name the new version, that
// the run wrote them: the start that settles the run leaves them as they are
// (they may have changed since: a reinstall). Not flushed: without it the
// records are written again.
Status markRecorded(const std::string& root);

// Puts back what the run of `plan` changed, step by step in reverse, each
// step judged by what the disk holds now: a killed undo started again ends
// the same way. The pending folder goes when all is back; otherwise it stays
// for the next start and the error ("rollback incomplete: ...") says what.
Status undoPlan(const std::string& root, const UpdatePlan& plan);

// The end of a committed run once its records are written: the files the
// run replaced moved from their slots into its backup folder, older backups
// pruned. The plan, the commit record and the kept patch stay: the next
// start checks the installed files against the plan and only then removes
// them (recoverUnfinished). Safe to repeat after a kill at any point.
Status finishPlan(const std::string& root, const UpdatePlan& plan);

// Removes the journal of a finished run and the patch it names, once the
// installed files are checked: the plan first, then the kept patch, then the
// rest of the pending folder.
Status settlePlan(const std::string& root, const UpdatePlan& plan);

// At every start, before anything else of the update: a committed run has
// its installed files checked and put in again from the kept patch where a
// power cut cut them short, then is finished (its records written again when
// it was killed before them) and settled; a run without a commit is undone;
// a damaged journal is logged and discarded. Returns an error only when a run
// is still unfinished or unsettled afterwards (its undo or its repair could
// not complete), which stops a new run.
Status recoverUnfinished(const std::string& root);

// The names in `folder` that Windows makes one name with `name`, as listed.
std::vector<std::string> spellingsOf(const std::string& folder, const std::string& name);

// The CRC-32 of a file's bytes.
Result<std::uint32_t> fileCrc32(const std::string& path);

}  // namespace nolt::updater
