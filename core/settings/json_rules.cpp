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

// Deeper nesting is refused while parsing: the writer and the readers walk
// values recursively.
constexpr std::size_t kMaxDepth = 1000;

bool hasBom(std::string_view text) { return text.starts_with("\xEF\xBB\xBF"); }

// The text with every integer literal "-0" outside strings written as "-0.0"
// (nlohmann reads "-0" as integer 0, losing the sign); nullopt when it holds none.
std::optional<std::string> negativeZeroAsFloat(std::string_view text) {
    std::optional<std::string> fixed;
    std::size_t copied = 0;  // text up to here is in *fixed
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '0') {
            const char next = i + 2 < text.size() ? text[i + 2] : ' ';
            if (next != '.' && next != 'e' && next != 'E' && !(next >= '0' && next <= '9')) {
                if (!fixed) fixed.emplace().reserve(text.size() + 8);
                fixed->append(text.substr(copied, i + 2 - copied));
                fixed->append(".0");
                copied = i + 2;
                ++i;
            }
        }
    }
    if (fixed) fixed->append(text.substr(copied));
    return fixed;
}

// Builds the value from nlohmann's SAX events. Unlike nlohmann's own DOM
// builder it can keep every member of an object, duplicates included, in
// document order (the record readers apply them one by one, later ones
// overriding earlier ones); otherwise a repeated key keeps its first place and
// takes the later value. Nesting is limited to kMaxDepth.
class Builder {
public:
    explicit Builder(bool keepDuplicates) : keepDuplicates_(keepDuplicates) {}

    Value root;
    std::string error;

    bool null() { return scalar(Value()); }
    bool boolean(bool v) { return scalar(Value(v)); }
    bool number_integer(std::int64_t v) { return scalar(Value(v)); }
    bool number_unsigned(std::uint64_t v) { return scalar(Value(v)); }
    bool number_float(double v, const std::string&) { return scalar(Value(v)); }
    bool string(std::string& v) { return scalar(Value(std::move(v))); }
    bool binary(Value::binary_t& v) { return scalar(Value(std::move(v))); }
    bool start_object(std::size_t) { return open(Value::object()); }
    bool key(std::string& k) {
        key_ = std::move(k);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Value::array()); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        error = e.what();
        return false;
    }

private:
    struct Frame {
        Value* value;
        std::unordered_map<std::string, std::size_t> index;  // key -> member position (collapsing mode)
    };

    Value* put(Value v) {
        if (stack_.empty()) {
            root = std::move(v);
            return &root;
        }
        Frame& top = stack_.back();
        if (top.value->is_array()) {
            top.value->push_back(std::move(v));
            return &top.value->back();
        }
        auto& members = static_cast<std::vector<std::pair<const std::string, Value>>&>(
            top.value->get_ref<Value::object_t&>());
        if (!keepDuplicates_) {
            auto [it, inserted] = top.index.try_emplace(key_, members.size());
            if (!inserted) {
                members[it->second].second = std::move(v);
                return &members[it->second].second;
            }
        }
        members.emplace_back(std::move(key_), std::move(v));
        return &members.back().second;
    }

    bool scalar(Value v) {
        put(std::move(v));
        return true;
    }

    bool open(Value container) {
        if (stack_.size() >= kMaxDepth) {
            error = "json: exceeded max depth";
            return false;
        }
        Value* slot = put(std::move(container));
        stack_.push_back({slot, {}});
        return true;
    }

    bool close() {
        stack_.pop_back();
        return true;
    }

    bool keepDuplicates_;
    std::string key_;
    std::vector<Frame> stack_;
};

Result<Value> saxParse(std::string_view text, bool keepDuplicates) {
    Builder b(keepDuplicates);
    try {
        if (!Value::sax_parse(text.begin(), text.end(), &b))
            return fail(b.error.empty() ? "json: parse error" : b.error);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    return std::move(b.root);
}

Result<Value> parseImpl(std::string_view text, bool keepDuplicates, bool keepNegativeZero) {
    if (hasBom(text))
        return fail("json: invalid character U+FEFF (byte-order mark) looking for beginning of value");
    if (keepNegativeZero) {
        if (const std::optional<std::string> fixed = negativeZeroAsFloat(text)) {
            // Errors must quote the original text: check it first.
            if (Result<Value> check = saxParse(text, keepDuplicates); !check) return check;
            return saxParse(*fixed, keepDuplicates);
        }
    }
    return saxParse(text, keepDuplicates);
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

void assign(const FieldRef& ref, const Value& v) {
    std::visit(
        [&](auto* p) {
            using T = std::remove_pointer_t<decltype(p)>;
            if constexpr (std::is_same_v<T, std::string>) *p = v.get<std::string>();
            else if constexpr (std::is_same_v<T, bool>) *p = v.get<bool>();
            else if constexpr (std::is_same_v<T, std::int64_t>) *p = v.get<std::int64_t>();
            else *p = toStringList(v);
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
        if (!f || it.value().is_null()) continue;
        if (const char* want = mismatch(f->ref, it.value())) {
            if (!report.wrongType) {
                report.wrongType = true;
                report.message = "json: cannot use " + describe(it.value()) + " as " + want + " for key \"" +
                                 it.key() + "\"";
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
            std::vector<std::pair<const std::string*, const Value*>> members;
            members.reserve(v.size());
            for (auto it = v.begin(); it != v.end(); ++it) members.emplace_back(&it.key(), &it.value());
            if (mode.sortKeys)
                std::stable_sort(members.begin(), members.end(),
                                 [](const auto& a, const auto& b) { return *a.first < *b.first; });
            out += "{\n";
            bool first = true;
            for (const auto& [key, value] : members) {
                if (!first) out += ",\n";
                first = false;
                appendIndent(out, depth + 1);
                appendQuoted(out, *key);
                out += ": ";
                emit(out, *value, depth + 1, mode);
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

Result<Value> parse(std::string_view text) { return parseImpl(text, false, false); }

Result<Value> parseGeneric(std::string_view text) { return parseImpl(text, false, true); }

Result<Value> parseMembers(std::string_view text) { return parseImpl(text, true, false); }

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
    Result<Value> v = parseGeneric(*data);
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
