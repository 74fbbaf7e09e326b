/*
 * Recursive descent turns the pattern into a tree of nodes: alternation calls concatenation, that
 * calls the atom reader, and a group inside an atom goes back to alternation one level deeper.
 * They share one byte cursor and move it past what they consume. Literals and classes become
 * character sets appended to the caller's vector, and the tree holds only their indices. Flags
 * travel by reference, so a flag group changes what follows it in the enclosing group, while a
 * group's own content works on a copy. The first failure is passed up and ends the parse.
 */
#include "core/regex/parser.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>

namespace nolt::re::detail {
namespace {

constexpr int kMaxRepeat = 1000;
// Each group level costs several stack frames, so this bounds the recursion: the pattern itself is
// depth 0, 1000 nested groups pass and the 1001st fails.
constexpr int kMaxNesting = 1000;

NodeP makeNode(Node::Kind k) {
    auto n = std::make_unique<Node>();
    n->kind = k;
    return n;
}

struct Flags {
    bool fold = false;      // i
    bool multiLine = false; // m
    bool dotNL = false;     // s
    bool ungreedy = false;  // U
};

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hexVal(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Good for one parse, since the cursor and the group count are not reset. It keeps a view and a
// reference, so the pattern and the set vector must outlive it.
class Parser {
public:
    Parser(std::string_view p, std::vector<CharSet>& sets) : p_(p), sets_(sets) {}

    Result<NodeP> parse() {
        Flags f;
        auto n = parseAlt(f, 0);
        if (!n) return n;
        // parseAlt stops only at the end or at a ')' that no open group has claimed, so what is
        // left over starts with that ')'. For "a)b" the offset is 1.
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
        // Bytes that are not valid UTF-8 decode to values from kInvalidBase up, which a pattern
        // may not contain. The cursor moves only on success.
        if (c >= kInvalidBase) return fail("invalid UTF-8 in pattern");
        i_ += len;
        return c;
    }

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
        if (depth > kMaxNesting) return fail("pattern nests too deeply");
        std::vector<NodeP> branches;
        for (;;) {
            // f is shared by the branches, so in "a(?i)b|c" the c ignores case too. An empty
            // branch, as in "a|", comes back as an Empty node.
            auto c = parseConcat(f, depth);
            if (!c) return c;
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
        // Works on its own cursor j and hands back the position after '}' in end. min and max may
        // already be written when the result is false, so they count only on success.
        std::size_t j = i_ + 1;
        // As RE2 reads a count: no leading zero ("{01}" is text, "{0}" a
        // count), and a count that reaches 10^8 makes the braces text too.
        auto number = [&](int& v) {
            if (j >= p_.size() || !isDigit(p_[j])) return false;
            if (p_[j] == '0' && j + 1 < p_.size() && isDigit(p_[j + 1])) return false;
            long long x = 0;
            while (j < p_.size() && isDigit(p_[j])) {
                // Tested before each further digit, so x has at most eight digits when it is
                // multiplied. The result is at most 999999999, which fits an int; a tenth digit
                // fails.
                if (x >= 100000000) return false;
                x = x * 10 + (p_[j] - '0');
                ++j;
            }
            v = static_cast<int>(x);
            return true;
        };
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
        end = j + 1;
        return true;
    }

    // Collects atoms until the end, a '|' or a ')', which stays unread for the caller. A
    // repetition wraps the last item collected, so in "ab*" only the b repeats.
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
                // This test comes first because lastRepeatable is still true after a repetition:
                // "a**" is reported as a bad operator, "*a" and "a(?i)*" as a missing argument.
                if (lastWasRepeat) return fail("bad repetition operator");
                if (!lastRepeatable) return fail("missing argument to repetition operator");
                if (c == '*') { min = 0; max = -1; ++i_; }
                else if (c == '+') { min = 1; max = -1; ++i_; }
                else if (c == '?') { min = 0; max = 1; ++i_; }
                else {
                    // max is -1 when unbounded, so it is compared with min only when not negative:
                    // {2,} passes, {5,2} and {1001,} fail.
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
                if (f.ungreedy) greedy = !greedy;
                auto r = makeNode(Node::Repeat);
                r->min = min;
                r->max = max;
                r->greedy = greedy;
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
        // parseConcat's loop guarantees a character here that is neither '|' nor ')'. A ']' or '}'
        // has no case of its own and is read as a literal.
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
            // Both "(?P<name>" and "(?<name>" are accepted. The name is checked but not kept: the
            // group falls through to the numbering below and is known by its number.
            if (!atEnd() && (peek() == 'P' || peek() == '<')) {
                if (peek() == 'P') ++i_;
                if (atEnd() || peek() != '<') return fail("invalid named capture");
                ++i_;
                const std::size_t start = i_;
                while (!atEnd() && (std::isalnum(static_cast<unsigned char>(peek())) || peek() == '_')) ++i_;
                if (i_ == start || atEnd() || peek() != '>') return fail("invalid named capture");
                ++i_;
            } else {
                Flags nf = f;
                bool negate = false, any = false, sawNegate = false;
                for (;;) {
                    if (atEnd()) return fail("missing closing )");
                    const char fc = peek();
                    ++i_;
                    // A '-' clears any, so at least one flag must follow it: "(?i-s)" is accepted,
                    // "(?i-)" and "(?)" are refused below, and so is a second '-'.
                    if (fc == 'i') { nf.fold = !negate; any = true; }
                    else if (fc == 'm') { nf.multiLine = !negate; any = true; }
                    else if (fc == 's') { nf.dotNL = !negate; any = true; }
                    else if (fc == 'U') { nf.ungreedy = !negate; any = true; }
                    else if (fc == '-' && !sawNegate) { negate = sawNegate = true; any = false; }
                    else if (fc == ')' || fc == ':') {
                        // "(?:" alone is a plain non-capturing group.
                        const bool plainGroup = fc == ':' && !any && !sawNegate;
                        if (!any && !plainGroup) return fail("invalid or unsupported Perl syntax: flags");
                        if (fc == ')') {
                            // f belongs to the enclosing group, so the change lasts until that
                            // group ends, across a '|' on the way.
                            f = nf;
                            return NodeP{};
                        }
                        capture = false;
                        auto sub = parseAlt(nf, depth + 1);
                        if (!sub) return sub;
                        if (atEnd() || peek() != ')') return fail("missing closing )");
                        ++i_;
                        return sub;
                    } else {
                        return fail("invalid or unsupported Perl syntax: flags");
                    }
                }
            }
        }
        // Numbered before the content is parsed, so groups count by their opening parenthesis: in
        // "((a)b)(c)" the outer one is 1, a is 2 and c is 3.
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
                // A lone \1 to \7 is how other syntaxes write a backreference, which has no node
                // here.
                return fail("invalid escape sequence");
            }
            Ch v = 0;
            // At most three digits are taken: "\1012" goes through 1, 8 and 65, giving 'A', and
            // leaves the 2 as a literal.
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
                        if (v > 0x10FFFF) return fail("invalid escape sequence");
                        ++digits;
                    }
                    if (digits == 0 || atEnd() || peek() != '}') return fail("invalid escape sequence");
                    ++i_;
                    return v;
                }
                // Without braces exactly two digits count: "\x414" is 'A' followed by a literal 4,
                // and "\x4" fails.
                if (i_ + 1 < p_.size() && isHex(p_[i_]) && isHex(p_[i_ + 1])) {
                    const Ch v = hexVal(p_[i_]) * 16 + hexVal(p_[i_ + 1]);
                    i_ += 2;
                    return v;
                }
                return fail("invalid escape sequence");
            }
            default: break;
        }
        const auto u = static_cast<unsigned char>(c);
        // Escaped ASCII punctuation stands for itself. Letters and digits without a meaning above
        // are refused rather than taken literally, and so are bytes from 0x80 up. This also
        // refuses "\b" inside brackets.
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
                // Bit 0x20 turns 'D' into 'd', so perlClass gets the lowercase letter. The
                // uppercase form, which sorts before 'a', asks makeSet for the negation.
                perlClass(static_cast<char>(c | 0x20), r);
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
        // closed takes complements whose folding is already done; open takes the ranges for which
        // makeSet is still told to fold.
        std::vector<Range> open, closed;
        bool first = true;
        for (;;) {
            if (atEnd()) return fail("missing closing ]");
            char c = peek();
            // A ']' right after "[" or "[^" is a member: "[]a]" holds ']' and 'a'.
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
                        normalize(r);
                        // Folding must come before the complement. Under (?i), \w gains U+017F,
                        // which folds with s; were it left in the complement, folding that would
                        // bring s into \W.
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
            // A '-' just before ']' is a member, not a range: "[a-]" holds 'a' and '-'.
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

}  // namespace

Result<ParsedPattern> parse(std::string_view pattern, std::vector<CharSet>& sets) {
    Parser parser(pattern, sets);
    // Must finish before groups() is read, as groups are counted while parsing. On failure, sets
    // may already hold entries from the part that was parsed.
    auto tree = parser.parse();
    if (!tree) return std::unexpected(tree.error());
    return ParsedPattern{std::move(*tree), parser.groups()};
}

}  // namespace nolt::re::detail
