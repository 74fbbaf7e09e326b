// Reading a capped body and the framing headers; shared by both HTTP clients.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "core/platform/http.h"

namespace nolt::http {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmedView(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    }
    return true;
}

}  // namespace

Result<std::string> readBody(Response& response, std::size_t limit) {
    std::string body;
    char buf[64 * 1024];
    while (body.size() < limit) {
        // Never ask for more than the cap leaves, so nothing past it is read.
        std::size_t want = std::min(sizeof buf, limit - body.size());
        Result<std::size_t> got = response.read(buf, want);
        if (!got) return std::unexpected(got.error());
        if (*got == 0) break;
        body.append(buf, *got);
    }
    return body;
}

std::int64_t declaredLength(std::string_view contentLength) {
    if (contentLength.empty()) return -1;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    for (char c : contentLength) {
        if (c < '0' || c > '9') return -1;
        const int digit = c - '0';
        if (value > (kMax - digit) / 10) return -1;
        value = value * 10 + digit;
    }
    return value;
}

bool isChunked(std::string_view transferEncoding) {
    while (!transferEncoding.empty()) {
        const std::size_t comma = transferEncoding.find(',');
        std::string_view coding = transferEncoding.substr(0, comma);
        // A coding may carry parameters after ";"; "chunked" has none.
        coding = trimmedView(coding.substr(0, coding.find(';')));
        if (equalsNoCase(coding, "chunked")) return true;
        if (comma == std::string_view::npos) break;
        transferEncoding.remove_prefix(comma + 1);
    }
    return false;
}

std::string withoutFragment(const std::string& url) { return url.substr(0, url.find('#')); }

std::string headTooLargeText() {
    return "response headers larger than " + std::to_string(kMaxHeadBytes) + " bytes";
}

std::string insecureRedirectText() { return "redirect from https to http refused"; }

}  // namespace nolt::http
