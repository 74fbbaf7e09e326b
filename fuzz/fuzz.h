// Shared helpers of the fuzz targets. A broken property prints what broke and
// aborts, which libFuzzer (and the replay driver under the sanitizers) report
// as a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

// Evaluates the condition once. On failure, its text and position go to stderr, explain() prints
// the extra arguments, and abort() ends the process. Those arguments are evaluated only on
// failure. The do/while (0) keeps the macro a single statement, so it also works under an unbraced
// if.
#define NOLT_FUZZ_CHECK(cond, ...)                                                        \
    do {                                                                                  \
        if (!(cond)) {                                                                    \
            std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #cond); \
            nolt::fuzz::explain(__VA_ARGS__);                                             \
            std::abort();                                                                 \
        }                                                                                 \
    } while (0)

namespace nolt::fuzz {

// Prints values with control and non-ASCII bytes escaped.
inline void explainOne(std::string_view s) {
    std::string out = "  \"";
    for (unsigned char c : s) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            // An escape takes four characters and a terminator, so 8 bytes suffice: a newline
            // becomes \x0A.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    out += "\"\n";
    std::fputs(out.c_str(), stderr);
}
// Ends the recursion of the template below, and serves checks that pass no values.
inline void explain() {}
template <class... Rest>
void explain(std::string_view first, const Rest&... rest) {
    explainOne(first);
    explain(std::string_view(rest)...);
}

// The view borrows the input without copying it, and may contain NUL bytes.
inline std::string_view asText(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Splits the input at its first NUL byte (the second part empty without one).
inline std::pair<std::string_view, std::string_view> splitAtNul(std::string_view in) {
    const std::size_t z = in.find('\0');
    // Only the first NUL splits: "a\0b\0c" gives "a" and "b\0c".
    if (z == std::string_view::npos) return {in, {}};
    return {in.substr(0, z), in.substr(z + 1)};
}

inline bool validUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        // Sequence length from the lead byte; 0 marks a byte that cannot start one. C0 and C1 are
        // left out because they could only begin overlong forms.
        std::size_t n = b < 0x80 ? 1 : (b >= 0xC2 && b < 0xE0) ? 2 : (b >= 0xE0 && b < 0xF0) ? 3 : (b >= 0xF0 && b < 0xF5) ? 4 : 0;
        // Rejecting a truncated sequence here keeps s[i + k] below in bounds.
        if (n == 0 || i + n > s.size()) return false;
        std::uint32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
        for (std::size_t k = 1; k < n; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        // Refuses overlong forms, surrogates and values past U+10FFFF: ED A0 80 decodes to 0xD800
        // and fails.
        if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += n;
    }
    return true;
}

}  // namespace nolt::fuzz
