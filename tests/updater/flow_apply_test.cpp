// Installing a verified patch into the root: the digest and delete-list
// checks, whole-or-nothing application, backups, the updater's own file,
// names the system resolves and links.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/platform/lock.h"
#include "tests/updater/flow_fixture.h"

namespace nolt::updater {
namespace {

TEST_F(UpdaterFlow, DigestMismatchLeavesTheRootUntouched) {
    root.write("change.txt", "old");
    const std::string digest = servePatch({{"change.txt", "new"}, {"added.txt", "x"}});
    Json m = manifestFor("2.0", std::string(64, '0'));
    m["delete"] = {"change.txt"};
    const auto before = snapshot(root.path());
    const testutil::PrivateTempDir privateTemp;
    const auto tempBefore = testutil::updaterTempDirs();

    auto applied = applyUpdate(root.path(), manifestValue(m));

    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().message, "SHA256 mismatch: got " + digest);
    // Only the folder of kept downloads (with its lock) is new, and a wrong
    // patch is not kept in it.
    auto expected = before;
    expected["noltcs/updates"] = "<dir>";
    expected["noltcs/updates/download.lock"] = "";
    EXPECT_EQ(snapshot(root.path()), expected);
    EXPECT_EQ(testutil::updaterTempDirs(), tempBefore);
}

TEST_F(UpdaterFlow, PatchFieldsAreCheckedBeforeAnyDownload) {
    struct Case {
        std::string url;
        std::string sha;
        std::string error;
    };
    const Case cases[] = {
        {" \t", std::string(64, 'a'), "patch_url is empty"},
        {"", std::string(64, 'a'), "patch_url is empty"},
        {server.url("/patch.zip"), std::string(63, 'a'), "valid sha256 is required for NoltCS patches"},
        {server.url("/patch.zip"), "sha256:", "valid sha256 is required for NoltCS patches"},
        // The length counts characters, not bytes: 63 characters in 64 bytes.
        {server.url("/patch.zip"), std::string(62, 'a') + "\xC3\xA9", "valid sha256 is required for NoltCS patches"},
    };
    const testutil::PrivateTempDir privateTemp;
    const auto tempBefore = testutil::updaterTempDirs();
    for (const Case& c : cases) {
        Manifest m;
        m.Version = "2";
        m.PatchURL = c.url;
        m.SHA256 = c.sha;
        auto applied = applyUpdate(root.path(), m);
        ASSERT_FALSE(applied);
        EXPECT_EQ(applied.error().message, c.error);
    }
    EXPECT_EQ(server.requestCount("/patch.zip"), 0u);
    EXPECT_EQ(testutil::updaterTempDirs(), tempBefore);

    // 64 characters that are not hexadecimal: downloaded, then a mismatch.
    const std::string digest = servePatch({{"a.txt", "a"}});
    Manifest m;
    m.Version = "2";
    m.PatchURL = server.url("/patch.zip");
    m.SHA256 = std::string(64, 'z');
    auto applied = applyUpdate(root.path(), m);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().message, "SHA256 mismatch: got " + digest);
    // 64 characters, one of them two bytes long: also downloaded.
    m.SHA256 = std::string(63, 'a') + "\xC3\x89";
    applied = applyUpdate(root.path(), m);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().message, "SHA256 mismatch: got " + digest);
    EXPECT_EQ(server.requestCount("/patch.zip"), 2u);
}

TEST_F(UpdaterFlow, DeleteListIsCheckedWholeBeforeAnythingIsRemoved) {
    root.write("a.txt", "a");
    root.write("b.txt", "b");
    const std::string digest = servePatch({{"new.txt", "new"}});
    Json m = manifestFor("2.0", digest);
    m["delete"] = {"a.txt", "../x", "b.txt"};
    auto applied = applyUpdate(root.path(), manifestValue(m));
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().message, "unsafe delete path: ../x");
    EXPECT_TRUE(root.exists("a.txt"));
    EXPECT_TRUE(root.exists("b.txt"));
    EXPECT_FALSE(root.exists("new.txt"));
    EXPECT_EQ(buildVersion(), "1.0.0");

    // Entries naming the root itself, and empty ones, are refused as written.
    for (const Json& entry : {Json("./"), Json("a/.."), Json(nullptr), Json(" ")}) {
        m["delete"] = Json::array({entry});
        auto refused = applyUpdate(root.path(), manifestValue(m));
        ASSERT_FALSE(refused) << entry.dump();
        EXPECT_EQ(refused.error().message,
                  "unsafe delete path: " + (entry.is_null() ? std::string() : entry.get<std::string>()));
        EXPECT_TRUE(root.exists("b.txt"));
        EXPECT_TRUE(root.exists("noltcs/build.json"));
    }
}

TEST_F(UpdaterFlow, DeleteEntriesNamingTheRootAsARootedPathAreRefused) {
    // "/" and whatever cleans to a lone separator name the root itself once
    // joined to it, just like "./": removing it would wipe the installation.
    root.write("game.dll", "game");
    root.write("NoltUpdater.exe", "updater");
    const std::string digest = servePatch({{"new.txt", "new"}});
    Json m = manifestFor("2.0", digest);
    for (const char* entry : {"/", "\\", "//", "\\..", "/a/../", "/."}) {
        m["delete"] = Json::array({entry});
        auto refused = applyUpdate(root.path(), manifestValue(m));
        ASSERT_FALSE(refused) << entry;
        EXPECT_EQ(refused.error().message, std::string("unsafe delete path: ") + entry);
        EXPECT_EQ(root.read("game.dll"), "game") << entry;
        EXPECT_EQ(root.read("NoltUpdater.exe"), "updater") << entry;
        EXPECT_FALSE(root.exists("new.txt")) << entry;
        EXPECT_EQ(buildVersion(), "1.0.0") << entry;
    }
    // A rooted path below the root is still a path inside it.
    root.write("old.txt", "old");
    m["delete"] = Json::array({"/old.txt"});
    ASSERT_TRUE(applyUpdate(root.path(), manifestValue(m)));
    EXPECT_FALSE(root.exists("old.txt"));
    EXPECT_EQ(root.read("game.dll"), "game");
}

TEST_F(UpdaterFlow, DeleteEntriesAreJudgedByTheNameTheSystemResolves) {
    root.write("game.dll", "game");
    root.write("NoltUpdater.exe", "updater");
    root.write("bin/NoltUpdater.exe", "bin updater");
    const std::string digest = servePatch({{"new.txt", "new"}});
    Json m = manifestFor("2.0", digest);
    // Windows drops trailing dots and spaces from a name: these name the
    // updater there, and are skipped like it.
    m["delete"] = {"NoltUpdater.exe.", "NoltUpdater.exe . .", "bin/noltupdater.EXE..", "game.dll"};
    ASSERT_TRUE(applyUpdate(root.path(), manifestValue(m)));
    EXPECT_EQ(root.read("NoltUpdater.exe"), "updater");
    EXPECT_EQ(root.read("bin/NoltUpdater.exe"), "bin updater");
    EXPECT_FALSE(root.exists("game.dll"));
    EXPECT_EQ(root.read("new.txt"), "new");

    // A name of dots and spaces only is the root itself on Windows; elsewhere
    // it is an ordinary name, here a missing one.
    root.write("game.dll", "game");
    for (const char* entry : {"...", ". .", "... "}) {
        m["delete"] = Json::array({entry});
        auto applied = applyUpdate(root.path(), manifestValue(m));
        if constexpr (paths::kWindowsRules) {
            ASSERT_FALSE(applied) << entry;
            EXPECT_EQ(applied.error().message, std::string("unsafe delete path: ") + entry);
        } else {
            EXPECT_TRUE(applied) << entry;
        }
        EXPECT_EQ(root.read("game.dll"), "game") << entry;
        EXPECT_EQ(root.read("NoltUpdater.exe"), "updater") << entry;
    }

    // Wine turns a "..." folder into "..": the removal must not reach a
    // folder beside the root.
    const std::string sibling = root.path() + "-beside";
    struct Remove {
        std::string path;
        ~Remove() { (void)fs::removeAll(path); }
    } removeSibling{sibling};
    ASSERT_TRUE(fs::makeDirs(sibling));
    ASSERT_TRUE(fs::writeFile(paths::join(sibling, "keep.txt"), "keep"));
    const std::string siblingName = paths::base(sibling);
    for (const std::string& entry : std::vector<std::string>{".../" + siblingName + "/keep.txt", ".../" + siblingName, ".../.../x"}) {
        m["delete"] = Json::array({entry});
        auto applied = applyUpdate(root.path(), manifestValue(m));
        if constexpr (paths::kWindowsRules) {
            ASSERT_FALSE(applied) << entry;
            EXPECT_EQ(applied.error().message, "unsafe delete path: " + entry);
        } else {
            EXPECT_TRUE(applied) << entry;
        }
        EXPECT_EQ(fs::readFile(paths::join(sibling, "keep.txt")).value_or("<gone>"), "keep") << entry;
        EXPECT_EQ(root.read("game.dll"), "game") << entry;
    }
}

TEST_F(UpdaterFlow, EmptyArchiveRecordsTheVersion) {
    const std::string digest = servePatch({});
    Json m = manifestFor("2.1", digest);
    ASSERT_TRUE(applyUpdate(root.path(), manifestValue(m)));
    EXPECT_EQ(buildVersion(), "2.1");
    auto last = nlohmann::json::parse(root.read("noltcs/updates/last-update.json").value_or("{}"));
    EXPECT_TRUE(last["changelog"].is_null());
    EXPECT_EQ(last["sha256"], digest);
    EXPECT_FALSE(root.exists("noltcs/updates/backup-2.1"));

    m["changelog"] = Json::array();
    ASSERT_TRUE(applyUpdate(root.path(), manifestValue(m)));
    last = nlohmann::json::parse(root.read("noltcs/updates/last-update.json").value_or("{}"));
    EXPECT_TRUE(last["changelog"].is_array() && last["changelog"].empty());
}

// A later null resets a list: nothing is deleted and the changelog is
// recorded as null. A build.json holding numbers like 1e-0 keeps its members.
TEST_F(UpdaterFlow, NullListsAndOddNumbersAfterAnUpdate) {
    root.write("a", "kept");
    root.write("noltcs/build.json", "{\"base\":\"Tessel\",\"ratio\": 1e-0,\"ttl\":1e400,\"nolt_version\":\"0.7.0\"}");
    const std::string digest = servePatch({{"new.txt", "n"}});
    std::string body = manifestFor("2.2", digest).dump();
    body.pop_back();
    body += ",\"delete\":[\"a\"],\"changelog\":[\"a\"],\"delete\":null,\"CHANGELOG\":null}";
    auto manifest = parseManifest(body);
    ASSERT_TRUE(manifest) << manifest.error().message;
    ASSERT_TRUE(applyUpdate(root.path(), *manifest));
    EXPECT_EQ(root.read("a").value_or("<gone>"), "kept");
    auto last = nlohmann::json::parse(root.read("noltcs/updates/last-update.json").value_or("{}"));
    EXPECT_TRUE(last["changelog"].is_null());
    auto build = nlohmann::json::parse(root.read("noltcs/build.json").value_or("null"));
    EXPECT_EQ(build["base"], "Tessel");
    EXPECT_EQ(build["ratio"], 1);
    EXPECT_TRUE(build.contains("ttl") && build["ttl"].is_null());
    EXPECT_EQ(build["nolt_version"], "2.2");
}

TEST_F(UpdaterFlow, StageFolderOverARootFileFails) {
    root.write("data", "a file");
    const std::string digest = servePatch({{"data/inner.txt", "x"}});
    auto applied = applyUpdate(root.path(), manifestValue(manifestFor("2.0", digest)));
    EXPECT_FALSE(applied);
    EXPECT_EQ(root.read("data"), "a file");
    EXPECT_EQ(buildVersion(), "1.0.0");
}

TEST_F(UpdaterFlow, AFailureAfterSomeCopiesPutsTheOldVersionBack) {
    install({
        {"a.txt", "old a"},
        {"sub/b.txt", "old b"},
        {"gone.txt", "gone in 2.0"},
        {"gonedir/x.txt", "x"},
        {"locked.dll", "old dll"},
    });
    // On the host a file cannot be held: a non-empty folder stands where the
    // patch puts a file, which only the copy finds.
    std::unique_ptr<Blocker> blocker;
    std::unique_ptr<HeldFile> holder;
    if constexpr (!testutil::kWindows) {
        ASSERT_TRUE(fs::removeFile(root.at("locked.dll")));
        blocker = std::make_unique<Blocker>(root, "locked.dll");
    }
    auto release = [&] {
        if (blocker) blocker->release();
        if (holder) holder->release();
    };
    const auto before = playerTree(root);
    Json m = manifestFor("2.0", servePatch({{"a.txt", "new a"},
                                            {"added/new.txt", "added"},
                                            {"locked.dll", "new dll"},
                                            {"sub/b.txt", "new b"},
                                            {"sub/c.txt", "new c"}}));
    m["delete"] = {"gone.txt", "gonedir"};
    ApplyOptions options = noPauses();
    // Under Windows another program takes the file between the check and the copy.
    if constexpr (testutil::kWindows) {
        options.beforeChanges = [&] { holder = std::make_unique<HeldFile>(root.at("locked.dll"), archives); };
    }

    auto applied = applyUpdate(root.path(), manifestValue(m), options);

    ASSERT_FALSE(applied);
    // a.txt and added/new.txt were in place, the delete list had run: all back
    // (read once the file is free).
    if constexpr (testutil::kWindows) release();
    EXPECT_EQ(playerTree(root), before);
    EXPECT_EQ(buildVersion(), "1.0.0");
    // The bytes the run found went back into place: no backup holds them.
    EXPECT_FALSE(root.exists("noltcs/updates/backup-2.0/a.txt"));
    EXPECT_FALSE(root.exists("noltcs/updates/last-update.json"));
    EXPECT_FALSE(root.exists("noltcs/updates/pending"));

    // Once the file is free, the next run installs the whole version.
    release();
    if constexpr (!testutil::kWindows) root.write("locked.dll", "old dll");
    ASSERT_TRUE(applyUpdate(root.path(), manifestValue(m), noPauses()));
    EXPECT_EQ(root.read("a.txt"), "new a");
    EXPECT_EQ(root.read("locked.dll"), "new dll");
    EXPECT_EQ(root.read("sub/c.txt"), "new c");
    EXPECT_FALSE(root.exists("gone.txt"));
    EXPECT_FALSE(root.exists("gonedir"));
    EXPECT_EQ(snapshot(root.at("noltcs/updates/backup-2.0")),
              (std::map<std::string, std::string>{
                  {"a.txt", "old a"},
                  {"gone.txt", "gone in 2.0"},
                  {"gonedir", "<dir>"},
                  {"gonedir/x.txt", "x"},
                  {"locked.dll", "old dll"},
                  {"sub", "<dir>"},
                  {"sub/b.txt", "old b"}}));
    EXPECT_EQ(buildVersion(), "2.0");
    settle();
}

TEST_F(UpdaterFlow, LeftoverFromAnInterruptedRunDoesNotBreakTheNextOne) {
    root.write("game.dll", "old game");
    // What a run killed half-way through writing game.dll leaves behind.
    root.write("game.dll.nolt-tmp-0123456789abcdef", std::string(5000, '#'));
    root.write("noltcs/build.json.nolt-tmp-fedcba9876543210", "{");
    // Names of the player's that only look alike stay as they are.
    root.write("game.dll.nolt-new", "player file");
    root.write("game.dll.nolt-tmp-notours", "player file");
    ASSERT_TRUE(fs::makeDirs(root.at("NoltCS.exe.nolt-new")));
    const std::string digest = servePatch({{"game.dll", "new game"}, {"NoltCS.exe", "new launcher"}});

    ASSERT_TRUE(applyUpdate(root.path(), manifestValue(manifestFor("2.0", digest))));

    EXPECT_EQ(root.read("game.dll"), "new game");
    EXPECT_EQ(root.read("NoltCS.exe"), "new launcher");
    EXPECT_FALSE(root.exists("game.dll.nolt-tmp-0123456789abcdef"));
    EXPECT_FALSE(root.exists("noltcs/build.json.nolt-tmp-fedcba9876543210"));
    EXPECT_EQ(root.read("game.dll.nolt-new"), "player file");
    EXPECT_EQ(root.read("game.dll.nolt-tmp-notours"), "player file");
    EXPECT_EQ(snapshot(root.at("noltcs/updates/backup-2.0")),
              (std::map<std::string, std::string>{{"game.dll", "old game"}}));
    EXPECT_EQ(buildVersion(), "2.0");
}

TEST_F(UpdaterFlow, AnAbandonedStageGoesAndOneInUseStays) {
    root.write("game.dll", "old game");
    // A killed run's stage (its lock file free), and a running one's (locked).
    root.write("noltcs/updates/stage-0123456789abcdef/nolt-workdir.lock", "");
    root.write("noltcs/updates/stage-0123456789abcdef/stage/game.dll", std::string(5000, '#'));
    root.write("noltcs/updates/stage-fedcba9876543210/stage/other.dll", "in use");
    auto held = lock::tryLockFile(root.at("noltcs/updates/stage-fedcba9876543210/nolt-workdir.lock"));
    ASSERT_TRUE(held && held->held());
    // A player's folder that only looks alike stays.
    root.write("noltcs/updates/stagehand/notes.txt", "player file");
    const std::string digest = servePatch({{"game.dll", "new game"}, {"sub/new.txt", "new"}});

    ASSERT_TRUE(applyUpdate(root.path(), manifestValue(manifestFor("2.0", digest))));

    EXPECT_EQ(root.read("game.dll"), "new game");
    EXPECT_EQ(root.read("sub/new.txt"), "new");
    EXPECT_FALSE(root.exists("noltcs/updates/stage-0123456789abcdef"));
    EXPECT_EQ(root.read("noltcs/updates/stage-fedcba9876543210/stage/other.dll"), "in use");
    EXPECT_EQ(root.read("noltcs/updates/stagehand/notes.txt"), "player file");
    // The run's own stage is gone with it.
    std::vector<std::string> stages;
    const auto listed = fs::listDir(root.at("noltcs/updates"));
    ASSERT_TRUE(listed);
    for (const auto& e : *listed)
        if (e.name.starts_with("stage-")) stages.push_back(e.name);
    EXPECT_EQ(stages, std::vector<std::string>{"stage-fedcba9876543210"});
}

TEST_F(UpdaterFlow, ALinkNamedLikeAStageIsRemovedNotFollowed) {
    if constexpr (paths::kWindowsRules) GTEST_SKIP() << "Wine cannot create symbolic links";
    namespace sfs = std::filesystem;
    TempDir outside;
    outside.write("nolt-workdir.lock", "");
    outside.write("victim.txt", "not the updater's");
    ASSERT_TRUE(fs::makeDirs(root.at("noltcs/updates")));
    sfs::create_directory_symlink(sfs::u8path(outside.path()), sfs::u8path(root.at("noltcs/updates/stage-0000000000000000")));
    const std::string digest = servePatch({{"game.dll", "new game"}});

    ASSERT_TRUE(applyUpdate(root.path(), manifestValue(manifestFor("2.0", digest))));

    EXPECT_FALSE(fs::lstat(root.at("noltcs/updates/stage-0000000000000000")));
    EXPECT_EQ(snapshot(outside.path()), (std::map<std::string, std::string>{{"nolt-workdir.lock", ""},
                                                                             {"victim.txt", "not the updater's"}}));
}

TEST_F(UpdaterFlow, ARerunAfterAFailedApplicationKeepsTheFirstBackups) {
    root.write("a.txt", "old a");
    root.write("z", "a file where the patch has a folder");
    root.write("same.txt", "unchanged");
    const std::string digest =
        servePatch({{"a.txt", "new a"}, {"b-added.txt", "b"}, {"same.txt", "unchanged"}, {"z/x.txt", "x"}});
    const Manifest manifest = manifestValue(manifestFor("2.0", digest));

    // a.txt and b-added.txt were in place when z/ failed: the old files are back.
    const auto before = playerTree(root);
    ASSERT_FALSE(applyUpdate(root.path(), manifest));
    EXPECT_EQ(playerTree(root), before);
    ASSERT_TRUE(fs::removeFile(root.at("z")));
    ASSERT_TRUE(applyUpdate(root.path(), manifest));

    // The first backup copy of a.txt is the one kept; the added file has no
    // pre-update content, and a file that already holds the new content needs no copy.
    EXPECT_EQ(snapshot(root.at("noltcs/updates/backup-2.0")), (std::map<std::string, std::string>{{"a.txt", "old a"}}));
    EXPECT_EQ(root.read("a.txt"), "new a");
    EXPECT_EQ(root.read("z/x.txt"), "x");
    EXPECT_EQ(buildVersion(), "2.0");
}

// What a power cut after the run can leave: installed files cut short or
// zeroed, with the time the run wrote them. The next start, before anything
// else and offline too, puts them in again from the kept patch; a file the
// game wrote after the run and one the player removed stay as they are.
TEST_F(UpdaterFlow, TheNextStartRepairsFromTheKeptPatchWhatThePlayerLeftAlone) {
    namespace sfs = std::filesystem;
    install({{"a.txt", "old a"}, {"b.dll", "old b"}, {"cstrike/config.cfg", "as shipped"}, {"sub/c.txt", "old c"}});
    const std::string digest = servePatch({{"a.txt", "new a, longer than before"},
                                           {"b.dll", noise(3000, 3)},
                                           {"cstrike/config.cfg", "as shipped in 2.0"},
                                           {"sub/c.txt", "new c"}});
    ASSERT_TRUE(applyUpdate(root.path(), manifestValue(manifestFor("2.0", digest)), noPauses()));
    // Till the next start the run stays to be settled.
    ASSERT_TRUE(root.exists("noltcs/updates/pending/plan"));
    ASSERT_TRUE(root.exists("noltcs/updates/patch-" + digest + ".zip"));

    const auto committed = sfs::last_write_time(sfs::u8path(root.at("noltcs/updates/pending/commit")));
    root.write("a.txt", "new a");                   // cut short
    root.write("b.dll", std::string(3000, '\0'));  // zeroed
    for (const char* rel : {"a.txt", "b.dll"})
        sfs::last_write_time(sfs::u8path(root.at(rel)), committed - std::chrono::seconds(1));
    root.write("cstrike/config.cfg", "the player's settings");  // the game, on exit
    sfs::last_write_time(sfs::u8path(root.at("cstrike/config.cfg")), committed + std::chrono::seconds(1));
    ASSERT_TRUE(fs::removeFile(root.at("sub/c.txt")));
    writeUpdateJson(Json{{"manifest_url", "http://127.0.0.1:1/m.json"}, {"timeout_seconds", 1}});

    run();
    EXPECT_EQ(root.read("a.txt"), "new a, longer than before");
    EXPECT_EQ(root.read("b.dll"), noise(3000, 3));
    EXPECT_EQ(root.read("cstrike/config.cfg"), "the player's settings");
    EXPECT_FALSE(root.exists("sub/c.txt"));
    EXPECT_FALSE(root.exists("noltcs/updates/pending"));
    EXPECT_FALSE(root.exists("noltcs/updates/patch-" + digest + ".zip"));
    EXPECT_EQ(buildVersion(), "2.0");
    auto log = logMessages(root);
    ASSERT_GE(log.size(), 3u);
    log.resize(3);
    EXPECT_EQ(log, (std::vector<std::string>{"repaired from the kept patch: a.txt",
                                             "repaired from the kept patch: b.dll", "update settled: 2.0"}));
}

// A later update settles the earlier one before it begins: the next version
// installs as if the earlier run had been settled long before.
TEST_F(UpdaterFlow, ALaterUpdateSettlesTheEarlierOneFirst) {
    install({{"a.txt", "1.0"}});
    const std::string second = servePatch({{"a.txt", "2.0"}}, "/p2.zip");
    ASSERT_TRUE(applyUpdate(root.path(), manifestValue(manifestFor("2.0", second, "/p2.zip")), noPauses()));
    const std::string third = servePatch({{"a.txt", "3.0"}, {"b.txt", "3.0"}}, "/p3.zip");
    ASSERT_TRUE(applyUpdate(root.path(), manifestValue(manifestFor("3.0", third, "/p3.zip")), noPauses()));
    EXPECT_EQ(logMessages(root), std::vector<std::string>{"update settled: 2.0"});
    EXPECT_EQ(root.read("a.txt"), "3.0");
    EXPECT_EQ(root.read("noltcs/updates/backup-3.0/a.txt"), "2.0");
    EXPECT_FALSE(root.exists("noltcs/updates/patch-" + second + ".zip"));
    EXPECT_TRUE(root.exists("noltcs/updates/patch-" + third + ".zip"));
    settle();
    EXPECT_FALSE(root.exists("noltcs/updates/patch-" + third + ".zip"));
}

TEST_F(UpdaterFlow, WhereNoBackupCanBeMadeTheRunKeepsItsOwnCopy) {
    // A version whose backup folder cannot be made: a file has its name (on
    // Windows a name such as "2.0*" is refused as well).
    root.write("noltcs/updates/backup-2.0", "not a folder");
    root.write("a.txt", "old a");
    root.write("z", "a file where the patch has a folder");
    const Manifest manifest = manifestValue(manifestFor("2.0", servePatch({{"a.txt", "new a"}, {"z/x.txt", "x"}})));
    const auto before = playerTree(root);

    ASSERT_FALSE(applyUpdate(root.path(), manifest, noPauses()));
    EXPECT_EQ(playerTree(root), before);
    EXPECT_FALSE(root.exists("noltcs/updates/pending"));

    ASSERT_TRUE(fs::removeFile(root.at("z")));
    auto applied = applyUpdate(root.path(), manifest, noPauses());
    ASSERT_TRUE(applied) << applied.error().message;
    EXPECT_EQ(root.read("a.txt"), "new a");
    EXPECT_EQ(root.read("noltcs/updates/backup-2.0"), "not a folder");
    settle();
    if constexpr (testutil::kWindows) {
        auto star = applyUpdate(root.path(), manifestValue(manifestFor("2.1*", servePatch({{"a.txt", "2.1"}}))), noPauses());
        ASSERT_TRUE(star) << star.error().message;
        EXPECT_EQ(root.read("a.txt"), "2.1");
    }
}

TEST_F(UpdaterFlow, AFileInUseFailsTheUpdateBeforeAnythingChanges) {
    if constexpr (!testutil::kWindows) GTEST_SKIP() << "an open file stops no replace or removal on POSIX systems";
    root.write("a.txt", "old a");
    root.write("cstrike/hl.dll", "old dll");
    root.write("old/inner.txt", "old");
    Json m = manifestFor("2.0", servePatch({{"a.txt", "new a"}, {"cstrike/hl.dll", "new dll"}, {"n.txt", "n"}}));
    m["delete"] = {"old"};
    serveManifest(m);
    const auto before = playerTree(root);

    // A destination of the stage and a file inside a folder of the delete list.
    for (const std::string held : {"cstrike/hl.dll", "old/inner.txt"}) {
        SCOPED_TRACE(held);
        HeldFile holder(root.at(held), archives);
        run();
        holder.release();
        std::string shown = held;
        std::replace(shown.begin(), shown.end(), '/', '\\');
        ASSERT_FALSE(logMessages(root).empty());
        EXPECT_EQ(logMessages(root).back(), "update failed: " + shown + " is in use by another program");
        EXPECT_EQ(playerTree(root), before);
        std::vector<std::string> updates;
        for (const auto& [name, data] : snapshot(root.at("noltcs/updates"))) updates.push_back(name);
        // The verified patch stays for the next start, which need not fetch it again.
        const std::string kept = "patch-" + m["sha256"].get<std::string>() + ".zip";
        EXPECT_EQ(updates, (std::vector<std::string>{"download.lock", kept, "updater.log"}));
    }

    // The programs are gone: the next start installs the update.
    run();
    EXPECT_EQ(logMessages(root).back(), "update installed: 2.0");
    EXPECT_EQ(root.read("cstrike/hl.dll"), "new dll");
    EXPECT_FALSE(root.exists("old"));
}

TEST_F(UpdaterFlow, ReadOnlyFilesAreReplacedAndRemoved) {
    root.write("ro.txt", "old", 0444);
    root.write("rodir/inner.txt", "old", 0444);
#ifdef _WIN32
    auto attributes = [this](const std::string& rel) {
        return GetFileAttributesW(std::filesystem::u8path(root.at(rel)).wstring().c_str());
    };
    // As a tool or a CD copy leaves them (Wine as root writes through the
    // attribute, so it is checked itself).
    ASSERT_NE(attributes("ro.txt") & FILE_ATTRIBUTE_READONLY, 0u);
#endif
    Json m = manifestFor("2.0", servePatch({{"ro.txt", "new"}}));
    m["delete"] = {"rodir"};
    auto applied = applyUpdate(root.path(), manifestValue(m), noPauses());
    ASSERT_TRUE(applied) << applied.error().message;
    EXPECT_EQ(root.read("ro.txt"), "new");
    EXPECT_FALSE(root.exists("rodir"));
    EXPECT_EQ(root.read("noltcs/updates/backup-2.0/ro.txt"), "old");
#ifdef _WIN32
    EXPECT_EQ(attributes("ro.txt") & FILE_ATTRIBUTE_READONLY, 0u);
#endif
}

TEST_F(UpdaterFlow, BackupsOfTheLastThreeAppliedVersionsAreKept) {
    // Made before the order of application was recorded.
    root.write("noltcs/updates/backup-0.9/a.txt", "older");
    root.write("a.txt", "1.0.0");
    auto backups = [this] {
        std::vector<std::string> out;
        for (const auto& e : fs::listDir(root.at("noltcs/updates")).value_or(std::vector<fs::DirEntry>{}))
            if (e.isDir && e.name.starts_with("backup-")) out.push_back(e.name);
        return out;
    };
    using Names = std::vector<std::string>;
    // Applied in this order; by their text "10.0" sorts before "9.0".
    const std::pair<const char*, Names> steps[] = {
        {"9.0", {"backup-0.9", "backup-9.0"}},
        {"9.5", {"backup-0.9", "backup-9.0", "backup-9.5"}},
        {"10.0", {"backup-10.0", "backup-9.0", "backup-9.5"}},
        {"11.0", {"backup-10.0", "backup-11.0", "backup-9.5"}},
    };
    for (const auto& [version, kept] : steps) {
        SCOPED_TRACE(version);
        auto applied =
            applyUpdate(root.path(), manifestValue(manifestFor(version, servePatch({{"a.txt", version}}))), noPauses());
        ASSERT_TRUE(applied) << applied.error().message;
        EXPECT_EQ(backups(), kept);
    }
    EXPECT_EQ(root.read("noltcs/updates/backup-11.0/a.txt"), "10.0");
}

TEST_F(UpdaterFlow, TheUpdatersOwnFileIsKnownUnderAnyName) {
    root.write("NoltUpdater.exe", "the updater");
    const std::string self = root.at("NoltUpdater.exe");
    // The other names the system gives the same file: a hard link (of the
    // same size, which a listing shows like any file's) and on Windows its
    // short name (which no listing shows).
    std::vector<std::string> others{"updater-link"};
    std::filesystem::create_hard_link(std::filesystem::u8path(self), std::filesystem::u8path(root.at(others[0])));
#ifdef _WIN32
    std::wstring shortName(MAX_PATH, L'\0');
    const DWORD n = GetShortPathNameW(std::filesystem::u8path(self).wstring().c_str(), shortName.data(), MAX_PATH);
    ASSERT_GT(n, 0u);
    shortName.resize(n);
    others.push_back(win::toUtf8(std::filesystem::path(shortName).filename().wstring()));
    ASSERT_FALSE(text::foldEquals(others.back(), "NoltUpdater.exe")) << "no short name";
#endif
    std::vector<std::string> logged;
    for (const std::string& other : others) {
        for (const bool asDelete : {false, true}) {
            SCOPED_TRACE(other + (asDelete ? " in the delete list" : " in the patch"));
            // (Each run settles the one before it first.)
            if (!logged.empty()) logged.push_back("update settled: 2.0");
            Json m = manifestFor("2.0", servePatch({{asDelete ? "x.txt" : other, "replacement"}}));
            if (asDelete) m["delete"] = {other};
            auto applied = applyUpdate(root.path(), manifestValue(m), noPauses());
            ASSERT_TRUE(applied) << applied.error().message;
            EXPECT_EQ(root.read("NoltUpdater.exe"), "the updater");
            EXPECT_EQ(root.read(other), "the updater");
            if (!asDelete) logged.push_back("skipped self-update: " + other);
        }
    }
    EXPECT_EQ(logMessages(root), logged);
}

TEST_F(UpdaterFlow, LettersOfAnotherCaseNameAnotherFolderOnTheHost) {
    if constexpr (testutil::kWindows) GTEST_SKIP() << "Windows names ignore letter case";
    namespace sfs = std::filesystem;
    // The root "game" and, beside it, a folder "GAME" that is not the root.
    TempDir parent;
    const std::string game = parent.at("game");
    parent.write("game/noltcs/build.json", R"({"nolt_version": "1.0.0"})");
    parent.write("GAME/victim.txt", "not the updater's");
    sfs::create_directory_symlink("../GAME", sfs::u8path(parent.at("game/l")));
    struct Case {
        Files patch;
        std::vector<std::string> deletes;
        std::string error;
    };
    const Case cases[] = {
        {{{"l/planted.txt", "x"}}, {}, "l is a link; an update is not installed through links or junctions"},
        {{}, {"l/victim.txt"}, "unsafe delete path: l/victim.txt"},
    };
    for (const Case& c : cases) {
        Json m = manifestFor("2.0", servePatch(c.patch));
        m["delete"] = c.deletes;
        auto applied = applyUpdate(game, manifestValue(m), noPauses());
        ASSERT_FALSE(applied) << c.error;
        EXPECT_EQ(applied.error().message, c.error);
        EXPECT_EQ(snapshot(parent.at("GAME")), (std::map<std::string, std::string>{{"victim.txt", "not the updater's"}}));
    }
}

TEST_F(UpdaterFlow, LinksInsideTheRootDoNotCarryChangesOutOfIt) {
    if constexpr (paths::kWindowsRules) GTEST_SKIP() << "Wine cannot create symbolic links";
    namespace sfs = std::filesystem;
    TempDir outside;
    outside.write("victim.txt", "not the updater's");
    sfs::create_directory_symlink(sfs::u8path(outside.path()), sfs::u8path(root.at("linkdir")));
    sfs::create_symlink(sfs::u8path(outside.at("victim.txt")), sfs::u8path(root.at("filelink")));

    struct Case {
        Files patch;
        std::vector<std::string> deletes;
        std::string error;
    };
    const Case cases[] = {
        {{}, {"linkdir/victim.txt"}, "unsafe delete path: linkdir/victim.txt"},
        {{{"linkdir/planted.txt", "x"}}, {}, "linkdir is a link; an update is not installed through links or junctions"},
    };
    for (const Case& c : cases) {
        Json m = manifestFor("2.0", servePatch(c.patch));
        m["delete"] = c.deletes;
        auto applied = applyUpdate(root.path(), manifestValue(m));
        ASSERT_FALSE(applied) << c.error;
        EXPECT_EQ(applied.error().message, c.error);
        EXPECT_EQ(snapshot(outside.path()), (std::map<std::string, std::string>{{"victim.txt", "not the updater's"}}));
        EXPECT_EQ(buildVersion(), "1.0.0");
    }

    // A link itself is removed or replaced as a link; what it points to stays.
    Json m = manifestFor("2.0", servePatch({{"filelink", "new"}}));
    m["delete"] = {"linkdir"};
    ASSERT_TRUE(applyUpdate(root.path(), manifestValue(m)));
    EXPECT_FALSE(root.exists("linkdir"));
    EXPECT_EQ(root.read("filelink"), "new");
    EXPECT_FALSE(sfs::is_symlink(sfs::u8path(root.at("filelink"))));
    EXPECT_EQ(snapshot(outside.path()), (std::map<std::string, std::string>{{"victim.txt", "not the updater's"}}));
}

TEST_F(UpdaterFlow, ReplacedFilesKeepTheirPermissions) {
    if constexpr (paths::kWindowsRules) GTEST_SKIP() << "no permission bits on Windows";
    namespace sfs = std::filesystem;
    root.write("NoltCS.exe", "old launcher");
    sfs::permissions(root.at("NoltCS.exe"), sfs::perms::owner_all | sfs::perms::group_read | sfs::perms::group_exec);
    const std::string digest = servePatch({{"NoltCS.exe", "new launcher"}});

    ASSERT_TRUE(applyUpdate(root.path(), manifestValue(manifestFor("2.0", digest))));

    EXPECT_EQ(root.read("NoltCS.exe"), "new launcher");
    EXPECT_EQ(sfs::status(root.at("NoltCS.exe")).permissions(),
              sfs::perms::owner_all | sfs::perms::group_read | sfs::perms::group_exec);
}

// The names of a folder as the root's disk lists them.
std::vector<std::string> listed(const TempDir& root, const std::string& rel) {
    std::vector<std::string> out;
    for (const auto& e : fs::listDir(root.at(rel)).value_or(std::vector<fs::DirEntry>{})) out.push_back(e.name);
    return out;
}

TEST_F(UpdaterFlow, AFolderSpelledInOtherCaseTakesThePatchsSpelling) {
    root.write("cstrike/Maps/de_dust.bsp", "old dust");
    root.write("cstrike/Maps/my_own.bsp", "the player's own");
    root.write("cstrike/Maps/Sub/x.txt", "old x");
    // A directory entry for the new spelling, as the release tool ships it, and a file in it.
    Json m = manifestFor("2.0", servePatch({{"cstrike/maps/", ""}, {"cstrike/maps/de_dust.bsp", "new dust"},
                                            {"cstrike/maps/SUB/", ""}}));
    auto applied = applyUpdate(root.path(), manifestValue(m), noPauses());
    ASSERT_TRUE(applied) << applied.error().message;
    EXPECT_EQ(listed(root, "cstrike"), std::vector<std::string>{"maps"});
    EXPECT_EQ(listed(root, "cstrike/maps"), (std::vector<std::string>{"SUB", "de_dust.bsp", "my_own.bsp"}));
    EXPECT_EQ(root.read("cstrike/maps/de_dust.bsp"), "new dust");
    EXPECT_EQ(root.read("cstrike/maps/my_own.bsp"), "the player's own");
    EXPECT_EQ(root.read("cstrike/maps/SUB/x.txt"), "old x");
    // The replaced file's backup under the spelling it was installed as.
    EXPECT_EQ(root.read("noltcs/updates/backup-2.0/cstrike/maps/de_dust.bsp"), "old dust");

    // Undone with the rest when the run fails after it: the old spelling is back.
    root.write("blocked/occupied", "a folder where the patch puts a file");
    Json again = manifestFor("3.0", servePatch({{"cstrike/MAPS/", ""}, {"cstrike/MAPS/de_dust.bsp", "3"},
                                                {"blocked", "a file"}}));
    ASSERT_FALSE(applyUpdate(root.path(), manifestValue(again), noPauses()));
    EXPECT_EQ(listed(root, "cstrike"), std::vector<std::string>{"maps"});
    EXPECT_EQ(root.read("cstrike/maps/de_dust.bsp"), "new dust");
}

TEST_F(UpdaterFlow, BothSpellingsOfAFolderAreRefusedByName) {
    if constexpr (paths::kWindowsRules) GTEST_SKIP() << "Windows keeps one folder for both spellings";
    root.write("cstrike/Maps/a.bsp", "a");
    root.write("cstrike/maps/b.bsp", "b");
    Json m = manifestFor("2.0", servePatch({{"cstrike/maps/", ""}, {"cstrike/maps/c.bsp", "c"}}));
    auto applied = applyUpdate(root.path(), manifestValue(m), noPauses());
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().message,
              "cstrike\\Maps and cstrike\\maps are one folder on Windows; the update cannot tell which one to keep");
    EXPECT_FALSE(root.exists("cstrike/maps/c.bsp"));
    EXPECT_EQ(buildVersion(), "1.0.0");
}

}  // namespace
}  // namespace nolt::updater
