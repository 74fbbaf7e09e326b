// The update manifest sent by the update server, and its strict reading rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/support/result.h"

namespace nolt::updater {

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
};

// Parses a manifest body. Any value of the wrong type rejects the whole
// manifest; the body must be exactly one JSON value without a byte-order mark;
// a top-level null gives an all-zero manifest.
Result<Manifest> parseManifest(std::string_view body);

}  // namespace nolt::updater
