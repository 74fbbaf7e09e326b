// The built launcher, copied into a temporary installation root and started
// as a real process, with copies of nolt_argdump standing in for the updater
// and the game.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/platform/process.h"
#include "tests/launcher/launcher_fixture.h"

namespace {

using namespace nolt;
using namespace nolt::testutil;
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
    nolt::testutil::ArgDump startedAs(const std::string& exe) {
        EXPECT_TRUE(nolt::testutil::waitForArgDump(exe, kStartWaitMs)) << exe << " was not started";
        return nolt::testutil::readArgDump(exe).value_or(nolt::testutil::ArgDump{});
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
    EXPECT_EQ(monitor.requestCount(kServersPath), 0u);  // the run sequence did not follow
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
    EXPECT_TRUE(logIs({kMonitorDown}));  // the server stage's line only: no hand-over was tried
    EXPECT_FALSE(nolt::testutil::readArgDump(updater));
}

TEST_F(LauncherProgram, UpdaterFolderIsPassedOver) {
    ASSERT_TRUE(fs::makeDirs(paths::join(root, "NoltUpdater.exe")));
    const std::string game = installArgDump("hl.exe");
    runLauncher({"A"});
    auto dump = startedAs(game);
    EXPECT_EQ(dump.args, (Args{"-game", "cstrike", "A"}));
    EXPECT_EQ(dump.cwd, root);
    EXPECT_TRUE(logIs({kMonitorDown}));
}

TEST_F(LauncherProgram, BrokenUpdaterIsLoggedAndTheGameStillStarts) {
    ASSERT_TRUE(fs::writeFile(paths::join(root, "NoltUpdater.exe"), "this is not a program\r\n", 0755));
    const std::string game = installArgDump("cstrike.exe");
    runLauncher({"A"});
    auto dump = startedAs(game);
    EXPECT_EQ(dump.args, (Args{"-game", "cstrike", "A"}));
    EXPECT_EQ(dump.cwd, root);
    EXPECT_TRUE(logIs({re("Updater start failed: .+"), kMonitorDown}));
}

TEST_F(LauncherProgram, NoGameEndsWithStatusZero) {
    // Under Wine without a display the box returns at once; the status is checked in runLauncher.
    runLauncher({"--skip-update"});
    EXPECT_TRUE(logIs({kMonitorDown}));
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
    EXPECT_EQ(testutil::readFile(err), "NoltCS 1.6: Не найден исполняемый файл игры.\n");
}

// The whole run sequence of the real program on an installed client: the UI
// stage themes it from the files the program carries, the server stage asks
// the service (which sees the UI stage's record already written and no game
// started yet), and the game starts last.
TEST_F(LauncherProgram, RunSequenceThemesThenRefreshesThenStartsTheGame) {
    game::writeClient(root);
    const std::string game = installArgDump("cstrike.exe");
    struct AtRequest {
        std::mutex mutex;
        bool uiRecorded = false;
        bool tilesWritten = false;
        bool gameStarted = true;
    };
    auto seen = std::make_shared<AtRequest>();
    const std::string uiJson = at("noltcs/ui.json");
    const std::string lastTile = at("cstrike/resource/background/nolt6_11.tga");
    monitor.route(kServersPath, [=](const nolt::testutil::RecordedRequest&) {
        std::lock_guard lock(seen->mutex);
        seen->uiRecorded = !fs::isNotFound(uiJson);
        seen->tilesWritten = !fs::isNotFound(lastTile);
        seen->gameStarted = !fs::isNotFound(game + ".args.json");
        return nolt::testutil::textRoute(
            200, "OK", "[{\"name\": \"Nolt | Public\", \"host\": \"10.1.2.3\", \"port\": 27016, \"mode\": \"Public\"}]");
    });

    runLauncher({"--skip-update", "-console"});
    auto dump = startedAs(game);
    EXPECT_EQ(dump.args, (Args{"-game", "cstrike", "-console"}));
    EXPECT_EQ(dump.cwd, root);
    {
        std::lock_guard lock(seen->mutex);
        EXPECT_EQ(monitor.requestCount(kServersPath), 1u);
        EXPECT_TRUE(seen->uiRecorded);
        EXPECT_TRUE(seen->tilesWritten);
        EXPECT_FALSE(seen->gameStarted);
    }
    EXPECT_TRUE(logIs({"API OK: 1 servers"}));

    // What the program carries, byte for byte.
    const std::string layout = testutil::readFile(at("cstrike/resource/BackgroundLayout.txt"));
    EXPECT_EQ(layout.size(), 595u);
    EXPECT_EQ(layout, testutil::readFile(sourceFile("launcher/ui/BackgroundLayout.txt")));
    for (int k = 0; k < 12; ++k) {
        const std::string name = std::string("nolt6_") + (k < 10 ? "0" : "") + std::to_string(k) + ".tga";
        const std::string tile = testutil::readFile(at("cstrike/resource/background/" + name));
        EXPECT_EQ(tile.size(), 196652u) << name;
        EXPECT_TRUE(tile == testutil::readFile(sourceFile("launcher/ui/" + name))) << name;
    }
    const std::string menu = testutil::readFile(at(game::kMenuPath));
    EXPECT_EQ(game::count(menu, "// NOLTCS_MENU_BEGIN"), 1u) << menu;
    EXPECT_EQ(testutil::readFile(at(std::string(game::kMenuPath) + ".nolt-pre-v060.bak")), game::kMenu);
    EXPECT_NE(testutil::readFile(at(game::kSchemes[0].path)).find("\t\t\"BaseText\"\t\t\"222 226 232 255\"\r\n"),
              std::string::npos);
    EXPECT_TRUE(testutil::readFile(uiJson).find("\"version\": \"0.7.0\"") != std::string::npos);
    EXPECT_NE(testutil::readFile(at("cstrike/nolt_servers.cfg"))
                  .find("alias \"nolt_1\" \"connect 10.1.2.3:27016\"\r\n"
                        "echo \"[1] Nolt | Public | 10.1.2.3:27016 | Public\"\r\n"),
              std::string::npos);
}

TEST_F(LauncherProgram, RecordedVersionLeavesTheClientAlone) {
    game::writeClient(root);
    const std::string ui = "{\n  \"Version\": \"0.7.0\"\n}";
    testutil::writeFile(at("noltcs/ui.json"), ui);
    const std::string game = installArgDump("cstrike.exe");
    runLauncher({"--skip-update"});
    startedAs(game);
    EXPECT_TRUE(logIs({kMonitorDown}));  // and no line of the UI stage
    EXPECT_EQ(testutil::readFile(at("noltcs/ui.json")), ui);
    EXPECT_EQ(testutil::readFile(at(game::kMenuPath)), game::kMenu);
    EXPECT_TRUE(fs::isNotFound(at(std::string(game::kMenuPath) + ".nolt-pre-v060.bak")));
    for (const auto& f : game::kSchemes) {
        EXPECT_EQ(testutil::readFile(at(f.path)), f.content) << f.path;
        EXPECT_TRUE(fs::isNotFound(at(std::string(f.path) + ".nolt-pre-v060.bak"))) << f.path;
    }
    EXPECT_TRUE(fs::isNotFound(at("cstrike/resource/background")));
    EXPECT_TRUE(fs::isNotFound(at("cstrike/resource/BackgroundLayout.txt")));
}

// A menu the patch refuses: the warning is logged before the server stage's
// line, nothing after the menu is applied, and the game still starts; the
// next run tries again and keeps the first backup.
TEST_F(LauncherProgram, MenuWithoutBraceIsLoggedAndTheGameStillStarts) {
    game::writeClient(root, game::kMenuWithoutBrace);
    const std::string game = installArgDump("cstrike.exe");
    runLauncher({"--skip-update"});
    auto dump = startedAs(game);
    EXPECT_EQ(dump.args, (Args{"-game", "cstrike"}));
    EXPECT_TRUE(logIs({"UI apply warning: GameMenu.res has no opening brace", kMonitorDown}));
    for (const auto& f : game::kSchemes) EXPECT_EQ(testutil::readFile(at(f.path)), f.content) << f.path;
    EXPECT_TRUE(fs::isNotFound(at("noltcs/ui.json")));
    EXPECT_EQ(testutil::readFile(at("cstrike/resource/BackgroundLayout.txt")).size(), 595u);

    ASSERT_TRUE(fs::removeFile(game + ".args.json"));
    testutil::writeFile(at(game::kMenuPath), "\"GameMenu\" edited\r\n");
    runLauncher({"--skip-update"});
    startedAs(game);
    EXPECT_TRUE(logIs({"UI apply warning: GameMenu.res has no opening brace", kMonitorDown,
                       "UI apply warning: GameMenu.res has no opening brace", kMonitorDown}));
    EXPECT_EQ(testutil::readFile(at(std::string(game::kMenuPath) + ".nolt-pre-v060.bak")), game::kMenuWithoutBrace);
}

}  // namespace
