// Patch download, digest, and extraction that stays inside its folder.
#pragma once

#include <optional>
#include <string>

#include "core/download/download.h"
#include "core/download/digest.h"  // fileSHA256, for the patch digest
#include "core/support/result.h"

namespace nolt::updater {

// GET with a 900 s limit into `destination` (created only after a 2xx status),
// at most 2147483648 bytes. A body that breaks off is resumed within the same
// limit (see core/download); `tuning` sets the attempts, pauses and stall
// limit, never the time or size limit.
Status downloadPatch(const std::string& url, const std::string& destination, const download::Options& tuning = {});

// The patch of a manifest whose digest is `digest` (normalised), kept in
// root\noltcs\updates\ across runs until it is whole: a download that a run
// could not finish goes on at the next run from where it stopped, when the
// server named a strong validator for it (kept beside it). A whole file whose
// digest differs is removed and, when it was put together from more than one
// answer (continued from an earlier run or within this one), fetched once
// more from byte 0 within the same limit; kept patches of other
// digests are removed first. Returns the path of the verified patch.
Result<std::string> fetchPatch(const std::string& root, const std::string& url, const std::string& digest,
                               const download::Options& tuning = {});

// Removes the kept patch files of root\noltcs\updates\ (after an update is installed).
void discardKeptPatches(const std::string& root);

// Lower-cased, trimmed, one leading "sha256:" removed, trimmed again.
std::string normalizeHash(const std::string& text);

// A manifest or archive path cleaned by the Windows rules, "\" separated,
// when it stays below its base folder ("." names the base itself); nullopt
// when it is empty, absolute, climbs out or holds a ":".
std::optional<std::string> safeRelative(const std::string& path);

// `folder` joined with a relative path accepted by safeRelative(), in the
// platform's own form.
std::string joinRelative(const std::string& folder, const std::string& relative);

// Extracts every entry of a ZIP archive below `destination`.
Status unzipSafe(const std::string& archive, const std::string& destination);

}  // namespace nolt::updater
