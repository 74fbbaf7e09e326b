// Characters of the engine and the sets of them that a pattern's literals,
// classes and Perl classes become, with Unicode simple case folding.
//
// Internal to the regex library: the parser builds sets, the matcher asks them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/text/text.h"

namespace nolt::re::detail {

// Characters of the text. Code points stand for themselves; a byte that does
// not start a valid UTF-8 sequence becomes kInvalidBase + byte, so that it is
// one character no literal can equal but negated sets contain.
using Ch = std::int32_t;
inline constexpr Ch kInvalidBase = 0x110000;
inline constexpr Ch kUniverseMax = kInvalidBase + 0xFF;
inline constexpr Ch kEnd = -1;

// Up to this many code points a folded class is closed under case folding
// when compiled; larger ones look up the fold orbit while matching.
inline constexpr std::int64_t kMaxFoldClosure = 20000;

// Decodes the character at text[p] (p < t.size()) with text::decode(): strict
// UTF-8; a byte that starts no valid sequence is a one-byte character.
inline Ch decodeAt(std::string_view t, std::size_t p, std::size_t& len) {
    const auto b0 = static_cast<unsigned char>(t[p]);
    len = 1;
    if (b0 < 0x80) return b0;
    const text::Decoded d = text::decode(t, p);
    if (!d.valid) return kInvalidBase + b0;
    len = d.length;
    return static_cast<Ch>(d.cp);
}

// A closed range of characters.
struct Range {
    Ch lo;
    Ch hi;
};

// Sorts the ranges and merges those that overlap or touch.
void normalize(std::vector<Range>& r);
// Every character of the universe (code points and invalid bytes) not in r.
std::vector<Range> complement(std::vector<Range> r);
// Adds the fold orbits of every code point in r (r must be small).
void foldClose(std::vector<Range>& r);

// The ranges of the Perl class "\d", "\s" or "\w" (c is 'd', 's' or 'w').
void perlClass(char c, std::vector<Range>& out);

struct CharSet {
    std::vector<Range> ranges;  // the positive set, normalized
    bool negated = false;
    bool foldAtMatch = false;   // ranges not closed under folding yet
    bool ascii[128] = {};       // final answer for ASCII characters

    bool matchesSlow(Ch c) const;
    bool matches(Ch c) const { return c >= 0 && c < 128 ? ascii[c] : matchesSlow(c); }
    // Fills in the ASCII answers once the ranges are final.
    void finish();
};

// Builds a set from ranges that still need folding and ranges that are
// already closed under it (negated Perl classes inside brackets).
CharSet makeSet(std::vector<Range> open, std::vector<Range> closed, bool negated, bool fold);

}  // namespace nolt::re::detail
