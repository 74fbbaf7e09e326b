#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "installer/download.h"
#include "tests/support/testutil/testutil.h"
#include "tests/support/httpfixture/fixture_server.h"

namespace nolt::installer {
namespace {

using nolt::testutil::FixtureServer;
using nolt::testutil::Route;

// The redraws of the progress line, each without its leading "\r".
std::vector<std::string> redraws(const std::string& out) {
    std::vector<std::string> parts;
    std::size_t pos = 0;
    while (pos < out.size()) {
        EXPECT_EQ(out[pos], '\r') << "every output starts with a carriage return";
        std::size_t next = out.find('\r', pos + 1);
        if (next == std::string::npos) next = out.size();
        parts.push_back(out.substr(pos + 1, next - pos - 1));
        pos = next;
    }
    return parts;
}

std::string pattern(std::int64_t n) {
    std::string s(static_cast<std::size_t>(n), '\0');
    for (std::int64_t i = 0; i < n; ++i) s[static_cast<std::size_t>(i)] = nolt::testutil::patternByte(i);
    return s;
}

TEST(HumanBytes, Table) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0.0 KB"},          {1023, "1.0 KB"},          {1536, "1.5 KB"},
        {1048575, "1024.0 KB"}, {1048576, "1.0 MB"},       {104857600, "100.0 MB"},
        {537185485, "512.3 MB"}, {-2048, "-2.0 KB"},
    };
    for (const auto& [n, want] : cases) EXPECT_EQ(humanBytes(n), want) << n;
}

TEST(ProgressWriter, KnownLengthPrintsEvenPercentagesOnce) {
    std::string out;
    progressWriter p{1000, 0, -1, [&](std::string_view s) { out += s; }};
    EXPECT_EQ(p.Write(1), 1u);  // 0%: printed at once, -1 differs from 0
    EXPECT_EQ(out, "\rDownloading base:   0%  (0.0 KB / 1.0 KB)");
    out.clear();
    p.Write(400);  // 40%
    p.Write(10);   // 41%: odd, skipped
    EXPECT_EQ(out, "\rDownloading base:  40%  (0.4 KB / 1.0 KB)");
    p.Write(10);  // 42%
    p.Write(0);   // still 42%: not redrawn
    p.Write(579);
    EXPECT_EQ(out, "\rDownloading base:  40%  (0.4 KB / 1.0 KB)\rDownloading base:  42%  (0.4 KB / 1.0 KB)"
                   "\rDownloading base: 100%  (1.0 KB / 1.0 KB)");

    // Byte by byte: the 51 even percentages 0..100, no more.
    out.clear();
    progressWriter q{1000, 0, -1, [&](std::string_view s) { out += s; }};
    for (int i = 0; i < 1000; ++i) q.Write(1);
    const auto parts = redraws(out);
    ASSERT_EQ(parts.size(), 51u);
    EXPECT_EQ(parts.front().substr(0, 22), "Downloading base:   0%");
    EXPECT_EQ(parts.back().substr(0, 22), "Downloading base: 100%");
}

TEST(ProgressWriter, UnknownLengthPrintsTheRunningSizePerChunk) {
    for (std::int64_t total : {std::int64_t{-1}, std::int64_t{0}}) {
        std::string out;
        progressWriter p{total, 0, -1, [&](std::string_view s) { out += s; }};
        p.Write(512);
        p.Write(512);
        p.Write(12 * 1048576 - 1024);
        EXPECT_EQ(out, "\rDownloading base: 0.5 KB\rDownloading base: 1.0 KB\rDownloading base: 12.0 MB");
    }
}

// What a console shows after the output: "\r" goes back to the first column,
// every other character overwrites the one under the cursor.
std::string screen(const std::string& out) {
    std::string line;
    std::size_t col = 0;
    for (char c : out) {
        if (c == '\r') {
            col = 0;
            continue;
        }
        if (col < line.size()) {
            line[col] = c;
        } else {
            line += c;
        }
        ++col;
    }
    return line;
}

// A redraw shorter than an earlier one (the unit changing from KB to MB) is
// padded with spaces to the widest line so far: no stale characters remain.
TEST(ProgressWriter, ShorterRedrawsLeaveNothingBehind) {
    struct Case {
        const char* what;
        std::int64_t total;
        std::vector<std::size_t> chunks;
        const char* shown;  // the last text, without the padding
    };
    const Case cases[] = {
        {"unknown length", -1, {1048575 - 1024, 1024, 1}, "Downloading base: 1.0 MB"},
        {"unknown length, declared 0", 0, {900 * 1024, 400 * 1024}, "Downloading base: 1.3 MB"},
        // 0% at 256 KB, then 2% at 4 MB: "(4.0 MB / 200.0 MB)" is shorter than
        // "(256.0 KB / 200.0 MB)".
        {"known length", 200 * 1048576, {256 * 1024, 4 * 1048576 - 256 * 1024}, "Downloading base:   2%  (4.0 MB / 200.0 MB)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out;
        progressWriter p{c.total, 0, -1, [&](std::string_view s) { out += s; }};
        std::size_t widest = 0;
        for (std::size_t n : c.chunks) {
            p.Write(n);
            for (const auto& r : redraws(out)) {
                EXPECT_GE(r.size(), widest) << "a redraw narrower than an earlier one: «" << r << "»";
                widest = std::max(widest, r.size());
            }
        }
        const std::string shown = screen(out);
        const std::string want = c.shown;
        ASSERT_GE(shown.size(), want.size()) << shown;
        EXPECT_EQ(shown.substr(0, want.size()), want);
        EXPECT_EQ(shown.find_first_not_of(' ', want.size()), std::string::npos) << "stale: «" << shown << "»";
        EXPECT_EQ(redraws(out).back().find_last_not_of(' ') + 1, want.size());
    }
}

class DownloadTest : public testutil::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        ASSERT_TRUE(server_.running()) << server_.error();
    }
    FixtureServer server_;
    std::string out_;
    OutputSink sink_ = [this](std::string_view s) { out_ += s; };
};

TEST_F(DownloadTest, KnownLengthStreamsToFileWithAtMost51Redraws) {
    constexpr std::int64_t kSize = 16 * 1048576;
    Route r = nolt::testutil::generatedRoute(kSize);
    // Many small pieces, spaced out, so that the first chunk read is well below 1%.
    r.pieceSize = 16 * 1024;
    r.pieceDelayMs = 1;
    server_.route("/base.zip", r);
    const std::string dest = at("base.zip");
    auto st = downloadFile(server_.url("/base.zip"), dest, sink_);
    ASSERT_TRUE(st) << st.error().message;

    auto reqs = server_.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].header("User-Agent"), "NoltCS-Setup/0.7.0");
    EXPECT_TRUE(read("base.zip") == pattern(kSize));

    const auto parts = redraws(out_);
    ASSERT_GE(parts.size(), 2u);
    ASSERT_LE(parts.size(), 51u);
    EXPECT_EQ(parts.front().substr(0, 22), "Downloading base:   0%");
    // The last redraw may carry spaces: the "0%" line, in KB, was wider.
    EXPECT_EQ(parts.back().substr(0, parts.back().find_last_not_of(' ') + 1),
              "Downloading base: 100%  (16.0 MB / 16.0 MB)");
    EXPECT_EQ(screen(out_).find_last_not_of(' ') + 1, std::string("Downloading base: 100%  (16.0 MB / 16.0 MB)").size());
    int previous = -1;
    for (const std::string& p : parts) {
        const int pct = std::stoi(p.substr(18, 3));
        EXPECT_EQ(pct % 2, 0) << p;
        EXPECT_GT(pct, previous) << p;
        previous = pct;
    }
}

TEST_F(DownloadTest, UnknownLengthShowsOnlyTheRunningSize) {
    Route r = nolt::testutil::generatedRoute(300 * 1024);
    r.declareLength = false;
    r.pieceSize = 64 * 1024;
    r.pieceDelayMs = 2;
    server_.route("/base.zip", r);
    auto st = downloadFile(server_.url("/base.zip"), at("base.zip"), sink_);
    ASSERT_TRUE(st) << st.error().message;
    EXPECT_TRUE(read("base.zip") == pattern(300 * 1024));
    const auto parts = redraws(out_);
    ASSERT_FALSE(parts.empty());
    for (const std::string& p : parts) {
        EXPECT_EQ(p.find('%'), std::string::npos) << p;
        EXPECT_EQ(p.substr(0, 18), "Downloading base: ") << p;
    }
    EXPECT_EQ(parts.back(), "Downloading base: 300.0 KB");
}

TEST_F(DownloadTest, DeclaredZeroLengthAndEmptyBodyPrintsNothing) {
    server_.route("/empty", nolt::testutil::textRoute(200, "OK", ""));
    auto st = downloadFile(server_.url("/empty"), at("empty.zip"), sink_);
    ASSERT_TRUE(st) << st.error().message;
    EXPECT_EQ(out_, "");
    EXPECT_TRUE(exists("empty.zip"));
    EXPECT_EQ(read("empty.zip"), "");
}

TEST_F(DownloadTest, FailedStatusCreatesNoDestination) {
    server_.route("/old", nolt::testutil::redirectRoute(302, "/missing"));
    server_.route("/missing", nolt::testutil::textRoute(404, "Not Found", "nothing here"));
    server_.route("/cached", nolt::testutil::textRoute(304, "Not Modified", ""));
    server_.route("/busy", nolt::testutil::textRoute(503, "Service Unavailable", "later"));
    const std::pair<const char*, const char*> cases[] = {
        {"/old", "HTTP 404 Not Found"},
        {"/cached", "HTTP 304 Not Modified"},
        {"/busy", "HTTP 503 Service Unavailable"},
    };
    for (const auto& [path, want] : cases) {
        SCOPED_TRACE(path);
        const std::string dest = at("base.zip");
        auto st = downloadFile(server_.url(path), dest, sink_);
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().message, want);
        EXPECT_TRUE(fs::isNotFound(dest));
    }
    EXPECT_EQ(server_.requestCount("/missing"), 1u);  // the redirect was followed
    // An existing file at the destination is left alone, not truncated.
    file("keep.zip", "previous");
    ASSERT_FALSE(downloadFile(server_.url("/missing"), at("keep.zip"), sink_));
    EXPECT_EQ(read("keep.zip"), "previous");
    EXPECT_EQ(out_, "");
}

TEST_F(DownloadTest, ConnectionAndFileErrors) {
    std::string closedUrl;
    {
        FixtureServer gone;
        ASSERT_TRUE(gone.running());
        closedUrl = gone.url("/base.zip");
    }
    auto refused = downloadFile(closedUrl, at("refused.zip"), sink_);
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().message.empty());
    EXPECT_TRUE(fs::isNotFound(at("refused.zip")));

    server_.route("/base.zip", nolt::testutil::textRoute(200, "OK", "data"));
    auto noFolder = downloadFile(server_.url("/base.zip"), at("no/such/folder/base.zip"), sink_);
    ASSERT_FALSE(noFolder);
    EXPECT_FALSE(noFolder.error().message.empty());
}

// A short stall limit, so that a bad line is met quickly, and the pauses
// between attempts not waited out.
download::Options quick() {
    download::Options o;
    o.firstPauseMs = 50;
    o.stallLimitMs = 1500;
    o.sleep = [](std::int64_t) {};
    return o;
}

// A line that breaks once mid-body: the next attempt asks for the rest and the
// file comes out whole, with one progress line that goes on where it was.
TEST_F(DownloadTest, BadLineIsResumedOrStartedOver) {
    constexpr std::int64_t kSize = 1048576;
    constexpr std::int64_t kBreak = 300000;
    struct Case {
        const char* what;
        std::string etag, lastModified;  // validators of the first answer
        void (*spoil)(Route&);           // how the first answer goes wrong
        bool serveRanges;                // later answers: ranges, or always the whole body
        const char* ifRange;             // what the second request carries
        bool startsOver;
        bool lossyBreak = false;  // the client may hold fewer than kBreak bytes when the line breaks
        // Only under Wine: its WinHTTP returns a read only once the whole
        // block asked for has arrived and drops the block when the line falls
        // silent, so the resume starts where the last whole block ended.
        bool lossyUnderWine = false;
    };
    const Case cases[] = {
        {"cut with an ETag", "\"v1\"", "", [](Route& r) { r.cutAfter = kBreak; }, true, "\"v1\"", false},
        // The bytes before the reset are taken before it comes (a reset drops what the
        // client's system has not handed over yet).
        {"reset", "\"v1\"", "",
         [](Route& r) { r.stallAfter = r.resetAfter = kBreak; r.stallMs = 300; }, true, "\"v1\"", false, true},
        {"stall past the limit", "", "Mon, 21 Dec 2026 04:00:00 GMT",
         [](Route& r) { r.stallAfter = kBreak; r.stallMs = 4000; }, true, "Mon, 21 Dec 2026 04:00:00 GMT", false, false,
         true},
        // Without a strong validator the rest could belong to another file: start over.
        {"no validator", "", "", [](Route& r) { r.cutAfter = kBreak; }, true, "", true},
        {"weak ETag is no validator", "W/\"v1\"", "", [](Route& r) { r.cutAfter = kBreak; }, true, "", true},
        {"Range ignored", "\"v1\"", "", [](Route& r) { r.cutAfter = kBreak; }, false, "\"v1\"", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        out_.clear();
        server_.clearRequests();
        auto count = std::make_shared<std::atomic<int>>(0);
        server_.route("/base.zip", [&c, count](const nolt::testutil::RecordedRequest& req) {
            Route r = c.serveRanges ? nolt::testutil::rangeRoute(req, kSize, c.etag) : nolt::testutil::generatedRoute(kSize);
            if (!c.serveRanges && !c.etag.empty()) r.headers.emplace_back("ETag", c.etag);
            if (!c.lastModified.empty()) {
                // A modification time is a strong validator only well before the answer's Date.
                r.headers.emplace_back("Last-Modified", c.lastModified);
                r.headers.emplace_back("Date", "Tue, 22 Dec 2026 04:00:00 GMT");
            }
            r.pieceSize = 16 * 1024;
            if ((*count)++ == 0) c.spoil(r);
            return r;
        });
        const std::string dest = at("base.zip");
        auto st = downloadFile(server_.url("/base.zip"), dest, sink_, quick());
        ASSERT_TRUE(st) << st.error().message;
        EXPECT_TRUE(read("base.zip") == pattern(kSize));

        auto reqs = server_.requests();
        ASSERT_EQ(reqs.size(), 2u);
        EXPECT_FALSE(reqs[0].hasHeader("Range"));
        if (*c.ifRange == '\0') {
            EXPECT_FALSE(reqs[1].hasHeader("Range"));
        } else if (c.lossyBreak || (c.lossyUnderWine && nolt::testutil::kWindows)) {
            // On a loaded machine the reset may come before the client took every byte
            // sent ahead of it; the resume starts wherever the file ended.
            const std::string range = reqs[1].header("Range");
            ASSERT_TRUE(range.starts_with("bytes=") && range.ends_with("-")) << range;
            const long long from = std::stoll(range.substr(6));
            EXPECT_GT(from, 0);
            EXPECT_LE(from, kBreak);
        } else {
            EXPECT_EQ(reqs[1].header("Range"), "bytes=" + std::to_string(kBreak) + "-");
        }
        EXPECT_EQ(reqs[1].header("If-Range"), c.ifRange);
        EXPECT_EQ(reqs[1].header("User-Agent"), "NoltCS-Setup/0.7.0");

        // One line: a resumed download climbs on to 100 without going back.
        const auto parts = redraws(out_);
        ASSERT_FALSE(parts.empty());
        // Redraws are padded to the widest line so far; the text is what counts here.
        const std::string& last = parts.back();
        EXPECT_EQ(last.substr(0, last.find_last_not_of(' ') + 1), "Downloading base: 100%  (1.0 MB / 1.0 MB)");
        int previous = -1;
        for (const std::string& p : parts) {
            const int pct = std::stoi(p.substr(18, 3));
            if (!c.startsOver) {
                EXPECT_GT(pct, previous) << p;
            }
            previous = pct;
        }
    }
}

// A partial answer that does not continue the file is not written into it:
// the download starts over with a request for the whole body.
TEST_F(DownloadTest, MismatchedPartialAnswerStartsOver) {
    constexpr std::int64_t kSize = 200000;
    struct Case {
        const char* what;
        std::string contentRange;
    } cases[] = {
        {"wrong start", "bytes 0-199999/200000"},
        {"other total", "bytes 50000-249999/250000"},
        {"not to the end", "bytes 50000-99999/200000"},
        {"unreadable", "bytes */200000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server_.clearRequests();
        auto count = std::make_shared<std::atomic<int>>(0);
        server_.route("/base.zip", [&c, count](const nolt::testutil::RecordedRequest& req) {
            Route r = nolt::testutil::generatedRoute(kSize);
            r.headers.emplace_back("ETag", "\"v1\"");
            int n = (*count)++;
            if (n == 0) r.cutAfter = 50000;
            if (n == 1) {
                // A part, but not the one asked for: its bytes must not be appended.
                r = nolt::testutil::rangeRoute(req, kSize, "\"v1\"");
                r.headers.back().second = c.contentRange;
                r.generatedOffset = 7;
            }
            return r;
        });
        auto st = downloadFile(server_.url("/base.zip"), at("base.zip"), sink_, quick());
        ASSERT_TRUE(st) << st.error().message;
        EXPECT_TRUE(read("base.zip") == pattern(kSize));
        auto reqs = server_.requests();
        ASSERT_EQ(reqs.size(), 3u);
        EXPECT_FALSE(reqs[2].hasHeader("Range"));
    }
}

// A pause shorter than the stall limit is waited out within one attempt (the
// 35 s pause of a slow mirror against the 60 s limit, shortened).
TEST_F(DownloadTest, PauseBelowTheStallLimitIsWaitedOut) {
    Route r = nolt::testutil::generatedRoute(100000);
    r.stallAfter = 40000;
    r.stallMs = 1000;
    server_.route("/base.zip", r);
    auto st = downloadFile(server_.url("/base.zip"), at("base.zip"), sink_, quick());
    ASSERT_TRUE(st) << st.error().message;
    EXPECT_TRUE(read("base.zip") == pattern(100000));
    EXPECT_EQ(server_.requestCount("/base.zip"), 1u);
}

// When every attempt breaks off, the last attempt's error is the result, and
// the first attempt's failure before any answer is not retried.
TEST_F(DownloadTest, EveryAttemptFailingReportsTheLast) {
    auto count = std::make_shared<std::atomic<int>>(0);
    server_.route("/base.zip", [count](const nolt::testutil::RecordedRequest& req) {
        Route r = nolt::testutil::rangeRoute(req, 100000, "\"v1\"");
        if ((*count)++ < 4) {
            r.cutAfter = 1000;
        } else {
            r = nolt::testutil::textRoute(503, "Service Unavailable", "later");
        }
        return r;
    });
    auto st = downloadFile(server_.url("/base.zip"), at("base.zip"), sink_, quick());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, "HTTP 503 Service Unavailable");
    EXPECT_EQ(server_.requestCount("/base.zip"), 5u);
    EXPECT_EQ(read("base.zip"), pattern(4000));  // what did arrive stays

    count->store(0);
    server_.clearRequests();
    server_.route("/base.zip", [count](const nolt::testutil::RecordedRequest& req) {
        Route r = nolt::testutil::rangeRoute(req, 100000, "\"v1\"");
        r.cutAfter = 1000;
        return r;
    });
    st = downloadFile(server_.url("/base.zip"), at("base.zip"), sink_, quick());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message.rfind("GET " + server_.url("/base.zip") + ": ", 0), 0u) << st.error().message;
    EXPECT_EQ(server_.requestCount("/base.zip"), 5u);
}

}  // namespace
}  // namespace nolt::installer
