// End to end: the built launcher and updater in a temporary installation root,
// nolt_argdump as the game, the update service played by the fixture server.
// Starting NoltCS with no arguments must end with the update installed and the
// game started.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <chrono>

#include "argdump_reader.h"
#include "core/platform/codepage.h"
#include "core/platform/process.h"
#include "tests/updater/patch_service.h"
#include "tests/updater/test_support.h"

namespace nolt::updater {
namespace {

using nolt::testutil::PatchService;
using nolt::testutil::textRoute;
using testutil::logMessages;
using testutil::TempDir;
using Json = nlohmann::ordered_json;

const std::string kCp866Name = "cstrike/\x97\xA8\xE2\xA0\xE2\xA5\xAB\xEC.txt";

TEST(UpdaterEndToEnd, DesktopStartInstallsTheUpdateAndStartsTheGame) {
    PatchService service;
    ASSERT_TRUE(service.running());
    TempDir root;
    TempDir work;

    const std::string launcherBuilt = nolt::testutil::builtProgram("NoltCS");
    testutil::copyProgram(launcherBuilt, root.at("NoltCS.exe"));
    testutil::copyProgram(nolt::testutil::builtProgram("NoltUpdater"), root.at("NoltUpdater.exe"));
    const std::string game = root.at("cstrike.exe");
    testutil::copyProgram(nolt::testutil::builtProgram("nolt_argdump"), game);
    auto updaterBefore = fs::readFile(root.at("NoltUpdater.exe"));
    ASSERT_TRUE(updaterBefore);

    root.write("cstrike/changed.cfg", "old");
    root.write("cstrike/removed.cfg", "to be removed");
    Json update = {{"auto_update", true}, {"channel", "stable"}};
    update.update(service.updateConfig("/noltcs/manifest.json"));
    update["timeout_seconds"] = 6;
    service.writeRoot(root.path(), R"({"base": "Tessel", "nolt_version": "1.0.0"})", update);
    // The monitoring service answers 404, so the launcher uses its built-in servers.
    root.write("noltcs/api.json", Json{{"base_url", service.server.url("/api/v1")}, {"timeout_seconds", 3}}.dump());

    // The patch: one changed file, one new file, the launcher itself (replaced
    // while it is not running) and an updater that must not be installed.
    auto launcherBytes = fs::readFile(launcherBuilt);
    ASSERT_TRUE(launcherBytes);
    const std::string digest = service.servePatch(
        {
            {"NoltCS.exe", *launcherBytes},
            {"NoltUpdater.exe", "not an updater"},
            {"cstrike/added.cfg", "added"},
            {"cstrike/changed.cfg", "new"},
            // "Читатель.txt" as an archiver on a Russian Windows stores it: code page 866, flag bit 11 clear.
            {kCp866Name, "read me", nolt::testzip::deflated().attributes(nolt::testzip::kHostDos, 0x20)},
        },
        "/patches/1.1.0.zip");
    ASSERT_FALSE(digest.empty());
    Json manifest = service.manifestFor("1.1.0", digest, "/patches/1.1.0.zip");
    manifest["product"] = "NoltCS";
    manifest["required"] = false;
    manifest["changelog"] = {"Fixes"};
    manifest["delete"] = {"cstrike/removed.cfg"};
    service.serveManifest(manifest, "/noltcs/manifest.json");

    proc::StartOptions start;
    start.program = root.at("NoltCS.exe");
    start.workDir = work.path();
    start.wait = true;
    auto code = proc::start(start);
    ASSERT_TRUE(code) << code.error().message;

    ASSERT_TRUE(nolt::testutil::waitForArgDump(game, 90000))
        << "the game was not started\nclient.log:\n" << root.read("noltcs/client.log").value_or("<none>")
        << "\nupdater.log:\n" << root.read("noltcs/updates/updater.log").value_or("<none>");
    EXPECT_EQ(nolt::testutil::readArgDump(game)->args, (std::vector<std::string>{"-game", "cstrike"}));

    EXPECT_EQ(logMessages(root), (std::vector<std::string>{
                                     "update available: 1.0.0 -> 1.1.0 (cumulative patch)",
                                     "skipped self-update: NoltUpdater.exe",
                                     "update installed: 1.1.0",
                                 }));
    auto build = nlohmann::json::parse(root.read("noltcs/build.json").value_or("null"));
    EXPECT_EQ(build["nolt_version"], "1.1.0");
    EXPECT_EQ(build["base"], "Tessel");
    EXPECT_EQ(root.read("cstrike/changed.cfg"), "new");
    EXPECT_EQ(root.read("cstrike/added.cfg"), "added");
    // The Windows build runs this on a Russian system (tests/updater/CMakeLists.txt);
    // the host reads such names as code page 437, whatever the locale.
    if constexpr (testutil::kWindows) {
        EXPECT_EQ(codepage::oemToUtf8(kCp866Name), "cstrike/Читатель.txt") << "not run on a Russian system";
    }
    EXPECT_EQ(root.read(codepage::oemToUtf8(kCp866Name)), "read me");
    EXPECT_FALSE(root.exists("cstrike/removed.cfg"));
    EXPECT_EQ(root.read("NoltUpdater.exe"), *updaterBefore);
    EXPECT_EQ(root.read("noltcs/updates/backup-1.1.0/cstrike/changed.cfg"), "old");
    // The patch carries the very launcher that is installed: nothing to keep.
    EXPECT_FALSE(root.exists("noltcs/updates/backup-1.1.0/NoltCS.exe"));
    EXPECT_FALSE(root.exists("noltcs/updates/backup-1.1.0/cstrike/added.cfg"));
    auto last = nlohmann::json::parse(root.read("noltcs/updates/last-update.json").value_or("null"));
    EXPECT_EQ(last["version"], "1.1.0");
    EXPECT_EQ(last["sha256"], digest);
    EXPECT_EQ(last["changelog"], nlohmann::json::array({"Fixes"}));
    EXPECT_EQ(service.server.requestCount("/patches/1.1.0.zip"), 1u);
}

// A double click: a second updater for the same root while the first one
// waits for a slow update service. The second ends at once with one log line
// and fetches nothing; the first goes on undisturbed.
TEST(UpdaterEndToEnd, ASecondUpdaterWhileOneRunsChecksNothing) {
    PatchService service;
    ASSERT_TRUE(service.running());
    auto& server = service.server;
    TempDir root;
    const std::string updater = root.at("NoltUpdater.exe");
    testutil::copyProgram(nolt::testutil::builtProgram("NoltUpdater"), updater);
    service.writeRoot(root.path());
    nolt::testutil::Route slow = textRoute(200, "OK", Json{{"version", "1.0.0"}}.dump());
    slow.headerDelayMs = 3000;
    server.route("/manifest.json", slow);

    proc::StartOptions first;
    first.program = updater;
    first.args = {"--root", root.path()};
    ASSERT_TRUE(proc::start(first));
    ASSERT_TRUE(testutil::waitUntil([&] { return server.requestCount("/manifest.json") > 0; }, std::chrono::seconds(20)))
        << "the first updater never asked";
    ASSERT_EQ(server.requestCount("/manifest.json"), 1u);

    proc::StartOptions second = first;
    second.wait = true;
    auto code = proc::start(second);
    ASSERT_TRUE(code) << code.error().message;
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(logMessages(root), std::vector<std::string>{"already running: another NoltCS holds this installation"});

    EXPECT_TRUE(testutil::waitUntil([&] { return logMessages(root).size() >= 2; }, std::chrono::seconds(30)));
    EXPECT_EQ(logMessages(root), (std::vector<std::string>{"already running: another NoltCS holds this installation",
                                                           "up to date: 1.0.0"}));
    EXPECT_EQ(server.requestCount("/manifest.json"), 1u);
}

}  // namespace
}  // namespace nolt::updater
