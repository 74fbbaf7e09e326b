// Reading JSON under the product's rules: the parser entry points and the
// record readers (lenient and strict).
#include "core/settings/json_rules.h"

#include <algorithm>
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
    if (end < s.size()) out += "...";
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

}  // namespace

Result<Value> parse(std::string_view text) {
    return detail::parseValue(text, {false, false, detail::kMaxTreeDepth, true});
}

Result<Value> parseGeneric(std::string_view text) {
    return detail::parseValue(text, {false, true, detail::kMaxTreeDepth, true});
}

Result<Value> parseMembers(std::string_view text) {
    return detail::parseValue(text, {true, false, detail::kRecordDepth, false});
}

Result<Value> parseMembers(std::string_view text, std::size_t keepDepth) {
    return detail::parseValue(text, {true, false, std::max(keepDepth, detail::kRecordDepth), false});
}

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

}  // namespace nolt::json
