// UTF-8 text helpers with Unicode semantics (white space, lower case, simple
// case folding). Strings are UTF-8 byte strings; bytes that do not form valid
// UTF-8 are reported by decode() and otherwise treated as U+FFFD where a code
// point is needed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace nolt::text {

inline constexpr char32_t kReplacementChar = 0xFFFD;
inline constexpr char32_t kMaxCodePoint = 0x10FFFF;

struct Decoded {
    char32_t cp = kReplacementChar;  // U+FFFD when !valid
    std::size_t length = 0;          // bytes used; 1 for an invalid byte, 0 only at the end
    bool valid = false;
};

// Decodes the code point that starts at s[pos]. Overlong forms, surrogates and
// values above U+10FFFF are invalid; an invalid sequence consumes one byte.
// At or past the end: {U+FFFD, 0, false}.
Decoded decode(std::string_view s, std::size_t pos = 0);
// Decodes the code point that ends at s[end - 1] (end defaults to s.size()).
Decoded decodeLast(std::string_view s, std::size_t end = std::string_view::npos);

// Appends the UTF-8 form of cp; surrogates and values above U+10FFFF are
// written as U+FFFD.
void appendUtf8(std::string& out, char32_t cp);
std::string encode(char32_t cp);

bool isValidUtf8(std::string_view s);
// s with every invalid byte replaced by U+FFFD (the same count decode() gives).
std::string toValidUtf8(std::string_view s);

// The Unicode White_Space property (space, tab, LF, VT, FF, CR, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool isSpace(char32_t cp);
// s without Unicode white space at either end.
std::string_view trimSpace(std::string_view s);
// True when s holds nothing but Unicode white space.
bool isBlank(std::string_view s);

// Simple lower-case mapping of one code point (UnicodeData.txt).
char32_t toLower(char32_t cp);
// Each code point mapped by toLower(); invalid bytes are copied unchanged.
std::string toLower(std::string_view s);

// Simple case folding (CaseFolding.txt, status C and S): the representative
// that every case variant of cp folds to. Code points without folding map to
// themselves.
char32_t simpleFold(char32_t cp);
// Equality under simple case folding, code point by code point (invalid bytes
// count as U+FFFD).
bool foldEquals(std::string_view a, std::string_view b);
// Every code point with the same simple folding as cp, cp included, in
// ascending order (e.g. 'K', 'k', U+212A KELVIN SIGN).
std::vector<char32_t> foldOrbit(char32_t cp);

}  // namespace nolt::text
