// The update check: manifest, installed version, version comparison.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/settings/records.h"
#include "core/support/result.h"
#include "updater/manifest.h"

namespace nolt::updater {

// GET of the manifest, status and size checks, the signature check when the
// build carries a signing key (before the manifest is read), strict reading,
// version and channel tests.
Result<Manifest> fetchManifest(const UpdateConfig& config);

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

// The check stage with its log lines. An error is a blocking failure: a
// required update could not be installed.
Status runUpdateCheck(const std::string& root, const UpdateConfig& config);

}  // namespace nolt::updater
