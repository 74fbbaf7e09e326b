/*
 * Binds each JSON key to a Manifest member by address, so that the strict reader fills the object
 * parseManifest returns.
 */
#include "updater/manifest.h"

#include <array>

#include "core/settings/json_rules.h"

namespace nolt::updater {

namespace {

// The rows point into m, which must outlive them; a new key needs a row and a larger array size.
std::array<json::Field, 10> manifestFields(Manifest& m) {
    return {{
        {"schema", &m.Schema},
        {"product", &m.Product},
        {"channel", &m.Channel},
        {"version", &m.Version},
        {"patch_url", &m.PatchURL},
        {"sha256", &m.SHA256},
        {"required", &m.Required},
        {"changelog", &m.Changelog},
        {"delete", &m.Delete},
        {"min_updater", &m.MinUpdater},
    }};
}

}  // namespace

Result<Manifest> parseManifest(std::string_view body) {
    Manifest manifest;
    auto fields = manifestFields(manifest);
    auto read = json::readStrict(body, fields);
    if (!read) return std::unexpected(read.error());
    return manifest;
}

}  // namespace nolt::updater
