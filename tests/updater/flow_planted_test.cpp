// What another local user can plant in the updater's own folder
// (noltcs/updates): journals naming paths outside the installation, damaged
// journals, and links in place of the kept patch, its validator, the backup
// folders, the records and the journal's folder. None of it may change
// anything outside the installation, nor a player's file; the genuine update
// still installs.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/updater/flow_fixture.h"

namespace nolt::updater {
namespace {

namespace sfs = std::filesystem;

std::string hex(const std::string& bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

std::string crcText(const std::string& bytes) {
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()),
                            static_cast<uInt>(bytes.size()));
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08lx", crc);
    return buf;
}

// A journal as the updater writes it, whole and with a right checksum, with
// the given step lines ("<kind> <fields> <path>", the path still in clear).
std::string journal(const std::vector<std::pair<std::string, std::string>>& steps,
                    const std::string& version = "2.0", const std::string& backup = "backup-2.0",
                    const std::string& patch = "") {
    std::string text = "nolt-update-plan 1\nversion " + hex(version) + "\nbackup " + hex(backup) + "\npatch " +
                       hex(patch) + "\n";
    for (const auto& [fields, path] : steps) text += fields + " " + hex(path) + "\n";
    return text + "end " + crcText(text) + "\n";
}

class PlantedUpdate : public UpdaterFlow {
protected:
    void SetUp() override {
        UpdaterFlow::SetUp();
        root.write("a.txt", "old a");
        root.write("sub/x.txt", "old x");
        root.write("my.cfg", "the player's own");
        victim.write("victim/keep.txt", "not the updater's");
        victim.write("keep.txt", "not the updater's");
        Json m = manifestFor("2.0", servePatch({{"a.txt", "new a"}, {"sub/x.txt", "new x"}}));
        serveManifest(m);
        digest = m["sha256"].get<std::string>();
        outsideBefore = snapshot(victim.path());
    }

    // The genuine update installs, nothing outside changed, the player's file stays.
    void expectInstalledAndNothingOutsideChanged() {
        EXPECT_EQ(buildVersion(), "2.0");
        EXPECT_EQ(root.read("a.txt"), "new a");
        EXPECT_EQ(root.read("sub/x.txt"), "new x");
        EXPECT_EQ(root.read("my.cfg"), "the player's own");
        EXPECT_EQ(snapshot(victim.path()), outsideBefore);
        settle();
        EXPECT_EQ(snapshot(victim.path()), outsideBefore);
    }

    // The victim's path from the root, climbing out of it.
    std::string climbing(const std::string& rel) const {
        return "..\\" + paths::base(victim.path()) + "\\" + rel;
    }

    TempDir victim;
    std::string digest;
    std::map<std::string, std::string> outsideBefore;
};

TEST_F(PlantedUpdate, JournalsNamingPathsOutsideTheInstallationAreDiscarded) {
    const std::string out = climbing("victim");
    const std::string file = climbing("keep.txt");
    const std::string absolute = victim.at("keep.txt");
    // Each with a slot that holds something, so that an undo would act.
    const std::vector<std::string> plans = {
        journal({{"r 0", out}}),
        journal({{"f - 17 00000000", file}}),
        journal({{"d", out}}),
        journal({{"r 0", "sub\\..\\..\\" + paths::base(victim.path()) + "\\keep.txt"}}),
        journal({{"r 0", absolute}}),
        journal({{"r 0", "\\\\server\\share\\x"}}),
        journal({{"r 0", "C:\\victim"}}),
        journal({{"r 0", "con"}}),
        journal({{"r 0", "."}}),
        journal({{"r ../0", "a.txt"}}),
        journal({{"r 0", "a.txt"}}, "2.0", "..\\..\\" + paths::base(victim.path())),
        journal({{"r 0", "a.txt"}}, "2.0", "backup-2.0", "..\\..\\" + paths::base(victim.path()) + "\\keep.txt"),
    };
    for (const std::string& plan : plans) {
        SCOPED_TRACE(plan);
        root.write("noltcs/updates/pending/plan", plan);
        root.write("noltcs/updates/pending/old/0", "planted");
        writeRoot(root.path(), R"({"nolt_version": "1.0.0"})");
        root.write("a.txt", "old a");
        root.write("sub/x.txt", "old x");
        run();
        expectInstalledAndNothingOutsideChanged();
        const auto log = logMessages(root);
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& line) {
            return line.starts_with("update journal damaged: ") && line.ends_with("; discarded");
        }));
    }
}

TEST_F(PlantedUpdate, ADamagedJournalTouchesNothing) {
    // A right journal for a.txt, one byte of it changed: the checksum tells.
    std::string plan = journal({{"r 0", "a.txt"}});
    plan[plan.find("r 0") + 2] = '1';
    root.write("noltcs/updates/pending/plan", plan);
    root.write("noltcs/updates/pending/old/1", "planted");
    // Cut short.
    const std::string cut = journal({{"r 0", "a.txt"}}).substr(0, 40);
    const std::string update = updateConfig().dump();
    writeUpdateJson(Json{{"manifest_url", "http://127.0.0.1:1/m.json"}, {"timeout_seconds", 1}});
    for (const std::string& text : {plan, cut, std::string("nolt-update-plan 1\n")}) {
        root.write("noltcs/updates/pending/plan", text);
        run();
        EXPECT_EQ(root.read("a.txt"), "old a");
        EXPECT_EQ(root.read("my.cfg"), "the player's own");
        EXPECT_FALSE(root.exists("noltcs/updates/pending"));
        EXPECT_EQ(buildVersion(), "1.0.0");
    }
    // The lines of an earlier journal format, climbing out: no journal, nothing done.
    root.write("noltcs/updates/pending/added.txt", "f " + hex(climbing("keep.txt")) + "\nd " + hex(climbing("victim")) + "\n");
    root.write("noltcs/updates/pending/version", "2.0");
    writeUpdateJson(Json::parse(update));
    run();
    expectInstalledAndNothingOutsideChanged();
}

TEST_F(PlantedUpdate, LinksInTheUpdatersFolderAreRemovedNotWrittenThrough) {
    if constexpr (paths::kWindowsRules) GTEST_SKIP() << "Wine cannot create symbolic links";
    auto link = [&](const std::string& rel, const std::string& to) {
        ASSERT_TRUE(fs::makeDirs(paths::dir(root.at(rel))));
        sfs::create_symlink(sfs::u8path(to), sfs::u8path(root.at(rel)));
    };
    // The kept patch (its name is public), its validator, the backup folder
    // and a folder inside it, the records.
    link("noltcs/updates/patch-" + digest + ".zip", victim.at("keep.txt"));
    link("noltcs/updates/patch-" + digest + ".zip.validator", victim.at("victim/keep.txt"));
    link("noltcs/updates/backup-2.0", victim.at("victim"));
    link("noltcs/updates/last-update.json", victim.at("keep.txt"));
    link("noltcs/updates/applied.json", victim.at("victim/keep.txt"));
    run();
    expectInstalledAndNothingOutsideChanged();
    EXPECT_EQ(root.read("noltcs/updates/backup-2.0/a.txt"), "old a");
    EXPECT_FALSE(sfs::is_symlink(sfs::u8path(root.at("noltcs/updates/backup-2.0"))));

    // A link inside a backup folder, and links in place of the journal's folders.
    writeRoot(root.path(), R"({"nolt_version": "1.0.0"})");
    root.write("a.txt", "old a");
    root.write("sub/x.txt", "old x");
    ASSERT_TRUE(fs::removeAll(root.at("noltcs/updates/backup-2.0")));
    link("noltcs/updates/backup-2.0/sub", victim.at("victim"));
    link("noltcs/updates/pending", victim.at("victim"));
    run();
    expectInstalledAndNothingOutsideChanged();
    EXPECT_EQ(root.read("noltcs/updates/backup-2.0/sub/x.txt"), "old x");

    writeRoot(root.path(), R"({"nolt_version": "1.0.0"})");
    root.write("a.txt", "old a");
    link("noltcs/updates/pending/old", victim.at("victim"));
    run();
    expectInstalledAndNothingOutsideChanged();
}

TEST_F(PlantedUpdate, AJournalStepThroughALinkInTheTreeIsNotUndone) {
    if constexpr (paths::kWindowsRules) GTEST_SKIP() << "Wine cannot create symbolic links";
    // A journal of a killed run that moved sub\x.txt aside; then sub became
    // a link to a folder outside. The undo must not put the file through it.
    root.write("noltcs/updates/pending/plan", journal({{"r 0", "sub\\x.txt"}}));
    root.write("noltcs/updates/pending/old/0", "old x");
    ASSERT_TRUE(fs::removeAll(root.at("sub")));
    sfs::create_directory_symlink(sfs::u8path(victim.at("victim")), sfs::u8path(root.at("sub")));
    writeUpdateJson(Json{{"manifest_url", "http://127.0.0.1:1/m.json"}, {"timeout_seconds", 1}});
    run();
    EXPECT_EQ(snapshot(victim.path()), outsideBefore);
    const auto log = logMessages(root);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), "rollback incomplete: sub is a link");
    // Kept for a later start; the player takes the link away.
    EXPECT_EQ(root.read("noltcs/updates/pending/old/0"), "old x");
    ASSERT_TRUE(fs::removeFile(root.at("sub")));
    ASSERT_TRUE(fs::makeDirs(root.at("sub")));
    run();
    EXPECT_EQ(root.read("sub/x.txt"), "old x");
    EXPECT_FALSE(root.exists("noltcs/updates/pending"));
}

TEST_F(PlantedUpdate, AFolderMovedAwayThroughALinkFailsTheUpdateBeforeAnyChange) {
    if constexpr (paths::kWindowsRules) GTEST_SKIP() << "Wine cannot create symbolic links";
    // The player moved sub to another drive and left a link in its place.
    ASSERT_TRUE(fs::removeAll(root.at("sub")));
    victim.write("victim/x.txt", "old x");
    outsideBefore = snapshot(victim.path());
    sfs::create_directory_symlink(sfs::u8path(victim.at("victim")), sfs::u8path(root.at("sub")));
    run();
    EXPECT_EQ(logMessages(root).back(), "update failed: sub is a link; an update is not installed through links or junctions");
    EXPECT_EQ(root.read("a.txt"), "old a");
    EXPECT_EQ(snapshot(victim.path()), outsideBefore);
    EXPECT_EQ(buildVersion(), "1.0.0");
}

TEST_F(PlantedUpdate, APatchOrDeleteListNamingTheJournalsFolderIsRefused) {
    for (const bool asDelete : {false, true}) {
        Json m = manifestFor("2.0", servePatch(asDelete ? Files{{"a.txt", "new a"}}
                                                        : Files{{"noltcs/updates/pending/plan", "x"}}));
        if (asDelete) m["delete"] = {"noltcs/updates"};
        auto applied = applyUpdate(root.path(), manifestValue(m), noPauses());
        ASSERT_FALSE(applied);
        EXPECT_EQ(applied.error().message, asDelete ? std::string("unsafe delete path: noltcs/updates")
                                                    : std::string("unsafe ZIP path: noltcs/updates/pending"));
        EXPECT_EQ(root.read("a.txt"), "old a");
        EXPECT_EQ(buildVersion(), "1.0.0");
    }
}

}  // namespace
}  // namespace nolt::updater
