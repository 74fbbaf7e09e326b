// Reading a capped body; shared by both HTTP clients.
#include <algorithm>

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

}  // namespace nolt::http
