/*
 * Serves scripted HTTP answers on the loopback address and records the requests it gets. One
 * thread accepts connections and starts a further thread for each; that one reads a single request
 * head, records it, finds the handler for its path and sends the Route the handler returns, with
 * the delays, stalls, cuts or resets the Route asks for. mutex_ guards the routes, the recorded
 * requests and the list of connections while these threads run. The waiting loops look at stop_,
 * which the destructor sets before it joins the threads.
 */
#include "tests/support/httpfixture/fixture_server.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace nolt::testutil {

namespace {

#ifdef _WIN32
using RawSocket = SOCKET;
void closeSock(RawSocket s) { closesocket(s); }
constexpr int sendFlags = 0;
#else
using RawSocket = int;
void closeSock(RawSocket s) { ::close(s); }
// Without this flag, sending to a client that has already closed raises SIGPIPE, which by default
// ends the whole test process.
constexpr int sendFlags = MSG_NOSIGNAL;
#endif

// Waits up to `ms` for the socket to become readable.
bool readable(RawSocket s, int ms) {
#ifdef _WIN32
    WSAPOLLFD p{};
    p.fd = s;
    p.events = POLLRDNORM;
    return WSAPoll(&p, 1, ms) > 0;
#else
    pollfd p{};
    p.fd = s;
    p.events = POLLIN;
    // Errors and hang-ups count as readable too; the accept or recv that follows reports them. A
    // timeout gives false.
    return ::poll(&p, 1, ms) > 0;
#endif
}

// Changes ASCII letters only, so the result does not depend on the locale.
std::string lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

std::string trim(const std::string& s) {
    std::size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    std::size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

std::string reasonFor(int status) {
    switch (status) {
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        default: return "Redirect";
    }
}

// Parses the request head; false when it is not a request line plus headers.
bool parseHead(const std::string& head, RecordedRequest& req) {
    // Expects a head that contains a line end; serve calls this only after it has seen the empty
    // line.
    std::size_t lineEnd = head.find("\r\n");
    std::string line = head.substr(0, lineEnd);
    std::size_t sp1 = line.find(' ');
    std::size_t sp2 = line.find(' ', sp1 == std::string::npos ? 0 : sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos) return false;
    req.method = line.substr(0, sp1);
    req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    // Routes are looked up without the query: "/a?b=1" gives "/a". Without a '?', find returns
    // npos and substr takes the whole target.
    req.path = req.target.substr(0, req.target.find('?'));
    std::size_t pos = lineEnd + 2;
    while (pos < head.size()) {
        std::size_t end = head.find("\r\n", pos);
        if (end == std::string::npos) end = head.size();
        std::string h = head.substr(pos, end - pos);
        pos = end + 2;
        // The empty line ends the headers; bytes after it are ignored.
        if (h.empty()) break;
        std::size_t colon = h.find(':');
        if (colon == std::string::npos) continue;
        // Names keep their spelling, and repeated headers all stay, in the order they came.
        req.headers.emplace_back(h.substr(0, colon), trim(h.substr(colon + 1)));
    }
    return true;
}

}  // namespace

Route textRoute(int status, std::string reason, std::string body) {
    Route r;
    r.status = status;
    r.reason = std::move(reason);
    r.body = std::move(body);
    return r;
}

Route redirectRoute(int status, std::string location) {
    Route r;
    r.status = status;
    r.reason = reasonFor(status);
    r.headers.emplace_back("Location", std::move(location));
    return r;
}

// No body is stored: serve computes each piece from its position, so even a huge size takes little
// memory.
Route generatedRoute(std::int64_t size) {
    Route r;
    r.generatedSize = size;
    return r;
}

namespace {

// The start of the range a request asks for, when it may be served: -1 for the
// whole body, -2 for a current range at or past the end.
std::int64_t rangeStart(const RecordedRequest& req, std::int64_t total, const std::string& etag) {
    std::string range = req.header("Range");
    std::string ifRange = req.header("If-Range");
    // The order matters: a missing Range is an empty string, and the prefix test rejects it before
    // back() is reached. Only the open form "bytes=N-" is served as a part. An If-Range that names
    // another etag means the client's copy is outdated, so the whole body is sent.
    if (range.rfind("bytes=", 0) != 0 || range.back() != '-' || (!ifRange.empty() && !etag.empty() && ifRange != etag)) {
        return -1;
    }
    std::int64_t from = 0;
    // Parses what lies between "bytes=" and the final '-'. In "bytes=100-" that is 100; in
    // "bytes=1-2-" parsing stops early at the inner '-', and the whole body is sent.
    auto [end, ec] = std::from_chars(range.data() + 6, range.data() + range.size() - 1, from);
    if (ec != std::errc() || end != range.data() + range.size() - 1) return -1;
    // With a total of 10, a start of 9 still asks for the last byte, while 10 asks for nothing and
    // gives -2.
    return from >= total ? -2 : from;
}

// Sets only the status and the headers for a part; the callers have already narrowed the body to
// it.
Route partOf(Route whole, std::int64_t from, std::int64_t total, const std::string& etag) {
    if (from == -1) return whole;
    if (from == -2) {
        Route r = textRoute(416, "Range Not Satisfiable", "");
        if (!etag.empty()) r.headers.emplace_back("ETag", etag);
        r.headers.emplace_back("Content-Range", "bytes */" + std::to_string(total));
        return r;
    }
    whole.status = 206;
    whole.reason = "Partial Content";
    // The end is inclusive: from 4 with a total of 10 gives "bytes 4-9/10".
    whole.headers.emplace_back("Content-Range",
                               "bytes " + std::to_string(from) + "-" + std::to_string(total - 1) + "/" + std::to_string(total));
    return whole;
}

}  // namespace

Route rangeRoute(const RecordedRequest& req, std::int64_t total, const std::string& etag) {
    Route r = generatedRoute(total);
    if (!etag.empty()) r.headers.emplace_back("ETag", etag);
    const std::int64_t from = rangeStart(req, total, etag);
    if (from >= 0) {
        // The offset keeps the pattern in step with the whole body. With a total of 1000 and a
        // start of 400, the 600 bytes sent begin with pattern byte 400, so a resumed download
        // joins up without a seam.
        r.generatedOffset = from;
        r.generatedSize = total - from;
    }
    return partOf(std::move(r), from, total, etag);
}

Route rangeRoute(const RecordedRequest& req, const std::string& body, const std::string& etag) {
    const auto total = static_cast<std::int64_t>(body.size());
    const std::int64_t from = rangeStart(req, total, etag);
    // A start that is not negative is below the total, so substr cannot throw. For -2 the body put
    // in here is discarded when partOf builds the 416 answer.
    Route r = textRoute(200, "OK", from >= 0 ? body.substr(static_cast<std::size_t>(from)) : body);
    if (!etag.empty()) r.headers.emplace_back("ETag", etag);
    return partOf(std::move(r), from, total, etag);
}

Route fileRoute(std::string path) {
    Route r;
    // Only the path is kept; serve opens the file for each request, so a later change to the file
    // shows in later answers.
    r.filePath = std::move(path);
    return r;
}

// Returns the first match whatever its case. A missing header and an empty one both give "";
// hasHeader tells them apart.
std::string RecordedRequest::header(const std::string& name) const {
    std::string n = lower(name);
    for (const auto& [k, v] : headers) {
        if (lower(k) == n) return v;
    }
    return "";
}

bool RecordedRequest::hasHeader(const std::string& name) const {
    std::string n = lower(name);
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return lower(h.first) == n; });
}

// Does not throw when the socket cannot be set up: it leaves the reason in error_ and starts no
// thread.
FixtureServer::FixtureServer(std::uint16_t port) {
#ifdef _WIN32
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
#endif
    RawSocket s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == static_cast<RawSocket>(invalidSocket)) {
        error_ = "socket failed";
        return;
    }
    int one = 1;
#ifndef _WIN32
    // A fixed port must be reusable right after an earlier test's server.
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one), sizeof one);
#else
    (void)one;
#endif
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 64) != 0) {
        error_ = "cannot listen on 127.0.0.1:" + std::to_string(port);
        closeSock(s);
        return;
    }
    socklen_t len = sizeof addr;
    // With port 0 the system picks a free port; reading the address back is how the server learns
    // which one.
    getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Must be set before the thread starts, since acceptLoop reads it first. Clients that connect
    // earlier wait in the listen queue.
    listen_ = static_cast<Socket>(s);
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

FixtureServer::~FixtureServer() {
    stop_ = true;
    // The accept thread goes first, so that no connection is added while the rest are being shut
    // down and joined.
    if (acceptThread_.joinable()) acceptThread_.join();
    if (listen_ != invalidSocket) closeSock(static_cast<RawSocket>(listen_));
    {
        // Wake connections blocked in send or recv (a client that stopped reading).
        std::lock_guard lock(mutex_);
        for (auto& c : connections_) {
            if (!c.done) {
#ifdef _WIN32
                ::shutdown(static_cast<RawSocket>(c.sock), SD_BOTH);
#else
                ::shutdown(c.sock, SHUT_RDWR);
#endif
            }
        }
    }
    // Joined without the lock: a connection thread may still need mutex_ to record its request and
    // would otherwise wait forever.
    for (auto& c : connections_) {
        if (c.thread.joinable()) c.thread.join();
    }
#ifdef _WIN32
    WSACleanup();
#endif
}

std::string FixtureServer::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string FixtureServer::url(const std::string& path) const { return baseUrl() + path; }

void FixtureServer::route(const std::string& path, Route r) {
    // The handler returns a copy each time, so serve can change its Route without touching the
    // registered one.
    route(path, Handler([r = std::move(r)](const RecordedRequest&) { return r; }));
}

void FixtureServer::route(const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    // Replaces an earlier handler for the same path. A request that has already looked up its
    // handler goes on with the old one.
    routes_[path] = std::move(handler);
}

std::vector<RecordedRequest> FixtureServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t FixtureServer::requestCount(const std::string& path) const {
    std::lock_guard lock(mutex_);
    // Compares the path without the query, so "/a?x=1" counts as "/a".
    return static_cast<std::size_t>(
        std::count_if(requests_.begin(), requests_.end(), [&](const RecordedRequest& r) { return r.path == path; }));
}

void FixtureServer::clearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

void FixtureServer::reapFinished() {
    std::lock_guard lock(mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
        if (it->done) {
            // done is the last thing a connection thread sets, so this join is short. Erasing has
            // to wait for it, because the thread works on a reference to this element.
            if (it->thread.joinable()) it->thread.join();
            it = connections_.erase(it);
        } else {
            ++it;
        }
    }
}

void FixtureServer::acceptLoop() {
    RawSocket ls = static_cast<RawSocket>(listen_);
    while (!stop_) {
        reapFinished();
        // The short wait bounds how long a stop goes unnoticed and lets finished connections be
        // collected while no client comes.
        if (!readable(ls, 50)) continue;
        RawSocket c = ::accept(ls, nullptr, nullptr);
        if (c == static_cast<RawSocket>(invalidSocket)) continue;
        std::lock_guard lock(mutex_);
        if (stop_) {
            closeSock(c);
            break;
        }
        // The thread gets a reference to the stored element, so the container has to keep its
        // elements in place when others are added or erased.
        Connection& conn = connections_.emplace_back();
        conn.sock = static_cast<Socket>(c);
        conn.thread = std::thread([this, &conn] { serve(conn); });
    }
}

bool FixtureServer::sendAll(Socket s, const char* data, std::size_t n) {
    while (n > 0) {
        if (stop_) return false;
        // At most 1 MiB per call, so the length fits an int and stop_ is checked again between
        // calls.
        int chunk = static_cast<int>(std::min<std::size_t>(n, 1 << 20));
        int sent = ::send(static_cast<RawSocket>(s), data, chunk, sendFlags);
        if (sent <= 0) return false;
        // send may take fewer bytes than offered; the loop goes on from the first one not taken.
        data += sent;
        n -= static_cast<std::size_t>(sent);
    }
    return true;
}

// Sleeps in short steps so that the destructor is not held up.
bool FixtureServer::pause(int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stop_ && std::chrono::steady_clock::now() < until) {
        // Steps are at most 10 ms: 500 ms is slept in tens, while 3 ms sleeps 3 at a time.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 10)));
    }
    return !stop_;
}

void FixtureServer::serve(Connection& conn) {
    RawSocket s = static_cast<RawSocket>(conn.sock);
    // Closes the socket on whichever return ends serve, and only then reports the connection as
    // done.
    struct Finish {
        Connection& c;
        ~Finish() {
            closeSock(static_cast<RawSocket>(c.sock));
            c.done = true;
        }
    } finish{conn};

    // The request head; a GET has no body to read.
    std::string head;
    char buf[4096];
    for (int waited = 0; head.find("\r\n\r\n") == std::string::npos; ) {
        // Gives up on a head above 64 KiB or after about ten seconds of silence; the silent waits
        // add up over the whole head and do not start afresh when bytes arrive.
        if (stop_ || head.size() > 65536 || waited > 10000) return;
        if (!readable(s, 50)) {
            waited += 50;
            continue;
        }
        int got = ::recv(s, buf, sizeof buf, 0);
        if (got <= 0) return;
        head.append(buf, static_cast<std::size_t>(got));
    }
    RecordedRequest req;
    if (!parseHead(head, req)) return;

    Handler handler;
    {
        std::lock_guard lock(mutex_);
        // Recorded before the lookup, so requests that end in a 404 are counted too.
        requests_.push_back(req);
        auto it = routes_.find(req.path);
        // Copied under the lock and called after it is released, so a handler may itself call
        // route or requests without a deadlock.
        if (it != routes_.end()) handler = it->second;
    }
    Route r = handler ? handler(req) : textRoute(404, "Not Found", "not found\n");

    std::ifstream file;
    // The size comes from the file when a path is set, else from the generated size when that is
    // not negative, else from the body.
    std::int64_t size = static_cast<std::int64_t>(r.body.size());
    if (!r.filePath.empty()) {
        std::error_code ec;
        std::filesystem::path p(reinterpret_cast<const char8_t*>(r.filePath.c_str()));
        std::uintmax_t fileSize = std::filesystem::file_size(p, ec);
        if (!ec) file.open(p, std::ios::binary);
        if (ec || !file.is_open()) {
            // The new Route replaces the old one entirely, so its delays, cuts and headers are
            // gone as well.
            r = textRoute(500, "Internal Server Error", "cannot open " + r.filePath + "\n");
            size = static_cast<std::int64_t>(r.body.size());
        } else {
            size = static_cast<std::int64_t>(fileSize);
        }
    } else if (r.generatedSize >= 0) {
        size = r.generatedSize;
    }

    if (r.headerDelayMs > 0 && !pause(r.headerDelayMs)) return;
    if (r.headByteDelayMs > 0) {
        // Trickles the head byte by byte. Each byte restarts a client's idle timer, so only a
        // limit on the whole request ends this.
        std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + r.reason + "\r\nX-Padding: ";
        for (char c : head) {
            if (!pause(r.headByteDelayMs) || !sendAll(conn.sock, &c, 1)) return;
        }
        // Never finishes: the client must give up on its own.
        for (;;) {
            if (!pause(r.headByteDelayMs) || !sendAll(conn.sock, "x", 1)) return;
        }
    }
    // The space after the code stays when the reason phrase is empty.
    std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + r.reason + "\r\n";
    for (const auto& [k, v] : r.headers) out += k + ": " + v + "\r\n";
    if (r.chunked) {
        out += "Transfer-Encoding: chunked\r\n";
    } else if (r.declareLength) {
        // claimedLength can announce a length the body does not have. With neither this header nor
        // chunks, the client knows the end only by the connection closing.
        out += "Content-Length: " + std::to_string(r.claimedLength >= 0 ? r.claimedLength : size) + "\r\n";
    }
    out += "Connection: close\r\n\r\n";
    if (!sendAll(conn.sock, out.data(), out.size())) return;
    // A HEAD request gets the same headers, the length included, but no body.
    if (req.method == "HEAD") return;

    // The body, piece by piece.
    const std::size_t piece = r.pieceSize > 0 ? r.pieceSize : 64 * 1024;
    std::vector<char> chunk(piece);
    bool stalled = false;
    for (std::int64_t offset = 0; offset < size;) {
        // A pause comes first, so that a cut or reset at the same offset
        // follows bytes the client has had time to take.
        if (offset == r.stallAfter && !stalled) {
            stalled = true;
            if (!pause(r.stallMs)) return;
        }
        // The return closes the connection without the rest and, when chunked, without the final
        // chunk, so the client can tell that the body is incomplete.
        if (offset == r.cutAfter) return;
        if (offset == r.resetAfter) {
            // An abortive close: the client sees a reset, not an end.
            linger hard{};
            hard.l_onoff = 1;
            hard.l_linger = 0;
            setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard);
            return;
        }
        // Shortens the piece so that the offset lands exactly on the next mark, as the tests above
        // compare for equality. With pieces of 65536 and cutAfter 70000, the first piece is full,
        // the second has 4464 bytes, and the next turn cuts. A mark at or past the size is never
        // reached.
        std::int64_t stop = size;
        for (std::int64_t mark : {r.cutAfter, r.resetAfter, r.stallAfter}) {
            if (mark > offset && mark < stop) stop = mark;
        }
        std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(piece), stop - offset));
        if (file.is_open()) {
            file.read(chunk.data(), static_cast<std::streamsize>(n));
            // A file that has become shorter since its size was read ends the answer early.
            if (static_cast<std::size_t>(file.gcount()) != n) return;
        } else if (r.generatedSize >= 0) {
            for (std::size_t i = 0; i < n; ++i) {
                chunk[i] = patternByte(r.generatedOffset + offset + static_cast<std::int64_t>(i));
            }
        } else {
            std::memcpy(chunk.data(), r.body.data() + offset, n);
        }
        if (r.pieceDelayMs > 0 && !pause(r.pieceDelayMs)) return;
        if (r.chunked) {
            char len[32];
            // A chunk starts with its length in hexadecimal: 65536 bytes give "10000". Sixteen
            // digits hold any 64-bit length, and the line end still fits in the buffer.
            char* end = std::to_chars(len, len + 16, n, 16).ptr;
            *end++ = '\r';
            *end++ = '\n';
            if (!sendAll(conn.sock, len, static_cast<std::size_t>(end - len))) return;
        }
        if (!sendAll(conn.sock, chunk.data(), n)) return;
        if (r.chunked && !sendAll(conn.sock, "\r\n", 2)) return;
        offset += static_cast<std::int64_t>(n);
    }
    // The chunk of length zero marks a complete body, so only this path, after the last piece,
    // sends it.
    if (r.chunked) sendAll(conn.sock, "0\r\n\r\n", 5);
    file.close();
#ifdef _WIN32
    ::shutdown(s, SD_SEND);
#else
    ::shutdown(s, SHUT_WR);
#endif
    // Let the client read the rest before the socket is closed, so that a
    // close with unread request bytes does not turn into a reset.
    for (int i = 0; i < 100 && !stop_ && readable(s, 20); ++i) {
        // Zero means that the client has closed its side. The loop also ends after 20 ms without
        // data or after 100 reads, so a client that keeps sending cannot hold the thread.
        if (::recv(s, buf, sizeof buf, 0) <= 0) break;
    }
}

}  // namespace nolt::testutil
