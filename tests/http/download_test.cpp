// The resuming download against misbehaving servers on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "core/download/download.h"
#include "tests/support/httpfixture/fixture_server.h"

namespace {

using nolt::testutil::FixtureServer;
using nolt::testutil::RecordedRequest;
using nolt::testutil::Route;

TEST(ContentRange, Parsing) {
    struct Case {
        const char* text;
        bool ok;
        std::int64_t first, last, total;
    } cases[] = {
        {"bytes 100-199/200", true, 100, 199, 200},
        {"bytes 0-0/1", true, 0, 0, 1},
        {"bytes 100-199/*", false, 0, 0, 0},
        {"bytes */200", false, 0, 0, 0},
        {"bytes 200-100/300", false, 0, 0, 0},
        {"bytes 100-200/200", false, 0, 0, 0},
        {"bytes -1-5/10", false, 0, 0, 0},
        {"items 1-2/3", false, 0, 0, 0},
        {"bytes 1-2/3x", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        std::int64_t first = 0, last = 0, total = 0;
        EXPECT_EQ(nolt::download::parseContentRange(c.text, first, last, total), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(first, c.first) << c.text;
            EXPECT_EQ(last, c.last) << c.text;
            EXPECT_EQ(total, c.total) << c.text;
        }
    }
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
    const std::string dest = (std::filesystem::temp_directory_path() /
                              ("nolt-resume-" + std::to_string(srv.port()) + ".bin")).string();
    nolt::http::Request req;
    req.url = srv.url("/p");
    nolt::download::Options o;
    o.timeoutMs = 1500;
    o.firstPauseMs = 200;
    auto started = std::chrono::steady_clock::now();
    auto st = nolt::download::fetchToFile(req, dest, 0666, o, {});
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    ASSERT_FALSE(st);
    EXPECT_LE(took.count(), 1500 + 1500);
    EXPECT_GE(srv.requestCount("/p"), 2u);  // the resume was tried within the limit
    std::error_code ec;
    std::filesystem::remove(dest, ec);
}

}  // namespace
