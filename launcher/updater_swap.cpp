#include "launcher/updater_swap.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/download/digest.h"
#include "core/files/log.h"
#include "core/files/replace.h"
#include "core/paths/paths.h"
#include "core/platform/fs.h"
#include "core/platform/process.h"
#include "core/settings/json_rules.h"
#include "core/settings/records.h"
#include "core/text/text.h"

namespace nolt::launcher {

namespace {

constexpr const char* kUpdaterName = "NoltUpdater.exe";
// The checked copy of the staged updater, in the staging folder (same volume
// as the root, so that it takes the target's place in one rename). It is what
// the self-check runs and what becomes NoltUpdater.exe.
constexpr const char* kCheckedCopy = "noltcs/next/NoltUpdater.exe";
constexpr std::size_t kMaxAnswer = 4096;

struct StagedRecord {
    std::string Sha256;
    std::string Version;
};

// The record, read strictly: both members present, of the right type, the
// digest as 64 hexadecimal digits (either case).
Result<StagedRecord> parseRecord(std::string_view text) {
    StagedRecord record;
    std::array<json::Field, 2> fields = {json::Field{"sha256", &record.Sha256},
                                         json::Field{"version", &record.Version}};
    if (auto read = json::readStrict(text, fields); !read) return wrap("updater.json: ", read.error());
    record.Sha256 = text::toLower(record.Sha256);
    const bool hex = record.Sha256.size() == 64 &&
                     record.Sha256.find_first_not_of("0123456789abcdef") == std::string::npos;
    if (!hex) return fail("updater.json: no valid sha256");
    if (record.Version.empty()) return fail("updater.json: no version");
    return record;
}

// The installed version as build.json names it ("0.0.0" without one), as the
// updater names its backup folder after it: "/", "\" and ":" made "_". A
// build.json that is there but cannot be read now names no folder.
Result<std::string> backupFolder(const std::string& root) {
    const std::string path = paths::join(root, "noltcs", "build.json");
    auto text = fs::readFile(path);
    if (!text && text.error().code != ErrorCode::NotFound) return wrap("build.json: ", text.error());
    BuildInfo build;
    if (text) (void)json::readText(*text, fields(build));  // a broken record names no version, as for the updater
    std::string version = build.NoltVersion.empty() ? "0.0.0" : build.NoltVersion;
    for (char& c : version) {
        if (c == '/' || c == '\\' || c == ':') c = '_';
    }
    return paths::join(root, "noltcs", "updates", "backup-" + version);
}

// An answer for a log line: at most 64 bytes, control characters as "?".
std::string shownAnswer(std::string_view answer) {
    std::string out(answer.substr(0, 64));
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    return out;
}

// Starts the checked copy once with "--self-check": it must end by itself,
// with status 0, having printed exactly the version (one line).
Status selfCheck(const std::string& root, const std::string& program, const StagedRecord& record,
                 const UpdaterSwapOptions& options) {
    proc::StartOptions start;
    start.program = program;
    start.args = {kSelfCheckFlag};
    start.workDir = root;
    start.hidden = true;
    auto finished = proc::run(start, options.selfCheckLimitMs, kMaxAnswer);
    if (!finished) return wrap("self-check could not start: ", finished.error());
    if (finished->timedOut)
        return fail("self-check did not answer within " + std::to_string(options.selfCheckLimitMs) + " ms");
    if (finished->exitCode != 0) return fail("self-check ended with exit code " + std::to_string(finished->exitCode));
    std::string_view answer = finished->output;
    if (answer.ends_with("\r\n")) {
        answer.remove_suffix(2);
    } else if (answer.ends_with('\n')) {
        answer.remove_suffix(1);
    }
    if (answer != record.Version)
        return fail("self-check answered \"" + shownAnswer(answer) + "\", expected \"" + record.Version + "\"");
    return ok();
}

class Swap {
public:
    Swap(const std::string& root, const UpdaterSwapOptions& options)
        : root_(root), options_(options), next_(paths::dir(paths::join(root, kStagedUpdater))),
          staged_(paths::join(root, kStagedUpdater)), record_(paths::join(root, kStagedUpdaterRecord)),
          checked_(paths::join(root, kCheckedCopy)), target_(paths::join(root, kUpdaterName)) {}

    void run() {
        removeLeftoverTemps(next_);
        const bool haveRecord = !fs::isNotFound(record_);
        const bool haveStaged = !fs::isNotFound(staged_);
        if (!haveRecord && !haveStaged) {
            // Only what a run killed after the rename left: the checked copy
            // is gone then, the record too; tidy the folder.
            (void)fs::removeAll(checked_);  // absent in the usual case
            removeFolderIfEmpty();
            return;
        }
        auto text = fs::readFile(record_);
        if (!text) {
            // A record that is there but cannot be read now is no reason to
            // drop the staged updater.
            if (haveRecord) return postpone("updater.json: " + text.error().message);
            return refuse("updater.json is missing");
        }
        auto record = parseRecord(*text);
        if (!record) return refuse(record.error().message);
        // Already in place: a run killed after the rename, before it tidied up.
        if (auto installed = fileSHA256(target_); installed && *installed == record->Sha256) return tidy();
        if (!haveStaged) return refuse("updater.exe is missing");

        (void)fs::removeAll(checked_);  // what an earlier start left; the copy below tells
        if (auto copied = copyFileReplacing(staged_, checked_, 0777); !copied) return postpone(copied.error().message);
        auto digest = fileSHA256(checked_);
        if (!digest) return postpone(digest.error().message);
        if (*digest != record->Sha256) return refuse("SHA-256 " + *digest + ", expected " + record->Sha256);
        if (auto checked = selfCheck(root_, checked_, *record, options_); !checked)
            return refuse(checked.error().message);

        const bool haveTarget = !fs::isNotFound(target_);
        if (haveTarget) {
            if (auto ready = fs::prepareToReplace(target_); !ready) {
                if (ready.error().code == ErrorCode::InUse) return postpone("NoltUpdater.exe is in use by another program");
                return postpone(ready.error().message);
            }
            if (auto kept = keepOldUpdater(); !kept) return postpone(kept.error().message);
        }
        Status placed = haveTarget ? fs::replaceFile(checked_, target_) : fs::rename(checked_, target_);
        if (!placed) return postpone(placed.error().message);
        appendClientLog(root_, "updater update installed: " + record->Version);
        tidy();
    }

private:
    // A copy of the old updater in the backup folder, replacing an earlier
    // one; the swap waits until it can be made.
    Status keepOldUpdater() {
        auto folder = backupFolder(root_);
        if (!folder) return std::unexpected(folder.error());
        if (auto made = fs::makeDirs(*folder); !made) return made;
        removeLeftoverTemps(*folder);
        return copyFileReplacing(target_, paths::join(*folder, kUpdaterName), 0777);
    }

    // The staged files go, the record last: while the staged updater is
    // there its record stays, so that a start after a failed removal finds
    // the updater already in place (or refuses it again) and tidies again.
    // (removeAll: a file the player made read-only goes as well.)
    void tidy() {
        (void)fs::removeAll(checked_);  // usually renamed away already
        auto removed = fs::removeAll(staged_);
        if (!removed && !fs::isNotFound(staged_)) return;
        (void)fs::removeAll(record_);  // a record left alone is tidied at the next start
        removeFolderIfEmpty();
    }

    void removeFolderIfEmpty() {
        auto entries = fs::listDir(next_);
        if (entries && entries->empty()) (void)fs::removeAll(next_);  // best effort
    }

    // The staging folder goes whole: a program that answered no self-check
    // (an updater of an older build, say) may have written into its folder.
    void refuse(const std::string& why) {
        appendClientLog(root_, "updater update refused: " + why);
        (void)fs::removeAll(next_);  // what stays is refused again at the next start
    }

    // Nothing wrong with the staged updater: it stays for the next start.
    void postpone(const std::string& why) {
        appendClientLog(root_, "updater update postponed: " + why);
        (void)fs::removeAll(checked_);  // made anew next time
    }

    const std::string& root_;
    const UpdaterSwapOptions& options_;
    const std::string next_;
    const std::string staged_;
    const std::string record_;
    const std::string checked_;
    const std::string target_;
};

}  // namespace

void installStagedUpdater(const std::string& root, const UpdaterSwapOptions& options) {
    // The usual start: nothing staged, one look at the folder.
    auto next = fs::lstat(paths::join(root, "noltcs", "next"));
    if (!next || !next->isDir) return;
    Swap(root, options).run();
}

}  // namespace nolt::launcher
