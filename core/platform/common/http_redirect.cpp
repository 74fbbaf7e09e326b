// The redirect rules both HTTP clients follow hop by hop: which answers are
// followed, where they lead and which hops are refused.
#include <string>
#include <string_view>

#include "core/platform/common/http_text.h"
#include "core/platform/http.h"

namespace nolt::http {

bool isHttpsUrl(std::string_view url) {
    while (!url.empty() && (url.front() == ' ' || url.front() == '\t')) url.remove_prefix(1);
    return detail::schemeOf(url) == "https";
}

bool isFollowedRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string tooManyRedirectsText() {
    return "stopped after " + std::to_string(kMaxRedirects) + " redirects";
}

Result<std::string> redirectTarget(const std::string& url, const std::string& location, const Request& request) {
    const std::string next = withoutFragment(resolveReference(url, location));
    if (isHttpsUrl(url) && detail::schemeOf(next) == "http") return fail(insecureRedirectText());
    if (request.checkRedirect) {
        if (Status allowed = request.checkRedirect(next); !allowed) return std::unexpected(allowed.error());
    }
    return next;
}

}  // namespace nolt::http
