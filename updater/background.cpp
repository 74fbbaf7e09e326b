#include "updater/background.h"

#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "core/files/log.h"
#include "core/files/timestamp.h"
#include "core/platform/fs.h"
#include "updater/apply.h"
#include "updater/patch.h"

namespace nolt::updater {

namespace {

// The fetch on a thread of its own; what it returns, whatever happens.
Result<std::string> fetchGuarded(const std::string& root, const Manifest& manifest, const std::string& digest,
                                 FetchControl& control, const download::Options& tuning) {
    try {
        return fetchKeptPatch(root, manifest.PatchURL, digest, control, tuning);
    } catch (const std::exception& e) {
        return fail(std::string("download failed: ") + e.what());
    } catch (...) {
        return fail("download failed: unknown error");
    }
}

// "12 MB of 31 MB" (the total when known).
std::string progress(const FetchControl& control) {
    std::string out = formatSize(control.have);
    if (const std::int64_t total = control.total; total >= 0) out += " of " + formatSize(total);
    return out;
}

}  // namespace

Status checkUpdateSpace(const std::string& root, const Manifest& manifest) {
    if (manifest.Size < 0 && manifest.UnpackedSize < 0) return ok();
    const std::string digest = normalizeHash(manifest.SHA256);
    Status room = checkDownloadSpace(root, manifest.Size, keptPatchBytes(root, digest), manifest.UnpackedSize);
    if (!room) discardKeptPatch(root, digest);
    return room;
}

Result<OptionalOutcome> installOptionalUpdate(const std::string& root, const Manifest& manifest,
                                              const OptionalUpdateOptions& options) {
    const std::string digest = normalizeHash(manifest.SHA256);
    const std::string kept = keptPatchPath(root, digest);
    auto install = [&]() -> Result<OptionalOutcome> {
        if (Status applied = applyUpdate(root, manifest); !applied) return std::unexpected(applied.error());
        return OptionalOutcome::Installed;
    };
    // Patch fields the application refuses: it says why, as for any update.
    if (kept.empty()) return install();

    // A download under way in another process: its bytes are not touched,
    // and nothing is installed until it has finished.
    auto held = lockDownload(root);
    if (held && !held->held()) {
        appendUpdaterLog(root, "update downloading in the background: " + manifest.Version);
        return OptionalOutcome::Deferred;
    }
    if (Status room = checkUpdateSpace(root, manifest); !room) return std::unexpected(room.error());
    if (fs::isNotFound(kept)) {
        auto control = std::make_shared<FetchControl>();
        control->size = manifest.Size;
        control->unpacked = manifest.UnpackedSize;
        // The thread owns copies of what it reads, so that nothing it uses
        // can go away under it.
        auto done = std::make_shared<std::promise<Result<std::string>>>();
        std::future<Result<std::string>> result = done->get_future();
        // Joined on every way out of this block, an exception's included.
        std::jthread worker([root, manifest, digest, control, done, tuning = options.tuning] {
            done->set_value(fetchGuarded(root, manifest, digest, *control, tuning));
        });
        bool inTime = true;
        if (options.foregroundMs >= 0) {
            inTime = result.wait_for(std::chrono::milliseconds(options.foregroundMs)) == std::future_status::ready;
        } else {
            result.wait();
        }
        std::string started;
        if (!inTime) {
            // The game starts now; the rest of the patch comes without
            // taking much of the line or the machine from it.
            started = timeStamp();
            if (options.handOver) options.handOver();
            control->bytesPerSecond = options.backgroundBytesPerSecond;
            control->lowPriority = true;
        }
        worker.join();
        Result<std::string> fetched = result.get();
        if (!inTime) {
            appendUpdaterLog(root, "background download of " + manifest.Version + " (started " + started + "): " +
                                       progress(*control) +
                                       (fetched ? ", done" : ", failed: " + fetched.error().message));
            if (!fetched) return std::unexpected(fetched.error());
            appendUpdaterLog(root, "update downloaded: " + manifest.Version + ", installs at the next start");
            return OptionalOutcome::Deferred;
        }
        if (!fetched) return std::unexpected(fetched.error());
    }
    // The application fetches the complete patch itself (checking it once more).
    if (held) held->release();
    return install();
}

}  // namespace nolt::updater
