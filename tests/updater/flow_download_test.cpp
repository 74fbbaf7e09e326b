// The patch download: HTTP errors, a body that breaks off, and the patch
// kept across runs in the root's folder of kept downloads.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "core/download/download.h"
#include "tests/updater/flow_fixture.h"

namespace nolt::updater {
namespace {

TEST_F(UpdaterFlow, PatchDownload) {
    const std::string dest = archives.at("patch.zip");
    archives.write("patch.zip", "earlier content");
    server.route("/patch.zip", textRoute(403, "Forbidden", "no"));
    auto got = downloadPatch(server.url("/patch.zip"), dest);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "patch HTTP 403 Forbidden");
    EXPECT_EQ(archives.read("patch.zip"), "earlier content");  // not even truncated

    EXPECT_FALSE(downloadPatch(server.url("/patch.zip"), archives.at("fresh.zip")));
    EXPECT_FALSE(archives.exists("fresh.zip"));

    server.route("/patch.zip", nolt::testutil::generatedRoute(300000));
    ASSERT_TRUE(downloadPatch(server.url("/patch.zip"), dest));
    auto content = archives.read("patch.zip");
    ASSERT_TRUE(content);
    ASSERT_EQ(content->size(), 300000u);
    EXPECT_EQ((*content)[299999], nolt::testutil::patternByte(299999));

    auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().header("User-Agent"), "NoltUpdater/0.1.1");
    // The updater adds no Accept header of its own, and neither client does.
    EXPECT_FALSE(requests.back().hasHeader("Accept")) << requests.back().header("Accept");
}

// A patch body that breaks off is resumed with a Range request; the file
// comes out whole.
TEST_F(UpdaterFlow, PatchDownloadResumesABrokenBody) {
    constexpr std::int64_t kSize = 400000;
    download::Options quick;
    quick.firstPauseMs = 50;
    quick.stallLimitMs = 1500;
    quick.sleep = [](std::int64_t) {};
    for (int spoil = 0; spoil < 3; ++spoil) {
        SCOPED_TRACE(spoil);
        server.clearRequests();
        auto count = std::make_shared<std::atomic<int>>(0);
        server.route("/patch.zip", [count, spoil](const nolt::testutil::RecordedRequest& req) {
            auto r = nolt::testutil::rangeRoute(req, kSize, "\"p1\"");
            if ((*count)++ > 0) return r;
            if (spoil == 0) r.cutAfter = 100000;
            if (spoil == 1) r.stallAfter = r.resetAfter = 100000, r.stallMs = 300;
            if (spoil == 2) r.stallAfter = 100000, r.stallMs = 4000;
            return r;
        });
        const std::string dest = archives.at("patch.zip");
        auto got = downloadPatch(server.url("/patch.zip"), dest, quick);
        ASSERT_TRUE(got) << got.error().message;
        auto content = archives.read("patch.zip");
        ASSERT_TRUE(content);
        ASSERT_EQ(content->size(), static_cast<std::size_t>(kSize));
        bool same = true;
        for (std::int64_t i = 0; i < kSize && same; ++i) same = (*content)[i] == nolt::testutil::patternByte(i);
        EXPECT_TRUE(same);
        auto requests = server.requests();
        ASSERT_EQ(requests.size(), 2u);
        const std::string range = requests[1].header("Range");
        if (spoil > 0 && nolt::testutil::kWindows) {
            // Wine's WinHTTP returns a read only once the whole block asked for
            // has arrived and drops the block when the line stalls or resets:
            // the resume starts where the last whole block ended.
            ASSERT_TRUE(range.starts_with("bytes=") && range.ends_with("-")) << range;
            const long long from = std::stoll(range.substr(6));
            EXPECT_GT(from, 0);
            EXPECT_LE(from, 100000);
        } else {
            EXPECT_EQ(range, "bytes=100000-");
        }
        EXPECT_EQ(requests[1].header("If-Range"), "\"p1\"");
        EXPECT_FALSE(requests[1].hasHeader("Accept"));
    }
}

// A run whose every attempt breaks off keeps what arrived; the next run asks
// for the rest from the kept size and installs. Without a strong validator
// the kept bytes cannot be trusted to belong to the same file: the next run
// starts from byte 0.
TEST_F(KeptPatch, ARunThatIsCutEveryTimeIsContinuedByTheNext) {
    struct Case {
        const char* etag;
        bool continued;
    } cases[] = {{"\"p-1\"", true}, {"W/\"p-1\"", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.etag);
        root.write("noltcs/build.json", R"({"nolt_version": "1.0.0"})");
        server.clearRequests();
        servePatchBytes(c.etag);
        cutting = true;
        download::Options quick;
        quick.attempts = 3;
        quick.sleep = [](std::int64_t) {};
        auto first = fetchPatch(root.path(), server.url("/patch.zip"), digest, quick);
        ASSERT_FALSE(first);
        ASSERT_EQ(patchRequests().size(), 3u);
        // Unfinished bytes never carry the complete patch's name.
        EXPECT_FALSE(root.exists(kept));
        auto size = fs::stat(root.at(part));
        ASSERT_TRUE(size);
        EXPECT_EQ(size->size, c.continued ? 180000 : 60000);
        EXPECT_EQ(root.exists(part + ".validator"), c.continued);

        server.clearRequests();
        cutting = false;
        run();

        EXPECT_EQ(logMessages(root).back(), "update installed: 2.0");
        EXPECT_EQ(root.read("game.dll"), noise(400000, 7));
        auto requests = patchRequests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].header("Range"), c.continued ? "bytes=" + std::to_string(size->size) + "-" : "");
        EXPECT_EQ(requests[0].header("If-Range"), c.continued ? c.etag : "");
        EXPECT_EQ(keptFiles(), std::vector<std::string>{"patch-" + digest + ".zip"});
        settle();
        EXPECT_TRUE(keptFiles().empty());  // gone once the next start settled the run
        root.write("game.dll", "old");
    }
}

// What an earlier run kept: bytes of another patch go before anything is
// asked; bytes that make a whole file of the wrong digest are removed and
// the patch is fetched once more from byte 0, within the same run.
TEST_F(KeptPatch, StaleOrWrongKeptBytesAreNotInstalled) {
    const std::string other = "noltcs/updates/patch-" + std::string(64, 'a') + ".zip";
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<std::string> ranges;  // of the patch requests
    } cases[] = {
        {"another digest", {{other, "old bytes"}, {other + ".part", "old"}, {other + ".part.validator", "\"p-1\""}}, {""}},
        {"wrong bytes", {{part, std::string(1000, 'x')}, {part + ".validator", "\"p-1\""}}, {"bytes=1000-", ""}},
        // An earlier updater kept unfinished bytes under the complete name.
        {"earlier layout", {{kept, std::string(1000, 'x')}, {kept + ".validator", "\"p-1\""}}, {"bytes=1000-", ""}},
        {"complete and wrong", {{kept, std::string(1000, 'x')}}, {""}},
    };
    servePatchBytes("\"p-1\"");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        root.write("noltcs/build.json", R"({"nolt_version": "1.0.0"})");
        server.clearRequests();
        for (const auto& [name, content] : c.files) root.write(name, content);

        run();

        EXPECT_EQ(logMessages(root).back(), "update installed: 2.0");
        EXPECT_EQ(root.read("game.dll"), noise(400000, 7));
        std::vector<std::string> ranges;
        for (const auto& r : patchRequests()) ranges.push_back(r.header("Range"));
        EXPECT_EQ(ranges, c.ranges);
        settle();
        EXPECT_TRUE(keptFiles().empty());
    }
}

// While a journal names it the kept patch stays, whatever else removes kept
// patches (a fetch of another patch, a failed space check, a start with
// nothing to install), until the next start has settled the run.
TEST_F(KeptPatch, APatchAJournalNamesStaysUntilTheRunIsSettled) {
    servePatchBytes("\"p-1\"");
    ASSERT_TRUE(applyUpdate(root.path(), manifestValue(manifestFor("2.0", digest)), noPauses()));
    ASSERT_TRUE(root.exists(kept));
    download::Options once;
    once.attempts = 1;
    once.sleep = [](std::int64_t) {};
    EXPECT_FALSE(fetchPatch(root.path(), server.url("/patch.zip"), std::string(64, 'b'), once));
    discardKeptPatch(root.path(), digest);
    discardKeptPatches(root.path());
    discardIdlePatches(root.path());
    EXPECT_EQ(root.read(kept), patch);
    settle();
    EXPECT_TRUE(keptFiles().empty());
}

// A server that hands out a wrong part under the same validator: the file put
// together from two answers is wrong, so it is fetched once more from byte 0.
TEST_F(KeptPatch, AFileResumedWithinTheRunAndWrongIsFetchedAgain) {
    auto count = std::make_shared<std::atomic<int>>(0);
    server.route("/patch.zip", [this, count](const nolt::testutil::RecordedRequest& req) {
        auto r = nolt::testutil::rangeRoute(req, patch, "\"p-1\"");
        const int n = (*count)++;
        if (n == 0) r.cutAfter = 60000;
        if (n == 1) std::fill(r.body.begin(), r.body.end(), 'x');
        return r;
    });
    download::Options quick;
    quick.sleep = [](std::int64_t) {};
    auto got = fetchPatch(root.path(), server.url("/patch.zip"), digest, quick);
    ASSERT_TRUE(got) << got.error().message;
    std::vector<std::string> ranges;
    for (const auto& r : patchRequests()) ranges.push_back(r.header("Range"));
    EXPECT_EQ(ranges, (std::vector<std::string>{"", "bytes=60000-", ""}));
    EXPECT_TRUE(fs::readFile(*got).value_or("") == patch);
}

// A digest that is no digest never becomes part of a path.
TEST_F(KeptPatch, ADigestOfOtherCharactersNamesNoPath) {
    const std::string climbing = "../../../../../../../../../../../../../../../../../../../../../x";
    ASSERT_EQ(climbing.size(), 64u);
    servePatchBytes("\"p-1\"");
    // Whole: the text cannot match.
    auto got = fetchPatch(root.path(), server.url("/patch.zip"), climbing);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "SHA256 mismatch: got " + digest);
    EXPECT_TRUE(keptFiles().empty());
    // Cut: what arrived stays in the folder of kept downloads, nowhere else.
    cutting = true;
    download::Options once;
    once.attempts = 1;
    EXPECT_FALSE(fetchPatch(root.path(), server.url("/patch.zip"), climbing, once));
    EXPECT_EQ(keptFiles(),
              (std::vector<std::string>{"patch-unverifiable.zip.part", "patch-unverifiable.zip.part.validator"}));
    EXPECT_FALSE(fs::stat("/x.zip"));
}

}  // namespace
}  // namespace nolt::updater
