// A small HTTP/1.1 server on 127.0.0.1 for tests: routes by path, records the
// requests it receives, and can answer slowly, without a length, with a
// generated or file body, or with redirects.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace nolt::testutil {

// What the server answers on one path.
struct Route {
    int status = 200;
    std::string reason = "OK";  // sent exactly; empty sends "HTTP/1.1 <code> "
    std::vector<std::pair<std::string, std::string>> headers;

    // The body: `body`, unless `generatedSize` >= 0 (that many pattern bytes,
    // see patternByte) or `filePath` is set (the file, streamed from disk).
    std::string body;
    std::int64_t generatedSize = -1;
    std::string filePath;

    bool declareLength = true;  // false: no Content-Length, the close ends the body
    bool chunked = false;       // Transfer-Encoding: chunked (no Content-Length)
    // >= 0: the Content-Length sent instead of the true one (a body cut short).
    std::int64_t claimedLength = -1;

    // A slow server: nothing at all is sent for this long.
    int headerDelayMs = 0;
    // Slow body: the headers go out at once, then the body in pieces of
    // `pieceSize` bytes with `pieceDelayMs` before each piece.
    std::size_t pieceSize = 0;  // 0: as fast as the socket takes it
    int pieceDelayMs = 0;
    // Trickling headers: the response head goes out one byte at a time, with
    // this long before each byte.
    int headByteDelayMs = 0;

    // A generated body starts at this offset of the pattern (a range of it).
    std::int64_t generatedOffset = 0;
    // A bad line: after this many body bytes the connection is closed
    // (`cutAfter`), reset (`resetAfter`), or falls silent for `stallMs` once
    // before it goes on (`stallAfter`). -1: never.
    std::int64_t cutAfter = -1;
    std::int64_t resetAfter = -1;
    std::int64_t stallAfter = -1;
    int stallMs = 0;
};


Route textRoute(int status, std::string reason, std::string body);
Route redirectRoute(int status, std::string location);  // 301 "Moved Permanently" / 302 "Found" / ...
Route generatedRoute(std::int64_t size);
Route fileRoute(std::string path);

// The byte at offset i of a generated body.
inline char patternByte(std::int64_t i) { return static_cast<char>('a' + i % 23); }

struct RecordedRequest {
    std::string method;
    std::string target;  // as sent, with the query
    std::string path;    // without the query
    std::vector<std::pair<std::string, std::string>> headers;
    // The value of a header (name without regard to case); "" when absent.
    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const;
};

// The answer of a server that serves a generated body of `total` bytes and
// honours "Range: bytes=N-": 206 with Content-Range for a range it can serve
// (when If-Range is absent or names `etag`; without an `etag` any If-Range,
// such as a date, counts as current), 416 with "Content-Range: bytes */<total>"
// for a current range that starts at or past the end, else 200 with the whole body. Sends
// `etag` as ETag when it is not empty.
Route rangeRoute(const RecordedRequest& req, std::int64_t total, const std::string& etag);
// The same for the bytes of `body`.
Route rangeRoute(const RecordedRequest& req, const std::string& body, const std::string& etag);

class FixtureServer {
public:
    using Handler = std::function<Route(const RecordedRequest&)>;

    // port 0: an ephemeral port. The server runs until it is destroyed.
    explicit FixtureServer(std::uint16_t port = 0);
    ~FixtureServer();
    FixtureServer(const FixtureServer&) = delete;
    FixtureServer& operator=(const FixtureServer&) = delete;

    // False when the socket could not be set up (error() says why).
    bool running() const { return listen_ != invalidSocket; }
    const std::string& error() const { return error_; }
    std::uint16_t port() const { return port_; }
    std::string baseUrl() const;                   // "http://127.0.0.1:<port>"
    std::string url(const std::string& path) const;  // baseUrl() + path

    // Adds or replaces the answer for a path (matched without the query).
    // Paths without a route get "404 Not Found".
    void route(const std::string& path, Route r);
    // The answer is computed per request; lets a test change it between requests.
    void route(const std::string& path, Handler handler);

    std::vector<RecordedRequest> requests() const;
    std::size_t requestCount(const std::string& path) const;
    void clearRequests();

private:
#ifdef _WIN32
    using Socket = std::uintptr_t;
#else
    using Socket = int;
#endif
    static constexpr Socket invalidSocket = static_cast<Socket>(-1);

    struct Connection {
        Socket sock;
        std::thread thread;
        std::atomic<bool> done{false};
    };

    void acceptLoop();
    void serve(Connection& conn);
    bool sendAll(Socket s, const char* data, std::size_t n);
    bool pause(int ms);
    void reapFinished();

    Socket listen_ = invalidSocket;
    std::uint16_t port_ = 0;
    std::string error_;
    std::atomic<bool> stop_{false};
    std::thread acceptThread_;

    mutable std::mutex mutex_;
    std::map<std::string, Handler> routes_;
    std::vector<RecordedRequest> requests_;
    std::list<Connection> connections_;
};

}  // namespace nolt::testutil
