// Installing a verified patch into the root: whole or not at all.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/platform/clock.h"
#include "core/settings/records.h"
#include "core/support/result.h"
#include "updater/backups.h"
#include "updater/manifest.h"

namespace nolt::updater {

// The name prefix of the working folders in the system temporary folder
// (earlier updaters extracted there; a start still removes abandoned ones).
inline constexpr const char* kWorkDirPrefix = "noltcs-update-";
// The name prefix of a run's stage in root\noltcs\updates: the patch is
// extracted there, on the installation's volume, and each file goes into
// place by a rename.
inline constexpr const char* kStagePrefix = "stage-";


// How often and how patiently a blocked file copy is tried again.
struct RetryPolicy {
    int attempts = 15;
    std::int64_t pauseMs = 200;
    // Called after every failed attempt, the last one included.
    std::function<void(std::int64_t)> sleep = clock::sleepMs;
};

struct ApplyOptions {
    RetryPolicy retry;
    // Called once every check has passed, right before the first change in
    // the root (a test holds a file there, as a program can between the
    // check and the copy).
    std::function<void()> beforeChanges;
};

// Download, verify, extract; plan and check every change; write the plan
// (updater/journal.h); then delete, install with backups and record the
// version. A failure after the first change puts the old version's files
// back before it is returned. The journal and the kept patch of a run that
// installed stay for the next start, which checks the installed files and
// settles the run. An unfinished or unsettled earlier run is finished, undone
// or settled first.
Status applyUpdate(const std::string& root, const Manifest& manifest, const ApplyOptions& options = {});

// Installs `source` as `destination` in one step, trying again while it fails.
Status copyFileRetry(const std::string& source, const std::string& destination, const RetryPolicy& policy = {});

// Where a delete-list entry points in the root: the path to remove, or an
// empty text for an entry that names the updater's own program (skipped).
// "unsafe delete path: <entry>" for one that names the root or leaves it.
Result<std::string> checkedDeleteTarget(const std::string& root, const std::string& entry);

// Rewrites root\noltcs\build.json with nolt_version and updated_at set.
Status setBuildVersion(const std::string& root, const std::string& version);

// Rewrites root\noltcs\updates\last-update.json.
Status writeLastUpdate(const std::string& root, const LastUpdate& record);

// "/", "\" and ":" replaced by "_".
std::string sanitizeVersion(const std::string& version);

}  // namespace nolt::updater
