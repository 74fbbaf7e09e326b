// An optional update that is not there within the foreground time: the
// launcher goes on at once, the patch arrives in the background and installs
// at the next start; a start meanwhile neither downloads nor installs; a
// required update still installs before the launcher.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/updater/flow_fixture.h"
#include "updater/background.h"

namespace nolt::updater {
namespace {

// Holds the patch's answer back until the test lets it go (or a minute has
// passed, so that a failing test cannot hang).
class Gate {
public:
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::minutes(1), [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

class BackgroundUpdate : public UpdaterFlow {
protected:
    void SetUp() override {
        UpdaterFlow::SetUp();
        testutil::copyProgram(nolt::testutil::builtProgram("nolt_argdump"), launcher);
        install({{"game.dll", "old"}});
        digest = testutil::writePatch(archives.at("big.zip"), {{"game.dll", noise(300000, 5)}});
        bytes = archives.read("big.zip").value_or("");
        server.route("/patch.zip", [this, gate = gate](const nolt::testutil::RecordedRequest& req) {
            gate->wait();
            return nolt::testutil::rangeRoute(req, bytes, "\"big-1\"");
        });
        manifest = manifestFor("2.0", digest);
        manifest["size"] = bytes.size();
        manifest["unpacked_size"] = 300000;
        serveManifest(manifest);
    }
    void TearDown() override { gate->open(); }

    // A start of the updater on its own thread, waiting `foregroundMs` for
    // an optional download.
    std::future<int> start(std::int64_t foregroundMs) {
        RunOptions options;
        options.check.foregroundDownloadMs = foregroundMs;
        options.check.tuning.sleep = [](std::int64_t) {};
        return std::async(std::launch::async, [this, options] {
            return updater::runUpdater({"--root", root.path(), "--relaunch", "--"}, reporter(), options);
        });
    }

    std::string kept() const { return "noltcs/updates/patch-" + digest + ".zip"; }
    std::vector<std::string> keptFiles() const {
        std::vector<std::string> out;
        for (const auto& e : fs::listDir(root.at("noltcs/updates")).value_or(std::vector<fs::DirEntry>{})) {
            if (e.name.starts_with("patch-")) out.push_back(e.name);
        }
        return out;
    }

    bool launcherStarted() {
        const bool started = nolt::testutil::waitForArgDump(launcher, 20000);
        (void)fs::removeFile(launcher + ".args.json");
        return started;
    }

    std::string launcher = root.at("NoltCS.exe");
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    std::string digest;
    std::string bytes;
    Json manifest;
};

TEST_F(BackgroundUpdate, TheLauncherGoesOnAndTheNextStartInstalls) {
    auto first = start(50);
    // The patch is held back: the launcher is started all the same.
    ASSERT_TRUE(launcherStarted());
    EXPECT_EQ(buildVersion(), "1.0.0");

    // A start while the download goes on: the game starts, nothing more is
    // asked for and nothing is installed.
    ASSERT_TRUE(testutil::waitUntil([&] { return server.requestCount("/patch.zip") == 1; },
                                    std::chrono::seconds(20)));
    auto second = start(50);
    EXPECT_EQ(second.get(), 0);
    EXPECT_TRUE(launcherStarted());
    EXPECT_EQ(server.requestCount("/patch.zip"), 1u);
    EXPECT_EQ(root.read("game.dll"), "old");

    gate->open();
    EXPECT_EQ(first.get(), 0);
    const auto lines = logMessages(root);
    ASSERT_EQ(lines.size(), 5u);
    const std::string size = formatSize(static_cast<std::int64_t>(bytes.size()));
    EXPECT_EQ(lines[0], "update available: 1.0.0 -> 2.0 (cumulative patch, " + size + ")");
    EXPECT_EQ(lines[1], "update available: 1.0.0 -> 2.0 (cumulative patch, " + size + ")");
    EXPECT_EQ(lines[2], "update downloading in the background: 2.0");
    EXPECT_TRUE(lines[3].starts_with("background download of 2.0 (started ")) << lines[3];
    EXPECT_TRUE(lines[3].ends_with("): " + size + " of " + size + ", done")) << lines[3];
    EXPECT_EQ(lines[4], "update downloaded: 2.0, installs at the next start");
    EXPECT_EQ(root.read("game.dll"), "old");
    EXPECT_EQ(keptFiles(), std::vector<std::string>{"patch-" + digest + ".zip"});

    // The next start installs it before the launcher, asking for nothing.
    server.clearRequests();
    auto next = start(50);
    EXPECT_EQ(next.get(), 0);
    EXPECT_TRUE(launcherStarted());
    EXPECT_EQ(logMessages(root).back(), "update installed: 2.0");
    EXPECT_EQ(root.read("game.dll"), noise(300000, 5));
    EXPECT_EQ(server.requestCount("/patch.zip"), 0u);
    EXPECT_TRUE(boxes.empty());
    settle();
    EXPECT_TRUE(keptFiles().empty());
}

// A patch that arrives within the foreground time installs at once.
TEST_F(BackgroundUpdate, APatchThatArrivesInTimeInstallsAtOnce) {
    gate->open();
    auto run = start(60000);
    EXPECT_EQ(run.get(), 0);
    EXPECT_EQ(logMessages(root).back(), "update installed: 2.0");
    EXPECT_EQ(root.read("game.dll"), noise(300000, 5));
    EXPECT_TRUE(launcherStarted());
}

// A run that starts no launcher (the release tool's, a player's own) has no
// game to start: it installs the optional update however long it takes.
TEST_F(BackgroundUpdate, ARunWithoutRelaunchInstallsAtOnce) {
    RunOptions options;
    options.check.foregroundDownloadMs = 0;
    auto run = std::async(std::launch::async, [&] {
        return updater::runUpdater({"--root", root.path()}, reporter(), options);
    });
    ASSERT_TRUE(testutil::waitUntil([&] { return server.requestCount("/patch.zip") == 1; },
                                    std::chrono::seconds(20)));
    gate->open();
    EXPECT_EQ(run.get(), 0);
    EXPECT_EQ(logMessages(root).back(), "update installed: 2.0");
    EXPECT_EQ(root.read("game.dll"), noise(300000, 5));
}

// What was downloaded for a manifest that has moved on is not installed.
TEST_F(BackgroundUpdate, APatchTheManifestNoLongerNamesIsDiscarded) {
    const std::string stale = testutil::writePatch(archives.at("stale.zip"), {{"game.dll", "stale"}});
    root.write("noltcs/updates/patch-" + stale + ".zip", archives.read("stale.zip").value_or(""));
    root.write("noltcs/updates/patch-" + std::string(64, 'e') + ".zip.part", "part");
    gate->open();
    auto run = start(60000);
    EXPECT_EQ(run.get(), 0);
    EXPECT_EQ(logMessages(root).back(), "update installed: 2.0");
    EXPECT_EQ(root.read("game.dll"), noise(300000, 5));
    // The stale patch went before the download; the installed one stays
    // until the next start has settled the run.
    EXPECT_EQ(keptFiles(), std::vector<std::string>{"patch-" + digest + ".zip"});

    // Up to date: the start settles the run, and a patch left behind goes too.
    root.write("noltcs/updates/patch-" + stale + ".zip", "left");
    run = start(60000);
    EXPECT_EQ(run.get(), 0);
    EXPECT_EQ(logMessages(root).back(), "up to date: 2.0");
    EXPECT_TRUE(keptFiles().empty());
}

// A required update waits for its patch, however long it takes, and the
// launcher starts only once it is installed.
TEST_F(BackgroundUpdate, ARequiredUpdateInstallsBeforeTheLauncher) {
    manifest["required"] = true;
    serveManifest(manifest);
    auto run = start(0);
    ASSERT_TRUE(testutil::waitUntil([&] { return server.requestCount("/patch.zip") == 1; },
                                    std::chrono::seconds(20)));
    EXPECT_FALSE(nolt::testutil::readArgDump(launcher));
    gate->open();
    EXPECT_EQ(run.get(), 0);
    EXPECT_EQ(logMessages(root).back(), "update installed: 2.0");
    EXPECT_TRUE(launcherStarted());
}

// A required update while another process downloads in the background: it
// waits for that download to end instead of writing beside it.
TEST_F(BackgroundUpdate, ARequiredUpdateWaitsForADownloadInTheBackground) {
    auto other = lockDownload(root.path());
    ASSERT_TRUE(other && other->held());
    manifest["required"] = true;
    serveManifest(manifest);
    gate->open();
    auto run = start(0);
    ASSERT_TRUE(testutil::waitUntil([&] { return !logMessages(root).empty(); }, std::chrono::seconds(20)));
    EXPECT_EQ(server.requestCount("/patch.zip"), 0u);
    other->release();
    EXPECT_EQ(run.get(), 0);
    EXPECT_EQ(logMessages(root).back(), "update installed: 2.0");
    EXPECT_EQ(server.requestCount("/patch.zip"), 1u);
    EXPECT_TRUE(launcherStarted());
}

// A failed background download is logged as such; its bytes stay for the
// next start, which asks for the rest.
TEST_F(BackgroundUpdate, AFailedBackgroundDownloadIsContinuedLater) {
    auto cut = std::make_shared<std::atomic<bool>>(true);
    server.route("/patch.zip", [this, gate = gate, cut](const nolt::testutil::RecordedRequest& req) {
        gate->wait();
        auto r = nolt::testutil::rangeRoute(req, bytes, "\"big-1\"");
        if (*cut) r.cutAfter = 100000;
        return r;
    });
    RunOptions options;
    options.check.foregroundDownloadMs = 50;
    options.check.tuning.attempts = 1;
    auto first = std::async(std::launch::async, [&] {
        return updater::runUpdater({"--root", root.path(), "--relaunch", "--"}, reporter(), options);
    });
    ASSERT_TRUE(launcherStarted());
    gate->open();
    EXPECT_EQ(first.get(), 0);
    auto lines = logMessages(root);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(lines[lines.size() - 2].find(": 100 KB of ") != std::string::npos) << lines[lines.size() - 2];
    EXPECT_TRUE(lines[lines.size() - 2].find(", failed: ") != std::string::npos) << lines[lines.size() - 2];
    EXPECT_TRUE(lines.back().starts_with("update failed: ")) << lines.back();
    EXPECT_FALSE(root.exists(kept()));

    *cut = false;
    server.clearRequests();
    auto next = start(60000);
    EXPECT_EQ(next.get(), 0);
    EXPECT_EQ(logMessages(root).back(), "update installed: 2.0");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].header("Range"), "bytes=100000-");
}

}  // namespace
}  // namespace nolt::updater
