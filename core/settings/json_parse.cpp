/*
 * Reads a JSON text into a Value tree without recursion: one loop reads a value, stores it in the
 * innermost open container and then handles the commas and closing brackets that follow. Open
 * containers sit on an explicit stack whose frames point into the tree being built. The reading
 * methods share one position; on bad input they record a message with that offset and return
 * false, which unwinds to the caller. The options decide how deep values are kept, whether
 * repeated keys survive and how numbers are typed.
 */
#include "core/settings/json_parse.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/text/text.h"

namespace nolt::json::detail {

namespace {

// Nesting deeper than this is refused anywhere in a document, skipped members
// included; the parser keeps its place in a heap-allocated stack, so the limit
// is not bounded by the call stack.
constexpr std::size_t kMaxNesting = 10000;

bool hasBom(std::string_view text) { return text.starts_with("\xEF\xBB\xBF"); }

// A byte of the input as an error message shows it: printable ASCII in quotes,
// anything else as its hexadecimal value, so that a message is always ASCII.
std::string describeByte(unsigned char c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // The quote character itself is shown as "byte 0x27", since ''' would be hard to read.
    if (c >= 0x20 && c < 0x7F && c != '\'') return std::string("'") + static_cast<char>(c) + "'";
    std::string out = "byte 0x";
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
    return out;
}

// The JSON grammar of RFC 8259 with white space of space, tab, LF and CR. In
// strings, an escape of a lone surrogate and every invalid UTF-8 byte become
// U+FFFD, as lenient decoders do; raw control characters (NUL included) are
// errors. A number beyond the double range is read as an infinity of its sign
// (a generic value: null), so that it fails only a field that wants a number.
class Parser {
public:
    Parser(std::string_view text, ParseOptions options) : s_(text), opt_(options) {}

    Result<Value> run() {
        Value root;
        if (!parseAll(root)) return fail(error_);
        return root;
    }

private:
    struct Frame {
        // Points into the parent's storage. It stays valid because the parent gets no new member
        // until this frame is popped.
        Value* value;  // nullptr: members are checked, not kept
        bool object;
        std::unordered_map<std::string, std::size_t> index;  // key -> member position (collapsing mode)
    };

    // Always returns false, so a caller can report and leave in one statement. The message carries
    // pos_, so callers first move it to the offending byte.
    bool failAt(std::string what) {
        error_ = "json: parse error at offset " + std::to_string(pos_) + ": " + what;
        return false;
    }
    bool unexpected(const char* context) {
        if (pos_ >= s_.size()) return failAt("unexpected end of JSON input");
        return failAt("invalid character " + describeByte(static_cast<unsigned char>(s_[pos_])) + " " + context);
    }

    void skipSpace() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
            ++pos_;
    }
    bool at(char c) const { return pos_ < s_.size() && s_[pos_] == c; }

    static int hexValue(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
    // Four hexadecimal digits at p, or -1.
    long hex4(std::size_t p) const {
        if (p + 4 > s_.size()) return -1;
        long v = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const int h = hexValue(s_[p + i]);
            if (h < 0) return -1;
            v = v * 16 + h;
        }
        return v;
    }

    // Expects pos_ at the opening quote and leaves it past the closing one. It appends to out
    // without clearing it.
    bool parseString(std::string& out) {
        ++pos_;  // opening quote
        while (true) {
            if (pos_ >= s_.size()) return unexpected("in string literal");
            const unsigned char c = static_cast<unsigned char>(s_[pos_]);
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (c < 0x20) return unexpected("in string literal");
            if (c == '\\') {
                if (pos_ + 1 >= s_.size()) {
                    // Steps past the final backslash so that the message reports the end of the
                    // input.
                    ++pos_;
                    return unexpected("in string escape code");
                }
                const char e = s_[pos_ + 1];
                switch (e) {
                    case '"': out += '"'; break;
                    case '\\': out += '\\'; break;
                    case '/': out += '/'; break;
                    case 'b': out += '\b'; break;
                    case 'f': out += '\f'; break;
                    case 'n': out += '\n'; break;
                    case 'r': out += '\r'; break;
                    case 't': out += '\t'; break;
                    case 'u': {
                        long cp = hex4(pos_ + 2);
                        if (cp < 0) {
                            pos_ += 2;
                            while (pos_ < s_.size() && hexValue(s_[pos_]) >= 0) ++pos_;
                            return unexpected("in \\u hexadecimal character escape");
                        }
                        pos_ += 6;
                        if (cp >= 0xD800 && cp <= 0xDBFF && pos_ + 1 < s_.size() && s_[pos_] == '\\' &&
                            s_[pos_ + 1] == 'u') {
                            const long low = hex4(pos_ + 2);
                            if (low >= 0xDC00 && low <= 0xDFFF) {
                                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                                pos_ += 6;
                            }
                        }
                        // A surrogate left alone here is U+FFFD (appendUtf8 writes it so).
                        text::appendUtf8(out, static_cast<char32_t>(cp));
                        continue;
                    }
                    default: ++pos_; return unexpected("in string escape code");
                }
                pos_ += 2;
                continue;
            }
            if (c < 0x80) {
                out += static_cast<char>(c);
                ++pos_;
                continue;
            }
            const text::Decoded d = text::decode(s_, pos_);
            if (!d.valid) {
                text::appendUtf8(out, text::kReplacementChar);
                // Only one byte is skipped, so decoding starts afresh at the next one and a valid
                // character there is not lost.
                ++pos_;
            } else {
                out.append(s_.substr(pos_, d.length));
                pos_ += d.length;
            }
        }
    }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    // The magnitude of a decimal literal that std::from_chars found out of the
    // double range: true when it is too large, false when too small.
    static bool tooLarge(std::string_view lit) {
        // Finds the exponent that writes the value as 0.d... times ten to exp10, with d the first
        // nonzero digit. "1e400" gives 1 + 400 = 401, too large; "0.001e-400" gives -2 - 400 =
        // -402, too small. The sign is enough because the literal is already known to be out of
        // range.
        long exp10 = 0;
        std::size_t i = lit[0] == '-' ? 1 : 0;
        bool seenNonZero = false;
        for (; i < lit.size() && isDigit(lit[i]); ++i) {
            if (lit[i] != '0') seenNonZero = true;
            if (seenNonZero) ++exp10;
        }
        if (i < lit.size() && lit[i] == '.') {
            for (++i; i < lit.size() && isDigit(lit[i]); ++i) {
                if (seenNonZero) break;
                if (lit[i] != '0') seenNonZero = true;
                else --exp10;
            }
            while (i < lit.size() && isDigit(lit[i])) ++i;
        }
        if (i < lit.size() && (lit[i] == 'e' || lit[i] == 'E')) {
            ++i;
            const bool neg = lit[i] == '-';
            if (lit[i] == '-' || lit[i] == '+') ++i;
            long e = 0;
            // The cap keeps a very long exponent from overflowing: 100000000 * 10 + 9 still fits a
            // 32-bit long.
            for (; i < lit.size(); ++i) e = std::min(e * 10 + (lit[i] - '0'), 100000000L);
            exp10 += neg ? -e : e;
        }
        return exp10 > 0;
    }

    bool parseNumber(Value& out) {
        // The grammar is checked by hand before std::from_chars converts, because that function
        // also accepts forms JSON forbids, such as "01" or "1.".
        const std::size_t begin = pos_;
        if (at('-')) ++pos_;
        // Nothing may follow a leading zero but a fraction or an exponent. For "01" the number
        // ends here, and the 1 is refused by the check after the value.
        if (at('0')) {
            ++pos_;
        } else if (pos_ < s_.size() && s_[pos_] >= '1' && s_[pos_] <= '9') {
            while (pos_ < s_.size() && isDigit(s_[pos_])) ++pos_;
        } else {
            return unexpected("in numeric literal");
        }
        bool integer = true;
        if (at('.')) {
            integer = false;
            ++pos_;
            if (!(pos_ < s_.size() && isDigit(s_[pos_]))) return unexpected("after decimal point in numeric literal");
            while (pos_ < s_.size() && isDigit(s_[pos_])) ++pos_;
        }
        if (at('e') || at('E')) {
            integer = false;
            ++pos_;
            if (at('+') || at('-')) ++pos_;
            if (!(pos_ < s_.size() && isDigit(s_[pos_]))) return unexpected("in exponent of numeric literal");
            while (pos_ < s_.size() && isDigit(s_[pos_])) ++pos_;
        }
        const std::string_view lit = s_.substr(begin, pos_ - begin);
        const char* first = lit.data();
        const char* last = lit.data() + lit.size();
        // Integers keep full precision where they can: 9223372036854775807 becomes signed,
        // 9223372036854775808 unsigned, and 18446744073709551616 falls through to a double. So
        // does a negative number below the signed range, since the unsigned conversion takes no
        // minus sign.
        if (integer && !opt_.numbersAsDouble) {
            std::int64_t i = 0;
            if (auto r = std::from_chars(first, last, i); r.ec == std::errc() && r.ptr == last) {
                out = i;
                return true;
            }
            std::uint64_t u = 0;
            if (auto r = std::from_chars(first, last, u); r.ec == std::errc() && r.ptr == last) {
                out = u;
                return true;
            }
        }
        double d = 0;
        auto r = std::from_chars(first, last, d);
        if (r.ec == std::errc::result_out_of_range) {
            const bool negative = lit[0] == '-';
            if (tooLarge(lit)) {
                if (opt_.numbersAsDouble) {
                    out = nullptr;  // no double holds it; the reference decoder gives null too
                    return true;
                }
                d = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
            } else {
                // Too small for a double: the value becomes a zero that keeps its sign.
                d = negative ? -0.0 : 0.0;
            }
        }
        out = d;
        return true;
    }

    bool parseLiteral(Value& out) {
        static constexpr std::string_view kWords[] = {"true", "false", "null"};
        for (std::string_view w : kWords) {
            if (s_.substr(pos_, 1) != w.substr(0, 1)) continue;
            // pos_ moves along with the comparison, so the error offset is that of the first wrong
            // letter: 3 for "trux" at the start of the text.
            for (std::size_t i = 0; i < w.size(); ++i, ++pos_)
                if (!at(w[i])) return unexpected("in literal");
            if (w == "true") out = true;
            else if (w == "false") out = false;
            else out = nullptr;
            return true;
        }
        return unexpected("looking for beginning of value");
    }

    // Stores v in the innermost container (or as the root); nullptr when the
    // container keeps nothing.
    Value* put(Value& root, Value v) {
        if (stack_.empty()) {
            root = std::move(v);
            return &root;
        }
        Frame& top = stack_.back();
        if (!top.value) return nullptr;
        if (!top.object) {
            top.value->push_back(std::move(v));
            return &top.value->back();
        }
        // The cast reaches the vector beneath the object type, so a member is appended without
        // that type's own search for an equal key. That allows repeated keys and avoids a scan of
        // the members for each new one.
        auto& members = static_cast<std::vector<std::pair<const std::string, Value>>&>(
            top.value->get_ref<Value::object_t&>());
        if (!opt_.keepDuplicates) {
            // members.size() is the position the new member is about to take. A repeated key keeps
            // its first place and gets the last value: {"a":1,"b":2,"a":3} becomes a = 3, b = 2.
            // An object given twice is replaced, not merged.
            auto [it, inserted] = top.index.try_emplace(key_, members.size());
            if (!inserted) {
                members[it->second].second = std::move(v);
                return &members[it->second].second;
            }
        }
        members.emplace_back(std::move(key_), std::move(v));
        return &members.back().second;
    }

    // A member key and its colon; the value follows.
    bool parseKey() {
        skipSpace();
        if (!at('"')) return unexpected("looking for beginning of object key string");
        // Needed because parseString appends, and put() may have left the previous key here or
        // moved it away.
        key_.clear();
        if (!parseString(key_)) return false;
        skipSpace();
        if (!at(':')) return unexpected("after object key");
        ++pos_;
        return true;
    }

    bool parseAll(Value& root) {
        while (true) {
            // A value.
            skipSpace();
            if (pos_ >= s_.size()) return unexpected("looking for beginning of value");
            const char c = s_[pos_];
            if (c == '{' || c == '[') {
                const std::size_t depth = stack_.size() + 1;
                if (depth > kMaxNesting) return failAt("exceeded max depth");
                // A container just below the kept depth is still stored, but stays empty when
                // refuseDeeper is off. With keepDepth 1, {"a":[1,2]} gives {"a":[]}: the array
                // sits at depth 2, so its frame has a null value, and 1 and 2 are checked and
                // dropped.
                const bool parentKeeps = stack_.empty() || stack_.back().value;
                if (parentKeeps && depth > opt_.keepDepth && opt_.refuseDeeper)
                    return failAt("nesting deeper than " + std::to_string(opt_.keepDepth) + " levels");
                // The container must be stored before its first key is read, because put() uses
                // key_ and parseKey overwrites it.
                Value* slot = parentKeeps ? put(root, c == '{' ? Value::object() : Value::array()) : nullptr;
                stack_.push_back({depth <= opt_.keepDepth ? slot : nullptr, c == '{', {}});
                ++pos_;
                skipSpace();
                // Only here may a closing bracket come without a value before it. After a comma
                // the code goes straight to the next key or value, so "[1,]" and {"a":1,} are
                // refused.
                if (at(c == '{' ? '}' : ']')) {
                    ++pos_;
                    stack_.pop_back();
                } else {
                    if (c == '{' && !parseKey()) return false;
                    continue;
                }
            } else {
                Value v;
                if (c == '"') {
                    std::string str;
                    if (!parseString(str)) return false;
                    v = std::move(str);
                } else if (c == '-' || isDigit(c)) {
                    if (!parseNumber(v)) return false;
                } else if (!parseLiteral(v)) {
                    return false;
                }
                put(root, std::move(v));
            }
            // After a value: the next member or element, or the ends of containers.
            while (true) {
                // An empty stack means the root is complete, so only white space may follow.
                if (stack_.empty()) {
                    skipSpace();
                    if (pos_ < s_.size()) return unexpected("after top-level value");
                    return true;
                }
                skipSpace();
                const bool object = stack_.back().object;
                if (at(',')) {
                    ++pos_;
                    if (object && !parseKey()) return false;
                    break;
                }
                if (at(object ? '}' : ']')) {
                    ++pos_;
                    stack_.pop_back();
                    // The closed container is itself a finished value of its parent, so the same
                    // check runs again one level up.
                    continue;
                }
                return unexpected(object ? "after object key:value pair" : "after array element");
            }
        }
    }

    std::string_view s_;
    ParseOptions opt_;
    std::size_t pos_ = 0;
    // The key read last, held until put() stores its value.
    std::string key_;
    std::vector<Frame> stack_;
    std::string error_;
};

}  // namespace

Result<Value> parseValue(std::string_view text, ParseOptions options) {
    // Checked separately so that the message names the mark; the parser would report only "byte
    // 0xEF".
    if (hasBom(text))
        return fail("json: invalid character U+FEFF (byte-order mark) looking for beginning of value");
    return Parser(text, options).run();
}

}  // namespace nolt::json::detail
