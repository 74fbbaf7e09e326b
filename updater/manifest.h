// The update manifest sent by the update server, and its strict reading rules.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/support/result.h"

namespace nolt::updater {

// One patch archive a manifest offers: where it lies, its digest, its size
// and what installing it removes. A size of -1 was not given.
struct PatchSource {
    std::string PatchURL;
    std::string SHA256;
    std::int64_t Size = -1;          // bytes of the archive
    std::int64_t UnpackedSize = -1;  // sum of its entries' sizes
    std::vector<std::string> Delete;
};

struct Manifest {
    std::int64_t Schema = 0;
    std::string Product;
    std::string Channel;
    std::string Version;
    std::string PatchURL;
    std::string SHA256;
    bool Required = false;
    // nullopt when the key was missing or null: last-update.json then records null.
    std::optional<std::vector<std::string>> Changelog;
    std::vector<std::string> Delete;
    std::string MinUpdater;
    // The cumulative patch's sizes (-1: not given).
    std::int64_t Size = -1;
    std::int64_t UnpackedSize = -1;
    // Patches made from one older version to this one, keyed by the version
    // text exactly as that version's build.json records it.
    std::map<std::string, PatchSource> From;
};

// The patch a run installs: the one made from the installed version, or the
// cumulative one.
struct ChosenPatch {
    PatchSource source;
    bool perVersion = false;
};

// Parses a manifest body. Any value of the wrong type rejects the whole
// manifest, inside "from" too; the body must be exactly one JSON value without
// a byte-order mark; a top-level null gives an all-zero manifest.
Result<Manifest> parseManifest(std::string_view body);

// The manifest's "from" entry for `installed` (build.json's version text, byte
// for byte; nullopt when build.json records none), else the cumulative patch.
ChosenPatch choosePatch(const Manifest& manifest, const std::optional<std::string>& installed);

// The manifest with the chosen patch in its top-level patch fields, as the
// application reads them.
Manifest withPatch(const Manifest& manifest, const ChosenPatch& patch);

// What the log says of a chosen patch: "patch from 0.7.5, 1.2 MB",
// "cumulative patch, 210 MB" ("cumulative patch" when the size is unknown).
std::string describePatch(const ChosenPatch& patch, const std::string& installed);

// A byte count for the log: "350 KB", "1.2 MB", "210 MB" (decimal units).
std::string formatSize(std::int64_t bytes);

}  // namespace nolt::updater
