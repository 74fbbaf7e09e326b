// An optional update that never holds the game for its download: a short
// wait for it, then the launcher goes on while the patch arrives in the
// background, to be installed at the next start.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/download/download.h"
#include "core/support/result.h"
#include "updater/manifest.h"

namespace nolt::updater {

struct OptionalUpdateOptions {
    // How long the download may hold the start before it hands over; below
    // 0: as long as it takes (nobody waits for the run).
    std::int64_t foregroundMs = 0;
    // The rate cap once it has handed over (bytes per second; 0: none).
    std::int64_t backgroundBytesPerSecond = 0;
    // Lets the launcher go on (called at most once, from the calling thread).
    std::function<void()> handOver;
    download::Options tuning;
};

enum class OptionalOutcome {
    Installed,  // the update is installed now
    Deferred,   // it installs at a later start; its lines are logged
};

// Installs the optional update `manifest` (its patch fields already chosen)
// when its patch is complete in root\noltcs\updates\ or arrives within the
// foreground time; otherwise hands over and downloads the rest on a thread of
// its own at low priority and under the rate cap, logging one line for the
// background download and "update downloaded: <v>, installs at the next
// start". While another process downloads, nothing is downloaded or
// installed. Before anything is fetched or installed the disk must hold the
// update (checkDownloadSpace). An error is the update's failure.
// Whether the root's volume holds the update's patch (less what is kept of
// it), its unpacked files and a margin, by the manifest's sizes; when it does
// not, the kept bytes of the patch are removed, so that they never hold the
// last of a player's disk. Nothing is checked without sizes.
Status checkUpdateSpace(const std::string& root, const Manifest& manifest);

Result<OptionalOutcome> installOptionalUpdate(const std::string& root, const Manifest& manifest,
                                              const OptionalUpdateOptions& options);

}  // namespace nolt::updater
