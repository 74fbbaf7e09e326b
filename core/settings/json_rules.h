// The product's JSON rules, on top of nlohmann::json.
//
// Reading into a fixed record: the record starts with its defaults; members are
// taken in document order and matched to a field by key, exactly or, failing
// that, by Unicode simple case folding; a later member overrides an earlier
// one; unknown keys are ignored; null leaves the field; a member of the wrong
// type leaves its field and is reported; null on a list field sets it back to
// no list (empty, or nullopt for an optional one). Integers must be written without
// fraction or exponent and fit a signed 64-bit integer. A byte-order mark makes
// a text invalid.
//
// Writing: two-space indentation, one member or element per line, ": " between
// key and value, no newline at the end; < > & written as \u003c \u003e \u0026,
// other non-ASCII as UTF-8 (invalid bytes as U+FFFD).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/support/result.h"

namespace nolt::json {

using Value = nlohmann::ordered_json;

// ---- Field descriptors -------------------------------------------------------

// Where a member's value goes. A list field takes an array of strings; a null
// element becomes "". An optional list stays std::nullopt unless the document
// gives a non-null array (so a writer can tell "never given" from "empty").
using FieldRef = std::variant<std::string*, bool*, std::int64_t*, std::vector<std::string>*,
                              std::optional<std::vector<std::string>>*>;

struct Field {
    std::string_view key;
    FieldRef ref;
};

// ---- Reading -----------------------------------------------------------------

struct ReadReport {
    bool missing = false;    // file missing or unreadable
    bool invalid = false;    // not valid JSON (BOM included), or top level not an object
    bool wrongType = false;  // at least one member had the wrong type
    std::string message;     // text of the first problem (parser message for invalid)

    bool any() const { return missing || invalid || wrongType; }
};

// Parses exactly one JSON value: only space, tab, LF and CR may follow (a NUL
// byte is an error like any other character); no byte-order mark; nesting at
// most 10000 deep anywhere. In strings, an escaped lone surrogate and each
// invalid UTF-8 byte become U+FFFD. A number beyond the double range reads as
// an infinity of its sign, so it fails only a field that wants a number.
// Error messages are ASCII and name the byte offset, never the input's bytes.
//
// parse() keeps the whole value, nested at most 1000 deep (the writer walks
// it recursively). A key repeated within an object keeps its first place and
// its last value.
Result<Value> parse(std::string_view text);
// The same for generic values that are written back: every number is read as
// a double (so -0 keeps its sign); one beyond the double range reads as null.
Result<Value> parseGeneric(std::string_view text);
// The same as parse(), but objects keep every member in document order,
// repeated keys included, for applyObject()/applyStrict(): the record readers
// take members one by one, a later one overriding an earlier one. Only two
// levels of containers are kept (an object's list member, a list's element
// objects); a container below them is kept empty, for its type, and whatever
// lies deeper is only checked for syntax, so an ignored member may nest as
// deep as the parser allows.
Result<Value> parseMembers(std::string_view text);
// parseMembers() keeping containers down to `keepDepth` levels (at least two),
// for a record with a member that holds records of its own.
Result<Value> parseMembers(std::string_view text, std::size_t keepDepth);

// Applies the members of `object` (which must be an object) to `fields`.
// Members of the wrong type are skipped and reported.
ReadReport applyObject(const Value& object, std::span<const Field> fields);

// Reads `text` into `fields` leniently: invalid text or a top level that is not
// an object changes nothing; wrong-typed members are skipped. See ReadReport.
ReadReport readText(std::string_view text, std::span<const Field> fields);
// The same for a file; a missing or unreadable file changes nothing.
ReadReport readFile(const std::string& path, std::span<const Field> fields);

// Strict reading (the update manifest): any wrong-typed member, an invalid text
// or a top level other than an object fails the whole read and changes no field.
// A top level of null succeeds and changes nothing.
Status readStrict(std::string_view text, std::span<const Field> fields);
// Strict reading of one already-parsed value (null: nothing applied).
Status applyStrict(const Value& value, std::span<const Field> fields);

// A generic value from a file: the top-level object, or an empty object when the
// file is missing, unreadable, not valid JSON or holds no object (null included).
Value readObjectFile(const std::string& path);
// The same for a text already read.
Value objectOrEmpty(std::string_view text);

// ---- Writing -----------------------------------------------------------------

// Writes a value with members in the order they are stored and integers exact.
// Used for fixed records: build the Value in field order.
std::string writeOrdered(const Value& value);
// Writes a generic value: object members in byte order of their keys
// (recursively); every number passes through a double and is written in the
// shortest form that reads back (plain decimal for magnitude 0 or in
// [1e-6, 1e21), exponent form like 1e+21 otherwise).
std::string writeValue(const Value& value);

// A JSON string literal under the writing rules (quotes included).
std::string quote(std::string_view s);
// The shortest decimal form of a double under the writing rules.
std::string formatNumber(double v);

// A list value for a writer: the array, or null when the list was never given.
Value stringList(const std::vector<std::string>& items);
Value stringList(const std::optional<std::vector<std::string>>& items);

}  // namespace nolt::json
