// ASCII text helpers of the HTTP code in common/ (header names, codings and
// URL schemes are ASCII and compared without regard to case).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nolt::http::detail {

inline char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lowerAscii(c);
    return out;
}

inline bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    }
    return true;
}

// The scheme of an absolute URL, lowered; "" for a relative reference
// ("/x", "x", "//host/x"), which keeps the scheme of the URL it is resolved against.
inline std::string schemeOf(std::string_view url) {
    for (std::size_t i = 0; i < url.size(); ++i) {
        const char c = url[i];
        const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (c == ':') return i == 0 ? std::string() : lowered(url.substr(0, i));
        if (!(alpha || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')))) break;
    }
    return "";
}

}  // namespace nolt::http::detail
