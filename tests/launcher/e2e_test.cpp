// The built launcher, copied into a temporary installation root and started
// as a real process, with copies of nolt_argdump standing in for the updater
// and the game.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/platform/process.h"
#include "tests/launcher/launcher_fixture.h"

namespace {

using namespace nolt;
using namespace nolt::launchertest;
using Args = std::vector<std::string>;

class LauncherProgram : public LauncherRoot {
protected:
    void SetUp() override {
        LauncherRoot::SetUp();
        launcherExe = install("NoltCS", "NoltCS.exe");
    }

    // Runs the launcher from another working folder and waits for it to end.
    void runLauncher(const Args& args) {
        proc::StartOptions options;
        options.program = launcherExe;
        options.args = args;
        options.workDir = elsewhere;
        options.wait = true;
        auto code = proc::start(options);
        ASSERT_TRUE(code) << code.error().message;
        EXPECT_EQ(*code, 0);
    }

    // The record of a program the launcher started without waiting.
    nolt::testing::ArgDump startedAs(const std::string& exe) {
        EXPECT_TRUE(nolt::testing::waitForArgDump(exe, kStartWaitMs)) << exe << " was not started";
        return nolt::testing::readArgDump(exe).value_or(nolt::testing::ArgDump{});
    }

    std::string launcherExe;
};

TEST_F(LauncherProgram, HandsOverToTheUpdater) {
    const std::string updater = installArgDump("NoltUpdater.exe");
    runLauncher({});
    auto dump = startedAs(updater);
    EXPECT_EQ(dump.args, (Args{"--root", root, "--relaunch", "--"}));
    EXPECT_EQ(dump.cwd, root);
    EXPECT_TRUE(logIs({"Updater started"}));
}

TEST_F(LauncherProgram, HandsOverEveryOtherArgumentUnchanged) {
    const std::string updater = installArgDump("NoltUpdater.exe");
    const Args args = {"--SKIP-UPDATE", "A с пробелом", "", "--skip-update=1", "say \"hi\" \\", "B"};
    runLauncher(args);
    auto dump = startedAs(updater);
    Args want = {"--root", root, "--relaunch", "--"};
    want.insert(want.end(), args.begin(), args.end());
    EXPECT_EQ(dump.args, want);
}

TEST_F(LauncherProgram, SkipFlagStartsTheGameInTheRoot) {
    const std::string updater = installArgDump("NoltUpdater.exe");
    const std::string game = installArgDump("cstrike.exe");
    runLauncher({"--skip-update", "A", "--skip-update", "B"});
    auto dump = startedAs(game);
    EXPECT_EQ(dump.args, (Args{"-game", "cstrike", "A", "B"}));
    EXPECT_EQ(dump.cwd, root);
    EXPECT_TRUE(fs::isNotFound(logPath()));  // no hand-over was tried
    EXPECT_FALSE(nolt::testing::readArgDump(updater));
}

TEST_F(LauncherProgram, UpdaterFolderIsPassedOver) {
    ASSERT_TRUE(fs::makeDirs(paths::join(root, "NoltUpdater.exe")));
    const std::string game = installArgDump("hl.exe");
    runLauncher({"A"});
    auto dump = startedAs(game);
    EXPECT_EQ(dump.args, (Args{"-game", "cstrike", "A"}));
    EXPECT_EQ(dump.cwd, root);
    EXPECT_TRUE(fs::isNotFound(logPath()));
}

TEST_F(LauncherProgram, BrokenUpdaterIsLoggedAndTheGameStillStarts) {
    ASSERT_TRUE(fs::writeFile(paths::join(root, "NoltUpdater.exe"), "this is not a program\r\n", 0755));
    const std::string game = installArgDump("cstrike.exe");
    runLauncher({"A"});
    auto dump = startedAs(game);
    EXPECT_EQ(dump.args, (Args{"-game", "cstrike", "A"}));
    EXPECT_EQ(dump.cwd, root);
    const std::string log = logText();
    EXPECT_TRUE(std::regex_match(log, std::regex(std::string("^") + kStamp + " Updater start failed: .+\r\n$")))
        << log;
}

TEST_F(LauncherProgram, NoGameEndsWithStatusZero) {
    // Under Wine without a display the box returns at once; the status is checked in runLauncher.
    runLauncher({"--skip-update"});
    EXPECT_TRUE(fs::isNotFound(logPath()));
}

// On the host the message box is one line "title: text" on standard error;
// read it from the real program. The shell is only a way to redirect it.
TEST_F(LauncherProgram, NoGameSaysSoOnTheHost) {
    if (paths::kWindowsRules) GTEST_SKIP() << "the Windows box is read through the test hook (startup_test)";
    auto quote = [](const std::string& s) {
        std::string q = "'";
        for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return q + "'";
    };
    const std::string err = paths::join(base.path(), "stderr.txt");
    const std::string command =
        "cd " + quote(elsewhere) + " && " + quote(launcherExe) + " --skip-update 2>" + quote(err);
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(test::slurp(err), "NoltCS 1.6: Не найден исполняемый файл игры.\n");
}

}  // namespace
