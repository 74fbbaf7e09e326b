// Reading a capped body and the framing headers; shared by both HTTP clients.
#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "core/platform/http.h"

namespace nolt::http {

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

std::int64_t declaredLength(const std::string& contentLength) {
    if (contentLength.empty()) return -1;
    char* end = nullptr;
    long long v = std::strtoll(contentLength.c_str(), &end, 10);
    return end && *end == '\0' && v >= 0 ? v : -1;
}

bool isChunked(std::string transferEncoding) {
    for (char& c : transferEncoding) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return transferEncoding.find("chunked") != std::string::npos;
}

}  // namespace nolt::http
