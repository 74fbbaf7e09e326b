// Reading a capped body and the framing headers; shared by both HTTP clients.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "core/platform/common/http_text.h"
#include "core/platform/http.h"

namespace nolt::http {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t'; }

// The result is a view into the caller's text, so it lives only as long as that text does.
std::string_view trimmedView(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

using detail::equalsNoCase;

}  // namespace

// Collects the body until read() reports 0 bytes or `limit` is reached. Reaching the limit is a
// success too, so a result of exactly `limit` bytes does not tell whether more would follow. A
// failed read drops what was collected; a limit of 0 returns "" without reading.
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

// Gives -1 for anything that declares no usable length: an empty value, a sign, blank or other
// non-digit, or a number past the int64 range.
std::int64_t declaredLength(std::string_view contentLength) {
    if (contentLength.empty()) return -1;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    for (char c : contentLength) {
        if (c < '0' || c > '9') return -1;
        const int digit = c - '0';
        // Tested before multiplying, because signed overflow is undefined. With value
        // 922337203685477580 a digit 7 just fits, while 8 lowers the bound to ...579 and is
        // refused.
        if (value > (kMax - digit) / 10) return -1;
        value = value * 10 + digit;
    }
    return value;
}

// Looks at each coding of the comma-separated list, so "gzip, Chunked" counts.
bool isChunked(std::string_view transferEncoding) {
    while (!transferEncoding.empty()) {
        const std::size_t comma = transferEncoding.find(',');
        std::string_view coding = transferEncoding.substr(0, comma);
        // A coding may carry parameters after ";"; "chunked" has none.
        coding = trimmedView(coding.substr(0, coding.find(';')));
        if (equalsNoCase(coding, "chunked")) return true;
        // Without this exit npos + 1 would wrap to 0, remove nothing and loop forever.
        if (comma == std::string_view::npos) break;
        transferEncoding.remove_prefix(comma + 1);
    }
    return false;
}

std::string withoutFragment(const std::string& url) { return url.substr(0, url.find('#')); }

namespace {

// RFC 3986 section 5.2.4.
std::string removeDotSegments(std::string_view path) {
    std::string out;
    while (!path.empty()) {
        if (path.starts_with("../")) {
            path.remove_prefix(3);
        } else if (path.starts_with("./")) {
            path.remove_prefix(2);
        } else if (path.starts_with("/./")) {
            // Leaves the second slash in place, as it begins the next segment.
            path.remove_prefix(2);
        } else if (path == "/.") {
            path = "/";
        } else if (path.starts_with("/../") || path == "/..") {
            path = path.size() == 3 ? std::string_view("/") : path.substr(3);
            // Drops the last segment already written: "/a/b/../c" has "/a/b" in `out`, goes back
            // to "/a" and ends as "/a/c". With nothing left to drop, a surplus ".." has no effect.
            const std::size_t cut = out.rfind('/');
            out.erase(cut == std::string::npos ? 0 : cut);
        } else if (path == "." || path == "..") {
            path = {};
        } else {
            // The search starts after a leading slash, so a segment moves together with it;
            // finding that slash itself would give n = 0 and no progress.
            const std::size_t next = path.find('/', path.starts_with("/") ? 1 : 0);
            const std::size_t n = next == std::string_view::npos ? path.size() : next;
            out.append(path.substr(0, n));
            path.remove_prefix(n);
        }
    }
    return out;
}

bool hasScheme(std::string_view ref) { return !detail::schemeOf(ref).empty(); }

}  // namespace

std::string resolveReference(const std::string& base, const std::string& reference) {
    const std::string_view ref = trimmedView(reference);
    const std::size_t schemeEnd = base.find("://");
    // An absolute reference is returned trimmed but otherwise untouched, dot segments included.
    if (hasScheme(ref) || schemeEnd == std::string::npos) return std::string(ref);
    const std::string_view scheme = std::string_view(base).substr(0, schemeEnd + 1);  // "https:"
    if (ref.starts_with("//")) return std::string(scheme) + std::string(ref);
    // Starts behind "://", whose slashes would otherwise pass for the path.
    const std::size_t pathStart = base.find_first_of("/?#", schemeEnd + 3);
    const std::string_view authority =
        std::string_view(base).substr(0, pathStart == std::string::npos ? base.size() : pathStart);
    std::string_view basePath = pathStart == std::string::npos ? std::string_view() : std::string_view(base).substr(pathStart);
    // substr() throws for a start past the end, hence the min() when there is no query or
    // fragment.
    const std::string_view baseQuery = basePath.substr(std::min(basePath.find_first_of("?#"), basePath.size()));
    basePath = basePath.substr(0, basePath.find_first_of("?#"));
    if (ref.empty()) return std::string(authority) + std::string(basePath) + std::string(baseQuery.substr(0, baseQuery.find('#')));
    if (ref.starts_with("?") || ref.starts_with("#")) {
        // A lone fragment keeps the base's query; a new query replaces it.
        const std::string query = ref.starts_with("#") ? std::string(baseQuery.substr(0, baseQuery.find('#'))) : "";
        return std::string(authority) + std::string(basePath.empty() ? "/" : basePath) + query + std::string(ref);
    }
    // The reference's own query and fragment stay as they are.
    const std::size_t refPathEnd = std::min(ref.find_first_of("?#"), ref.size());
    std::string path;
    if (ref.starts_with("/")) {
        path = std::string(ref.substr(0, refPathEnd));
    } else {
        // The reference replaces what follows the base's last slash: "/a/b" with "../c?x" gives
        // "/a/../c", then "/c?x".
        const std::size_t slash = basePath.rfind('/');
        path = (slash == std::string_view::npos ? std::string("/") : std::string(basePath.substr(0, slash + 1))) +
               std::string(ref.substr(0, refPathEnd));
    }
    return std::string(authority) + removeDotSegments(path) + std::string(ref.substr(refPathEnd));
}

std::string headTooLargeText() {
    return "response headers larger than " + std::to_string(kMaxHeadBytes) + " bytes";
}

std::string insecureRedirectText() { return "redirect from https to http refused"; }

}  // namespace nolt::http
