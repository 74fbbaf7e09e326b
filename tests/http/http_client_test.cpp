// The HTTP client against the fixture server on 127.0.0.1.
#include <limits>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/platform/http.h"
#include "core/platform/sha256.h"
#include "tests/support/httpfixture/fixture_server.h"
#include "tests/support/testutil/testutil.h"

namespace {

using nolt::http::Request;
using nolt::http::Response;
using nolt::testutil::FixtureServer;
using nolt::testutil::Route;
using nolt::testutil::generatedRoute;
using nolt::testutil::patternByte;
using nolt::testutil::redirectRoute;
using nolt::testutil::textRoute;

// Builds a request without headers. Tests that leave timeoutMs at its default of 0 run without an
// overall deadline.
Request at(std::string url, std::int64_t timeoutMs = 0) {
    Request r;
    r.url = std::move(url);
    r.timeoutMs = timeoutMs;
    return r;
}

// Sends the request and hands over the response, or null after recording the failure. The check is
// non-fatal because ASSERT macros need a function that returns void; callers therefore assert the
// pointer themselves before they use it.
std::unique_ptr<Response> mustGet(const Request& req) {
    auto r = nolt::http::get(req);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
    return r ? std::move(*r) : nullptr;
}

// googletest builds a new fixture object for each test, so each one starts with its own server,
// without routes or recorded requests. The exact request counts below depend on that.
class HttpClient : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so the tests can use srv without
    // checking it again.
    void SetUp() override { ASSERT_TRUE(srv.running()) << srv.error(); }
    FixtureServer srv;
};

TEST_F(HttpClient, StatusAndReasonPhraseAsSent) {
    struct Case {
        int status;
        std::string reason;
        std::string text;
    };
    // The odd reasons show that the text is passed on as sent: the double space in "Oh  No: twice"
    // survives, and an empty reason gives "204" without a trailing space.
    const Case cases[] = {
        {200, "OK", "200 OK"},
        {404, "Not Found", "404 Not Found"},
        {299, "Fine Thanks", "299 Fine Thanks"},
        {503, "Service Unavailable", "503 Service Unavailable"},
        {500, "Oh  No: twice", "500 Oh  No: twice"},
        {204, "", "204"},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string path = "/s" + std::to_string(n++);
        // A 204 answer has no body in HTTP, so that case sends and expects an empty one. The
        // others carry their own path, which ties each body to its route.
        srv.route(path, textRoute(c.status, c.reason, c.status == 204 ? "" : "body of " + path));
        auto resp = mustGet(at(srv.url(path)));
        ASSERT_TRUE(resp);
        EXPECT_EQ(resp->status(), c.status);
        EXPECT_EQ(resp->statusText(), c.text);
        auto body = nolt::http::readBody(*resp, 1000);
        ASSERT_TRUE(body) << body.error().message;
        EXPECT_EQ(*body, c.status == 204 ? "" : "body of " + path);
    }
}

TEST_F(HttpClient, RouteAnswerCanChangeBetweenRequests) {
    std::atomic<int> calls{0};
    // The handler runs while this thread is blocked in get, hence the atomic counter. The first
    // call answers 503 and later ones 200.
    srv.route("/flaky", [&](const nolt::testutil::RecordedRequest&) {
        return ++calls == 1 ? textRoute(503, "Service Unavailable", "") : textRoute(200, "OK", "[]");
    });
    EXPECT_EQ(mustGet(at(srv.url("/flaky")))->statusText(), "503 Service Unavailable");
    EXPECT_EQ(mustGet(at(srv.url("/flaky")))->statusText(), "200 OK");
    // Registering the same path again replaces the handler, but the request count goes on: two
    // answers from the lambda and one from this route make 3.
    srv.route("/flaky", textRoute(410, "Gone", ""));
    EXPECT_EQ(mustGet(at(srv.url("/flaky")))->statusText(), "410 Gone");
    EXPECT_EQ(srv.requestCount("/flaky"), 3u);
}

TEST_F(HttpClient, GivenHeadersReplaceTheClientsOwn) {
    srv.route("/h", textRoute(200, "OK", "{}"));
    Request req = at(srv.url("/h?x=1"));
    req.headers = {{"User-Agent", "NoltCS/0.7.0"}, {"Accept", "application/json"}};
    ASSERT_TRUE(mustGet(req));
    auto seen = srv.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, "/h?x=1");
    EXPECT_EQ(seen[0].path, "/h");
    int agents = 0, accepts = 0;
    for (const auto& [name, value] : seen[0].headers) {
        std::string n = name;
        for (char& ch : n) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (n == "user-agent") {
            ++agents;
            EXPECT_EQ(value, "NoltCS/0.7.0");
        }
        if (n == "accept") {
            ++accepts;
            EXPECT_EQ(value, "application/json");
        }
    }
    EXPECT_EQ(agents, 1);
    EXPECT_EQ(accepts, 1);
}

// A known length must be told apart from an unknown one: an empty body with a declared length
// reports 0, while a body without a declared length and a chunked one both report -1. The body
// must arrive whole in all four cases.
TEST_F(HttpClient, DeclaredLengthOrMinusOne) {
    Route declared = textRoute(200, "OK", "hello");
    Route undeclared = declared;
    undeclared.declareLength = false;
    Route chunked = declared;
    chunked.chunked = true;
    // Splits "hello" into pieces of 2, 2 and 1 bytes, so the client has to join several chunks.
    chunked.pieceSize = 2;
    Route empty = textRoute(200, "OK", "");
    srv.route("/declared", declared);
    srv.route("/undeclared", undeclared);
    srv.route("/chunked", chunked);
    srv.route("/empty", empty);
    const std::pair<const char*, std::int64_t> cases[] = {
        {"/declared", 5}, {"/undeclared", -1}, {"/chunked", -1}, {"/empty", 0}};
    for (const auto& [path, length] : cases) {
        auto resp = mustGet(at(srv.url(path)));
        ASSERT_TRUE(resp) << path;
        EXPECT_EQ(resp->contentLength(), length) << path;
        auto body = nolt::http::readBody(*resp, 1 << 20);
        ASSERT_TRUE(body) << path << ": " << body.error().message;
        EXPECT_EQ(*body, length == 0 ? "" : "hello") << path;
    }
}

TEST(HttpFraming, ContentLengthAndTransferEncoding) {
    const std::pair<const char*, std::int64_t> lengths[] = {
        {"0", 0},
        {"5", 5},
        {"0005", 5},
        {"9223372036854775807", 9223372036854775807},
        {"9223372036854775808", -1},  // 2^63 is no length
        {"99999999999999999999", -1},
        {"+5", -1},
        {"-0", -1},
        {" 5", -1},
        {"5 ", -1},
        {"5, 5", -1},
        {"0x10", -1},
        {"", -1},
    };
    for (const auto& [text, length] : lengths) EXPECT_EQ(nolt::http::declaredLength(text), length) << text;
    EXPECT_EQ(nolt::http::declaredLength(std::string_view("5\0junk", 6)), -1);

    const std::pair<const char*, bool> codings[] = {
        {"chunked", true},       {"Chunked", true},   {"gzip, chunked", true}, {"gzip,chunked", true},
        {" chunked ", true},     {"gzip", false},     {"notchunked", false},   {"chunked-x", false},
        {"x-chunked, gzip", false}, {"", false},
    };
    for (const auto& [text, chunked] : codings) EXPECT_EQ(nolt::http::isChunked(text), chunked) << text;
}

// What the host client's header callback decides, line by line: the final
// head after interim ones, and the size bound of one head, which a line that
// merely looks like a status line does not restart.
TEST(HeadReader, Steps) {
    using Step = nolt::http::HeadReader::Step;
    const std::string big(nolt::http::kMaxHeadBytes, 'a');
    // 295 KB of one head, with a status line every 500 header lines.
    std::vector<std::string> posing = {"HTTP/1.1 200 OK\r\n"};
    for (int i = 1; i <= 5000; ++i) posing.push_back(i % 500 == 0 ? "HTTP/1.1 200 OK\r\n" : "X-Filler: " + std::string(48, 'f') + "\r\n");
    // Interim heads each below the bound: each head is counted on its own.
    std::vector<std::string> interims;
    for (int i = 0; i < 3; ++i) {
        interims.push_back("HTTP/1.1 100 Continue\r\n");
        interims.push_back("X: " + std::string(40000, 'i') + "\r\n");
        interims.push_back("\r\n");
    }
    interims.push_back("HTTP/1.1 200 OK\r\n");
    interims.push_back("\r\n");
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        Step last;
        int status;
        const char* location;
    } cases[] = {
        {"plain", {"HTTP/1.1 200 OK\r\n", "Content-Length: 3\r\n", "\r\n"}, Step::Final, 200, ""},
        {"interim first", {"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 204 No Content\r\n", "\r\n"}, Step::Final, 204,
         ""},
        {"a redirect is a final head of its hop, with its first Location",
         {"HTTP/1.1 302 Found\r\n", "Location: /n\r\n", "location: /other\r\n", "\r\n"}, Step::Final, 302, "/n"},
        {"head over the bound", {"HTTP/1.1 200 OK\r\n", "X: " + big + "\r\n"}, Step::TooLarge, 200, ""},
        {"status lines inside one head", posing, Step::TooLarge, 200, ""},
        {"interim heads below the bound each", interims, Step::Final, 200, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        nolt::http::HeadReader reader;
        Step step = Step::More;
        for (const std::string& line : c.lines) {
            step = reader.line(line);
            if (step != Step::More) break;
        }
        EXPECT_EQ(step, c.last);
        EXPECT_EQ(reader.status(), c.status);
        EXPECT_EQ(reader.location(), c.location);
    }
}

// The rules both clients follow at every hop: the scheme test, the statuses
// that are followed, where a hop leads and which hops are refused.
TEST(HttpRedirect, RulesBothClientsShare) {
    const std::pair<const char*, bool> schemes[] = {
        {"https://h.example/", true}, {"HTTPS://h.example/", true}, {"Https://h.example/", true},
        {"hTtPs:", true},            {"http://h.example/", false},  {"httpsx://h.example/", false},
        {"xhttps://h", false},       {"/https://h", false},         {"", false},
    };
    for (const auto& [url, https] : schemes) EXPECT_EQ(nolt::http::isHttpsUrl(url), https) << url;
    for (int status = 300; status <= 309; ++status) {
        const bool followed = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        EXPECT_EQ(nolt::http::isFollowedRedirect(status), followed) << status;
    }
    EXPECT_FALSE(nolt::http::isFollowedRedirect(200));

    Request plain;
    struct Case {
        const char* from;
        const char* location;
        const char* next;  // "" : refused as a redirect from https to http
    } cases[] = {
        {"https://a.example/m", "Https://b.example/n#f", "Https://b.example/n"},
        {"Https://a.example/m", "/n", "Https://a.example/n"},
        {"https://a.example/m", "HTTP://b.example/n", ""},
        {"HTTPS://a.example/m", "http://b.example/n", ""},
        {"http://a.example/m", "http://b.example/n", "http://b.example/n"},
        {"http://a.example/m", "//b.example/n?q", "http://b.example/n?q"},
    };
    for (const Case& c : cases) {
        auto next = nolt::http::redirectTarget(c.from, c.location, plain);
        if (*c.next == '\0') {
            ASSERT_FALSE(next) << c.from << " -> " << c.location;
            EXPECT_EQ(next.error().message, nolt::http::insecureRedirectText());
        } else {
            ASSERT_TRUE(next) << c.from << " -> " << c.location << ": " << next.error().message;
            EXPECT_EQ(*next, c.next);
        }
    }

    // The caller's own rule sees the absolute URL of the hop and refuses it with its text.
    std::vector<std::string> judged;
    Request picky;
    picky.checkRedirect = [&judged](const std::string& next) -> nolt::Status {
        judged.push_back(next);
        if (next.starts_with("http://b.")) return nolt::fail("not allowed: " + next);
        return nolt::ok();
    };
    EXPECT_TRUE(nolt::http::redirectTarget("http://a.example/x/m", "y#f", picky));
    auto refused = nolt::http::redirectTarget("http://a.example/m", "http://b.example/n", picky);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "not allowed: http://b.example/n");
    EXPECT_EQ(judged, (std::vector<std::string>{"http://a.example/x/y", "http://b.example/n"}));
}

TEST(HttpRedirect, LocationResolvedAgainstTheUrlItCameFrom) {
    const std::string base = "http://a.example:81/b/c/d;p?q#f";
    const std::pair<const char*, const char*> cases[] = {
        {"https://x.example/y", "https://x.example/y"},
        {"//x.example/y", "http://x.example/y"},
        {"/g", "http://a.example:81/g"},
        {"g", "http://a.example:81/b/c/g"},
        {"./g", "http://a.example:81/b/c/g"},
        {"g/", "http://a.example:81/b/c/g/"},
        {"../g", "http://a.example:81/b/g"},
        {"../../../g", "http://a.example:81/g"},
        {"/./g/../h", "http://a.example:81/h"},
        {"?y", "http://a.example:81/b/c/d;p?y"},
        {"g?y#s", "http://a.example:81/b/c/g?y#s"},
        {"#s", "http://a.example:81/b/c/d;p?q#s"},
        {"", "http://a.example:81/b/c/d;p?q"},
        {" /g ", "http://a.example:81/g"},
    };
    for (const auto& [ref, want] : cases) EXPECT_EQ(nolt::http::resolveReference(base, ref), want) << ref;
    EXPECT_EQ(nolt::http::resolveReference("http://h.example", "g"), "http://h.example/g");
    EXPECT_EQ(nolt::http::resolveReference("http://h.example?x", "?y"), "http://h.example/?y");
}

// A declared length that is not plain digits fitting 63 bits is no length:
// the body is read to its end as sent.
TEST_F(HttpClient, ContentLengthBeyondSignedRangeIsNoLength) {
    Route r = textRoute(200, "OK", "hello");
    r.declareLength = false;
    r.headers.emplace_back("Content-Length", "9223372036854775808");
    srv.route("/huge", r);
    auto resp = nolt::http::get(at(srv.url("/huge"), 10000));
    ASSERT_TRUE(resp) << resp.error().message;
    EXPECT_EQ((*resp)->contentLength(), -1);
}

// One bound on a response head in both clients, with one error text; a head
// below it passes.
TEST_F(HttpClient, ResponseHeadsAreBounded) {
    Route many = textRoute(200, "OK", "x");
    for (int i = 0; i < 6000; ++i) many.headers.emplace_back("X-H" + std::to_string(i), "v");  // ~80 KB
    Route longLine = textRoute(200, "OK", "x");
    longLine.headers.emplace_back("X-Long", std::string(1 << 20, 'a'));
    // Lines that look like status lines inside one head do not restart its bound.
    Route posing = textRoute(200, "OK", "x");
    for (int i = 1; i <= 5000; ++i) {
        if (i % 500 == 0) {
            posing.headers.emplace_back("HTTP/1.1 200 OK", "");
        } else {
            posing.headers.emplace_back("X-Filler" + std::to_string(i), std::string(40, 'f'));
        }
    }
    Route below = textRoute(200, "OK", "x");
    for (int i = 0; i < 60; ++i) below.headers.emplace_back("X-Part" + std::to_string(i), std::string(1000, 'a'));
    srv.route("/many", many);
    srv.route("/long", longLine);
    srv.route("/below", below);
    srv.route("/posing", posing);
    for (const char* path : {"/many", "/long", "/posing"}) {
        auto resp = nolt::http::get(at(srv.url(path), 60000));
        if (resp && nolt::testutil::kWindows && std::string(path) == "/long") {
            // Wine's WinHTTP cuts an over-long line itself (to about 1.4 KB)
            // where Windows enforces the bound: the line is never held whole.
            EXPECT_LT((*resp)->header("X-Long").size(), nolt::http::kMaxHeadBytes);
            continue;
        }
        if (resp && nolt::testutil::kWindows && std::string(path) == "/posing") {
            // Wine's WinHTTP ends the head at the first line that looks like
            // a status line (what follows is read as the body): the head it
            // holds stays below the bound.
            EXPECT_EQ((*resp)->header("X-Filler501"), "");
            continue;
        }
        ASSERT_FALSE(resp) << path;
        EXPECT_EQ(resp.error().message, "GET " + srv.url(path) + ": response headers larger than 65536 bytes");
    }
    auto ok = mustGet(at(srv.url("/below"), 60000));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->header("X-Part59").size(), 1000u);
}

// The fragment stays with the client, in the first request and after a redirect.
TEST_F(HttpClient, NoRequestCarriesAFragment) {
    srv.route("/a", redirectRoute(302, "/b?x=2#second"));
    srv.route("/b", textRoute(200, "OK", "b"));
    auto resp = mustGet(at(srv.url("/a?x=1#first")));
    ASSERT_TRUE(resp);
    auto seen = srv.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].target, "/a?x=1");
    EXPECT_EQ(seen[1].target, "/b?x=2");
}

TEST_F(HttpClient, RedirectsAreFollowed) {
    srv.route("/old", redirectRoute(301, "/mid"));
    srv.route("/mid", redirectRoute(302, srv.url("/new")));
    srv.route("/new", textRoute(200, "OK", "moved here"));
    Request req = at(srv.url("/old"));
    req.headers = {{"User-Agent", "NoltUpdater/0.1.1"}};
    auto resp = mustGet(req);
    ASSERT_TRUE(resp);
    EXPECT_EQ(resp->statusText(), "200 OK");
    EXPECT_EQ(resp->contentLength(), 10);
    EXPECT_EQ(*nolt::http::readBody(*resp, 100), "moved here");
    auto seen = srv.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].path, "/new");
    EXPECT_EQ(seen[2].header("User-Agent"), "NoltUpdater/0.1.1");
}

// Only 301, 302, 303, 307 and 308 are followed, in both clients: a 300 with
// a Location is the final answer, as is a 304.
TEST_F(HttpClient, OnlyTheFollowedStatusesAreFollowed) {
    for (int status : {300, 304, 305}) {
        const std::string path = "/s" + std::to_string(status);
        Route r = redirectRoute(status, "/elsewhere");
        r.body = "the answer itself";
        srv.route(path, r);
    }
    srv.route("/elsewhere", textRoute(200, "OK", "followed"));
    for (int status : {300, 304, 305}) {
        auto resp = mustGet(at(srv.url("/s" + std::to_string(status)), 10000));
        ASSERT_TRUE(resp) << status;
        EXPECT_EQ(resp->status(), status);
    }
    EXPECT_EQ(srv.requestCount("/elsewhere"), 0u);
}

// The caller's rule is asked at every hop, before the hop is made; a refusal
// fails the exchange with its text and the refused URL is never asked.
TEST_F(HttpClient, CallerRefusesAHop) {
    srv.route("/a", redirectRoute(302, "/b"));
    srv.route("/b", redirectRoute(307, srv.url("/c") + "#frag"));
    srv.route("/c", textRoute(200, "OK", "c"));
    std::vector<std::string> judged;
    Request req = at(srv.url("/a"), 10000);
    req.checkRedirect = [&](const std::string& next) -> nolt::Status {
        judged.push_back(next);
        if (next.ends_with("/c")) return nolt::fail("refused: " + next);
        return nolt::ok();
    };
    auto resp = nolt::http::get(req);
    ASSERT_FALSE(resp);
    EXPECT_EQ(resp.error().message, "GET " + srv.url("/a") + ": refused: " + srv.url("/c"));
    EXPECT_EQ(judged, (std::vector<std::string>{srv.url("/b"), srv.url("/c")}));
    EXPECT_EQ(srv.requestCount("/c"), 0u);
}

TEST_F(HttpClient, RedirectLoopFails) {
    srv.route("/a", redirectRoute(302, "/b"));
    srv.route("/b", redirectRoute(302, "/a"));
    // The 5 s limit keeps the test from hanging should the client go round the loop without a
    // count of its own.
    auto resp = nolt::http::get(at(srv.url("/a"), 5000));
    ASSERT_FALSE(resp.has_value());
    // rfind with position 0 can match only at the start, so this is a "starts with" test. The
    // message must name the URL the caller asked for, not the hop at which the client gave up.
    EXPECT_EQ(resp.error().message.rfind("GET " + srv.url("/a") + ": ", 0), 0u) << resp.error().message;
    // Something must follow the prefix: the reason for the failure.
    EXPECT_GT(resp.error().message.size(), ("GET " + srv.url("/a") + ": ").size());
}

TEST_F(HttpClient, TenRedirectsAreFollowedElevenAreNot) {
    // /r0 -> /r1 -> ... -> /r10 -> /end
    for (int i = 0; i <= 10; ++i) {
        srv.route("/r" + std::to_string(i), redirectRoute(302, i == 10 ? "/end" : "/r" + std::to_string(i + 1)));
    }
    srv.route("/end", textRoute(200, "OK", "end"));
    // Starting at /r1 takes nine hops to reach /r10 and a tenth to /end, exactly the number
    // allowed.
    auto ten = nolt::http::get(at(srv.url("/r1")));
    ASSERT_TRUE(ten.has_value()) << ten.error().message;
    EXPECT_EQ((*ten)->status(), 200);
    EXPECT_EQ(*nolt::http::readBody(**ten, 100), "end");

    // Starting one step earlier, at /r0, makes it eleven. This must be an error and not a 302
    // response handed to the caller.
    auto eleven = nolt::http::get(at(srv.url("/r0")));
    ASSERT_FALSE(eleven.has_value());
    EXPECT_FALSE(eleven.error().message.empty());
}

TEST(HttpFixture, FileBodyArrivesIntact) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("nolt-http-file-" + std::to_string(std::rand()));
    fs::create_directories(dir);
    fs::path file = dir / "archive.bin";
    std::string content;
    for (std::uint32_t i = 0; i < 300000; ++i) content += static_cast<char>((i * 7919u) >> 3);
    std::ofstream(file, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
    {
        // The server holds the file open until it is gone (Windows cannot delete it before).
        FixtureServer srv;
        ASSERT_TRUE(srv.running()) << srv.error();
        srv.route("/archive.zip", nolt::testutil::fileRoute(file.string()));
        auto resp = mustGet(at(srv.url("/archive.zip")));
        ASSERT_TRUE(resp);
        EXPECT_EQ(resp->contentLength(), static_cast<std::int64_t>(content.size()));
        auto received = nolt::sha256::create();
        auto expected = nolt::sha256::create();
        expected->update(content.data(), content.size());
        char buf[4096];
        std::size_t total = 0;
        for (;;) {
            auto got = resp->read(buf, sizeof buf);
            ASSERT_TRUE(got) << got.error().message;
            if (*got == 0) break;
            received->update(buf, *got);
            total += *got;
        }
        EXPECT_EQ(total, content.size());
        auto got = received->finish();
        auto want = expected->finish();
        ASSERT_TRUE(got && want);
        EXPECT_EQ(*got, *want);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    EXPECT_FALSE(ec) << ec.message();
}

TEST(HttpFixture, FixedPortCanBeRequested) {
    std::uint16_t port;
    {
        FixtureServer first;
        ASSERT_TRUE(first.running()) << first.error();
        // Only the number leaves the block. The first server is destroyed at its end, so that the
        // second can bind the same port.
        port = first.port();
    }
    FixtureServer fixed(port);
    ASSERT_TRUE(fixed.running()) << fixed.error();
    EXPECT_EQ(fixed.port(), port);
    fixed.route("/x", textRoute(200, "OK", "fixed"));
    auto resp = mustGet(at("http://127.0.0.1:" + std::to_string(port) + "/x"));
    ASSERT_TRUE(resp);
    EXPECT_EQ(*nolt::http::readBody(*resp, 100), "fixed");
    EXPECT_EQ(fixed.requests().at(0).path, "/x");
}

TEST(HttpClientErrors, RefusedConnectionCarriesAMessage) {
    // Port 1 on the loopback has no listener.
    auto resp = nolt::http::get(at("http://127.0.0.1:1/x", 5000));
    ASSERT_FALSE(resp.has_value());
    const std::string prefix = "GET http://127.0.0.1:1/x: ";
    EXPECT_EQ(resp.error().message.rfind(prefix, 0), 0u) << resp.error().message;
    // Requires at least six characters after the prefix, so that the message holds some reason and
    // not just the URL.
    EXPECT_GT(resp.error().message.size(), prefix.size() + 5) << resp.error().message;
}

// A call still running at the deadline is left to the exchange's worker (the
// Windows client); once the server has stopped, no worker is left, whether
// the deadline came before the headers or inside the body.
TEST(HttpClientWorkers, NoneIsLeftAfterADeadlineOnceTheServerStops) {
    if (!nolt::testutil::kWindows) GTEST_SKIP() << "the host client makes its calls on the caller's thread";
    {
        FixtureServer srv;
        ASSERT_TRUE(srv.running()) << srv.error();
        Route silent = textRoute(200, "OK", "[]");
        silent.headerDelayMs = 60000;
        Route stalledBody = generatedRoute(1000);
        stalledBody.stallAfter = 10;
        stalledBody.stallMs = 60000;
        srv.route("/silent", silent);
        srv.route("/stalled-body", stalledBody);
        for (const char* path : {"/silent", "/stalled-body"}) {
            Request req = at(srv.url(path), 300);
            req.stallLimitMs = 60000;
            nolt::Status fetched = nolt::ok();
            if (auto resp = nolt::http::get(req); !resp) {
                fetched = std::unexpected(resp.error());
            } else {
                auto body = nolt::http::readBody(**resp, 1 << 20);
                if (!body) fetched = std::unexpected(body.error());
            }
            ASSERT_FALSE(fetched) << path;
            EXPECT_EQ(fetched.error().message.rfind("GET " + srv.url(path) + ": ", 0), 0u) << fetched.error().message;
        }
    }
    EXPECT_TRUE(nolt::testutil::waitUntil([] { return nolt::http::liveWorkers() == 0; }, std::chrono::seconds(30)))
        << nolt::http::liveWorkers() << " workers still running";
}

TEST(HttpClientErrors, UnusableUrlFails) {
    for (const char* url : {"", "no scheme here", "http://"}) {
        auto resp = nolt::http::get(at(url));
        EXPECT_FALSE(resp.has_value()) << url;
    }
}

// The deadline covers the body as well as the headers: get succeeds well within 700 ms, and the
// failure comes only from the read. One byte every 50 ms lets roughly 14 of the 200 bytes through
// before then.
TEST_F(HttpClient, DeadlineWhileTheBodyArrivesFailsTheRead) {
    // The headers go out at once; the body would take about 10 s.
    Route slow = generatedRoute(200);
    slow.pieceSize = 1;
    slow.pieceDelayMs = 50;
    srv.route("/slow", slow);
    auto resp = mustGet(at(srv.url("/slow"), 700));
    ASSERT_TRUE(resp);
    EXPECT_EQ(resp->status(), 200);
    EXPECT_EQ(resp->contentLength(), 200);
    auto body = nolt::http::readBody(*resp, 1 << 20);
    ASSERT_FALSE(body.has_value()) << "got " << body->size() << " bytes";
    EXPECT_EQ(body.error().message.rfind("GET " + srv.url("/slow") + ": ", 0), 0u) << body.error().message;
    // The failure stays: a later read does not report a clean end.
    char b[16];
    EXPECT_FALSE(resp->read(b, sizeof b).has_value());
}

TEST_F(HttpClient, DeadlineBeforeTheHeadersFailsTheRequest) {
    Route late = textRoute(200, "OK", "[]");
    // The answer is held back for 5 s against a limit of 400 ms, so here get itself must fail,
    // with no response to read from.
    late.headerDelayMs = 5000;
    srv.route("/late", late);
    auto resp = nolt::http::get(at(srv.url("/late"), 400));
    ASSERT_FALSE(resp.has_value());
    EXPECT_EQ(resp.error().message.rfind("GET " + srv.url("/late") + ": ", 0), 0u) << resp.error().message;
}

TEST_F(HttpClient, BodyCutShortIsAnError) {
    Route cut = generatedRoute(1000);
    // Claims 5000 bytes but generates 1000. The early end must not pass for a complete body, which
    // would leave a caller with a truncated file and no error.
    cut.claimedLength = 5000;
    srv.route("/cut", cut);
    auto resp = mustGet(at(srv.url("/cut")));
    ASSERT_TRUE(resp);
    EXPECT_EQ(resp->contentLength(), 5000);
    auto body = nolt::http::readBody(*resp, 1 << 20);
    ASSERT_FALSE(body.has_value()) << "got " << body->size() << " bytes";
    EXPECT_EQ(body.error().message.rfind("GET " + srv.url("/cut") + ": ", 0), 0u) << body.error().message;
}

TEST_F(HttpClient, WithoutDeadlineASlowBodyArrivesWhole) {
    Route slow = generatedRoute(1000);
    // Without a declared length the client cannot count its way to the end of the body. Ten pieces
    // of 100 bytes, 100 ms apart, take about a second.
    slow.declareLength = false;
    slow.pieceSize = 100;
    slow.pieceDelayMs = 100;
    srv.route("/slow", slow);
    auto resp = mustGet(at(srv.url("/slow")));
    ASSERT_TRUE(resp);
    auto body = nolt::http::readBody(*resp, 1 << 20);
    ASSERT_TRUE(body) << body.error().message;
    // Fatal, so that the loop below compares exactly the 1000 generated bytes.
    ASSERT_EQ(body->size(), 1000u);
    for (std::size_t i = 0; i < body->size(); ++i) ASSERT_EQ((*body)[i], patternByte(static_cast<std::int64_t>(i)));
}

// A limit of many years (timeout settings near the largest values) is no
// limit in practice; it must not overflow the clock into an instant timeout.
TEST_F(HttpClient, HugeTimeLimitBehavesAsNoLimit) {
    srv.route("/ok", textRoute(200, "OK", "fine"));
    // The first limit is about 9.223372036e18 ns, just under the largest signed 64-bit value
    // (9.223372036854775807e18). It converts to nanoseconds without overflow, but adding it to a
    // clock that has run for more than 0.86 s would overflow. The second is already too large to
    // convert.
    for (std::int64_t limit : {std::int64_t{9223372036000}, std::numeric_limits<std::int64_t>::max()}) {
        Request req = at(srv.url("/ok"));
        req.timeoutMs = limit;
        auto resp = mustGet(req);
        ASSERT_TRUE(resp) << limit;
        auto body = nolt::http::readBody(*resp, 100);
        ASSERT_TRUE(body) << limit << ": " << body.error().message;
        EXPECT_EQ(*body, "fine");
    }
}

// The cap truncates and is not an error: readBody returns at most cap bytes and reports success.
// The three blocks cover a body above the cap, one far below it, and one that is a single byte too
// long.
TEST_F(HttpClient, ReadBodyStopsAtTheCap) {
    const std::size_t cap = 2097152;
    srv.route("/big", generatedRoute(3 * 1048576));
    Route small = generatedRoute(1000);
    small.declareLength = false;
    srv.route("/small", small);
    {
        // The 30 s limit bounds the test; only 2 MiB of the 3 MiB body are read.
        auto resp = mustGet(at(srv.url("/big"), 30000));
        ASSERT_TRUE(resp);
        auto body = nolt::http::readBody(*resp, cap);
        ASSERT_TRUE(body) << body.error().message;
        ASSERT_EQ(body->size(), cap);
        // Checks the last byte kept, so a body of the right length with shifted contents near the
        // cap is noticed.
        EXPECT_EQ((*body)[cap - 1], patternByte(static_cast<std::int64_t>(cap - 1)));
        // The rest stays unread; dropping the response must not wait for it.
    }
    {
        auto resp = mustGet(at(srv.url("/small")));
        ASSERT_TRUE(resp);
        auto body = nolt::http::readBody(*resp, cap);
        ASSERT_TRUE(body);
        EXPECT_EQ(body->size(), 1000u);
    }
    {
        auto resp = mustGet(at(srv.url("/small")));
        ASSERT_TRUE(resp);
        // A cap of 999 against 1000 bytes catches an off-by-one at the limit.
        auto body = nolt::http::readBody(*resp, 999);
        ASSERT_TRUE(body);
        EXPECT_EQ(body->size(), 999u);
    }
}

TEST_F(HttpClient, LargeBodyStreamsInChunks) {
    // The extra 7 bytes make the size no multiple of the 100000-byte buffer, so at least one read
    // returns less than a full buffer.
    const std::int64_t size = 50LL * 1000 * 1000 + 7;
    srv.route("/large", generatedRoute(size));
    auto resp = mustGet(at(srv.url("/large")));
    ASSERT_TRUE(resp);
    EXPECT_EQ(resp->contentLength(), size);
    std::vector<char> buf(100000);
    std::int64_t total = 0;
    std::size_t calls = 0;
    for (;;) {
        auto got = resp->read(buf.data(), buf.size());
        ASSERT_TRUE(got) << got.error().message;
        if (*got == 0) break;
        // Must hold before the loop below indexes buf with the returned count.
        ASSERT_LE(*got, buf.size());
        for (std::size_t i = 0; i < *got; ++i) {
            // A plain comparison that fails once, since an EXPECT for each of 50 million bytes
            // would be slow and could flood the log. The expected byte depends on the offset in
            // the whole body, hence total + i.
            if (buf[i] != patternByte(total + static_cast<std::int64_t>(i))) {
                FAIL() << "wrong byte at " << total + static_cast<std::int64_t>(i);
            }
        }
        total += static_cast<std::int64_t>(*got);
        ++calls;
    }
    EXPECT_EQ(total, size);
    // At no more than 100000 bytes a call, 50000007 bytes need at least 501 reads. A count this
    // high shows that the body came through the caller's buffer in parts.
    EXPECT_GT(calls, 100u);
}

}  // namespace

namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time during a test cannot distort the measured
// span.
long long msSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Fetches the whole body; the error of the first step that fails.
nolt::Status fetchAll(const Request& req) {
    auto resp = nolt::http::get(req);
    if (!resp) return std::unexpected(resp.error());
    // The cap of 1 MiB is above all the body sizes used with this helper, so a successful result
    // means the body was read to its end.
    auto body = nolt::http::readBody(**resp, 1 << 20);
    if (!body) return std::unexpected(body.error());
    return nolt::ok();
}

}  // namespace

// The one deadline holds however the server misbehaves: headers that trickle
// in a byte at a time (no single receive ever times out), a body that does
// the same, and a server that accepts and says nothing.
TEST_F(HttpClient, DeadlineHoldsForEveryKindOfSlowServer) {
    Route trickleHead = textRoute(200, "OK", "[]");
    // At one byte every 200 ms, only about five bytes of the head arrive within the 1000 ms limit.
    // A timeout that restarted with each receive would never fire.
    trickleHead.headByteDelayMs = 200;
    Route trickleBody = generatedRoute(100000);
    trickleBody.pieceSize = 1;
    // 100000 single bytes at 200 ms each would take over five hours, so only the deadline can end
    // this read.
    trickleBody.pieceDelayMs = 200;
    Route silent = textRoute(200, "OK", "[]");
    silent.headerDelayMs = 60000;
    srv.route("/head", trickleHead);
    srv.route("/body", trickleBody);
    srv.route("/silent", silent);
    for (const char* path : {"/head", "/body", "/silent"}) {
        for (std::int64_t limit : {1000}) {
            auto started = Clock::now();
            nolt::Status s = fetchAll(at(srv.url(path), limit));
            long long took = msSince(started);
            ASSERT_FALSE(s.has_value()) << path;
            EXPECT_EQ(s.error().message.rfind("GET " + srv.url(path) + ": ", 0), 0u) << s.error().message;
            // Accepts 950 to 2500 ms for a limit of 1000. The lower bound shows that the failure
            // came from the deadline and not from an earlier error; the upper one leaves room for
            // a busy machine.
            EXPECT_GE(took, limit - 50) << path;
            EXPECT_LE(took, limit + 1500) << path << " with a limit of " << limit << " ms";
        }
    }
}

// The stall limit: a pause shorter than it is waited out, a longer one fails
// the exchange, whether it comes before the headers or inside the body.
TEST_F(HttpClient, StallLimitFailsOnlyALongerSilence) {
    struct Case {
        const char* what;
        bool beforeHeaders;
        int pauseMs;
        bool completes;
    } cases[] = {
        {"short pause in the body", false, 1000, true},
        {"long pause in the body", false, 3500, false},
        {"short wait for the headers", true, 1000, true},
        {"long wait for the headers", true, 3500, false},
    };
    for (const Case& c : cases) {
        Route r = generatedRoute(5000);
        if (c.beforeHeaders) {
            r.headerDelayMs = c.pauseMs;
        } else {
            // The pause comes after 2000 of the 5000 bytes, once data has already flowed, so the
            // limit must also apply in the middle of a body.
            r.stallAfter = 2000;
            r.stallMs = c.pauseMs;
        }
        // Replaces the route left by the previous case.
        srv.route("/pause", r);
        Request req = at(srv.url("/pause"));
        req.stallLimitMs = 2000;
        auto started = Clock::now();
        nolt::Status s = fetchAll(req);
        long long took = msSince(started);
        EXPECT_EQ(s.has_value(), c.completes) << c.what << ": " << (s ? "" : s.error().message);
        if (!c.completes) {
            EXPECT_LE(took, 2000 + 1500) << c.what;
            // The message must name the stall limit itself, which tells this failure apart from a
            // passed deadline or a broken connection.
            EXPECT_NE(s.error().message.find("no data received for 2000 ms"), std::string::npos) << s.error().message;
        }
    }
}

// Without a header of the caller's, neither client sends an Accept of its own;
// a given one goes out as given.
TEST_F(HttpClient, NoAcceptHeaderUnlessGiven) {
    srv.route("/a", textRoute(200, "OK", "x"));
    ASSERT_TRUE(fetchAll(at(srv.url("/a"))));
    Request given = at(srv.url("/a"));
    given.headers = {{"Accept", "application/json"}};
    ASSERT_TRUE(fetchAll(given));
    auto reqs = srv.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_FALSE(reqs[0].hasHeader("Accept")) << reqs[0].header("Accept");
    EXPECT_EQ(reqs[1].header("Accept"), "application/json");
}

TEST_F(HttpClient, ResponseHeadersCanBeRead) {
    Route r = textRoute(200, "OK", "x");
    r.headers = {{"ETag", "\"v1\""}, {"Last-Modified", "Mon, 21 Dec 2026 04:00:00 GMT"}};
    srv.route("/h", r);
    srv.route("/moved", redirectRoute(302, "/h"));
    auto resp = mustGet(at(srv.url("/moved")));
    ASSERT_TRUE(resp);
    // Sent as "ETag" and asked for as "etag": the lookup ignores case. The quotes are part of the
    // value and stay.
    EXPECT_EQ(resp->header("etag"), "\"v1\"");
    EXPECT_EQ(resp->header("Last-Modified"), "Mon, 21 Dec 2026 04:00:00 GMT");
    EXPECT_EQ(resp->header("Location"), "");  // the redirect's, not the final response's
    // An absent header reads as an empty string, not as an error.
    EXPECT_EQ(resp->header("X-Absent"), "");
}
