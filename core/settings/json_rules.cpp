/*
 * Reads JSON text into typed record fields and turns values back into text. Record reads go from
 * the parser through applyImpl(), which pairs members with fields and checks their types before it
 * assigns anything; lenient readers skip a bad member, strict ones drop the whole read. Generic
 * values skip the field step and come back as a tree. Both writers share one recursive function,
 * which differs by mode in key order and in how integers are printed. No state is kept between
 * calls: results land in the caller's fields through the pointers in the descriptors.
 */
#include "core/settings/json_rules.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <limits>
#include <type_traits>

#include "core/platform/fs.h"
#include "core/settings/json_parse.h"
#include "core/text/text.h"

namespace nolt::json {

namespace {

// Input quoted in an error message is cut to this many code points.
constexpr std::size_t kQuoteLimit = 40;

// A text for an error message: valid UTF-8 (U+FFFD for invalid bytes) and at
// most kQuoteLimit code points, with "..." when cut.
std::string shortText(std::string_view s) {
    std::size_t end = 0;  // an invalid byte counts as one code point of one byte
    for (std::size_t count = 0; end < s.size() && count < kQuoteLimit; ++count) end += text::decode(s, end).length;
    std::string out = text::toValidUtf8(s.substr(0, end));
    // Input of exactly 40 code points is quoted whole; with 41, the first 40 are followed by the
    // dots.
    if (end < s.size()) out += "...";
    return out;
}

// Names a value for the mismatch message. type_name() says just "number" for every numeric kind,
// so the two kinds an integer field refuses are told apart first; otherwise the message would not
// show why a number was turned down.
std::string describe(const Value& v) {
    if (v.is_number_float()) return "number with a fraction or exponent";
    if (v.is_number_unsigned() &&
        v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return "number outside the 64-bit integer range";
    return v.type_name();
}

// is_number_integer() is true for unsigned values too, so these are excluded first and then
// checked against the signed maximum: 9223372036854775807 passes, 9223372036854775808 does not. A
// float fails both tests, so 1.0 is not an integer here.
bool isInt64(const Value& v) {
    if (v.is_number_integer() && !v.is_number_unsigned()) return true;
    return v.is_number_unsigned() &&
           v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}

// An empty array passes, and a single element that is neither string nor null refuses the whole
// list. A null in place of the list itself also fails, which is why applyImpl() deals with null
// before it checks types.
bool isStringList(const Value& v) {
    if (!v.is_array()) return false;
    return std::all_of(v.begin(), v.end(), [](const Value& e) { return e.is_string() || e.is_null(); });
}

// Relies on isStringList() having accepted the value: whatever is not a string becomes "" here,
// without an error.
std::vector<std::string> toStringList(const Value& v) {
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const Value& e : v) out.push_back(e.is_string() ? e.get<std::string>() : std::string());
    return out;
}

// Whether `v` has the JSON type that `ref` wants; on mismatch, the wanted type.
const char* mismatch(const FieldRef& ref, const Value& v) {
    // The lambda is instantiated for each pointer type in FieldRef. Its last branch takes both
    // list kinds and would also take a newly added alternative, so a new field type needs its own
    // branch here and in assign().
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
    // Does no type check of its own: applyImpl() queues a value only after mismatch() has accepted
    // it, or when it is null for a list field.
    std::visit(
        [&](auto* p) {
            using T = std::remove_pointer_t<decltype(p)>;
            if constexpr (std::is_same_v<T, std::vector<std::string>>) {
                if (v.is_null()) p->clear();
                else *p = toStringList(v);
            } else if constexpr (std::is_same_v<T, std::optional<std::vector<std::string>>>) {
                // An optional list goes back to nullopt, whereas an empty array in the document
                // leaves it holding an empty list.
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
    // Two full passes, so an exact match on a later field beats a folded match on an earlier one:
    // with fields "Name" and "name", the key "name" goes to the second.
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
    // An assignment that has passed its checks but is not done yet. It points into the caller's
    // fields and object, which stay unchanged while the steps are collected.
    struct Step {
        const Field* field;
        const Value* value;
    };
    std::vector<Step> steps;
    // A repeated key adds one step per occurrence, and the last one wins when the steps run. A
    // wrong-typed repeat adds none, so for an integer field {"a":1,"a":"x"} stores 1 and reports
    // the string.
    for (auto it = object.begin(); it != object.end(); ++it) {
        const Field* f = match(fields, it.key());
        if (!f) continue;
        if (it.value().is_null()) {
            // null leaves a field as it is, except a list, which it empties
            if (isList(f->ref)) steps.push_back({f, &it.value()});
            continue;
        }
        if (const char* want = mismatch(f->ref, it.value())) {
            // The first mismatch supplies the message; the loop carries on because a lenient read
            // still wants the members after it.
            if (!report.wrongType) {
                report.wrongType = true;
                report.message = "json: cannot use " + describe(it.value()) + " as " + want + " for key \"" +
                                 shortText(it.key()) + "\"";
            }
            continue;
        }
        steps.push_back({f, &it.value()});
    }
    // This test has to stand between collecting and assigning: at this point no field has been
    // touched, so a strict read can still be dropped whole.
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
        // An invalid byte is replaced and skipped alone, so decoding resumes at the very next byte
        // and a valid character after it is kept.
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

// Writes the value at the current position; the caller has already written the indentation and any
// key. depth is the level of the line the value starts on, so children are indented by depth + 1
// and the closing bracket by depth. Recursion goes as deep as the value is nested.
void emit(std::string& out, const Value& v, int depth, WriteMode mode) {
    switch (v.type()) {
        case Value::value_t::null: out += "null"; return;
        case Value::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
        case Value::value_t::number_integer:
            // Going through a double rounds integers above 2^53: 9007199254740993 is written as
            // 9007199254740992. Without the flag the digits are exact.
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
            // key() and value() refer into the object, so the pointers hold as long as v is not
            // changed. members.size() is read before the push, which numbers the members from 0.
            for (auto it = v.begin(); it != v.end(); ++it) members.push_back({&it.key(), &it.value(), members.size()});
            // A kept duplicate key stays in its place among its equals: the
            // position decides between equal keys, as a stable sort would.
            // (std::stable_sort itself calls the deprecated
            // get_temporary_buffer in libstdc++ 12, which clang reports.)
            if (mode.sortKeys)
                std::sort(members.begin(), members.end(), [](const Member& a, const Member& b) {
                    // compare() orders by unsigned bytes, not by language rules, so "Z" comes
                    // before "a".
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

Result<Value> parse(std::string_view text) {
    return detail::parseValue(text, {false, false, detail::kMaxTreeDepth, true});
}

Result<Value> parseGeneric(std::string_view text) {
    return detail::parseValue(text, {false, true, detail::kMaxTreeDepth, true});
}

// Repeats are kept so that applyImpl() can type-check each one; merging them first would let a
// wrong-typed last value hide a good earlier one. Deeper nesting is cut off instead of refused,
// since it may belong to a member no field wants.
Result<Value> parseMembers(std::string_view text) {
    return detail::parseValue(text, {true, false, detail::kRecordDepth, false});
}

// Null is refused here like any other non-object, while applyStrict() accepts it.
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

// A parse error is handed on unchanged, before any field is touched.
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

// Every failure gives the same empty object, so a caller cannot tell bad text from {}. Numbers
// come back as doubles, because the text is read with parseGeneric().
Value objectOrEmpty(std::string_view text) {
    Result<Value> v = parseGeneric(text);
    if (!v || !v->is_object()) return Value::object();
    // Moved out of the result, as returning *v would copy the whole tree.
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
    // signbit() also sees the sign of negative zero, which a comparison with 0 would miss, so -0.0
    // gives "-0".
    std::string out = std::signbit(v) ? "-" : "";
    const double a = std::fabs(v);
    if (a == 0) return out + "0";
    // Shortest round-trip digits, as d.ddde±x.
    char buf[64];
    // The shortest form has at most 17 digits, a point and a three-digit exponent, so the buffer
    // cannot run out.
    auto res = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    const std::size_t e = sci.find('e');
    std::string digits;
    // Dropping the point leaves the bare digits: 125 arrives as 1.25e+02 and gives "125" with
    // exponent 2.
    for (char c : sci.substr(0, e))
        if (c != '.') digits += c;
    int exp = 0;
    std::string_view expText = sci.substr(e + 1);
    const bool negExp = expText.front() == '-';
    // from_chars() does not accept a plus sign, and to_chars() writes a sign on every exponent, so
    // the sign is skipped here and applied afterwards.
    std::from_chars(expText.data() + 1, expText.data() + expText.size(), exp);
    if (negExp) exp = -exp;

    const int n = static_cast<int>(digits.size());
    if (a >= 1e-6 && a < 1e21) {
        const int point = exp + 1;  // digits before the decimal point
        // Below 1: 0.00125 has digits "125" and exponent -3, so point is -2 and two zeros go
        // between "0." and the digits.
        if (point <= 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-point), '0');
            out += digits;
        } else if (point >= n) {
            out += digits;
            out.append(static_cast<std::size_t>(point - n), '0');
        } else {
            // The point falls inside the digits: 123.45 has digits "12345" and point 3, giving
            // "123" and "45".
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
    // Printed from the integer, which drops the zero padding of to_chars(): 1.5e-07 comes out as
    // 1.5e-7.
    out += std::to_string(exp < 0 ? -exp : exp);
    return out;
}

Value stringList(const std::vector<std::string>& items) {
    Value a = Value::array();
    for (const std::string& s : items) a.push_back(s);
    return a;
}

// nullopt becomes null and an empty list becomes [], so reading the output back into an optional
// list field restores the same state.
Value stringList(const std::optional<std::vector<std::string>>& items) {
    if (!items) return Value();
    return stringList(*items);
}

}  // namespace nolt::json
