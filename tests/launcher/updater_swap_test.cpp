// The launcher putting a staged updater in place: the checks it must pass,
// what stays when one fails, and what a start after an interrupted swap does.
// The staged updater is a copy of nolt_answer, which answers its self-check as
// the test's environment says.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/download/digest.h"
#include "core/platform/process.h"
#include "launcher/updater_swap.h"
#include "tests/launcher/launcher_fixture.h"
#include "tests/support/testutil/child_process.h"

namespace {

using namespace nolt;
using namespace nolt::testutil;

constexpr const char* kOldUpdater = "the updater the player has";

class UpdaterSwap : public LauncherRoot {
protected:
    void SetUp() override {
        LauncherRoot::SetUp();
        writeFile(at("NoltUpdater.exe"), kOldUpdater, 0755);  // as the installer writes a program
        writeFile(at("noltcs/build.json"), R"({"nolt_version": "1.1.0"})");
        auto bytes = fs::readFile(builtProgram("nolt_answer"));
        ASSERT_TRUE(bytes);
        answer = *bytes;
    }

    // Stages `bytes` with a record of their digest (or `digest`) and `version`.
    void stage(const std::string& bytes, const std::string& version = "9.1", std::string digest = "") {
        writeFile(at(launcher::kStagedUpdater), bytes, 0644);
        if (digest.empty()) digest = fileSHA256(at(launcher::kStagedUpdater)).value_or("");
        writeFile(at(launcher::kStagedUpdaterRecord),
                  nlohmann::json{{"sha256", digest}, {"version", version}}.dump());
    }

    std::string read(const std::string& rel) const { return fs::readFile(at(rel)).value_or("<missing>"); }
    bool exists(const std::string& rel) const { return static_cast<bool>(fs::lstat(at(rel))); }

    void expectRefused(const std::string& why) {
        EXPECT_TRUE(logIs({re(literal("updater update refused: ") + why)}));
        EXPECT_EQ(read("NoltUpdater.exe"), kOldUpdater);
        EXPECT_FALSE(exists("noltcs/next")) << "the staged updater stays";
        EXPECT_FALSE(exists("noltcs/updates"));
    }

    std::string answer;  // the bytes of nolt_answer
    ScopedEnv answerText{"NOLT_ANSWER_TEXT", "9.1\n"};
    ScopedEnv answerExit{"NOLT_ANSWER_EXIT", std::nullopt};
    ScopedEnv answerHang{"NOLT_ANSWER_HANG", std::nullopt};
};

TEST_F(UpdaterSwap, AStagedUpdaterThatPassesItsChecksTakesThePlaceOfTheOldOne) {
    stage(answer);
    launcher::installStagedUpdater(root);
    EXPECT_TRUE(logIs({"updater update installed: 9.1"}));
    EXPECT_EQ(read("NoltUpdater.exe"), answer);
    EXPECT_EQ(read("noltcs/updates/backup-1.1.0/NoltUpdater.exe"), kOldUpdater);
    EXPECT_FALSE(exists("noltcs/next"));
    // What is in place runs (the host's execute permission included).
    proc::StartOptions check;
    check.program = at("NoltUpdater.exe");
    check.args = {"--self-check"};
    auto ran = proc::run(check, 60000);
    ASSERT_TRUE(ran) << ran.error().message;
    EXPECT_EQ(ran->output, "9.1\n");

    // Nothing staged any more: the next start finds nothing to do.
    launcher::installStagedUpdater(root);
    EXPECT_TRUE(logIs({"updater update installed: 9.1"}));
}

TEST_F(UpdaterSwap, AnAnswerWithCarriageReturnAndAMissingOldUpdaterAreFine) {
    // A version with characters the backup folder's name cannot hold as they are.
    writeFile(at("noltcs/build.json"), R"({"nolt_version": "1.2/3:4"})");
    answerText.set("9.1\r\n");
    stage(answer);
    launcher::installStagedUpdater(root);
    EXPECT_EQ(read("noltcs/updates/backup-1.2_3_4/NoltUpdater.exe"), kOldUpdater);
    EXPECT_EQ(read("NoltUpdater.exe"), answer);

    ASSERT_TRUE(fs::removeFile(at("NoltUpdater.exe")));
    stage(answer, "9.2");
    answerText.set("9.2\n");
    launcher::installStagedUpdater(root);
    EXPECT_EQ(read("NoltUpdater.exe"), answer);
    EXPECT_FALSE(exists("noltcs/next"));
}

TEST_F(UpdaterSwap, AStagedUpdaterThatFailsACheckIsRemovedAndTheOldOneStays) {
    const std::string digestOfAnswer = fileSHA256(builtProgram("nolt_answer")).value_or("");
    struct Case {
        std::string name;
        std::function<void()> prepare;
        std::string why;  // a regular expression
    };
    const std::vector<Case> cases = {
        {"damaged on its way", [&] { stage(answer.substr(0, answer.size() / 2), "9.1", digestOfAnswer); },
         "SHA-256 [0-9a-f]{64}, expected " + digestOfAnswer},
        {"another version", [&] { stage(answer, "9.2"); }, literal("self-check answered \"9.1\", expected \"9.2\"")},
        {"says nothing (an updater from before the self-check)", [&] {
             answerText.set(std::nullopt);
             stage(answer);
             // Such an updater runs an update of the folder it lies in.
             writeFile(at("noltcs/next/noltcs/updates/updater.log"), "a log of its own");
         },
         literal("self-check answered \"\", expected \"9.1\"")},
        {"says more than its version", [&] {
             answerText.set("9.1\nstarting the update\n");
             stage(answer);
         },
         literal("self-check answered \"9.1?starting the update\", expected \"9.1\"")},
        {"fails", [&] {
             answerExit.set("3");
             stage(answer);
         },
         literal("self-check ended with exit code 3")},
        {"hangs", [&] {
             answerHang.set("1");
             stage(answer);
         },
         literal("self-check did not answer within 500 ms")},
        {"is no program", [&] { stage("MZ but nothing more"); }, literal("self-check could not start: ") + ".+"},
        {"has a record without a digest", [&] {
             stage(answer);
             writeFile(at(launcher::kStagedUpdaterRecord), R"({"version": "9.1"})");
         },
         literal("updater.json: no valid sha256")},
        {"has a broken record", [&] {
             stage(answer);
             writeFile(at(launcher::kStagedUpdaterRecord), R"({"sha256": 1)");
         },
         literal("updater.json: ") + ".+"},
        {"has no record", [&] {
             stage(answer);
             ASSERT_TRUE(fs::removeFile(at(launcher::kStagedUpdaterRecord)));
         },
         literal("updater.json is missing")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answerText.set("9.1\n");
        answerExit.set(std::nullopt);
        answerHang.set(std::nullopt);
        (void)fs::removeFile(logPath());
        c.prepare();
        launcher::installStagedUpdater(root, {.selfCheckLimitMs = 500});
        expectRefused(c.why);
    }
}

TEST_F(UpdaterSwap, AStartAfterTheRenameOnlyTidiesUp) {
    // Killed after the new updater took its place: what was staged is still there.
    writeFile(at("NoltUpdater.exe"), answer, 0755);
    stage(answer);
    answerHang.set("1");  // it is not asked again
    launcher::installStagedUpdater(root);
    EXPECT_TRUE(logIs({}));
    EXPECT_EQ(read("NoltUpdater.exe"), answer);
    EXPECT_FALSE(exists("noltcs/next"));
}

// A scanner or another program holding NoltUpdater.exe open (Windows: without
// sharing): the swap waits for a later start, and then takes place.
TEST_F(UpdaterSwap, AnUpdaterHeldOpenIsReplacedAtALaterStart) {
    if constexpr (!kWindows) GTEST_SKIP() << "an open file blocks nobody on the host";
    stage(answer);
    const std::string marker = at("held");
    ChildOptions holding;
    holding.program = builtProgram("nolt_holder");
    holding.args = {at("NoltUpdater.exe"), marker};
    auto holder = ChildProcess::start(holding);
    ASSERT_TRUE(holder) << holder.error().message;
    ASSERT_TRUE(waitUntil([&] { return static_cast<bool>(fs::lstat(marker)); }, std::chrono::seconds(60)));
    launcher::installStagedUpdater(root);
    EXPECT_TRUE(logIs({"updater update postponed: NoltUpdater.exe is in use by another program"}));
    EXPECT_TRUE(exists(launcher::kStagedUpdater));
    EXPECT_FALSE(exists("noltcs/next/NoltUpdater.exe"));
    (*holder)->closeInput();
    EXPECT_EQ((*holder)->finish(), 0);
    EXPECT_EQ(read("NoltUpdater.exe"), kOldUpdater);

    launcher::installStagedUpdater(root);
    EXPECT_TRUE(logIs({"updater update postponed: NoltUpdater.exe is in use by another program",
                       "updater update installed: 9.1"}));
    EXPECT_EQ(read("NoltUpdater.exe"), answer);
}

// Windows matches names without regard to case: a player's tree where the
// folders and the updater carry other letter cases is served all the same.
TEST_F(UpdaterSwap, OtherLetterCasesInThePlayersTree) {
    if constexpr (!kWindows) GTEST_SKIP() << "the host tells letter cases apart";
    ASSERT_TRUE(fs::removeFile(at("NoltUpdater.exe")));
    writeFile(at("NOLTUPDATER.EXE"), kOldUpdater);
    writeFile(at("NoltCS/Next/Updater.EXE"), answer);
    writeFile(at("NoltCS/Next/UPDATER.JSON"),
              nlohmann::json{{"sha256", fileSHA256(builtProgram("nolt_answer")).value_or("")}, {"version", "9.1"}}.dump());
    launcher::installStagedUpdater(root);
    EXPECT_TRUE(logIs({"updater update installed: 9.1"}));
    EXPECT_EQ(read("NoltUpdater.exe"), answer);
    EXPECT_FALSE(exists("noltcs/next/updater.exe"));
}

}  // namespace
