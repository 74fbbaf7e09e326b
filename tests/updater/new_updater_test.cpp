// A new NoltUpdater.exe reaching an installation in the field, end to end:
// the built launcher, the updater the player has (nolt_updater_before, which
// does not know "--self-check") and nolt_argdump as the game, the update
// service played by the fixture server. Releases stage the new updater under
// noltcs/next/; the old updater installs it as an ordinary file, the launcher
// checks it and puts it in place at its next start, and the update after that
// runs with it. A staged updater damaged on its way is refused first, and the
// old updater goes on working.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "argdump_reader.h"
#include "core/platform/lock.h"
#include "core/platform/process.h"
#include "core/settings/build_settings.h"
#include "tests/updater/patch_service.h"
#include "tests/updater/test_support.h"

namespace nolt::updater {
namespace {

using nolt::testutil::PatchService;
using testutil::logMessages;
using testutil::TempDir;
using Json = nlohmann::ordered_json;

class NewUpdater : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service.running());
        launcher = read(nolt::testutil::builtProgram("NoltCS"));
        before = read(nolt::testutil::builtProgram("nolt_updater_before"));
        after = read(nolt::testutil::builtProgram("NoltUpdater"));
        ASSERT_NE(before, after);
        testutil::copyProgram(nolt::testutil::builtProgram("NoltCS"), root.at("NoltCS.exe"));
        testutil::copyProgram(nolt::testutil::builtProgram("nolt_updater_before"), root.at("NoltUpdater.exe"));
        testutil::copyProgram(nolt::testutil::builtProgram("nolt_argdump"), game());
        Json update = service.updateConfig("/noltcs/manifest.json");
        update["timeout_seconds"] = 20;
        service.writeRoot(root.path(), R"({"base": "Tessel", "nolt_version": "1.0.0"})", update);
        // The monitoring service answers 404: the launcher uses its built-in servers.
        root.write("noltcs/api.json", Json{{"base_url", service.server.url("/api/v1")}, {"timeout_seconds", 3}}.dump());
    }

    static std::string read(const std::string& path) {
        auto bytes = fs::readFile(path);
        EXPECT_TRUE(bytes) << path;
        return bytes.value_or("");
    }
    std::string game() const { return root.at("cstrike.exe"); }

    // Publishes `version` with the files given.
    void publish(const std::string& version, const nolt::testutil::PatchFiles& files) {
        const std::string path = "/patches/" + version + ".zip";
        const std::string digest = service.servePatch(files, path);
        ASSERT_FALSE(digest.empty());
        service.serveManifest(service.manifestFor(version, digest, path), "/noltcs/manifest.json");
    }

    // The new updater staged as a release ships it, its record naming `bytes`'s digest.
    nolt::testutil::PatchFiles staged(const std::string& bytes, const std::string& digestOf) {
        TempDir scratch;
        scratch.write("u", digestOf);
        const std::string digest = fileSHA256(scratch.at("u")).value_or("");
        return {
            {"NoltCS.exe", launcher},
            {"noltcs/next/updater.exe", bytes},
            {"noltcs/next/updater.json",
             Json{{"sha256", digest}, {"version", std::string(build::kUpdaterVersion)}}.dump(2)},
        };
    }

    // The player double-clicks the shortcut; returns when the game has been
    // started and the launcher has ended.
    void startFromTheDesktop() {
        (void)fs::removeFile(game() + ".args.json");  // the record of the last start
        proc::StartOptions start;
        start.program = root.at("NoltCS.exe");
        start.workDir = work.path();
        start.wait = true;
        auto code = proc::start(start);
        ASSERT_TRUE(code) << code.error().message;
        ASSERT_TRUE(nolt::testutil::waitForArgDump(game(), 90000))
            << "the game was not started\nclient.log:\n" << root.read("noltcs/client.log").value_or("<none>")
            << "\nupdater.log:\n" << root.read("noltcs/updates/updater.log").value_or("<none>");
        // The launcher that started the game ends right after: the next start
        // must not find the installation taken.
        ASSERT_TRUE(testutil::waitUntil(
            [&] {
                auto lock = lock::tryLockInstance(root.path());
                return lock && lock->held();
            },
            std::chrono::seconds(30)));
    }

    std::string buildVersion() const {
        return nlohmann::json::parse(root.read("noltcs/build.json").value_or("null")).value("nolt_version", "");
    }

    // The launcher's own lines (the server stage's fallback line left out).
    std::vector<std::string> updaterUpdateLines() const {
        std::vector<std::string> out;
        const std::string log = root.read("noltcs/client.log").value_or("");
        for (std::size_t at = log.find("updater update "); at != std::string::npos; at = log.find("updater update ", at)) {
            const std::size_t end = log.find("\r\n", at);
            out.push_back(log.substr(at, end - at));
            at = end;
        }
        return out;
    }

    PatchService service;
    TempDir root;
    TempDir work;
    std::string launcher, before, after;
};

TEST_F(NewUpdater, TheOldUpdaterInstallsItTheLauncherSwapsItInAndTheNextUpdateRunsWithIt) {
    // 1.1.0 stages a new updater that was damaged on its way to the server.
    publish("1.1.0", staged(after.substr(0, after.size() - 1000), after));
    startFromTheDesktop();
    EXPECT_EQ(buildVersion(), "1.1.0");
    // The staged files are ordinary files to the old updater: nothing was skipped.
    const std::vector<std::string> lines = logMessages(root);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "update installed: 1.1.0");
    for (const std::string& line : lines) EXPECT_FALSE(line.starts_with("skipped self-update")) << line;
    EXPECT_TRUE(root.exists("noltcs/next/updater.exe"));
    EXPECT_EQ(root.read("NoltUpdater.exe"), before);

    // The next start refuses it; the old updater goes on and installs 1.2.0,
    // which stages the new updater whole.
    publish("1.2.0", staged(after, after));
    startFromTheDesktop();
    ASSERT_EQ(updaterUpdateLines().size(), 1u);
    EXPECT_TRUE(updaterUpdateLines()[0].starts_with("updater update refused: SHA-256 ")) << updaterUpdateLines()[0];
    EXPECT_EQ(buildVersion(), "1.2.0");
    EXPECT_EQ(root.read("NoltUpdater.exe"), before);
    EXPECT_EQ(root.read("noltcs/next/updater.exe"), after);

    // The start after that puts it in place before the hand-over, and the new
    // updater installs 1.3.0.
    publish("1.3.0", {{"cstrike/added.cfg", "added in 1.3.0"}});
    startFromTheDesktop();
    EXPECT_EQ(updaterUpdateLines().back(), "updater update installed: " + std::string(build::kUpdaterVersion));
    EXPECT_EQ(root.read("NoltUpdater.exe"), after);
    EXPECT_EQ(root.read("noltcs/updates/backup-1.2.0/NoltUpdater.exe"), before);
    EXPECT_FALSE(root.exists("noltcs/next"));
    EXPECT_EQ(buildVersion(), "1.3.0");
    EXPECT_EQ(root.read("cstrike/added.cfg"), "added in 1.3.0");
    EXPECT_EQ(logMessages(root).back(), "update installed: 1.3.0");

    // What is in place answers as an updater of this build.
    proc::StartOptions check;
    check.program = root.at("NoltUpdater.exe");
    check.args = {"--self-check"};
    auto answered = proc::run(check, 60000);
    ASSERT_TRUE(answered) << answered.error().message;
    EXPECT_EQ(answered->output, std::string(build::kUpdaterVersion) + "\n");
    EXPECT_EQ(answered->exitCode, 0);
}

}  // namespace
}  // namespace nolt::updater
