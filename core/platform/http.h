// HTTP(S) client: libcurl on the host, WinHTTP on Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/support/result.h"

namespace nolt::http {

inline constexpr std::int64_t kDefaultStallLimitMs = 60 * 1000;

struct Request {
    std::string url;
    // Each header replaces any value the client would send by itself.
    std::vector<std::pair<std::string, std::string>> headers;
    // One deadline for the whole exchange: connecting, redirects, sending and
    // reading the body. 0 means no time limit; limits beyond kMaxTimeoutMs
    // are held at it, so computing the deadline cannot overflow the clock.
    std::int64_t timeoutMs = 0;
    // An attempt fails when no byte arrives for this long while the client
    // waits for the server (connecting, the headers, the body), with or
    // without a deadline. Must be positive.
    std::int64_t stallLimitMs = kDefaultStallLimitMs;
    // Judges each redirect before it is followed, given the absolute URL it
    // leads to (without its fragment): an error refuses the redirect and
    // fails the exchange with its text. Empty: every redirect that the rules
    // of get() allow is followed.
    std::function<Status(const std::string& next)> checkRedirect;
};

inline constexpr std::int64_t kMaxTimeoutMs = 365LL * 24 * 3600 * 1000;  // a year

inline std::int64_t clampTimeoutMs(std::int64_t ms) { return ms > kMaxTimeoutMs ? kMaxTimeoutMs : ms; }

// The stall limit both clients work with: the request's, held at
// kMaxTimeoutMs, or the default when it is not positive.
inline std::int64_t stallLimitOf(const Request& request) {
    return request.stallLimitMs > 0 ? clampTimeoutMs(request.stallLimitMs) : kDefaultStallLimitMs;
}

class Response {
public:
    virtual ~Response() = default;
    virtual int status() const = 0;
    // Code, a space and the reason phrase exactly as sent: "404 Not Found".
    virtual std::string statusText() const = 0;
    // The declared body length; -1 when none was declared.
    virtual std::int64_t contentLength() const = 0;
    // The value of a header of the final response (name without regard to
    // case); "" when it did not send one.
    virtual std::string header(const std::string& name) const = 0;
    // Reads the next chunk of the body (up to n bytes); 0 at the end. Fails when
    // the connection breaks or the deadline passes while the body is arriving.
    virtual Result<std::size_t> read(void* buf, std::size_t n) = 0;
};

// GET with certificate verification, following at most 10 redirects (those
// isFollowedRedirect() names), never one from https to http
// (insecureRedirectText()) nor one that Request::checkRedirect refuses. No
// request carries the URL's fragment; a response head larger than kMaxHeadBytes fails the exchange
// (headTooLargeText()). Fails with the client's own description when the
// exchange fails; any final status is a success here. Returns once the final response's headers are in; the
// body is pulled by read(), never held whole in memory. Errors of both clients
// read "GET <url>: <the client's description>"; a failure that comes after the
// final headers (a cut body, the deadline) is reported by read().
Result<std::unique_ptr<Response>> get(const Request& request);

// The client's worker threads still running. The host client has none. The
// Windows client makes the blocking calls of each exchange on a worker of its
// own, which ends once the response is gone and its last call has returned: a
// call abandoned at the deadline returns when the server answers or closes the
// connection, or when the stall limit or the time that was left passes.
int liveWorkers();

// Reads at most `limit` bytes of the body into a string (what follows is not read).
Result<std::string> readBody(Response& response, std::size_t limit);

// For the two clients: the body length a Content-Length value declares, -1
// when it is not plain decimal digits or does not fit a signed 64-bit
// integer, and whether a Transfer-Encoding value (a comma-separated list of
// codings) names "chunked", which leaves the body's length undeclared.
std::int64_t declaredLength(std::string_view contentLength);
bool isChunked(std::string_view transferEncoding);

// The URL without its "#fragment", which no request carries.
std::string withoutFragment(const std::string& url);

// A redirect's Location resolved against the absolute URL it came from
// (RFC 3986 section 5.2: a scheme, "//host...", "/path", "?query", or a path
// relative to the base's folder, with "." and ".." segments removed).
std::string resolveReference(const std::string& base, const std::string& reference);

// The most bytes one response head (status line, header fields and the empty
// line) may take in either client, and the error detail for a larger one.
inline constexpr std::size_t kMaxHeadBytes = 64 * 1024;
std::string headTooLargeText();
// The error detail for a redirect from https to http, which neither client follows.
std::string insecureRedirectText();

// Whether a URL's scheme is https, without regard to letter case ("Https://" is https).
bool isHttpsUrl(std::string_view url);

// Whether either client follows the Location of an answer with this status:
// 301, 302, 303, 307 and 308. Any other status, 300 and 304 among them, is
// the final answer, Location or not.
bool isFollowedRedirect(int status);

// The most redirects one exchange follows, and the error detail for one more.
inline constexpr int kMaxRedirects = 10;
std::string tooManyRedirectsText();

// Where a followed redirect from `url` to `location` leads: the reference
// resolved against `url`, without its fragment. Fails with the error detail
// when the hop is refused: from https to http (insecureRedirectText()), or by
// request.checkRedirect. A scheme neither client speaks fails when it is asked. Both clients ask this before every hop.
Result<std::string> redirectTarget(const std::string& url, const std::string& location, const Request& request);

// One response head of the host client (curl follows no redirect by itself:
// each hop gets a reader of its own), a line at a time with its line end:
// interim (1xx) heads, then the final one. A head begins only where the one
// before it ended (after its empty line), and each is bounded by kMaxHeadBytes.
class HeadReader {
public:
    enum class Step {
        More,      // the head goes on, or another head follows an interim one
        Final,     // the final answer's head is complete
        TooLarge,  // the head passed kMaxHeadBytes
    };

    Step line(std::string_view line);

    int status() const { return status_; }
    const std::string& statusText() const { return statusText_; }
    std::int64_t contentLength() const { return chunked_ ? -1 : contentLength_; }
    // The first Location of the head; "" when it has none.
    const std::string& location() const { return location_; }
    // The value of a header field of the current head (name without regard to case); "" when absent.
    std::string header(std::string_view name) const;

private:
    void beginHead(std::string_view statusLine);

    bool inHead_ = false;
    std::size_t headBytes_ = 0;
    int status_ = 0;
    std::string statusText_;
    std::int64_t contentLength_ = -1;
    bool seenLength_ = false;
    bool chunked_ = false;
    std::string location_;
    bool hasLocation_ = false;
    std::vector<std::pair<std::string, std::string>> fields_;  // names lowered
};

}  // namespace nolt::http
