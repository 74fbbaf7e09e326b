// The updater's checks on arbitrary texts: version comparison, digest
// normalisation, version names for folders and the manifest reader.
// Input: two texts separated by a NUL byte.
#include <cstdint>
#include <string>

#include "fuzz/fuzz.h"
#include "updater/apply.h"
#include "updater/check.h"
#include "updater/manifest.h"
#include "updater/patch.h"

namespace {

using namespace nolt::updater;

void versions(const std::string& a, const std::string& b) {
    NOLT_FUZZ_CHECK(!versionParts(a).empty(), a);
    const int ab = compareVersion(a, b);
    NOLT_FUZZ_CHECK(ab >= -1 && ab <= 1, a, b);
    NOLT_FUZZ_CHECK(compareVersion(b, a) == -ab, a, b);
    NOLT_FUZZ_CHECK(compareVersion(a, a) == 0, a);
    // The comparison goes by the parts alone.
    if (versionParts(a) == versionParts(b)) NOLT_FUZZ_CHECK(ab == 0, a, b);
}

void hashes(const std::string& h) {
    const std::string n = normalizeHash(h);
    for (char c : n) NOLT_FUZZ_CHECK(!(c >= 'A' && c <= 'Z'), h, n);
    // Normalising twice only removes a further "sha256:" prefix.
    if (n.rfind("sha256:", 0) != 0) NOLT_FUZZ_CHECK(normalizeHash(n) == n, h, n);
}

void folderName(const std::string& v) {
    const std::string s = sanitizeVersion(v);
    NOLT_FUZZ_CHECK(s.size() == v.size() && s.find_first_of("/\\:") == std::string::npos, v, s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 16384) return 0;
    const std::string_view in = nolt::fuzz::asText(data, size);
    const auto [first, second] = nolt::fuzz::splitAtNul(in);
    const std::string a(first), b(second);
    versions(a, b);
    hashes(a);
    folderName(a);
    if (auto m = parseManifest(in)) {
        versions(m->Version, m->MinUpdater);
        hashes(m->SHA256);
        folderName(m->Version);
        for (const std::string& d : m->Delete) (void)safeRelative(d);
        for (const auto& [installed, patch] : m->From) {
            hashes(patch.SHA256);
            for (const std::string& d : patch.Delete) (void)safeRelative(d);
            // The entry chosen for its own version is the one applied.
            const ChosenPatch chosen = choosePatch(*m, installed);
            NOLT_FUZZ_CHECK(chosen.perVersion && withPatch(*m, chosen).SHA256 == patch.SHA256, in);
        }
    }
    return 0;
}
