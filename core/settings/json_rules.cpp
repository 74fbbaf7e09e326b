#include "core/settings/json_rules.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <limits>
#include <type_traits>
#include <unordered_map>

#include "core/platform/fs.h"
#include "core/text/text.h"

namespace nolt::json {

namespace {

// Nesting deeper than this is refused anywhere in a document, skipped members
// included; the parser keeps its place in a heap-allocated stack, so the limit
// is not bounded by the call stack.
constexpr std::size_t kMaxNesting = 10000;
// Generic values (parse(), parseGeneric()) are kept whole and written back by
// the recursive writer: their nesting is limited to this.
constexpr std::size_t kMaxTreeDepth = 1000;
// Record readers need containers two levels deep (the top-level value and a
// member's list, or a list's element objects). A container one level below
// that is kept as an empty container of its kind, which is all a type check
// needs; what lies deeper is checked for syntax and dropped.
constexpr std::size_t kRecordDepth = 2;
// Input quoted in an error message is cut to this many code points.
constexpr std::size_t kQuoteLimit = 40;

bool hasBom(std::string_view text) { return text.starts_with("\xEF\xBB\xBF"); }

// A byte of the input as an error message shows it: printable ASCII in quotes,
// anything else as its hexadecimal value, so that a message is always ASCII.
std::string describeByte(unsigned char c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    if (c >= 0x20 && c < 0x7F && c != '\'') return std::string("'") + static_cast<char>(c) + "'";
    std::string out = "byte 0x";
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
    return out;
}

struct ParseOptions {
    bool keepDuplicates;   // objects keep every member in document order
    bool numbersAsDouble;  // every number read as a double (generic values)
    std::size_t keepDepth; // containers kept up to this depth (see kRecordDepth)
    bool refuseDeeper;     // a container below keepDepth fails the parse instead
};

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
        Value* value;  // nullptr: members are checked, not kept
        bool object;
        std::unordered_map<std::string, std::size_t> index;  // key -> member position (collapsing mode)
    };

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
            for (; i < lit.size(); ++i) e = std::min(e * 10 + (lit[i] - '0'), 100000000L);
            exp10 += neg ? -e : e;
        }
        return exp10 > 0;
    }

    bool parseNumber(Value& out) {
        const std::size_t begin = pos_;
        if (at('-')) ++pos_;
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
        auto& members = static_cast<std::vector<std::pair<const std::string, Value>>&>(
            top.value->get_ref<Value::object_t&>());
        if (!opt_.keepDuplicates) {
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
                const bool parentKeeps = stack_.empty() || stack_.back().value;
                if (parentKeeps && depth > opt_.keepDepth && opt_.refuseDeeper)
                    return failAt("nesting deeper than " + std::to_string(opt_.keepDepth) + " levels");
                Value* slot = parentKeeps ? put(root, c == '{' ? Value::object() : Value::array()) : nullptr;
                stack_.push_back({depth <= opt_.keepDepth ? slot : nullptr, c == '{', {}});
                ++pos_;
                skipSpace();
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
                    continue;
                }
                return unexpected(object ? "after object key:value pair" : "after array element");
            }
        }
    }

    std::string_view s_;
    ParseOptions opt_;
    std::size_t pos_ = 0;
    std::string key_;
    std::vector<Frame> stack_;
    std::string error_;
};

Result<Value> parseImpl(std::string_view text, ParseOptions options) {
    if (hasBom(text))
        return fail("json: invalid character U+FEFF (byte-order mark) looking for beginning of value");
    return Parser(text, options).run();
}

// A text for an error message: valid UTF-8 (U+FFFD for invalid bytes) and at
// most kQuoteLimit code points, with "..." when cut.
std::string shortText(std::string_view s) {
    std::string out;
    std::size_t count = 0;
    for (std::size_t i = 0; i < s.size(); ++count) {
        if (count == kQuoteLimit) return out + "...";
        const text::Decoded d = text::decode(s, i);
        if (d.valid) out.append(s.substr(i, d.length));
        else text::appendUtf8(out, text::kReplacementChar);
        i += d.valid ? d.length : 1;
    }
    return out;
}

std::string describe(const Value& v) {
    if (v.is_number_float()) return "number with a fraction or exponent";
    if (v.is_number_unsigned() &&
        v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return "number outside the 64-bit integer range";
    return v.type_name();
}

bool isInt64(const Value& v) {
    if (v.is_number_integer() && !v.is_number_unsigned()) return true;
    return v.is_number_unsigned() &&
           v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}

bool isStringList(const Value& v) {
    if (!v.is_array()) return false;
    return std::all_of(v.begin(), v.end(), [](const Value& e) { return e.is_string() || e.is_null(); });
}

std::vector<std::string> toStringList(const Value& v) {
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const Value& e : v) out.push_back(e.is_string() ? e.get<std::string>() : std::string());
    return out;
}

// Whether `v` has the JSON type that `ref` wants; on mismatch, the wanted type.
const char* mismatch(const FieldRef& ref, const Value& v) {
    return std::visit(
        [&](auto* p) -> const char* {
            using T = std::remove_pointer_t<decltype(p)>;
            if constexpr (std::is_same_v<T, std::string>) return v.is_string() ? nullptr : "string";
            else if constexpr (std::is_same_v<T, bool>) return v.is_boolean() ? nullptr : "boolean";
            else if constexpr (std::is_same_v<T, std::int64_t>) return isInt64(v) ? nullptr : "integer";
            else return isStringList(v) ? nullptr : "array of strings";
        },
        ref);
}

bool isList(const FieldRef& ref) {
    return std::holds_alternative<std::vector<std::string>*>(ref) ||
           std::holds_alternative<std::optional<std::vector<std::string>>*>(ref);
}

// A null value resets a list field to its zero value (no list); other fields
// never see null here.
void assign(const FieldRef& ref, const Value& v) {
    std::visit(
        [&](auto* p) {
            using T = std::remove_pointer_t<decltype(p)>;
            if constexpr (std::is_same_v<T, std::vector<std::string>>) {
                if (v.is_null()) p->clear();
                else *p = toStringList(v);
            } else if constexpr (std::is_same_v<T, std::optional<std::vector<std::string>>>) {
                if (v.is_null()) p->reset();
                else *p = toStringList(v);
            } else if constexpr (std::is_same_v<T, std::string>) *p = v.get<std::string>();
            else if constexpr (std::is_same_v<T, bool>) *p = v.get<bool>();
            else *p = v.get<std::int64_t>();
        },
        ref);
}

// The field a member key goes to: an exact match, else the first field whose
// key is equal under simple case folding.
const Field* match(std::span<const Field> fields, std::string_view key) {
    for (const Field& f : fields)
        if (f.key == key) return &f;
    for (const Field& f : fields)
        if (text::foldEquals(f.key, key)) return &f;
    return nullptr;
}

// Applies the members of an object. In strict mode nothing is applied when any
// member has the wrong type.
ReadReport applyImpl(const Value& object, std::span<const Field> fields, bool strict) {
    ReadReport report;
    struct Step {
        const Field* field;
        const Value* value;
    };
    std::vector<Step> steps;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const Field* f = match(fields, it.key());
        if (!f) continue;
        if (it.value().is_null()) {
            // null leaves a field as it is, except a list, which it empties
            if (isList(f->ref)) steps.push_back({f, &it.value()});
            continue;
        }
        if (const char* want = mismatch(f->ref, it.value())) {
            if (!report.wrongType) {
                report.wrongType = true;
                report.message = "json: cannot use " + describe(it.value()) + " as " + want + " for key \"" +
                                 shortText(it.key()) + "\"";
            }
            continue;
        }
        steps.push_back({f, &it.value()});
    }
    if (strict && report.wrongType) return report;
    for (const Step& s : steps) assign(s.field->ref, *s.value);
    return report;
}

// ---- Writer ------------------------------------------------------------------

struct WriteMode {
    bool sortKeys;
    bool numbersAsDouble;
};

void appendIndent(std::string& out, int depth) { out.append(static_cast<std::size_t>(depth) * 2, ' '); }

void appendQuoted(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        const text::Decoded d = text::decode(s, i);
        if (!d.valid) {
            text::appendUtf8(out, text::kReplacementChar);
            i += 1;
            continue;
        }
        const char32_t c = d.cp;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (c < 0x20 || c == '<' || c == '>' || c == '&') {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    out.append(s.substr(i, d.length));
                }
        }
        i += d.length;
    }
    out += '"';
}

void emit(std::string& out, const Value& v, int depth, WriteMode mode) {
    switch (v.type()) {
        case Value::value_t::null: out += "null"; return;
        case Value::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
        case Value::value_t::number_integer:
            out += mode.numbersAsDouble ? formatNumber(static_cast<double>(v.get<std::int64_t>()))
                                        : std::to_string(v.get<std::int64_t>());
            return;
        case Value::value_t::number_unsigned:
            out += mode.numbersAsDouble ? formatNumber(static_cast<double>(v.get<std::uint64_t>()))
                                        : std::to_string(v.get<std::uint64_t>());
            return;
        case Value::value_t::number_float: out += formatNumber(v.get<double>()); return;
        case Value::value_t::string: appendQuoted(out, v.get_ref<const std::string&>()); return;
        case Value::value_t::array: {
            if (v.empty()) {
                out += "[]";
                return;
            }
            out += "[\n";
            bool first = true;
            for (const Value& e : v) {
                if (!first) out += ",\n";
                first = false;
                appendIndent(out, depth + 1);
                emit(out, e, depth + 1, mode);
            }
            out += '\n';
            appendIndent(out, depth);
            out += ']';
            return;
        }
        case Value::value_t::object: {
            if (v.empty()) {
                out += "{}";
                return;
            }
            struct Member {
                const std::string* key;
                const Value* value;
                std::size_t at;  // position in the object
            };
            std::vector<Member> members;
            members.reserve(v.size());
            for (auto it = v.begin(); it != v.end(); ++it) members.push_back({&it.key(), &it.value(), members.size()});
            // A kept duplicate key stays in its place among its equals: the
            // position decides between equal keys, as a stable sort would.
            // (std::stable_sort itself calls the deprecated
            // get_temporary_buffer in libstdc++ 12, which clang reports.)
            if (mode.sortKeys)
                std::sort(members.begin(), members.end(), [](const Member& a, const Member& b) {
                    const int c = a.key->compare(*b.key);
                    return c != 0 ? c < 0 : a.at < b.at;
                });
            out += "{\n";
            bool first = true;
            for (const Member& m : members) {
                if (!first) out += ",\n";
                first = false;
                appendIndent(out, depth + 1);
                appendQuoted(out, *m.key);
                out += ": ";
                emit(out, *m.value, depth + 1, mode);
            }
            out += '\n';
            appendIndent(out, depth);
            out += '}';
            return;
        }
        default: out += "null"; return;  // binary and discarded values do not occur here
    }
}

}  // namespace

Result<Value> parse(std::string_view text) { return parseImpl(text, {false, false, kMaxTreeDepth, true}); }

Result<Value> parseGeneric(std::string_view text) { return parseImpl(text, {false, true, kMaxTreeDepth, true}); }

Result<Value> parseMembers(std::string_view text) { return parseImpl(text, {true, false, kRecordDepth, false}); }

ReadReport applyObject(const Value& object, std::span<const Field> fields) {
    if (!object.is_object()) {
        ReadReport r;
        r.invalid = true;
        r.message = std::string("json: top-level value is ") + object.type_name() + ", want object";
        return r;
    }
    return applyImpl(object, fields, false);
}

ReadReport readText(std::string_view text, std::span<const Field> fields) {
    Result<Value> v = parseMembers(text);
    if (!v) {
        ReadReport r;
        r.invalid = true;
        r.message = v.error().message;
        return r;
    }
    return applyObject(*v, fields);
}

ReadReport readFile(const std::string& path, std::span<const Field> fields) {
    Result<std::string> data = fs::readFile(path);
    if (!data) {
        ReadReport r;
        r.missing = true;
        r.message = data.error().message;
        return r;
    }
    return readText(*data, fields);
}

Status applyStrict(const Value& value, std::span<const Field> fields) {
    if (value.is_null()) return ok();
    if (!value.is_object())
        return fail(std::string("json: cannot use ") + value.type_name() + " as an object");
    ReadReport r = applyImpl(value, fields, true);
    if (r.wrongType) return fail(r.message);
    return ok();
}

Status readStrict(std::string_view text, std::span<const Field> fields) {
    Result<Value> v = parseMembers(text);
    if (!v) return std::unexpected(v.error());
    return applyStrict(*v, fields);
}

Value readObjectFile(const std::string& path) {
    Result<std::string> data = fs::readFile(path);
    if (!data) return Value::object();
    return objectOrEmpty(*data);
}

Value objectOrEmpty(std::string_view text) {
    Result<Value> v = parseGeneric(text);
    if (!v || !v->is_object()) return Value::object();
    return std::move(*v);
}

std::string writeOrdered(const Value& value) {
    std::string out;
    emit(out, value, 0, {false, false});
    return out;
}

std::string writeValue(const Value& value) {
    std::string out;
    emit(out, value, 0, {true, true});
    return out;
}

std::string quote(std::string_view s) {
    std::string out;
    appendQuoted(out, s);
    return out;
}

std::string formatNumber(double v) {
    if (std::isnan(v) || std::isinf(v)) return "null";  // not representable in JSON
    std::string out = std::signbit(v) ? "-" : "";
    const double a = std::fabs(v);
    if (a == 0) return out + "0";
    // Shortest round-trip digits, as d.ddde±x.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    const std::size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.') digits += c;
    int exp = 0;
    std::string_view expText = sci.substr(e + 1);
    const bool negExp = expText.front() == '-';
    std::from_chars(expText.data() + 1, expText.data() + expText.size(), exp);
    if (negExp) exp = -exp;

    const int n = static_cast<int>(digits.size());
    if (a >= 1e-6 && a < 1e21) {
        const int point = exp + 1;  // digits before the decimal point
        if (point <= 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-point), '0');
            out += digits;
        } else if (point >= n) {
            out += digits;
            out.append(static_cast<std::size_t>(point - n), '0');
        } else {
            out += digits.substr(0, static_cast<std::size_t>(point));
            out += '.';
            out += digits.substr(static_cast<std::size_t>(point));
        }
        return out;
    }
    out += digits[0];
    if (n > 1) {
        out += '.';
        out += digits.substr(1);
    }
    out += exp < 0 ? "e-" : "e+";
    out += std::to_string(exp < 0 ? -exp : exp);
    return out;
}

Value stringList(const std::vector<std::string>& items) {
    Value a = Value::array();
    for (const std::string& s : items) a.push_back(s);
    return a;
}

Value stringList(const std::optional<std::vector<std::string>>& items) {
    if (!items) return Value();
    return stringList(*items);
}

}  // namespace nolt::json
