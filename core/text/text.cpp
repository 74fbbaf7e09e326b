/*
 * Walks UTF-8 strings one code point at a time and applies Unicode properties to them. decode is
 * the base: the validating, trimming, lower-casing and comparing functions advance by the length
 * it reports, and decodeLast reuses it to step backwards. Case mappings come from sorted run
 * tables searched by findRun, where a run covers code points at a fixed stride and shifts them by
 * one delta. Code points outside the runs map to themselves.
 */
#include "core/text/text.h"

#include <algorithm>

#include "core/text/unicode_tables.h"

namespace nolt::text {

namespace {

using detail::MapRun;

// The run that holds cp, or nullptr. Runs are sorted and do not overlap.
const MapRun* findRun(const MapRun* table, std::size_t size, char32_t cp) {
    const MapRun* end = table + size;
    // Finds the first run that starts after cp, so the run before it is the only one that can hold
    // cp. If there is none before it, cp lies below the whole table.
    const MapRun* it = std::upper_bound(table, end, static_cast<std::uint32_t>(cp),
                                        [](std::uint32_t v, const MapRun& r) { return v < r.lo; });
    if (it == table) return nullptr;
    --it;
    // Being inside the bounds is not enough: a run from 0x100 with stride 2 holds 0x100 and 0x102
    // but not 0x101.
    if (cp > it->hi || (cp - it->lo) % it->stride != 0) return nullptr;
    return it;
}

char32_t mapWith(const MapRun* table, std::size_t size, char32_t cp) {
    const MapRun* run = findRun(table, size, cp);
    if (!run) return cp;
    // Added in signed 64 bits because delta can be negative.
    return static_cast<char32_t>(static_cast<std::int64_t>(cp) + run->delta);
}

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

Decoded decode(std::string_view s, std::size_t pos) {
    // Length 0 occurs only here, so a loop that checks its position against the size first is sure
    // to advance.
    if (pos >= s.size()) return {kReplacementChar, 0, false};
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[pos + i]); };
    const unsigned char b0 = byte(0);
    const std::size_t left = s.size() - pos;
    if (b0 < 0x80) return {b0, 1, true};
    const Decoded bad{kReplacementChar, 1, false};
    // 80..BF are continuation bytes with no lead, C0 and C1 could only start overlong forms, and
    // F5 upwards would exceed U+10FFFF.
    if (b0 < 0xC2 || b0 > 0xF4) return bad;
    if (b0 < 0xE0) {
        if (left < 2 || !isContinuation(byte(1))) return bad;
        // C3 A9 gives (3 << 6) | 0x29, which is U+00E9.
        return {static_cast<char32_t>(((b0 & 0x1F) << 6) | (byte(1) & 0x3F)), 2, true};
    }
    if (b0 < 0xF0) {
        if (left < 3) return bad;
        const unsigned char b1 = byte(1);
        // E0 needs A0..BF (no overlongs); ED needs 80..9F (no surrogates).
        const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
        const unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
        if (b1 < lo || b1 > hi || !isContinuation(byte(2))) return bad;
        return {static_cast<char32_t>(((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (byte(2) & 0x3F)), 3,
                true};
    }
    if (left < 4) return bad;
    const unsigned char b1 = byte(1);
    // F0 needs 90..BF (no overlongs); F4 needs 80..8F (nothing above U+10FFFF).
    const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
    if (b1 < lo || b1 > hi || !isContinuation(byte(2)) || !isContinuation(byte(3))) return bad;
    return {static_cast<char32_t>(((b0 & 0x07) << 18) | ((b1 & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) |
                                  (byte(3) & 0x3F)),
            4, true};
}

Decoded decodeLast(std::string_view s, std::size_t end) {
    if (end > s.size()) end = s.size();
    if (end == 0) return {kReplacementChar, 0, false};
    // A code point is at most 4 bytes long: try the start positions from the
    // nearest lead byte backwards.
    const std::size_t limit = end >= 4 ? end - 4 : 0;
    // Steps back over continuation bytes, but no further than four bytes before the end, so
    // malformed input costs a bounded amount of work.
    std::size_t start = end - 1;
    while (start > limit && isContinuation(static_cast<unsigned char>(s[start]))) --start;
    Decoded d = decode(s.substr(0, end), start);
    // The sequence must finish exactly at end. For "A" followed by a stray 80, the search stops at
    // "A", whose length 1 falls short, so the 80 is reported as one invalid byte.
    if (d.valid && start + d.length == end) return d;
    return {kReplacementChar, 1, false};
}

void appendUtf8(std::string& out, char32_t cp) {
    // Replaced before the length is chosen, so the bytes appended are valid UTF-8 for whatever
    // value is passed.
    if (cp > kMaxCodePoint || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacementChar;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string encode(char32_t cp) {
    std::string out;
    appendUtf8(out, cp);
    return out;
}

bool isValidUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        Decoded d = decode(s, i);
        if (!d.valid) return false;
        i += d.length;
    }
    return true;
}

std::string toValidUtf8(std::string_view s) {
    if (isValidUtf8(s)) return std::string(s);
    std::string out;
    // Only a first guess: each replaced byte grows to three. A truncated E2 82 becomes two
    // replacement characters, six bytes in all.
    out.reserve(s.size() + 8);
    for (std::size_t i = 0; i < s.size();) {
        Decoded d = decode(s, i);
        if (d.valid) out.append(s.substr(i, d.length));
        else appendUtf8(out, kReplacementChar);
        i += d.valid ? d.length : 1;
    }
    return out;
}

bool isSpace(char32_t cp) {
    for (std::size_t i = 0; i < detail::kWhiteSpaceSize; ++i) {
        // Stopping early relies on the ranges being in ascending order.
        if (cp < detail::kWhiteSpace[i].lo) return false;
        if (cp <= detail::kWhiteSpace[i].hi) return true;
    }
    return false;
}

// The result is a view into s and is valid only as long as its storage. An invalid byte is not
// white space and ends the trimming on its side.
std::string_view trimSpace(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        Decoded d = decode(s, begin);
        if (!d.valid || !isSpace(d.cp)) break;
        begin += d.length;
    }
    std::size_t end = s.size();
    // Stops at begin, so text made up entirely of white space gives an empty view rather than an
    // end before the start.
    while (end > begin) {
        Decoded d = decodeLast(s, end);
        if (!d.valid || !isSpace(d.cp)) break;
        end -= d.length;
    }
    return s.substr(begin, end - begin);
}

bool isBlank(std::string_view s) { return trimSpace(s).empty(); }

char32_t toLower(char32_t cp) {
    if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + ('a' - 'A') : cp;
    return mapWith(detail::kLowerMap, detail::kLowerMapSize, cp);
}

// The result can differ in length from s, so byte offsets do not carry over: U+212A takes three
// bytes, its lower case "k" one.
std::string toLower(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        Decoded d = decode(s, i);
        if (!d.valid) {
            out += s[i];
            i += 1;
            continue;
        }
        appendUtf8(out, toLower(d.cp));
        i += d.length;
    }
    return out;
}

char32_t simpleFold(char32_t cp) {
    // ASCII is handled without a table search. Folding differs from toLower elsewhere: final sigma
    // U+03C2 is already lower case, yet folds to U+03C3.
    if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + ('a' - 'A') : cp;
    return mapWith(detail::kFoldMap, detail::kFoldMapSize, cp);
}

bool foldEquals(std::string_view a, std::string_view b) {
    // Two positions are needed because equal strings may differ in byte length, as "k" and U+212A
    // do.
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        Decoded da = decode(a, i);
        Decoded db = decode(b, j);
        // Comparing the code points first avoids two table searches when they already match.
        if (da.cp != db.cp && simpleFold(da.cp) != simpleFold(db.cp)) return false;
        i += da.length;
        j += db.length;
    }
    // Both strings must be used up, otherwise a mere prefix would count as equal.
    return i == a.size() && j == b.size();
}

std::vector<char32_t> foldOrbit(char32_t cp) {
    const char32_t target = simpleFold(cp);
    std::vector<char32_t> out{target};
    // Folding is idempotent, so the orbit is the target plus everything that
    // maps onto it.
    for (std::size_t i = 0; i < detail::kFoldMapSize; ++i) {
        const MapRun& r = detail::kFoldMap[i];
        // Runs the mapping backwards: for target 0x6B, a run with delta 32 gives 0x4B. The result
        // counts only if it lies in that run and on its stride. Runs are sorted by source, not by
        // target, so the whole table has to be scanned.
        const std::int64_t source = static_cast<std::int64_t>(target) - r.delta;
        if (source < r.lo || source > r.hi || (source - r.lo) % r.stride != 0) continue;
        out.push_back(static_cast<char32_t>(source));
    }
    // Sorting comes first because std::unique removes only neighbouring duplicates.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace nolt::text
