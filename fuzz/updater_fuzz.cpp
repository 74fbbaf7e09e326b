// The updater's checks on arbitrary texts: version comparison, digest
// normalisation, version names for folders and the manifest reader.
// Input: texts separated by NUL bytes (the first two for the checks of two
// versions, a third for the order of three).
#include <algorithm>
#include <compare>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/text.h"
#include "fuzz/fuzz.h"
#include "updater/apply.h"
#include "updater/check.h"
#include "updater/manifest.h"
#include "updater/patch.h"

namespace {

using namespace nolt::updater;

// The parts of a version text, written down once more from their rules: the
// text trimmed, one lowercase "v" in front dropped, split at every ".", each
// part the value of its leading ASCII digits (none: 0), capped at the
// largest 64-bit value.
std::vector<std::int64_t> modelParts(const std::string& version) {
    std::string_view rest = nolt::text::trimSpace(version);
    if (rest.starts_with('v')) rest.remove_prefix(1);
    std::vector<std::int64_t> parts(1, 0);
    bool inDigits = true;
    for (char c : rest) {
        if (c == '.') {
            parts.push_back(0);
            inDigits = true;
        } else if (inDigits && c >= '0' && c <= '9') {
            constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
            std::int64_t& v = parts.back();
            v = v > (kMax - (c - '0')) / 10 ? kMax : v * 10 + (c - '0');
        } else {
            inDigits = false;
        }
    }
    return parts;
}

// The order of two part lists: trailing zeros left out, then element by
// element, a list that is a beginning of the other being the older.
int modelCompare(std::vector<std::int64_t> a, std::vector<std::int64_t> b) {
    while (!a.empty() && a.back() == 0) a.pop_back();
    while (!b.empty() && b.back() == 0) b.pop_back();
    const auto order = a <=> b;
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

void versions(const std::string& a, const std::string& b) {
    NOLT_FUZZ_CHECK(versionParts(a) == modelParts(a), a);
    const int ab = compareVersion(a, b);
    NOLT_FUZZ_CHECK(ab == modelCompare(versionParts(a), versionParts(b)), a, b);
    NOLT_FUZZ_CHECK(compareVersion(b, a) == -ab, a, b);
    NOLT_FUZZ_CHECK(compareVersion(a, a) == 0, a);
}

// The comparison is an order: what is not newer than b, where b is not newer
// than c, is not newer than c; and equal to both when both are equal.
void order(const std::string& a, const std::string& b, const std::string& c) {
    const int ab = compareVersion(a, b), bc = compareVersion(b, c), ac = compareVersion(a, c);
    if (ab <= 0 && bc <= 0) NOLT_FUZZ_CHECK(ac <= 0, a, b, c);
    if (ab >= 0 && bc >= 0) NOLT_FUZZ_CHECK(ac >= 0, a, b, c);
    if (ab == 0 && bc == 0) NOLT_FUZZ_CHECK(ac == 0, a, b, c);
    if (ab == 0) NOLT_FUZZ_CHECK(ac == bc, a, b, c);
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
    const auto [first, rest] = nolt::fuzz::splitAtNul(in);
    const auto [second, third] = nolt::fuzz::splitAtNul(rest);
    const std::string a(first), b(second), c(third);
    versions(a, b);
    order(a, b, c);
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
