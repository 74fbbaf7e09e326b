// The update check: manifest, installed version, version comparison.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/download/download.h"
#include "core/settings/build_settings.h"
#include "core/settings/records.h"
#include "core/support/result.h"
#include "updater/manifest.h"

namespace nolt::updater {

// GET of the manifest, status and size checks, the signature check when the
// build carries a signing key (before the manifest is read), strict reading,
// version and channel tests, and for a build with a key the "expires" time:
// a manifest past it is refused ("manifest expired").
Result<Manifest> fetchManifest(const UpdateConfig& config);

// Seconds since 1970-01-01T00:00:00Z of an RFC 3339 date-time such as
// "2027-02-01T12:00:00Z" or "2027-02-01T15:00:00.5+03:00" (fractions of a
// second are dropped); nullopt for any other text.
std::optional<std::int64_t> parseTimeRfc3339(std::string_view text);
// Whether a manifest may be fetched from `url`: an https URL, or an http one
// whose host is a loopback address or "localhost".
bool manifestUrlAllowed(const std::string& url);

// Where the signature of the manifest at `url` lies: ".sig" added to the
// URL's path, its query kept, its fragment dropped.
std::string signatureUrl(const std::string& url);

// build.json's nolt_version exactly as stored; "0.0.0" when there is none.
std::string readLocalVersion(const std::string& root);

// The integers of a version text; at least one element.
std::vector<std::int64_t> versionParts(const std::string& version);

// +1 when a is newer than b, -1 when older, 0 when equal.
int compareVersion(const std::string& a, const std::string& b);

struct CheckOptions {
    // How long an optional update's download may hold the start; below 0:
    // as long as it takes.
    std::int64_t foregroundDownloadMs = build::foregroundDownloadSeconds() * 1000;
    // Lets the launcher go on while an optional update downloads; the run
    // calls it again at its end, so it must do its work only once.
    std::function<void()> handOver;
    download::Options tuning;
};

// The check stage with its log lines. An error is a blocking failure: a
// required update could not be installed.
Status runUpdateCheck(const std::string& root, const UpdateConfig& config, const CheckOptions& options = {});

}  // namespace nolt::updater
