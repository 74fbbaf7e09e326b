// The resuming download against misbehaving servers on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/download/digest.h"
#include "core/download/download.h"
#include "tests/support/httpfixture/fixture_server.h"
#include "tests/support/testutil/testutil.h"

namespace {

using nolt::download::ContentRange;
using nolt::testutil::FixtureServer;
using nolt::testutil::RecordedRequest;
using nolt::testutil::Route;
using nolt::testutil::TempDir;

std::string pattern(std::int64_t from, std::int64_t to) {
    std::string out;
    for (std::int64_t i = from; i < to; ++i) out += nolt::testutil::patternByte(i);
    return out;
}

TEST(ContentRange, Parsing) {
    struct Case {
        const char* text;
        bool ok;
        std::int64_t first, last, total;
    } cases[] = {
        {"bytes 100-199/200", true, 100, 199, 200},
        {"bytes 0-0/1", true, 0, 0, 1},
        {"bytes */200", true, -1, -1, 200},  // the form of a 416
        {"bytes 100-199/*", false, 0, 0, 0},
        {"bytes */*", false, 0, 0, 0},
        {"bytes 200-100/300", false, 0, 0, 0},
        {"bytes 100-200/200", false, 0, 0, 0},
        {"bytes -1-5/10", false, 0, 0, 0},
        {"bytes +1-5/10", false, 0, 0, 0},
        {"items 1-2/3", false, 0, 0, 0},
        {"bytes 1-2/3x", false, 0, 0, 0},
        {"bytes 1-2/99999999999999999999", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        std::optional<ContentRange> got = nolt::download::parseContentRange(c.text);
        EXPECT_EQ(got.has_value(), c.ok) << c.text;
        if (got && c.ok) {
            EXPECT_EQ(got->first, c.first) << c.text;
            EXPECT_EQ(got->last, c.last) << c.text;
            EXPECT_EQ(got->total, c.total) << c.text;
        }
    }
}

TEST(HttpDate, TheThreeFormsAndNothingElse) {
    constexpr std::int64_t k1994 = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
    struct Case {
        const char* text;
        std::optional<std::int64_t> seconds;
    } cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", k1994},
        {"Sunday, 06-Nov-94 08:49:37 GMT", k1994},
        {"Sun Nov  6 08:49:37 1994", k1994},
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        {"Tue, 29 Feb 2028 23:59:59 GMT", 1835481599},
        {"Tue, 29 Feb 2027 00:00:00 GMT", std::nullopt},  // no such day
        {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
        {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
        {"Sun, 06 nov 1994 08:49:37 GMT", std::nullopt},
        {"784111777", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(nolt::download::parseHttpDate(c.text), c.seconds) << c.text;
}

class Download : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(srv.running()) << srv.error();
        ASSERT_TRUE(dir.made());
        options.firstPauseMs = 1000;
        options.stallLimitMs = 2000;
        // The product's pauses are recorded, not waited out.
        options.sleep = [this](std::int64_t ms) { pauses.push_back(ms); };
        hooks.onValidator = [this](const std::string& v) { validators.push_back(v); };
        // The updater takes the patch's digest as the bytes arrive.
        hooks.onBegin = [this](std::int64_t) { streamed.restart(); };
        hooks.onBytes = [this](std::string_view bytes) { streamed.add(bytes); };
        hooks.onResume = [this](std::uint64_t from) { streamed.continueAt(from); };
    }

    // The digest taken on the way is the file's, however its bytes came together.
    void expectStreamedDigestOfFile() {
        auto streamedDigest = streamed.digestOf(dest);
        auto read = nolt::fileSHA256(dest);
        ASSERT_TRUE(streamedDigest && read);
        EXPECT_EQ(*streamedDigest, *read);
    }

    nolt::http::Request request() const {
        nolt::http::Request req;
        req.url = srv.url("/p");
        return req;
    }

    FixtureServer srv;
    TempDir dir;
    const std::string dest = dir.at("file.bin");
    nolt::download::Options options;
    nolt::download::Hooks hooks;
    std::vector<std::int64_t> pauses;
    std::vector<std::string> validators;
    nolt::StreamedSHA256 streamed;
};

// A body that breaks off is continued only under a strong validator: a
// strong ETag, or a Last-Modified at least a second before the Date.
TEST_F(Download, ResumesOnlyUnderAStrongValidator) {
    constexpr std::int64_t kSize = 300000, kBreak = 100000;
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> headers;
        const char* ifRange;  // "" : the second request starts over
    } cases[] = {
        {"strong ETag", {{"ETag", "\"v1\""}}, "\"v1\""},
        {"weak ETag", {{"ETag", "W/\"v1\""}}, ""},
        {"weak ETag beside a strong date",
         {{"ETag", "W/\"v1\""}, {"Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT"},
          {"Date", "Mon, 07 Nov 1994 08:49:37 GMT"}},
         ""},
        {"none", {}, ""},
        {"date a second before the answer",
         {{"Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT"}, {"Date", "Sun, 06 Nov 1994 08:49:38 GMT"}},
         "Sun, 06 Nov 1994 08:49:37 GMT"},
        {"date in the answer's second",
         {{"Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT"}, {"Date", "Sun, 06 Nov 1994 08:49:37 GMT"}},
         ""},
        {"date without the answer's Date", {{"Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT"}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        srv.clearRequests();
        validators.clear();
        auto count = std::make_shared<std::atomic<int>>(0);
        srv.route("/p", [&c, count](const RecordedRequest& req) {
            // The server honours a range whatever the validator (as a sloppy one would).
            Route r = nolt::testutil::rangeRoute(req, kSize, "");
            for (const auto& h : c.headers) r.headers.push_back(h);
            if ((*count)++ == 0) r.cutAfter = kBreak;
            return r;
        });
        auto st = nolt::download::fetchToFile(request(), dest, 0666, options, hooks);
        ASSERT_TRUE(st) << st.error().message;
        EXPECT_TRUE(dir.read("file.bin") == pattern(0, kSize));
        auto reqs = srv.requests();
        ASSERT_EQ(reqs.size(), 2u);
        EXPECT_EQ(reqs[1].header("If-Range"), c.ifRange);
        EXPECT_EQ(reqs[1].header("Range"), *c.ifRange ? "bytes=" + std::to_string(kBreak) + "-" : "");
        const std::size_t begins = *c.ifRange ? 1 : 2;
        ASSERT_EQ(validators.size(), begins);
        EXPECT_EQ(validators.front(), c.ifRange);
        expectStreamedDigestOfFile();
    }
}

// A file kept from an earlier run is continued from its size; a server whose
// file changed (If-Range no longer matches) or that cannot serve the range
// gets the file from byte 0, and a 416 for a file that is already whole ends
// the download without a byte more.
TEST_F(Download, KeptFileIsContinuedOrStartedOver) {
    constexpr std::int64_t kSize = 200000;
    struct Case {
        const char* what;
        std::string kept;       // the file's bytes before the run
        const char* validator;  // they were fetched under
        const char* serverTag;  // the server's current ETag
        const char* firstRange;  // the first request's Range ("" none)
        std::size_t requests;
    } cases[] = {
        {"continued", pattern(0, 120000), "\"v1\"", "\"v1\"", "bytes=120000-", 1},
        {"file changed on the server", "stale bytes of another version", "\"v0\"", "\"v1\"", "bytes=30-", 1},
        {"already whole", pattern(0, kSize), "\"v1\"", "\"v1\"", "bytes=200000-", 1},
        {"server's file shrank", pattern(0, kSize + 500), "\"v1\"", "\"v1\"", "bytes=200500-", 2},
        {"no validator kept", pattern(0, 5000), "", "\"v1\"", "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        srv.clearRequests();
        validators.clear();
        pauses.clear();
        dir.write("file.bin", c.kept);
        const std::string tag = c.serverTag;
        srv.route("/p", [tag](const RecordedRequest& req) { return nolt::testutil::rangeRoute(req, kSize, tag); });
        auto st = nolt::download::resumeToFile(request(), dest, 0666, c.validator, options, hooks);
        ASSERT_TRUE(st) << st.error().message;
        EXPECT_TRUE(dir.read("file.bin") == pattern(0, kSize));
        auto reqs = srv.requests();
        ASSERT_EQ(reqs.size(), c.requests);
        EXPECT_EQ(reqs[0].header("Range"), c.firstRange);
        EXPECT_EQ(reqs[0].header("If-Range"), c.validator);
        EXPECT_FALSE(reqs.back().hasHeader("Range") && c.requests > 1);
        expectStreamedDigestOfFile();
        // A start over reports the new validator; a 416 for a shrunk file first clears the old one.
        if (std::string(c.what) == "server's file shrank") {
            EXPECT_EQ(validators, (std::vector<std::string>{"", "\"v1\""}));
        }
    }
}

// A kept validator goes into If-Range only when it is a strong entity tag or
// an HTTP-date: any other text (line breaks that would add headers, control
// characters, an unquoted or weak tag) is dropped and the file starts from byte 0.
TEST_F(Download, KeptValidatorIsSentOnlyWhenItIsOne) {
    constexpr std::int64_t kSize = 50000;
    struct Case {
        const char* what;
        std::string validator;
        bool sent;
    } cases[] = {
        {"strong tag", "\"v1\"", true},
        {"tag with bytes from 0x80 on", "\"v\xC3\xA9\"", true},
        {"date", "Sun, 06 Nov 1994 08:49:37 GMT", true},
        {"line break and a header", "\"v1\"\r\nX-Injected: 1", false},
        {"line feed alone", "\"v1\"\nX-Injected: 1", false},
        {"control character", "\"v\x01\"", false},
        {"space", "\"v 1\"", false},
        {"quote inside", "\"v\"1\"", false},
        {"unquoted", "v1", false},
        {"weak", "W/\"v1\"", false},
        {"date followed by a line", "Sun, 06 Nov 1994 08:49:37 GMT\r\nX-Injected: 1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(nolt::download::isUsableValidator(c.validator), c.sent);
        srv.clearRequests();
        validators.clear();
        dir.write("file.bin", pattern(0, 1000));
        srv.route("/p", [](const RecordedRequest& req) { return nolt::testutil::rangeRoute(req, kSize, "\"v2\""); });
        auto st = nolt::download::resumeToFile(request(), dest, 0666, c.validator, options, hooks);
        ASSERT_TRUE(st) << st.error().message;
        EXPECT_TRUE(dir.read("file.bin") == pattern(0, kSize));
        auto reqs = srv.requests();
        ASSERT_FALSE(reqs.empty());
        EXPECT_FALSE(reqs[0].hasHeader("X-Injected"));
        EXPECT_EQ(reqs[0].header("If-Range"), c.sent ? c.validator : "");
        EXPECT_EQ(reqs[0].header("Range"), c.sent ? "bytes=1000-" : "");
        // The file starts over under the server's validator, which replaces the kept one.
        EXPECT_EQ(validators.empty() ? "" : validators.back(), "\"v2\"");
    }
}

// The first attempt's bad status ends the download before a file exists; a
// kept file stays as it was.
TEST_F(Download, FirstBadStatusEndsAtOnceAndTouchesNothing) {
    srv.route("/p", nolt::testutil::textRoute(503, "Service Unavailable", "later"));
    auto fresh = nolt::download::fetchToFile(request(), dest, 0666, options, hooks);
    ASSERT_FALSE(fresh);
    EXPECT_EQ(fresh.error().message, "HTTP 503 Service Unavailable");
    EXPECT_FALSE(dir.exists("file.bin"));

    dir.write("file.bin", pattern(0, 1000));
    auto kept = nolt::download::resumeToFile(request(), dest, 0666, "\"v1\"", options, hooks);
    ASSERT_FALSE(kept);
    EXPECT_TRUE(dir.read("file.bin") == pattern(0, 1000));
    EXPECT_EQ(srv.requestCount("/p"), 2u);
    EXPECT_TRUE(pauses.empty());
}

// Pauses between attempts double, go through the given sleep, and the last
// attempt's error is the result.
TEST_F(Download, PausesDoubleBetweenAttempts) {
    srv.route("/p", [](const RecordedRequest& req) {
        Route r = nolt::testutil::rangeRoute(req, 100000, "\"v1\"");
        r.cutAfter = 1000;
        return r;
    });
    options.attempts = 4;
    auto st = nolt::download::fetchToFile(request(), dest, 0666, options, hooks);
    ASSERT_FALSE(st);
    EXPECT_EQ(pauses, (std::vector<std::int64_t>{1000, 2000, 4000}));
    EXPECT_TRUE(dir.read("file.bin") == pattern(0, 4000));
    auto reqs = srv.requests();
    ASSERT_EQ(reqs.size(), 4u);
    EXPECT_EQ(reqs[3].header("Range"), "bytes=3000-");
}

// The time limit covers every attempt and pause together: a server that
// breaks off every answer ends the download at the limit, not after all
// attempts have had their own.
TEST(ResumingDownload, TimeLimitCoversAllAttempts) {
    FixtureServer srv;
    ASSERT_TRUE(srv.running()) << srv.error();
    srv.route("/p", [](const RecordedRequest& req) {
        Route r = nolt::testutil::rangeRoute(req, 1000000, "\"e\"");
        r.pieceSize = 1000;
        r.pieceDelayMs = 100;  // 1 KB every 0.1 s: would take 100 s
        r.cutAfter = r.generatedOffset == 0 ? 2000 : -1;
        return r;
    });
    TempDir dir;
    nolt::http::Request req;
    req.url = srv.url("/p");
    nolt::download::Options o;
    o.timeoutMs = 1500;
    o.firstPauseMs = 200;
    auto started = std::chrono::steady_clock::now();
    auto st = nolt::download::fetchToFile(req, dir.at("file.bin"), 0666, o, {});
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    ASSERT_FALSE(st);
    EXPECT_LE(took.count(), 1500 + 1500);
    EXPECT_GE(srv.requestCount("/p"), 2u);  // the resume was tried within the limit
}

}  // namespace
