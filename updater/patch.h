// Patch download, digest, and extraction that stays inside its folder.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/download/download.h"
#include "core/download/digest.h"  // fileSHA256, for the patch digest
#include "core/platform/lock.h"
#include "core/support/result.h"

namespace nolt::updater {

// GET with a 900 s limit into `destination` (created only after a 2xx status),
// at most 2147483648 bytes. A body that breaks off is resumed within the same
// limit (see core/download); `tuning` sets the attempts, pauses and stall
// limit, never the time or size limit.
Status downloadPatch(const std::string& url, const std::string& destination, const download::Options& tuning = {});

// What a caller knows of a patch before it is fetched, and how the fetch
// goes: read and changed while it runs on another thread.
struct FetchControl {
    std::int64_t size = -1;      // the manifest's size of the archive; -1: not given
    std::int64_t unpacked = -1;  // the sum of its entries' sizes; -1: not given
    // A cap on the transfer rate in bytes per second; 0: none.
    std::atomic<std::int64_t> bytesPerSecond{0};
    // The fetching thread lowers its priority once this is set.
    std::atomic<bool> lowPriority{false};
    // The bytes the kept file holds, and the whole patch's size (-1: unknown).
    std::atomic<std::int64_t> have{0};
    std::atomic<std::int64_t> total{-1};
};

// The patch of a manifest whose digest is `digest` (normalised), kept in
// root\noltcs\updates\ across runs until it is whole. While it is fetched it
// is "patch-<digest>.zip.part" (with the strong validator of its bytes beside
// it, so that the next run continues where this one stopped); it gets its
// name "patch-<digest>.zip" only once its digest matches, so a patch under
// that name is always complete. A whole file whose digest differs is removed
// and, when it was put together from more than one answer (continued from
// an earlier run or within this one), fetched once more from byte 0 within
// the same limit; kept patches of other digests are removed first. Before a
// byte is written, the root's volume must hold what is still to come plus
// the unpacked patch (checkDownloadSpace); when it does not, the kept bytes
// are removed too. Takes the download lock, waiting while another process
// holds it (within the time limit). Returns the path
// of the verified patch.
Result<std::string> fetchPatch(const std::string& root, const std::string& url, const std::string& digest,
                               const download::Options& tuning = {});
// The same without the download lock, which the caller holds.
Result<std::string> fetchKeptPatch(const std::string& root, const std::string& url, const std::string& digest,
                                   FetchControl& control, const download::Options& tuning = {});

// The lock that one download of a patch holds for the installation
// (root\noltcs\updates\download.lock); not held() when another process
// holds it.
Result<lock::Lock> lockDownload(const std::string& root);

// Where the complete patch of `digest` is kept ("" for a text that is no digest).
std::string keptPatchPath(const std::string& root, const std::string& digest);

// Whether the root's volume holds a download of `size` bytes (-1: unknown,
// nothing counted) of which `have` are there already, plus `unpacked` bytes
// (-1: unknown): "not enough disk space for the download: need <n>, <m> free".
Status checkDownloadSpace(const std::string& root, std::int64_t size, std::int64_t have, std::int64_t unpacked);
// The bytes kept of the patch of `digest`: the complete file or the part.
std::int64_t keptPatchBytes(const std::string& root, const std::string& digest);
// Removes the kept files (complete or part) of the patch of `digest`.
void discardKeptPatch(const std::string& root, const std::string& digest);

// Removes the kept patch files of root\noltcs\updates\ (after an update is installed).
void discardKeptPatches(const std::string& root);
// The same when no download is under way (the manifest names no patch to
// install): nothing is kept for a version that will not come.
void discardIdlePatches(const std::string& root);

// Lower-cased, trimmed, one leading "sha256:" removed, trimmed again.
std::string normalizeHash(const std::string& text);

// A manifest or archive path cleaned by the Windows rules, "\" separated,
// when it stays below its base folder ("." names the base itself); nullopt
// when it is empty, absolute, climbs out or holds a ":".
std::optional<std::string> safeRelative(const std::string& path);

// `folder` joined with a relative path accepted by safeRelative(), in the
// platform's own form.
std::string joinRelative(const std::string& folder, const std::string& relative);

// A file the extraction wrote, as the archive's central directory gives it
// (the extraction checked its bytes against that CRC-32).
struct StagedFile {
    std::uint64_t size = 0;
    std::uint32_t crc32 = 0;
};
// The files written, by winpath::windowsNameKey() of their path relative to
// the destination: the key one file has whatever spelling its folders took.
using StagedFiles = std::unordered_map<std::string, StagedFile>;

// Extracts every entry of a ZIP archive below `destination`; with `staged`,
// records there what each file written holds.
Status unzipSafe(const std::string& archive, const std::string& destination, StagedFiles* staged = nullptr);

}  // namespace nolt::updater
