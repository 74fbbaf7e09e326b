/*
 * Builds sets of characters as sorted, disjoint ranges and answers whether a character belongs to
 * one. makeSet normalizes the ranges, applies case folding either at once or by leaving it to
 * matching, and then has finish() fill the ASCII table. Lookups outside ASCII go through
 * matchesSlow, a binary search that relies on the ranges being normalized.
 */
#include "core/regex/charset.h"

#include <algorithm>
#include <utility>

namespace nolt::re::detail {
namespace {

std::vector<Ch> computeOrbit(Ch c) {
    std::vector<Ch> out;
    // Invalid bytes and kEnd are not code points and have no case, so they stand alone.
    if (c < 0 || c >= kInvalidBase) {
        out.push_back(c);
        return out;
    }
    for (char32_t o : nolt::text::foldOrbit(static_cast<char32_t>(c))) out.push_back(static_cast<Ch>(o));
    if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
    return out;
}

std::int64_t sizeOf(const std::vector<Range>& r) {
    std::int64_t n = 0;
    for (const Range& x : r) n += static_cast<std::int64_t>(x.hi) - x.lo + 1;
    return n;
}

// Every code point that simple case folding makes equal to c, c included.
// The reference stays valid until the next call on the same thread.
const std::vector<Ch>& orbitOf(Ch c) {
    // ASCII is by far the most common case: look those up once.
    static const std::vector<std::vector<Ch>> ascii = [] {
        std::vector<std::vector<Ch>> t;
        for (Ch a = 0; a < 128; ++a) t.push_back(computeOrbit(a));
        return t;
    }();
    if (c >= 0 && c < 128) return ascii[c];
    thread_local std::vector<Ch> other;
    other = computeOrbit(c);
    return other;
}

// Whether c lies in r (r normalized).
bool contains(const std::vector<Range>& r, Ch c) {
    // Finds the first range starting after c; the one before it is the only range that can hold c,
    // because normalized ranges do not overlap.
    auto it = std::upper_bound(r.begin(), r.end(), c, [](Ch v, const Range& x) { return v < x.lo; });
    if (it == r.begin()) return false;
    --it;
    return c <= it->hi;
}

}  // namespace

void normalize(std::vector<Range>& r) {
    std::sort(r.begin(), r.end(), [](const Range& a, const Range& b) { return a.lo < b.lo; });
    std::vector<Range> out;
    for (const Range& x : r) {
        // The + 1 also joins ranges that merely touch: a-c and d-f become a-f. Taking the larger
        // end keeps a-z whole when c-e follows it.
        if (!out.empty() && x.lo <= out.back().hi + 1) {
            out.back().hi = std::max(out.back().hi, x.hi);
        } else {
            out.push_back(x);
        }
    }
    r = std::move(out);
}

// Collects the gaps between the ranges: for b-d the result is 0 to a and e to kUniverseMax. An
// empty r gives the whole universe, and a range ending at kUniverseMax leaves no last gap.
std::vector<Range> complement(std::vector<Range> r) {
    normalize(r);
    std::vector<Range> out;
    Ch next = 0;
    for (const Range& x : r) {
        if (x.lo > next) out.push_back({next, x.lo - 1});
        next = x.hi + 1;
    }
    if (next <= kUniverseMax) out.push_back({next, kUniverseMax});
    return out;
}

void foldClose(std::vector<Range>& r) {
    // Additions are gathered apart, since growing r inside the loop would invalidate its
    // iterators.
    std::vector<Range> extra;
    for (const Range& x : r) {
        for (Ch c = x.lo; c <= x.hi && c < kInvalidBase; ++c) {
            for (Ch o : orbitOf(c)) {
                if (o != c) extra.push_back({o, o});
            }
        }
    }
    r.insert(r.end(), extra.begin(), extra.end());
    normalize(r);
}

void perlClass(char c, std::vector<Range>& out) {
    switch (c) {
        case 'd': out.push_back({'0', '9'}); break;
        // The two control ranges leave out the vertical tab, which lies between line feed and form
        // feed.
        case 's':
            out.push_back({'\t', '\n'});
            out.push_back({'\f', '\r'});
            out.push_back({' ', ' '});
            break;
        case 'w':
            out.push_back({'0', '9'});
            out.push_back({'A', 'Z'});
            out.push_back({'_', '_'});
            out.push_back({'a', 'z'});
            break;
        default: break;
    }
}

bool CharSet::matchesSlow(Ch c) const {
    bool in = contains(ranges, c);
    // Folding is tried before negation is applied, so a negated folded set rejects a character as
    // soon as one member of its orbit is in the ranges.
    if (!in && foldAtMatch && c < kInvalidBase) {
        for (Ch o : orbitOf(c)) {
            if (contains(ranges, o)) {
                in = true;
                break;
            }
        }
    }
    return in != negated;
}

void CharSet::finish() {
    // With folding left to matching, the ranges alone do not give the answer, so each ASCII
    // character goes through the full lookup once.
    if (foldAtMatch) {
        for (Ch c = 0; c < 128; ++c) ascii[c] = matchesSlow(c);
        return;
    }
    for (Ch c = 0; c < 128; ++c) ascii[c] = negated;
    for (const Range& r : ranges) {
        for (Ch c = r.lo; c <= r.hi && c < 128; ++c) ascii[c] = !negated;
    }
}

CharSet makeSet(std::vector<Range> open, std::vector<Range> closed, bool negated, bool fold) {
    CharSet s;
    normalize(open);
    if (fold) {
        // The limit is checked on normalized ranges, so overlapping ones are not counted twice.
        if (sizeOf(open) <= kMaxFoldClosure) {
            foldClose(open);
        } else {
            s.foldAtMatch = true;
        }
    }
    // The closed ranges join after folding, so they add nothing to the size check or to foldClose.
    // The second normalize restores the order that contains() needs.
    open.insert(open.end(), closed.begin(), closed.end());
    normalize(open);
    s.ranges = std::move(open);
    s.negated = negated;
    s.finish();
    return s;
}

}  // namespace nolt::re::detail
