#include "updater/manifest.h"

#include <array>
#include <cstdio>

#include "core/settings/json_rules.h"
#include "core/text/text.h"

namespace nolt::updater {

namespace {

// The manifest, "from", an entry of it and the entry's delete list.
constexpr std::size_t kManifestDepth = 4;
constexpr std::string_view kFromKey = "from";

std::array<json::Field, 12> manifestFields(Manifest& m) {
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
        {"size", &m.Size},
        {"unpacked_size", &m.UnpackedSize},
    }};
}

std::array<json::Field, 5> sourceFields(PatchSource& p) {
    return {{
        {"patch_url", &p.PatchURL},
        {"sha256", &p.SHA256},
        {"size", &p.Size},
        {"unpacked_size", &p.UnpackedSize},
        {"delete", &p.Delete},
    }};
}

// "from": an object of patch entries, read by the manifest's rules. Later
// members override earlier ones; null removes what came before.
Status readFrom(const json::Value& top, std::map<std::string, PatchSource>& out) {
    for (auto it = top.begin(); it != top.end(); ++it) {
        if (!text::foldEquals(it.key(), kFromKey)) continue;
        const json::Value& from = it.value();
        if (from.is_null()) {
            out.clear();
            continue;
        }
        if (!from.is_object())
            return fail(std::string("json: cannot use ") + from.type_name() + " as object for key \"from\"");
        std::map<std::string, PatchSource> entries;
        for (auto e = from.begin(); e != from.end(); ++e) {
            if (e.value().is_null()) {
                entries.erase(e.key());
                continue;
            }
            if (!e.value().is_object())
                return fail(std::string("json: cannot use ") + e.value().type_name() +
                            " as object for an entry of \"from\"");
            PatchSource source;
            auto fields = sourceFields(source);
            if (Status read = json::applyStrict(e.value(), fields); !read) return read;
            entries[e.key()] = std::move(source);
        }
        out = std::move(entries);
    }
    return ok();
}

}  // namespace

Result<Manifest> parseManifest(std::string_view body) {
    auto value = json::parseMembers(body, kManifestDepth);
    if (!value) return std::unexpected(value.error());
    Manifest manifest;
    auto fields = manifestFields(manifest);
    if (Status read = json::applyStrict(*value, fields); !read) return std::unexpected(read.error());
    if (value->is_object()) {
        if (Status from = readFrom(*value, manifest.From); !from) return std::unexpected(from.error());
    }
    return manifest;
}

ChosenPatch choosePatch(const Manifest& manifest, const std::optional<std::string>& installed) {
    if (installed) {
        if (auto it = manifest.From.find(*installed); it != manifest.From.end()) return {it->second, true};
    }
    return {{manifest.PatchURL, manifest.SHA256, manifest.Size, manifest.UnpackedSize, manifest.Delete}, false};
}

Manifest withPatch(const Manifest& manifest, const ChosenPatch& patch) {
    Manifest out = manifest;
    out.PatchURL = patch.source.PatchURL;
    out.SHA256 = patch.source.SHA256;
    out.Delete = patch.source.Delete;
    out.Size = patch.source.Size;
    out.UnpackedSize = patch.source.UnpackedSize;
    return out;
}

std::string formatSize(std::int64_t bytes) {
    char buf[48];
    const double b = static_cast<double>(bytes);
    if (bytes < 1000) std::snprintf(buf, sizeof buf, "%lld bytes", static_cast<long long>(bytes));
    else if (bytes < 1000000) std::snprintf(buf, sizeof buf, "%.0f KB", b / 1e3);
    else if (bytes < 10000000) std::snprintf(buf, sizeof buf, "%.1f MB", b / 1e6);
    else std::snprintf(buf, sizeof buf, "%.0f MB", b / 1e6);
    return buf;
}

std::string describePatch(const ChosenPatch& patch, const std::string& installed) {
    std::string out = patch.perVersion ? "patch from " + installed : "cumulative patch";
    if (patch.source.Size >= 0) out += ", " + formatSize(patch.source.Size);
    return out;
}

}  // namespace nolt::updater
