// Writing JSON under the product's rules.
#include "core/settings/json_rules.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/text/text.h"

namespace nolt::json {

namespace {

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
