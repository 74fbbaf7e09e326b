// Tables generated from the Unicode Character Database (unicode_tables.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace nolt::text::detail {

struct CodeRange {
    std::uint32_t lo;
    std::uint32_t hi;
};

// Every code point lo, lo + stride, ... up to hi maps to itself + delta.
struct MapRun {
    std::uint32_t lo;
    std::uint32_t hi;
    std::uint32_t stride;
    std::int32_t delta;
};

extern const CodeRange kWhiteSpace[];
extern const std::size_t kWhiteSpaceSize;
extern const MapRun kLowerMap[];
extern const std::size_t kLowerMapSize;
extern const MapRun kFoldMap[];
extern const std::size_t kFoldMapSize;

}  // namespace nolt::text::detail
