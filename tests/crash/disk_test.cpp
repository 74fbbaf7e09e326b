// The built updater on a volume that reports little free space (the
// interposer's NOLT_FREE_BYTES): a patch that cannot fit is not downloaded at
// all, a kept part is continued when there is room and removed when the rest
// cannot fit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "argdump_reader.h"
#include "core/platform/env.h"
#include "core/platform/fs.h"
#include "tests/support/testutil/child_process.h"
#include "tests/updater/patch_service.h"
#include "tests/updater/test_support.h"

namespace nolt::updater {
namespace {

using Json = nlohmann::ordered_json;
using testutil::logMessages;

constexpr std::int64_t kUnpacked = 800000;
constexpr std::int64_t kKept = 300000;

std::string noise(std::size_t n) { return testutil::noise(n, 17); }

class LowDiskUpdate : public ::testing::Test, public testutil::PatchService {
protected:
    void SetUp() override {
        ASSERT_TRUE(running());
        testutil::copyProgram(nolt::testutil::builtProgram("NoltUpdater"), root.at("NoltUpdater.exe"));
        writeRoot(root.path());
        root.write("game.dll", "old");
        digest = testutil::writePatch(archives.at("p.zip"), {{"game.dll", noise(kUnpacked)}});
        bytes = archives.read("p.zip").value_or("");
        server.route("/patch.zip", [this](const testutil::RecordedRequest& req) {
            return testutil::rangeRoute(req, bytes, "\"p-1\"");
        });
    }

    void serve(bool sized) {
        Json m = manifestFor("2.0", digest);
        if (sized) {
            m["size"] = bytes.size();
            m["unpacked_size"] = kUnpacked;
        }
        serveManifest(m);
    }

    // The built updater on the root with `freeBytes` left on its volume.
    void update(std::int64_t freeBytes) {
        testutil::ChildOptions options;
        options.program = root.at("NoltUpdater.exe");
        options.args = {"--root", root.path()};
        options.env = {
            {"LD_PRELOAD", nolt::env::get("NOLT_TEST_BIN").value_or("") + "/libnolt_killat.so"},
            // The interposer comes before the sanitizer runtime.
            {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"},
            {"NOLT_FREE_BYTES", std::to_string(freeBytes)},
        };
        auto child = testutil::ChildProcess::start(options);
        ASSERT_TRUE(child) << child.error().message;
        EXPECT_EQ((*child)->finish(), 0);
    }

    std::vector<std::string> keptFiles() const {
        std::vector<std::string> out;
        for (const auto& e : fs::listDir(root.at("noltcs/updates")).value_or(std::vector<fs::DirEntry>{})) {
            if (e.name.starts_with("patch-")) out.push_back(e.name);
        }
        return out;
    }

    std::vector<std::string> patchRanges() const {
        std::vector<std::string> out;
        for (const auto& r : server.requests()) {
            if (r.path == "/patch.zip") out.push_back(r.header("Range"));
        }
        return out;
    }

    testutil::TempDir root;
    std::string digest;
    std::string bytes;
};

// With the manifest's sizes nothing is asked for; without them the answer's
// length decides before a byte is written.
TEST_F(LowDiskUpdate, APatchLargerThanTheFreeSpaceWritesNothing) {
    const auto size = static_cast<std::int64_t>(bytes.size());
    struct Case {
        bool sized;
        std::int64_t need;
        std::vector<std::string> ranges;
    } cases[] = {{true, size + kUnpacked, {}}, {false, size, {""}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sized ? "sized" : "answer's length");
        server.clearRequests();
        serve(c.sized);
        update(c.need - 8192);
        const std::string last = logMessages(root).back();
        EXPECT_TRUE(last.starts_with("update failed: not enough disk space for the download: need " +
                                     std::to_string(c.need) + ", "))
            << last;
        EXPECT_EQ(patchRanges(), c.ranges);
        EXPECT_TRUE(keptFiles().empty());
        EXPECT_EQ(root.read("game.dll"), "old");
    }
}

TEST_F(LowDiskUpdate, AKeptPartIsContinuedWithRoomAndRemovedWhenTheRestCannotFit) {
    const std::string part = "noltcs/updates/patch-" + digest + ".zip.part";
    serve(true);
    root.write(part, bytes.substr(0, kKept));
    root.write(part + ".validator", "\"p-1\"");
    // The rest of the patch and the unpacked files fit, but only because the
    // part is counted as there.
    const auto rest = static_cast<std::int64_t>(bytes.size()) - kKept + kUnpacked;
    update(rest - 8192);
    EXPECT_TRUE(logMessages(root).back().starts_with("update failed: not enough disk space for the download: need " +
                                                     std::to_string(rest) + ", "))
        << logMessages(root).back();
    EXPECT_TRUE(patchRanges().empty());
    // It could not be continued now: it does not stay to fill the disk.
    EXPECT_TRUE(keptFiles().empty());

    root.write(part, bytes.substr(0, kKept));
    root.write(part + ".validator", "\"p-1\"");
    update(64 << 20);
    EXPECT_EQ(logMessages(root).back(), "update installed: 2.0");
    EXPECT_EQ(patchRanges(), std::vector<std::string>{"bytes=" + std::to_string(kKept) + "-"});
    EXPECT_EQ(root.read("game.dll"), noise(kUnpacked));
}

// Without the manifest's sizes, a continued answer counts what is kept too:
// only the rest of the patch must fit.
TEST_F(LowDiskUpdate, AContinuedAnswerNeedsOnlyTheRest) {
    const std::string part = "noltcs/updates/patch-" + digest + ".zip.part";
    serve(false);
    const auto rest = static_cast<std::int64_t>(bytes.size()) - kKept;
    for (const std::int64_t free : {rest - 8192, rest + (64 << 20)}) {
        SCOPED_TRACE(free);
        root.write(part, bytes.substr(0, kKept));
        root.write(part + ".validator", "\"p-1\"");
        server.clearRequests();
        update(free);
        EXPECT_EQ(patchRanges(), std::vector<std::string>{"bytes=" + std::to_string(kKept) + "-"});
        if (free < rest) {
            EXPECT_TRUE(logMessages(root).back().starts_with(
                "update failed: not enough disk space for the download: need " + std::to_string(rest) + ", "))
                << logMessages(root).back();
            EXPECT_TRUE(keptFiles().empty());
        } else {
            EXPECT_EQ(logMessages(root).back(), "update installed: 2.0");
        }
    }
}

}  // namespace
}  // namespace nolt::updater
