/*
 * Compiles a pattern into a small program and runs it over UTF-8 text in one forward pass without
 * backtracking. Parser reads the pattern into a Node tree and puts each character set into the
 * Program as it goes; Compiler then flattens the tree into instructions that refer to those sets
 * by index. Once the final Match is in place, analyzeStart() records where a match can begin,
 * which lets Vm skip text while no thread is alive. Vm keeps its threads in priority order, so the
 * leftmost match wins and greediness decides its length. replaceAll() repeats that search with one
 * Vm and expands the rewrite for each match.
 */
#include "core/theme/regex.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <utility>

#include "core/text/text.h"

namespace nolt::re {
namespace {

// Characters of the text. Code points stand for themselves; a byte that does
// not start a valid UTF-8 sequence becomes kInvalidBase + byte, so that it is
// one character no literal can equal but negated sets contain.
using Ch = std::int32_t;
constexpr Ch kInvalidBase = 0x110000;
// complement() fills ranges up to this value, so [\D] also contains the undecodable bytes: byte
// 0x80 is 0x110080 and byte 0xFF is 0x1100FF.
constexpr Ch kUniverseMax = kInvalidBase + 0xFF;
// Stands for "no character" at the end of the text. It lies in no range, yet a negated set would
// accept it, so the search tests for it before asking a set.
constexpr Ch kEnd = -1;

// Bounds the numbers in one pair of braces; nested counts still multiply, which kMaxInstructions
// catches.
constexpr int kMaxRepeat = 1000;
// Bounds the recursion of parseAlt() through groups, and with it the depth of the tree that emit()
// later walks recursively.
constexpr int kMaxNesting = 1000;
// (?:x{1000}){1000} passes kMaxRepeat but asks for a million instructions. The size is tested on
// entry to emit(), so this is a stopping point and not an exact maximum.
constexpr std::size_t kMaxInstructions = 200000;
// Up to this many code points a folded class is closed under case folding
// when compiled; larger ones look up the fold orbit while matching.
constexpr std::int64_t kMaxFoldClosure = 20000;

constexpr std::size_t npos = std::string_view::npos;

// Decodes the character at text[p] (p < t.size()) with text::decode(): strict
// UTF-8; a byte that starts no valid sequence is a one-byte character.
inline Ch decodeAt(std::string_view t, std::size_t p, std::size_t& len) {
    const auto b0 = static_cast<unsigned char>(t[p]);
    len = 1;
    // ASCII bytes are characters by themselves, so the full decoder is called only for bytes from
    // 0x80 up.
    if (b0 < 0x80) return b0;
    const text::Decoded d = text::decode(t, p);
    if (!d.valid) return kInvalidBase + b0;
    len = d.length;
    return static_cast<Ch>(d.cp);
}

// Returns the characters equal to c under folding. Undecodable bytes and negative values have no
// code point to look up, so their orbit is just themselves; c is added at the end if the lookup
// left it out.
std::vector<Ch> computeOrbit(Ch c) {
    std::vector<Ch> out;
    if (c < 0 || c >= kInvalidBase) {
        out.push_back(c);
        return out;
    }
    for (char32_t o : nolt::text::foldOrbit(static_cast<char32_t>(c))) out.push_back(static_cast<Ch>(o));
    if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
    return out;
}

// Every code point that simple case folding makes equal to c, c included.
const std::vector<Ch>& orbitOf(Ch c) {
    // ASCII is by far the most common case: look those up once.
    static const std::vector<std::vector<Ch>> ascii = [] {
        std::vector<std::vector<Ch>> t;
        for (Ch a = 0; a < 128; ++a) t.push_back(computeOrbit(a));
        return t;
    }();
    // The negative test matters as much as the upper bound, because c is used as an index here.
    if (c >= 0 && c < 128) return ascii[c];
    // The returned reference points into this per-thread buffer and stays valid only until the
    // next call with a non-ASCII c on the same thread. Callers finish their loop over one orbit
    // before asking for another.
    thread_local std::vector<Ch> other;
    other = computeOrbit(c);
    return other;
}

// Both ends are inclusive, so a single character c is {c, c}.
struct Range {
    Ch lo;
    Ch hi;
};

// Sorts by lower end and merges ranges that overlap or touch: {5,9} {1,3} {4,4} becomes {1,9}.
// contains(), complement() and sizeOf() depend on this form.
void normalize(std::vector<Range>& r) {
    std::sort(r.begin(), r.end(), [](const Range& a, const Range& b) { return a.lo < b.lo; });
    std::vector<Range> out;
    for (const Range& x : r) {
        if (!out.empty() && x.lo <= out.back().hi + 1) {
            // The maximum is needed because a later range can lie inside the previous one: {1,9}
            // followed by {2,3} must stay {1,9}.
            out.back().hi = std::max(out.back().hi, x.hi);
        } else {
            out.push_back(x);
        }
    }
    r = std::move(out);
}

// Emits the gaps between the sorted ranges. For '0'-'9', which is {48,57}, the result is {0,47}
// and {58,kUniverseMax}; for an empty input it is the whole universe.
std::vector<Range> complement(std::vector<Range> r) {
    normalize(r);
    std::vector<Range> out;
    Ch next = 0;
    for (const Range& x : r) {
        if (x.lo > next) out.push_back({next, x.lo - 1});
        // Normalized ranges are disjoint and ascending, so next only grows and no gap is reported
        // twice.
        next = x.hi + 1;
    }
    if (next <= kUniverseMax) out.push_back({next, kUniverseMax});
    return out;
}

bool contains(const std::vector<Range>& r, Ch c) {
    // Finds the first range that starts after c. In a normalized list only the range before it can
    // hold c, so one comparison with its upper end decides.
    auto it = std::upper_bound(r.begin(), r.end(), c, [](Ch v, const Range& x) { return v < x.lo; });
    if (it == r.begin()) return false;
    --it;
    return c <= it->hi;
}

// Adds the fold orbits of every code point in r (r must be small).
void foldClose(std::vector<Range>& r) {
    // New members go to a separate list because inserting into r would invalidate the loop over
    // it.
    std::vector<Range> extra;
    for (const Range& x : r) {
        // Stops below kInvalidBase: undecodable bytes have no case variants.
        for (Ch c = x.lo; c <= x.hi && c < kInvalidBase; ++c) {
            for (Ch o : orbitOf(c)) {
                if (o != c) extra.push_back({o, o});
            }
        }
    }
    r.insert(r.end(), extra.begin(), extra.end());
    normalize(r);
}

// Expects normalized ranges, otherwise overlapping characters would be counted twice.
std::int64_t sizeOf(const std::vector<Range>& r) {
    std::int64_t n = 0;
    for (const Range& x : r) n += static_cast<std::int64_t>(x.hi) - x.lo + 1;
    return n;
}

// A set of characters with a precomputed table for ASCII. The ranges hold the set before negation;
// negation is applied when an answer is given, after folding.
struct CharSet {
    std::vector<Range> ranges;  // the positive set, normalized
    bool negated = false;
    bool foldAtMatch = false;   // ranges not closed under folding yet
    bool ascii[128] = {};       // final answer for ASCII characters

    // Looks for c, then for its case variants when the ranges are not closed under folding.
    // Negating last means that (?i)[^k] rejects both k and K.
    bool matchesSlow(Ch c) const {
        bool in = contains(ranges, c);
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
    bool matches(Ch c) const { return c >= 0 && c < 128 ? ascii[c] : matchesSlow(c); }
    // Must run after ranges, negated and foldAtMatch have their final values, since matches()
    // answers ASCII characters from the table alone and would not notice a later change.
    void finish() {
        if (foldAtMatch) {
            for (Ch c = 0; c < 128; ++c) ascii[c] = matchesSlow(c);
            return;
        }
        for (Ch c = 0; c < 128; ++c) ascii[c] = negated;
        for (const Range& r : ranges) {
            for (Ch c = r.lo; c <= r.hi && c < 128; ++c) ascii[c] = !negated;
        }
    }
};

// Builds a set from ranges that still need folding and ranges that are
// already closed under it (negated Perl classes inside brackets).
CharSet makeSet(std::vector<Range> open, std::vector<Range> closed, bool negated, bool fold) {
    // The size test needs normalized ranges, so open is normalized before it is measured.
    CharSet s;
    normalize(open);
    if (fold) {
        if (sizeOf(open) <= kMaxFoldClosure) {
            foldClose(open);
        } else {
            s.foldAtMatch = true;
        }
    }
    // Already closed ranges join after folding, so they neither count towards the limit nor get
    // expanded again. The second normalize restores the sorted form that contains() needs.
    open.insert(open.end(), closed.begin(), closed.end());
    normalize(open);
    s.ranges = std::move(open);
    s.negated = negated;
    s.finish();
    return s;
}

enum class AssertKind { BeginText, EndText, BeginLine, EndLine, WordBoundary, NotWordBoundary };

// One tree for all kinds; kind says which fields count. Set uses set, Assert uses assertion,
// Repeat uses min, max and greedy, Capture uses cap. Repeat and Capture have exactly one child,
// Alt has at least two.
struct Node {
    enum Kind { Empty, Set, Any, AnyNotNL, Assert, Concat, Alt, Repeat, Capture } kind = Empty;
    int set = -1;
    AssertKind assertion = AssertKind::BeginText;
    std::vector<std::unique_ptr<Node>> subs;
    int min = 0;
    // A value of -1 has to be tested before max is compared with min, as the parser and compiler
    // do.
    int max = 0;  // -1: unbounded
    bool greedy = true;
    int cap = 0;
};
using NodeP = std::unique_ptr<Node>;

NodeP makeNode(Node::Kind k) {
    auto n = std::make_unique<Node>();
    n->kind = k;
    return n;
}

// Passed by reference along one group, so a bare (?i) lasts to the end of that group, later
// branches included: in a(?i)b|c both b and c ignore case. Groups work on a copy, which ends the
// change at their closing parenthesis.
struct Flags {
    bool fold = false;      // i
    bool multiLine = false; // m
    bool dotNL = false;     // s
    bool ungreedy = false;  // U
};

// Appends the ASCII ranges of \d, \s or \w. It expects the lower-case letter; callers handle the
// capital forms by negating. \s leaves out the vertical tab, which lies between the first two
// ranges.
void perlClass(char c, std::vector<Range>& out) {
    switch (c) {
        case 'd': out.push_back({'0', '9'}); break;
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

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Valid only after isHex(). The digits sort before the letters, and | 0x20 lowers the case: 'F'
// becomes 'f', giving 5 + 10 = 15.
int hexVal(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Recursive descent with one cursor, i_. Each level stops at a character it does not own:
// parseConcat() at | and ), parseAlt() at ) or the end, and the caller checks what is there. The
// sets are appended to the caller's vector, which has to outlive the parser.
class Parser {
public:
    Parser(std::string_view p, std::vector<CharSet>& sets) : p_(p), sets_(sets) {}

    Result<NodeP> parse() {
        Flags f;
        auto n = parseAlt(f, 0);
        if (!n) return n;
        // parseAlt() comes back early only in front of a ) that no open group claimed, so leftover
        // input means an unmatched parenthesis.
        if (i_ < p_.size()) return fail("unexpected ) at offset " + std::to_string(i_));
        return n;
    }
    int groups() const { return ncap_; }

private:
    std::string_view p_;
    std::size_t i_ = 0;
    int ncap_ = 0;
    std::vector<CharSet>& sets_;

    bool atEnd() const { return i_ >= p_.size(); }
    char peek() const { return p_[i_]; }

    Result<Ch> nextRune() {
        std::size_t len = 0;
        const Ch c = decodeAt(p_, i_, len);
        // Undecodable bytes are refused in patterns, so a literal can never equal one in the text.
        if (c >= kInvalidBase) return fail("invalid UTF-8 in pattern");
        i_ += len;
        return c;
    }

    // The node stores an index and not a pointer, because sets_ may reallocate as more sets are
    // added.
    NodeP setNode(CharSet s) {
        sets_.push_back(std::move(s));
        auto n = makeNode(Node::Set);
        n->set = static_cast<int>(sets_.size() - 1);
        return n;
    }

    NodeP literal(Ch c, const Flags& f) {
        return setNode(makeSet({{c, c}}, {}, false, f.fold));
    }

    Result<NodeP> parseAlt(Flags& f, int depth) {
        // Each group adds one level, so this check ends the recursion before the stack does for a
        // long run of opening parentheses.
        if (depth > kMaxNesting) return fail("pattern nests too deeply");
        std::vector<NodeP> branches;
        for (;;) {
            auto c = parseConcat(f, depth);
            if (!c) return c;
            // An empty branch is allowed and arrives as an Empty node: "a|" matches "a" or
            // nothing.
            branches.push_back(std::move(*c));
            if (atEnd() || peek() != '|') break;
            ++i_;
        }
        if (branches.size() == 1) return std::move(branches[0]);
        auto n = makeNode(Node::Alt);
        n->subs = std::move(branches);
        return n;
    }

    // Parses "{n}", "{n,}" or "{n,m}" at i_; leaves i_ alone when the text
    // there is not a repetition (then "{" is a literal).
    bool parseBraces(int& min, int& max, std::size_t& end) const {
        std::size_t j = i_ + 1;
        auto number = [&](int& v) {
            if (j >= p_.size() || !isDigit(p_[j])) return false;
            long long x = 0;
            while (j < p_.size() && isDigit(p_[j])) {
                // The clamp keeps long digit strings from overflowing. The clamped value is still
                // above kMaxRepeat, so x{99999999999} is reported as a bad repetition and not read
                // as literal text.
                x = std::min<long long>(x * 10 + (p_[j] - '0'), 1000000);
                ++j;
            }
            v = static_cast<int>(x);
            return true;
        };
        // A missing first number means "not a repetition": {,5} is matched as those four
        // characters.
        if (!number(min)) return false;
        if (j < p_.size() && p_[j] == ',') {
            ++j;
            if (j < p_.size() && p_[j] == '}') {
                max = -1;
            } else if (!number(max)) {
                return false;
            }
        } else {
            max = min;
        }
        if (j >= p_.size() || p_[j] != '}') return false;
        // The end is handed back separately so that the cursor moves only once the caller has
        // accepted the bounds.
        end = j + 1;
        return true;
    }

    // Collects atoms until | or ) or the end. A repetition binds to the last atom only: "ab*"
    // gives a followed by Repeat(b).
    Result<NodeP> parseConcat(Flags& f, int depth) {
        std::vector<NodeP> items;
        bool lastRepeatable = false;  // an atom that a repetition may follow
        bool lastWasRepeat = false;
        while (!atEnd() && peek() != '|' && peek() != ')') {
            const char c = peek();
            int min = 0, max = 0;
            std::size_t braceEnd = 0;
            bool isRepeat = c == '*' || c == '+' || c == '?';
            if (c == '{' && parseBraces(min, max, braceEnd)) isRepeat = true;
            if (isRepeat) {
                // Rejects stacked operators such as a** and a{2}{3}. In a*? the question mark was
                // already consumed with the star, so it does not get here.
                if (lastWasRepeat) return fail("bad repetition operator");
                // Catches an operator at the start of a branch or right after (?i), where there is
                // no atom to repeat. Passing this test guarantees that items is not empty below.
                if (!lastRepeatable) return fail("missing argument to repetition operator");
                if (c == '*') { min = 0; max = -1; ++i_; }
                else if (c == '+') { min = 1; max = -1; ++i_; }
                else if (c == '?') { min = 0; max = 1; ++i_; }
                else {
                    // max is -1 for {n,}, so the order test applies only to a real upper bound:
                    // {2,1} fails, {3,} passes.
                    if (max > kMaxRepeat || min > kMaxRepeat || (max >= 0 && max < min)) {
                        return fail("bad repetition operator");
                    }
                    i_ = braceEnd;
                }
                bool greedy = true;
                if (!atEnd() && peek() == '?') {
                    greedy = false;
                    ++i_;
                }
                // Under U the meanings swap: a* is lazy and a*? is greedy.
                if (f.ungreedy) greedy = !greedy;
                auto r = makeNode(Node::Repeat);
                r->min = min;
                r->max = max;
                r->greedy = greedy;
                // The atom moves into the new node, which then takes its place in the list.
                r->subs.push_back(std::move(items.back()));
                items.back() = std::move(r);
                lastWasRepeat = true;
                continue;
            }
            lastWasRepeat = false;
            auto atom = parseAtom(f, depth);
            if (!atom) return std::unexpected(atom.error());
            if (*atom) {
                items.push_back(std::move(*atom));
                lastRepeatable = true;
            } else {
                lastRepeatable = false;  // a bare flag group
            }
        }
        if (items.empty()) return makeNode(Node::Empty);
        if (items.size() == 1) return std::move(items[0]);
        auto n = makeNode(Node::Concat);
        n->subs = std::move(items);
        return n;
    }

    // Returns a null node for a flag group "(?i)" that changes f in place.
    Result<NodeP> parseAtom(Flags& f, int depth) {
        const char c = peek();
        switch (c) {
            case '(': return parseGroup(f, depth);
            case '[': return parseClass(f);
            case '.':
                ++i_;
                return makeNode(f.dotNL ? Node::Any : Node::AnyNotNL);
            case '^': {
                ++i_;
                auto n = makeNode(Node::Assert);
                n->assertion = f.multiLine ? AssertKind::BeginLine : AssertKind::BeginText;
                return n;
            }
            case '$': {
                ++i_;
                auto n = makeNode(Node::Assert);
                // Without m, $ holds only at the very end of the text, not before a final newline.
                n->assertion = f.multiLine ? AssertKind::EndLine : AssertKind::EndText;
                return n;
            }
            case '\\': return parseEscape(f);
            default: {
                auto r = nextRune();
                if (!r) return std::unexpected(r.error());
                return literal(*r, f);
            }
        }
    }

    Result<NodeP> parseGroup(Flags& f, int depth) {
        ++i_;  // (
        bool capture = true;
        if (!atEnd() && peek() == '?') {
            ++i_;
            if (!atEnd() && (peek() == 'P' || peek() == '<')) {
                // Both (?P<name>...) and (?<name>...) are accepted. The name is checked and then
                // dropped; the group is reachable by its number.
                if (peek() == 'P') ++i_;
                if (atEnd() || peek() != '<') return fail("invalid named capture");
                ++i_;
                const std::size_t start = i_;
                while (!atEnd() && (std::isalnum(static_cast<unsigned char>(peek())) || peek() == '_')) ++i_;
                if (i_ == start || atEnd() || peek() != '>') return fail("invalid named capture");
                ++i_;
            } else {
                // Changes go to a copy, so (?i:...) affects only its own contents and a failed
                // parse leaves f as it was.
                Flags nf = f;
                bool negate = false, any = false, sawNegate = false;
                for (;;) {
                    if (atEnd()) return fail("missing closing )");
                    const char fc = peek();
                    ++i_;
                    if (fc == 'i') { nf.fold = !negate; any = true; }
                    else if (fc == 'm') { nf.multiLine = !negate; any = true; }
                    else if (fc == 's') { nf.dotNL = !negate; any = true; }
                    else if (fc == 'U') { nf.ungreedy = !negate; any = true; }
                    else if (fc == '-' && !sawNegate) { negate = sawNegate = true; any = false; }
                    else if (fc == ')' || fc == ':') {
                        // "(?:" alone is a plain non-capturing group.
                        const bool plainGroup = fc == ':' && !any && !sawNegate;
                        // Requires a flag letter before the end, and another after a minus sign:
                        // (?), (?i-) and (?-:x) are all errors.
                        if (!any && !plainGroup) return fail("invalid or unsupported Perl syntax: flags");
                        if (fc == ')') {
                            // A bare flag group writes its flags back to the enclosing group and
                            // yields no node, which tells parseConcat() that there is nothing to
                            // repeat.
                            f = nf;
                            return NodeP{};
                        }
                        capture = false;
                        auto sub = parseAlt(nf, depth + 1);
                        if (!sub) return sub;
                        if (atEnd() || peek() != ')') return fail("missing closing )");
                        ++i_;
                        // No node is added for a non-capturing group: the subtree itself is the
                        // atom, so a following repetition covers all of it.
                        return sub;
                    } else {
                        return fail("invalid or unsupported Perl syntax: flags");
                    }
                }
            }
        }
        // The number is taken before the contents are parsed, so groups count by opening
        // parenthesis: in (a(b)) the outer one is 1 and the inner one 2.
        const int index = capture ? ++ncap_ : 0;
        Flags inner = f;
        auto sub = parseAlt(inner, depth + 1);
        if (!sub) return sub;
        if (atEnd() || peek() != ')') return fail("missing closing )");
        ++i_;
        auto n = makeNode(Node::Capture);
        n->cap = index;
        n->subs.push_back(std::move(*sub));
        return n;
    }

    // An escape that stands for one character (after the backslash).
    Result<Ch> escapedChar() {
        if (atEnd()) return fail("trailing \\");
        const char c = peek();
        if (c >= '0' && c <= '7') {
            // Octal: \0, or \1-\7 followed by another octal digit.
            if (c != '0' && !(i_ + 1 < p_.size() && p_[i_ + 1] >= '0' && p_[i_ + 1] <= '7')) {
                return fail("invalid escape sequence");
            }
            Ch v = 0;
            // Reads at most three octal digits: \101 is 1*64 + 0*8 + 1 = 65, the letter A, and a
            // fourth digit would be a separate literal.
            for (int k = 0; k < 3 && !atEnd() && peek() >= '0' && peek() <= '7'; ++k) v = v * 8 + (p_[i_++] - '0');
            return v;
        }
        ++i_;
        switch (c) {
            case 'a': return 7;
            case 'f': return '\f';
            case 'n': return '\n';
            case 'r': return '\r';
            case 't': return '\t';
            case 'v': return '\v';
            case 'x': {
                if (!atEnd() && peek() == '{') {
                    ++i_;
                    Ch v = 0;
                    int digits = 0;
                    while (!atEnd() && isHex(peek())) {
                        v = v * 16 + hexVal(p_[i_++]);
                        // Testing after each digit keeps v small enough never to overflow, and
                        // keeps patterns from naming the values reserved for undecodable bytes.
                        if (v > 0x10FFFF) return fail("invalid escape sequence");
                        ++digits;
                    }
                    if (digits == 0 || atEnd() || peek() != '}') return fail("invalid escape sequence");
                    ++i_;
                    return v;
                }
                if (i_ + 1 < p_.size() && isHex(p_[i_]) && isHex(p_[i_ + 1])) {
                    // The value is a code point, not a byte: \xE9 matches U+00E9, which the text
                    // stores as the two bytes C3 A9.
                    const Ch v = hexVal(p_[i_]) * 16 + hexVal(p_[i_ + 1]);
                    i_ += 2;
                    return v;
                }
                return fail("invalid escape sequence");
            }
            default: break;
        }
        const auto u = static_cast<unsigned char>(c);
        // An escaped ASCII character that is not a letter or digit stands for itself. Other
        // letters and digits are errors rather than literals, and so is a backslash before a
        // non-ASCII byte; quoteMeta() must follow the same rule.
        if (u < 0x80 && !std::isalnum(u)) return static_cast<Ch>(u);
        return fail("invalid escape sequence");
    }

    Result<NodeP> parseEscape(const Flags& f) {
        ++i_;  // backslash
        if (atEnd()) return fail("trailing \\");
        const char c = peek();
        auto assertion = [&](AssertKind k) {
            ++i_;
            auto n = makeNode(Node::Assert);
            n->assertion = k;
            return n;
        };
        switch (c) {
            case 'A': return assertion(AssertKind::BeginText);
            case 'z': return assertion(AssertKind::EndText);
            case 'b': return assertion(AssertKind::WordBoundary);
            case 'B': return assertion(AssertKind::NotWordBoundary);
            case 'd': case 's': case 'w': case 'D': case 'S': case 'W': {
                ++i_;
                std::vector<Range> r;
                perlClass(static_cast<char>(c | 0x20), r);
                // | 0x20 turned the letter into its lower-case form for the lookup, and c < 'a' is
                // true for the capital forms, which become negated sets.
                return setNode(makeSet(std::move(r), {}, c < 'a', f.fold));
            }
            default: break;
        }
        auto ch = escapedChar();
        if (!ch) return std::unexpected(ch.error());
        return literal(*ch, f);
    }

    Result<NodeP> parseClass(const Flags& f) {
        ++i_;  // [
        bool negated = false;
        if (!atEnd() && peek() == '^') {
            negated = true;
            ++i_;
        }
        std::vector<Range> open, closed;
        // A ] directly after [ or [^ is a literal member: []a] matches ] or a.
        bool first = true;
        for (;;) {
            if (atEnd()) return fail("missing closing ]");
            char c = peek();
            if (c == ']' && !first) {
                ++i_;
                break;
            }
            first = false;
            if (c == '[' && i_ + 1 < p_.size() && p_[i_ + 1] == ':') {
                return fail("invalid or unsupported character class");
            }
            if (c == '\\' && i_ + 1 < p_.size()) {
                const char e = p_[i_ + 1];
                if (e == 'd' || e == 's' || e == 'w' || e == 'D' || e == 'S' || e == 'W') {
                    i_ += 2;
                    std::vector<Range> r;
                    perlClass(static_cast<char>(e | 0x20), r);
                    if (e >= 'a') {
                        open.insert(open.end(), r.begin(), r.end());
                    } else {
                        // A negated class cannot use the set's own negated flag, since the
                        // brackets may hold other members. It is folded first and complemented
                        // after: folding the complement instead could bring back characters that
                        // the plain class excludes through a case variant. The complement of a
                        // closed set is itself closed, hence the separate list.
                        normalize(r);
                        if (f.fold) foldClose(r);
                        auto comp = complement(std::move(r));
                        closed.insert(closed.end(), comp.begin(), comp.end());
                    }
                    continue;
                }
            }
            auto lo = classChar();
            if (!lo) return std::unexpected(lo.error());
            Ch hi = *lo;
            // A - is a range operator only with something other than ] after it: [a-] holds a and
            // -. Class escapes are not accepted as the upper end, so [a-\d] fails in
            // escapedChar().
            if (i_ + 1 < p_.size() && peek() == '-' && p_[i_ + 1] != ']') {
                ++i_;
                auto h = classChar();
                if (!h) return std::unexpected(h.error());
                hi = *h;
                if (hi < *lo) return fail("invalid character class range");
            }
            open.push_back({*lo, hi});
        }
        return setNode(makeSet(std::move(open), std::move(closed), negated, f.fold));
    }

    Result<Ch> classChar() {
        if (atEnd()) return fail("missing closing ]");
        if (peek() == '\\') {
            ++i_;
            return escapedChar();
        }
        return nextRune();
    }
};

// Set, Any and AnyNotNL consume one character and go on to the next instruction. Split, Jmp, Save
// and Assert consume nothing and are followed inside addThread().
enum class Op : std::uint8_t { Set, Any, AnyNotNL, Split, Jmp, Save, Assert, Match };

struct Inst {
    Op op = Op::Match;
    int x = 0;  // Split: preferred target; Jmp: target; Set: set index; Save: slot
    int y = 0;  // Split: other target
    AssertKind assertion = AssertKind::BeginText;
};

}  // namespace

// Filled in by compile() and only read by the search. The instruction count and groups determine
// the sizes of all buffers in Vm.
struct Program {
    std::vector<Inst> insts;
    std::vector<CharSet> sets;
    int groups = 0;
    // Where a match can start (see analyzeStart).
    bool startsAtLine = false;
    // When set, firstByte is left unfilled and must not be consulted.
    bool anyFirstByte = false;
    // Covers ASCII only; the scan stops at every byte from 0x80 up whatever this table says.
    bool firstByte[128] = {};
};

namespace {

// Appends code so that each fragment starts at the current end and falls through to whatever is
// emitted next. Jump targets not yet known are patched in afterwards.
class Compiler {
public:
    explicit Compiler(Program& p) : p_(p) {}

    Status emit(const Node& n) {
        if (p_.insts.size() > kMaxInstructions) return fail("pattern too large");
        switch (n.kind) {
            case Node::Empty: return ok();
            case Node::Set: add({Op::Set, n.set, 0, {}}); return ok();
            case Node::Any: add({Op::Any, 0, 0, {}}); return ok();
            case Node::AnyNotNL: add({Op::AnyNotNL, 0, 0, {}}); return ok();
            case Node::Assert: add({Op::Assert, 0, 0, n.assertion}); return ok();
            case Node::Concat:
                for (const auto& s : n.subs) {
                    if (auto st = emit(*s); !st) return st;
                }
                return ok();
            case Node::Capture: {
                // Group k owns slots 2k and 2k + 1 for its start and end. Repeated copies of a
                // group write the same slots, so the last round is the one reported.
                add({Op::Save, 2 * n.cap, 0, {}});
                if (auto st = emit(*n.subs[0]); !st) return st;
                add({Op::Save, 2 * n.cap + 1, 0, {}});
                return ok();
            }
            case Node::Alt: {
                // split L1, next; L1: a; jmp end; next: split L2, ... ; last branch
                std::vector<int> jumps;
                // For a|b|c, counting from 0: split 1,3; a; jmp 7; split 4,6; b; jmp 7; c. Earlier
                // branches are the preferred targets, which gives them priority.
                for (std::size_t k = 0; k + 1 < n.subs.size(); ++k) {
                    const int split = add({Op::Split, 0, 0, {}});
                    // Instructions are reached by index each time, because emitting the branch may
                    // reallocate the vector.
                    p_.insts[split].x = static_cast<int>(p_.insts.size());
                    if (auto st = emit(*n.subs[k]); !st) return st;
                    jumps.push_back(add({Op::Jmp, 0, 0, {}}));
                    p_.insts[split].y = static_cast<int>(p_.insts.size());
                }
                if (auto st = emit(*n.subs.back()); !st) return st;
                for (int j : jumps) p_.insts[j].x = static_cast<int>(p_.insts.size());
                return ok();
            }
            case Node::Repeat: return emitRepeat(n);
        }
        return ok();
    }

private:
    Program& p_;

    int add(Inst in) {
        p_.insts.push_back(in);
        return static_cast<int>(p_.insts.size() - 1);
    }

    // A split whose preferred branch is "take another round" when greedy.
    void setSplit(int at, int take, int leave, bool greedy) {
        p_.insts[at].x = greedy ? take : leave;
        p_.insts[at].y = greedy ? leave : take;
    }

    Status emitRepeat(const Node& n) {
        const Node& sub = *n.subs[0];
        // An unbounded repetition's last required copy is the body of its x+.
        const int copies = n.max < 0 && n.min > 0 ? n.min - 1 : n.min;
        // x{3,} emits two copies here and the third as the loop body: x, x, x, split 2,4. x{0}
        // emits nothing at all, and groups inside it stay unset.
        for (int k = 0; k < copies; ++k) {
            if (auto st = emit(sub); !st) return st;
        }
        if (n.max < 0) {
            // Unbounded, as RE2 builds it: x{n,} is n-1 copies then x+, and x*
            // is (x+)?. The loop test comes after the body, so a round that
            // matched empty meets its own split again at the same place and
            // ends there: leaving the loop keeps its priority (with a test
            // before the body, (?:|a)* on "aab" would prefer "aa" to the
            // empty match).
            const int guard = n.min == 0 ? add({Op::Split, 0, 0, {}}) : -1;
            const int body = static_cast<int>(p_.insts.size());
            if (auto st = emit(sub); !st) return st;
            const int loop = add({Op::Split, 0, 0, {}});
            const int end = static_cast<int>(p_.insts.size());
            setSplit(loop, body, end, n.greedy);
            // Both splits share their targets: x* becomes split 1,3; x; split 1,3.
            if (guard >= 0) setSplit(guard, body, end, n.greedy);
            return ok();
        }
        // Optional copies, nested: (x(x(x)?)?)?
        std::vector<int> splits;
        for (int k = n.min; k < n.max; ++k) {
            const int split = add({Op::Split, 0, 0, {}});
            splits.push_back(split);
            p_.insts[split].x = static_cast<int>(p_.insts.size());  // body, fixed below
            if (auto st = emit(sub); !st) return st;
        }
        const int end = static_cast<int>(p_.insts.size());
        // Each body directly follows its split, hence s + 1. x{2,4} becomes x; x; split 3,6; x;
        // split 5,6; x, where leaving at either split skips all remaining copies.
        for (int s : splits) setSplit(s, s + 1, end, n.greedy);
        return ok();
    }
};

// Word boundaries look at ASCII bytes and ignore the fold flag, so \b holds between the f and the
// é of "café".
inline bool isWordByte(unsigned char b) {
    return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '_';
}

// Positions are measured in the whole text and not from where the search began: ^ without m fails
// at any offset other than 0, even if the search starts there.
bool assertionHolds(AssertKind k, std::string_view t, std::size_t pos) {
    switch (k) {
        case AssertKind::BeginText: return pos == 0;
        case AssertKind::EndText: return pos == t.size();
        case AssertKind::BeginLine: return pos == 0 || t[pos - 1] == '\n';
        case AssertKind::EndLine: return pos == t.size() || t[pos] == '\n';
        case AssertKind::WordBoundary:
        case AssertKind::NotWordBoundary: {
            const bool before = pos > 0 && isWordByte(static_cast<unsigned char>(t[pos - 1]));
            const bool after = pos < t.size() && isWordByte(static_cast<unsigned char>(t[pos]));
            return (before != after) == (k == AssertKind::WordBoundary);
        }
    }
    return false;
}

// One list of Pike VM threads, in priority order, each with its own groups.
// Storage is sized for every instruction once, so adding a thread allocates
// nothing.
struct ThreadList {
    std::vector<int> pcs;
    // Never exceeds the instruction count, because the marks admit each instruction at most once
    // per generation.
    std::size_t n = 0;
    std::vector<std::size_t> caps;  // thread k's groups at caps[k * ncap]
    // An instruction is in the list's current round when its mark equals gen, so clear() can empty
    // the list by raising gen without touching the array.
    std::vector<std::uint32_t> mark;
    std::uint32_t gen = 1;

    void reset(std::size_t ninst, std::size_t ncap) {
        pcs.assign(ninst, 0);
        caps.assign(ninst * ncap, npos);
        mark.assign(ninst, 0);
        gen = 1;
        n = 0;
    }
    void clear() {
        n = 0;
        // When the counter wraps to 0, old marks could equal a reused generation, so they are
        // wiped and counting restarts at 1.
        if (++gen == 0) {
            std::fill(mark.begin(), mark.end(), 0);
            gen = 1;
        }
    }
};

// Either an instruction still to visit or, with pc -1, an order to undo a Save once everything
// reached through it is done.
struct StackEntry {
    int pc;           // -1: restore caps[slot] = old
    int slot;
    std::size_t old;
};

// Holds a reference to the program and a view of the text; both must outlive it. The buffers are
// allocated once and reused by successive searches.
class Vm {
public:
    Vm(const Program& p, std::string_view text) : p_(p), t_(text), ncap_(2 * (p.groups + 1)) {
        a_.reset(p.insts.size(), ncap_);
        b_.reset(p.insts.size(), ncap_);
        scratch_.assign(ncap_, npos);
        stack_.resize(2 * p.insts.size() + 2);
    }

    bool search(std::size_t from, std::vector<std::size_t>& out) {
        ThreadList* cl = &a_;
        ThreadList* nl = &b_;
        cl->clear();
        nl->clear();
        bool matched = false;
        std::size_t pos = from;
        for (;;) {
            // A fresh attempt joins behind the surviving threads, so an earlier start outranks a
            // later one. After a match no new starts are added, since they would lie further
            // right.
            if (!matched) {
                // scratch_ still holds the groups of the last thread that was stepped.
                for (std::size_t i = 0; i < ncap_; ++i) scratch_[i] = npos;
                addThread(*cl, 0, pos);
            }
            Ch ch = kEnd;
            std::size_t len = 0;
            if (pos < t_.size()) ch = decodeAt(t_, pos, len);
            if (cl->n == 0) {
                // No thread alive: done once matched, else on to the next
                // place where a match could start.
                if (matched || pos >= t_.size()) break;
                // The list is empty but its marks are not: a failed assertion leaves the
                // instructions before it marked. Without this clear the attempt at the next
                // position would stop at instruction 0.
                cl->clear();
                // Skips the whole current character, which keeps pos on a character boundary.
                pos = nextStart(pos + len);
                continue;
            }
            nl->clear();
            for (std::size_t k = 0; k < cl->n; ++k) {
                const int pc = cl->pcs[k];
                const Inst& in = p_.insts[pc];
                const std::size_t* caps = &cl->caps[k * ncap_];
                bool step = false;
                switch (in.op) {
                    case Op::Match:
                        // May run several times: a+ on "aaa" records ends 1, 2 and 3 as its
                        // higher-priority loop thread lives on, and the last one stays. a+? ranks
                        // Match first and stops at 1.
                        out.assign(caps, caps + ncap_);
                        matched = true;
                        break;
                    case Op::Set: step = ch != kEnd && p_.sets[in.x].matches(ch); break;
                    case Op::Any: step = ch != kEnd; break;
                    case Op::AnyNotNL: step = ch != kEnd && ch != '\n'; break;
                    default: break;
                }
                // The break inside the switch leaves only the switch; this one ends the loop over
                // the threads.
                if (in.op == Op::Match) break;  // lower-priority threads lose
                if (step) {
                    copyCaps(caps, scratch_.data());
                    // Empty transitions are followed at the position after the character, so
                    // assertions are judged there.
                    addThread(*nl, pc + 1, pos + len);
                }
            }
            std::swap(cl, nl);
            // At the end of the text the threads had their chance to reach Match but could not
            // step, so nothing is left to run.
            if (pos >= t_.size()) break;
            pos += len;
        }
        return matched;
    }

private:
    const Program& p_;
    std::string_view t_;
    std::size_t ncap_;
    ThreadList a_, b_;
    std::vector<std::size_t> scratch_;
    std::vector<StackEntry> stack_;

    // A handful of offsets: a plain loop beats a library call here.
    void copyCaps(const std::size_t* from, std::size_t* to) const {
        for (std::size_t i = 0; i < ncap_; ++i) to[i] = from[i];
    }

    // The first position at or after q (a character boundary) where a match
    // can start, judged by the program's start conditions.
    std::size_t nextStart(std::size_t q) const {
        if (q >= t_.size()) return q;
        if (p_.startsAtLine) {
            // "\A" patterns also use this path: they are retried at each line start, where the
            // assertion itself then rejects them.
            if (q == 0 || t_[q - 1] == '\n') return q;
            const std::size_t nl = t_.find('\n', q);
            return nl == std::string_view::npos ? t_.size() : nl + 1;
        }
        if (p_.anyFirstByte) return q;
        // Stop at a possible first byte, and at every non-ASCII byte so that
        // the scan never lands inside a multi-byte character.
        while (q < t_.size()) {
            const auto b = static_cast<unsigned char>(t_[q]);
            if (b >= 0x80 || p_.firstByte[b]) break;
            ++q;
        }
        return q;
    }

    // Follows the empty transitions from pc at pos, in priority order, and
    // queues every character-consuming or matching instruction reached.
    void addThread(ThreadList& l, int pc0, std::size_t pos) {
        // Every instruction is expanded at most once and pushes at most two
        // entries, so the stack never outgrows 2 * instructions + 1.
        StackEntry* stack = stack_.data();
        std::size_t sp = 0;
        // The work list starts with one entry, and entries are taken from the top, so what is
        // pushed last is explored first.
        stack[sp++] = {pc0, 0, 0};
        while (sp > 0) {
            const StackEntry e = stack[--sp];
            if (e.pc < 0) {
                // Reached after everything behind the Save has been explored, so lower-priority
                // alternatives see the slot as it was before.
                scratch_[e.slot] = e.old;
                continue;
            }
            const int pc = e.pc;
            // The first path to an instruction has the highest priority and wins; later ones are
            // dropped. This also ends loops made of empty transitions.
            if (l.mark[pc] == l.gen) continue;
            l.mark[pc] = l.gen;
            const Inst& in = p_.insts[pc];
            switch (in.op) {
                case Op::Jmp: stack[sp++] = {in.x, 0, 0}; break;
                case Op::Split:
                    // The other target goes in first, so that the preferred one is popped and
                    // fully explored before it.
                    stack[sp++] = {in.y, 0, 0};
                    stack[sp++] = {in.x, 0, 0};
                    break;
                case Op::Save:
                    // The undo entry must lie below the continuation, otherwise the old value
                    // would return before the group's start or end had been copied to a thread.
                    stack[sp++] = {-1, in.x, scratch_[in.x]};
                    scratch_[in.x] = pos;
                    stack[sp++] = {pc + 1, 0, 0};
                    break;
                case Op::Assert:
                    if (assertionHolds(in.assertion, t_, pos)) stack[sp++] = {pc + 1, 0, 0};
                    break;
                default:
                    l.pcs[l.n] = pc;
                    // Each queued thread gets its own copy, as scratch_ changes while the
                    // remaining paths are explored.
                    copyCaps(scratch_.data(), &l.caps[l.n * ncap_]);
                    ++l.n;
                    break;
            }
        }
    }
};

// Works out where a match can start: only at line starts (every way from the
// start to a character passes "^" or "\A"), or only at certain first bytes.
void analyzeStart(Program& p) {
    // Collects the consuming instructions reachable without reading a character. Assertions are
    // passed as if they held, except line anchors when asked to stop there, so the result may name
    // too many starting places but does not miss one.
    auto reach = [&p](bool stopAtLineAnchor, bool& reachesMatch, std::vector<int>& consumers) {
        std::vector<char> seen(p.insts.size(), 0);
        std::vector<int> todo{0};
        while (!todo.empty()) {
            const int pc = todo.back();
            todo.pop_back();
            if (seen[pc]) continue;
            seen[pc] = 1;
            const Inst& in = p.insts[pc];
            switch (in.op) {
                case Op::Jmp: todo.push_back(in.x); break;
                case Op::Split:
                    todo.push_back(in.x);
                    todo.push_back(in.y);
                    break;
                case Op::Save: todo.push_back(pc + 1); break;
                case Op::Assert:
                    if (stopAtLineAnchor &&
                        (in.assertion == AssertKind::BeginLine || in.assertion == AssertKind::BeginText)) {
                        break;
                    }
                    todo.push_back(pc + 1);
                    break;
                case Op::Match: reachesMatch = true; break;
                default: consumers.push_back(pc); break;
            }
        }
    };
    bool matchUnanchored = false;
    std::vector<int> unanchored;
    reach(true, matchUnanchored, unanchored);
    // For ^a|^b no path gets past the anchors, so only line starts need trying. In ^a|b the b is
    // reachable without one, and the first-byte analysis is used instead.
    if (!matchUnanchored && unanchored.empty()) {
        p.startsAtLine = true;
        return;
    }
    bool reachesMatch = false;
    std::vector<int> consumers;
    reach(false, reachesMatch, consumers);
    // Reaching Match means the pattern may match empty, as x* does, so no position can be skipped.
    if (reachesMatch) {
        p.anyFirstByte = true;
        return;
    }
    for (int pc : consumers) {
        const Inst& in = p.insts[pc];
        for (int b = 0; b < 128; ++b) {
            if (in.op == Op::Any || (in.op == Op::AnyNotNL && b != '\n') ||
                (in.op == Op::Set && p.sets[in.x].ascii[b])) {
                p.firstByte[b] = true;
            }
        }
    }
}

}  // namespace

// Deleting through unique_ptr needs the complete Program, which is defined here, so the special
// members are defaulted here too. A moved-from Regex has a null prog_ and must not be searched.
Regex::Regex(std::unique_ptr<Program> prog) : prog_(std::move(prog)) {}
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;
Regex::~Regex() = default;

// The steps depend on each other: parsing fills the sets that instructions index and counts the
// groups, and analyzeStart() needs the Match in place because it follows pc + 1 without a bounds
// check.
Result<Regex> Regex::compile(std::string_view pattern) {
    auto prog = std::make_unique<Program>();
    Parser parser(pattern, prog->sets);
    auto tree = parser.parse();
    if (!tree) return wrap("invalid pattern: ", tree.error());
    prog->groups = parser.groups();
    // Whole match is group 0.
    Node whole;
    // Wrapping the tree as group 0 makes the overall bounds come out in slots 0 and 1 like any
    // other group, which replaceAll() reads as g[0] and g[1].
    whole.kind = Node::Capture;
    whole.cap = 0;
    whole.subs.push_back(std::move(*tree));
    Compiler c(*prog);
    if (auto st = c.emit(whole); !st) return wrap("invalid pattern: ", st.error());
    prog->insts.push_back({Op::Match, 0, 0, {}});
    analyzeStart(*prog);
    return Regex(std::move(prog));
}

int Regex::groupCount() const { return prog_->groups; }

bool Regex::search(std::string_view text, std::size_t from, std::vector<std::size_t>& groups) const {
    // from == text.size() is allowed, since an empty match can still occur there. On failure
    // groups keeps its previous contents.
    if (from > text.size()) return false;
    Vm vm(*prog_, text);
    return vm.search(from, groups);
}

namespace {

// Expands $1, ${1} and $$ in the rewrite. A bare name takes as many letters, digits and
// underscores as it can, so $1x asks for a group called "1x" and yields nothing, while ${1}x gives
// group 1 followed by x.
void appendRewrite(std::string& out, std::string_view rewrite, std::string_view text,
                   const std::vector<std::size_t>& g) {
    auto group = [&](std::size_t n) {
        // Groups that do not exist or took no part in the match expand to nothing.
        if (2 * n + 1 >= g.size() || g[2 * n] == npos || g[2 * n + 1] == npos) return;
        out.append(text.substr(g[2 * n], g[2 * n + 1] - g[2 * n]));
    };
    auto isName = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    auto numberOf = [](std::string_view name, std::size_t& n) {
        // Nine digits at most keep n, and 2 * n + 1 in group(), from overflowing a 32-bit size.
        if (name.empty() || name.size() > 9) return false;
        n = 0;
        for (char c : name) {
            if (!isDigit(c)) return false;
            n = n * 10 + static_cast<std::size_t>(c - '0');
        }
        return true;
    };
    for (std::size_t i = 0; i < rewrite.size(); ++i) {
        const char c = rewrite[i];
        if (c != '$' || i + 1 >= rewrite.size()) {
            out.push_back(c);
            continue;
        }
        const char d = rewrite[i + 1];
        if (d == '$') {
            out.push_back('$');
            ++i;
            continue;
        }
        std::string_view name;
        std::size_t next = i;
        if (d == '{') {
            const std::size_t close = rewrite.find('}', i + 2);
            if (close == std::string_view::npos) {
                // With no closing brace or a malformed name, only the $ is copied here and the
                // rest follows as ordinary text.
                out.push_back(c);
                continue;
            }
            name = rewrite.substr(i + 2, close - i - 2);
            bool valid = !name.empty();
            for (char x : name) valid = valid && isName(x);
            if (!valid) {
                out.push_back(c);
                continue;
            }
            next = close;
        } else {
            std::size_t j = i + 1;
            while (j < rewrite.size() && isName(rewrite[j])) ++j;
            if (j == i + 1) {
                out.push_back(c);
                continue;
            }
            name = rewrite.substr(i + 1, j - i - 1);
            next = j - 1;
        }
        std::size_t n = 0;
        if (numberOf(name, n)) group(n);  // named groups are not supported: nothing
        // next is the last character of the reference, and the loop's own increment steps past it.
        i = next;
    }
}

}  // namespace

// Replacing a* with x in "baac" gives "xbxcx" and a count of 3: empty at 0, "aa" at 1 to 3, empty
// at 4. The empty match at 3 is passed over because it touches the end of "aa".
std::string Regex::replaceAll(std::string_view text, std::string_view rewrite, std::size_t* count) const {
    Vm vm(*prog_, text);
    std::vector<std::size_t> g;
    std::string out;
    std::size_t p = 0;
    std::size_t lastEnd = npos;
    std::size_t n = 0;
    while (p <= text.size()) {
        // Searches the full text from p rather than a shortened copy, so ^ and \b still see the
        // character before p.
        if (!vm.search(p, g)) break;
        const std::size_t begin = g[0], end = g[1];
        if (p < begin) out.append(text.substr(p, begin - p));
        if (begin == lastEnd && begin == end) {
            // No empty match right after the previous one: step one character.
            if (p < text.size()) {
                std::size_t len = 0;
                // Stepping by a decoded character keeps the next search from starting inside a
                // multi-byte sequence.
                decodeAt(text, p, len);
                out.append(text.substr(p, len));
                p += len;
            } else {
                // Moves p past the end of the text, which is what ends the loop after an empty
                // match there.
                ++p;
            }
            continue;
        }
        appendRewrite(out, rewrite, text, g);
        p = end;
        lastEnd = end;
        ++n;
    }
    if (count) *count = n;
    if (n == 0) return std::string(text);
    if (p < text.size()) out.append(text.substr(p));
    return out;
}

// Escapes a literal so that compile() reads it back as the same characters. Bytes from 0x80 up are
// copied bare, since escapedChar() rejects a backslash before them; if they are not valid UTF-8,
// the resulting pattern fails to compile.
std::string quoteMeta(std::string_view literal) {
    std::string out;
    out.reserve(literal.size() * 2);
    for (char c : literal) {
        const auto u = static_cast<unsigned char>(c);
        const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                           u == '_' || u >= 0x80;
        if (plain) {
            out.push_back(c);
        } else if (u == 0) {
            out += "\\x00";
        } else {
            out.push_back('\\');
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace nolt::re
