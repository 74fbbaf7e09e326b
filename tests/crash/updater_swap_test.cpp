// The launcher putting a staged updater in place, killed at every file
// operation in turn and, in a second round, with every file operation failing
// in turn (a full disk, an I/O error). After each run NoltUpdater.exe is a
// whole, runnable updater, the old one or the new one; the next start ends
// with the new one in place, the old one in the backup folder, nothing staged
// and no temporary file left. The updaters are copies of nolt_answer, told
// apart by a few bytes at their end; the hand-over starts the one in place,
// which only answers and ends.
#include <gtest/gtest.h>


#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/download/digest.h"
#include "core/files/replace.h"
#include "core/platform/env.h"
#include "core/platform/fs.h"
#include "core/platform/process.h"
#include "tests/crash/spawn.h"
#include "tests/launcher/launcher_fixture.h"
#include "tests/updater/test_support.h"


namespace nolt {
namespace {

class InterruptedSwap : public testutil::LauncherRoot {
protected:
    void SetUp() override {
        LauncherRoot::SetUp();
        launcher = install("NoltCS", "NoltCS.exe");
        auto answer = fs::readFile(testutil::builtProgram("nolt_answer"));
        ASSERT_TRUE(answer);
        oldUpdater = *answer + "old updater";
        newUpdater = *answer + "new updater";
    }

    // An installation at 1.1.0 whose last update staged the new updater.
    void freshRoot() {
        (void)fs::removeAll(at("noltcs/next"));
        (void)fs::removeAll(at("noltcs/updates"));
        (void)fs::removeFile(logPath());
        testutil::writeFile(at("NoltUpdater.exe"), oldUpdater, 0755);
        testutil::writeFile(at("noltcs/build.json"), R"({"nolt_version": "1.1.0"})");
        testutil::writeFile(at("noltcs/next/updater.exe"), newUpdater);
        const std::string digest = fileSHA256(at("noltcs/next/updater.exe")).value_or("");
        testutil::writeFile(at("noltcs/next/updater.json"), nlohmann::json{{"sha256", digest}, {"version", "9.1"}}.dump());
    }

    // Starts the launcher as the desktop shortcut does; killAt > 0 ends it at
    // that file operation, failAt > 0 makes that one fail. The programs it
    // starts run without the interposer. Returns the wait status.
    int runLauncher(long killAt, long failAt, const std::string& countFile = "") {
        testutil::Faults faults;
        faults.killAt = killAt;
        faults.failAt = failAt;
        faults.countFile = countFile;
        return testutil::spawnWithFaults(launcher, {}, faults, {"NOLT_KILL_SELF_ONLY=1", "NOLT_ANSWER_TEXT=9.1\n"});
    }

    // NoltUpdater.exe is one of the two updaters, whole, and it runs.
    void expectWorkingUpdater() {
        const std::string now = testutil::readFile(at("NoltUpdater.exe"));
        EXPECT_TRUE(now == oldUpdater || now == newUpdater) << now.size() << " bytes";
        proc::StartOptions start;
        start.program = at("NoltUpdater.exe");
        auto ran = proc::run(start, 60000);
        ASSERT_TRUE(ran) << ran.error().message;
        EXPECT_EQ(ran->exitCode, 0);
    }

    void expectSwapped() {
        EXPECT_TRUE(testutil::readFile(at("NoltUpdater.exe")) == newUpdater) << "NoltUpdater.exe is not the new one";
        EXPECT_TRUE(testutil::readFile(at("noltcs/updates/backup-1.1.0/NoltUpdater.exe")) == oldUpdater)
            << "no backup of the old updater\n" << logText();
        EXPECT_TRUE(fs::isNotFound(at("noltcs/next")));
        for (const auto& [name, data] : testutil::snapshot(root)) EXPECT_FALSE(isLeftoverTempName(paths::base(name))) << name;
        EXPECT_EQ(logText().find("refused"), std::string::npos) << logText();
    }

    std::string launcher;
    std::string oldUpdater, newUpdater;
};

TEST_F(InterruptedSwap, EveryKillAndEveryFailureLeavesAWorkingUpdater) {
    freshRoot();
    const std::string countFile = paths::join(base.path(), "count.txt");
    ASSERT_EQ(runLauncher(0, 0, countFile), 0);
    expectSwapped();
    ASSERT_TRUE(logIs({"updater update installed: 9.1", "Updater started"}));
    const long total = std::stol(testutil::readFile(countFile));
    ASSERT_GT(total, 10);
    RecordProperty("file_operations", std::to_string(total));

    int killed = 0;
    int postponed = 0;
    for (const bool kill : {true, false}) {
        for (long op = 1; op <= total; ++op) {
            SCOPED_TRACE((kill ? "killed at operation " : "failed at operation ") + std::to_string(op));
            freshRoot();
            const int status = kill ? runLauncher(op, 0) : runLauncher(0, op);
            if (testutil::wasKilled(status)) ++killed;
            if (logText().find("updater update postponed: ") != std::string::npos) ++postponed;
            expectWorkingUpdater();
            ASSERT_EQ(runLauncher(0, 0), 0);
            expectSwapped();
            if (HasFailure()) return;
        }
    }
    EXPECT_EQ(killed, total);
    EXPECT_GT(postponed, 0);
}

}  // namespace
}  // namespace nolt
