// The JSON parser behind json::parse(), parseGeneric() and parseMembers().
//
// Internal to the settings library: json_read.cpp picks the options of each
// reader and applies or writes what the parser returns.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/settings/json_rules.h"
#include "core/support/result.h"

namespace nolt::json::detail {

// Generic values (parse(), parseGeneric()) are kept whole and written back by
// the recursive writer: their nesting is limited to this.
inline constexpr std::size_t kMaxTreeDepth = 1000;
// Record readers need containers two levels deep (the top-level value and a
// member's list, or a list's element objects). A container one level below
// that is kept as an empty container of its kind, which is all a type check
// needs; what lies deeper is checked for syntax and dropped.
inline constexpr std::size_t kRecordDepth = 2;

struct ParseOptions {
    bool keepDuplicates;   // objects keep every member in document order
    bool numbersAsDouble;  // every number read as a double (generic values)
    std::size_t keepDepth; // containers kept up to this depth (see kRecordDepth)
    bool refuseDeeper;     // a container below keepDepth fails the parse instead
};

// One JSON value from `text` under `options`; a byte-order mark, a syntax
// error or nesting beyond the limits fails it with an ASCII message that
// names the byte offset (see parse() in json_rules.h).
Result<Value> parseValue(std::string_view text, ParseOptions options);

}  // namespace nolt::json::detail
