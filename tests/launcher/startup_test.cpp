// The launcher's start-up and run sequence, called in-process with a reporter
// that records the message boxes. Started programs are real copies
// of nolt_argdump.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/platform/lock.h"
#include "core/platform/ui.h"
#include "launcher/launch_client.h"
#include "launcher/startup.h"
#include "tests/launcher/launcher_fixture.h"

namespace {

using namespace nolt;
using namespace nolt::testutil;
using Args = std::vector<std::string>;

// Records the message boxes of the runs it is passed to.
struct BoxRecorder {
    std::vector<std::pair<std::string, std::string>> boxes;
    ui::BoxReporter reporter() {
        return [this](const std::string& title, const std::string& text) { boxes.emplace_back(title, text); };
    }
};

TEST(LauncherArguments, SkipFlagIsExactAndEverythingElseIsKept) {
    struct Case {
        Args in;
        Args kept;
        bool skip;
    };
    const Case cases[] = {
        {{}, {}, false},
        {{"--skip-update"}, {}, true},
        {{"--skip-update", "A", "--skip-update", "B"}, {"A", "B"}, true},
        {{"--SKIP-UPDATE", "", "--skip-update=1", " --skip-update", "A", "A", "-game"},
         {"--SKIP-UPDATE", "", "--skip-update=1", " --skip-update", "A", "A", "-game"},
         false},
    };
    for (const auto& c : cases) {
        auto got = launcher::parseArguments(c.in);
        EXPECT_EQ(got.kept, c.kept);
        EXPECT_EQ(got.skipUpdate, c.skip);
    }
    EXPECT_EQ(launcher::updaterArguments("C:\\Nolt root", {"A", ""}),
              (Args{"--root", "C:\\Nolt root", "--relaunch", "--", "A", ""}));
    EXPECT_EQ(launcher::gameArguments({"A", "B"}), (Args{"-game", "cstrike", "A", "B"}));
}

using LauncherInProcess = LauncherRoot;

TEST_F(LauncherInProcess, HandOverEndsTheRun) {
    const std::string updater = installArgDump("NoltUpdater.exe");
    BoxRecorder boxes;
    launcher::runFrom(paths::join(root, "NoltCS.exe"), {"A b", ""}, boxes.reporter());
    ASSERT_TRUE(nolt::testutil::waitForArgDump(updater, kStartWaitMs));
    auto dump = nolt::testutil::readArgDump(updater);
    EXPECT_EQ(dump->args, (Args{"--root", root, "--relaunch", "--", "A b", ""}));
    EXPECT_TRUE(logIs({"Updater started"}));
    // The root holds no game: had the run sequence followed, it would have said
    // so, and its first two stages would have left their traces.
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(monitor.requestCount(kServersPath), 0u);
    EXPECT_TRUE(fs::isNotFound(at("cstrike")));
}

TEST_F(LauncherInProcess, NoGameShowsNotFound) {
    BoxRecorder boxes;
    launcher::runFrom(paths::join(root, "NoltCS.exe"), {"--skip-update"}, boxes.reporter());
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].first, "NoltCS 1.6");
    EXPECT_EQ(boxes.boxes[0].second, "Не найден исполняемый файл игры.");
    // No hand-over was tried; the UI and server stages ran before the game search.
    EXPECT_TRUE(logIs({kMonitorDown}));
    EXPECT_FALSE(fs::isNotFound(at("noltcs/ui.json")));
    EXPECT_FALSE(fs::isNotFound(at("cstrike/resource/background/nolt6_11.tga")));
    EXPECT_FALSE(fs::isNotFound(at("cstrike/nolt_servers.cfg")));
    EXPECT_FALSE(fs::isNotFound(at("noltcs/last-servers.json")));
}

TEST_F(LauncherInProcess, BrokenUpdaterLogsAndTheSequenceFollows) {
    ASSERT_TRUE(fs::writeFile(paths::join(root, "NoltUpdater.exe"), "this is not a program\r\n", 0755));
    BoxRecorder boxes;
    launcher::runFrom(paths::join(root, "NoltCS.exe"), {}, boxes.reporter());
    EXPECT_TRUE(logIs({re("Updater start failed: .+"), kMonitorDown}));
    ASSERT_EQ(boxes.boxes.size(), 1u);  // reached the game start in the same run
    EXPECT_EQ(boxes.boxes[0].second, "Не найден исполняемый файл игры.");
}

// When the updater cannot be started, the stages that follow run under the
// instance lock again: another start meanwhile finds it held.
TEST_F(LauncherInProcess, AFailedHandOverRunsTheStagesUnderTheLock) {
    ASSERT_TRUE(fs::writeFile(paths::join(root, "NoltUpdater.exe"), "this is not a program\r\n", 0755));
    std::vector<bool> heldElsewhere;
    auto probeTheLock = [&](const std::string&, const std::string&) {
        // Asked from another thread: a Windows mutex is owned by a thread.
        std::thread probe([&] {
            auto other = lock::tryLockInstance(root);
            heldElsewhere.push_back(other && !other->held());
        });
        probe.join();
    };
    launcher::runFrom(paths::join(root, "NoltCS.exe"), {}, probeTheLock);
    EXPECT_TRUE(logIs({re("Updater start failed: .+"), kMonitorDown}));
    EXPECT_EQ(heldElsewhere, std::vector<bool>{true});  // the game start's box came while it was held
}

// A second start (a double click) while an updater or launcher works on the
// same installation: one log line and nothing else, with or without the flag.
// While nobody holds it, the hand-over leaves the lock free for the updater.
TEST_F(LauncherInProcess, ASecondStartWhileOneRunsEndsQuietly) {
    const std::string updater = installArgDump("NoltUpdater.exe");
    BoxRecorder boxes;
    {
        // Held by another thread: a Windows mutex is owned by a thread.
        std::promise<bool> taken;
        std::promise<void> done;
        std::thread holder([&] {
            auto running = lock::tryLockInstance(root);
            taken.set_value(running && running->held());
            done.get_future().wait();
        });
        const bool held = taken.get_future().get();
        for (const Args& args : {Args{}, Args{"--skip-update"}})
            launcher::runFrom(paths::join(root, "NoltCS.exe"), args, boxes.reporter());
        done.set_value();
        holder.join();
        ASSERT_TRUE(held);
    }
    EXPECT_TRUE(logIs({"already running: another NoltCS holds this installation",
                       "already running: another NoltCS holds this installation"}));
    EXPECT_FALSE(nolt::testutil::waitForArgDump(updater, 300));
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_TRUE(fs::isNotFound(at("cstrike")));

    launcher::runFrom(paths::join(root, "NoltCS.exe"), {}, boxes.reporter());
    ASSERT_TRUE(nolt::testutil::waitForArgDump(updater, kStartWaitMs));
    auto free = lock::tryLockInstance(root);
    EXPECT_TRUE(free && free->held()) << "the launcher kept the lock over the hand-over";
}

TEST_F(LauncherInProcess, GameThatCannotStartIsReported) {
    const std::string game = paths::join(root, "cstrike.exe");
    ASSERT_TRUE(fs::writeFile(game, "not a program either\r\n", 0755));
    BoxRecorder boxes;
    launcher::launchClient(root, {"A"}, boxes.reporter());
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].first, "NoltCS 1.6");
    // After the first line only the system's own description: no "start
    // <path>: " in front of it, the path at most once (Wine says «Bad EXE
    // format for <path>.»), no line of ours after it.
    const std::string prefix = "Не удалось запустить игру:\n";
    const std::string& text = boxes.boxes[0].second;
    ASSERT_TRUE(text.starts_with(prefix) && text.size() > prefix.size()) << text;
    const std::string said = text.substr(prefix.size());
    EXPECT_FALSE(said.starts_with("start ")) << said;
    EXPECT_EQ(said.find('\n'), std::string::npos) << said;
    const std::size_t first = said.find(game);
    EXPECT_TRUE(first == std::string::npos || said.find(game, first + 1) == std::string::npos) << said;
}

// An exception that reached main leaves one line in the client log.
TEST_F(LauncherInProcess, UnexpectedErrorIsLogged) {
    launcher::reportUnexpectedFrom(paths::join(root, "NoltCS.exe"), "std::bad_alloc");
    EXPECT_TRUE(logIs({"unexpected error: std::bad_alloc"}));
}

}  // namespace
