// A realistic update (a hundred files, one large, a changed NoltCS.exe, a
// delete list with a file and a folder) interrupted by SIGKILL at one file
// operation after another, each time followed by a plain run to the end. Every
// interruption must converge: the tree is the new tree byte for byte, every
// backup holds the pre-update file, build.json and last-update.json agree, and
// no temporary file or working folder is left. The same update with one file
// operation failing (a full disk, an I/O error) leaves the old tree or the new
// one, never a mix, also when the run is killed while it puts the old tree back.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "argdump_reader.h"
#include "core/platform/env.h"
#include "core/platform/fs.h"
#include "tests/crash/spawn.h"
#include "tests/updater/patch_service.h"
#include "tests/updater/test_support.h"

namespace nolt::updater {
namespace {

using testutil::snapshot;
using testutil::TempDir;
using Tree = std::map<std::string, std::string>;
using Json = nlohmann::ordered_json;

constexpr int kSamples = 32;

std::string content(const std::string& name, int version, std::size_t size) {
    std::string out;
    while (out.size() < size) out += name + " v" + std::to_string(version) + ";";
    out.resize(size);
    return out;
}

struct Trees {
    Tree before;  // what the player has (NoltUpdater.exe and noltcs/ apart)
    Tree after;   // what the new version has
    Tree patch;   // the new or changed files
    std::vector<std::string> deletes;
};

Trees makeTrees() {
    Trees t;
    for (int i = 0; i < 60; ++i) {
        const std::string name = "cstrike/maps/m" + std::to_string(i) + ".bsp";
        t.before[name] = content(name, 1, 100 + 37 * i);
        t.after[name] = i % 2 ? content(name, 2, 90 + 41 * i) : t.before[name];
    }
    for (int i = 0; i < 30; ++i) {
        const std::string name = "cstrike/sound/s" + std::to_string(i) + ".wav";
        t.before[name] = t.after[name] = content(name, 1, 500 + i);
    }
    for (int i = 0; i < 10; ++i) {
        const std::string name = "cstrike/new/n" + std::to_string(i) + ".txt";
        t.after[name] = content(name, 2, 64);
    }
    t.before["cstrike/pak0.pak"] = content("pak", 1, 2 << 20);
    t.after["cstrike/pak0.pak"] = content("pak", 2, 2 << 20);
    t.before["NoltCS.exe"] = "old launcher";
    t.after["NoltCS.exe"] = "new launcher";
    t.before["old.txt"] = "gone in 2.0";
    for (int i = 0; i < 3; ++i) t.before["olddir/f" + std::to_string(i)] = "gone too";
    t.deletes = {"old.txt", "olddir"};
    for (const auto& [name, data] : t.after) {
        auto was = t.before.find(name);
        if (was == t.before.end() || was->second != data) t.patch[name] = data;
    }
    return t;
}

// Files only, "/" separated, without the updater's own records and folders.
Tree gameFiles(const std::string& root) {
    Tree out;
    for (const auto& [name, data] : snapshot(root)) {
        if (data == "<dir>" || name == "NoltUpdater.exe" || name.starts_with("noltcs/")) continue;
        out[name] = data;
    }
    return out;
}

// The names whose content differs between two trees, with a short note each.
std::vector<std::string> differences(const Tree& got, const Tree& want) {
    std::vector<std::string> out;
    for (const auto& [name, data] : want) {
        auto it = got.find(name);
        if (it == got.end()) {
            out.push_back("missing " + name);
        } else if (it->second != data) {
            out.push_back("differs " + name + " (" + std::to_string(it->second.size()) + " bytes: " +
                          it->second.substr(0, 24) + ")");
        }
    }
    for (const auto& [name, data] : got) {
        if (!want.count(name)) out.push_back("extra " + name);
    }
    return out;
}

class InterruptedUpdate : public ::testing::Test, public testutil::PatchService {
protected:
    void SetUp() override {
        ASSERT_TRUE(running());
        digest_ = servePatch(testutil::patchFiles(trees.patch));
        ASSERT_FALSE(digest_.empty());
        Json m = manifestFor("2.0", digest_);
        m["delete"] = trees.deletes;
        m["changelog"] = {"crash test"};
        serveManifest(m);
    }

    // A fresh installation of the old version in its own folder.
    std::string freshRoot(const std::string& name) {
        const std::string root = work.at(name);
        for (const auto& [rel, data] : trees.before) testutil::writeFile(paths::join(root, rel), data);
        testutil::copyProgram(nolt::testutil::builtProgram("NoltUpdater"), paths::join(root, "NoltUpdater.exe"));
        writeRoot(root, R"({"base": "Tessel", "nolt_version": "1.0.0"})");
        return root;
    }

    // Runs the updater on `root`; killAt > 0 ends it at that file operation,
    // failAt > 0 makes that one fail. Returns the wait status.
    int runUpdater(const std::string& root, long killAt, const std::string& countFile = "", long failAt = 0,
                   const std::string& freeBytes = "") {
        return testutil::spawnUpdater(root, temp.path(), {killAt, failAt, countFile, freeBytes});
    }

    void expectConverged(const std::string& root, long killAt) {
        SCOPED_TRACE("killed at operation " + std::to_string(killAt));
        EXPECT_EQ(differences(gameFiles(root), trees.after), std::vector<std::string>{});
        // Every backup holds the pre-update file, and every replaced or
        // removed file has one.
        Tree expectedBackups;
        for (const auto& [name, data] : trees.before) {
            if (trees.patch.count(name) || !trees.after.count(name)) expectedBackups[name] = data;
        }
        Tree backups;
        for (const auto& [name, data] : snapshot(paths::join(root, "noltcs/updates/backup-2.0"))) {
            if (data != "<dir>") backups[name] = data;
        }
        EXPECT_EQ(differences(backups, expectedBackups), std::vector<std::string>{});
        const std::string buildText = testutil::readFile(paths::join(root, "noltcs/build.json"));
        const std::string lastText = testutil::readFile(paths::join(root, "noltcs/updates/last-update.json"));
        auto build = nlohmann::json::parse(buildText, nullptr, false);
        auto last = nlohmann::json::parse(lastText, nullptr, false);
        ASSERT_FALSE(build.is_discarded()) << "build.json: " << buildText;
        ASSERT_FALSE(last.is_discarded()) << "last-update.json: " << lastText;
        EXPECT_EQ(build.value("nolt_version", ""), "2.0");
        EXPECT_EQ(last.value("version", ""), "2.0");
        EXPECT_EQ(last.value("sha256", ""), digest_);
        EXPECT_EQ(build.value("base", ""), "Tessel");
        for (const auto& [name, data] : snapshot(root)) {
            EXPECT_EQ(name.find(".nolt-tmp-"), std::string::npos) << name;
        }
        EXPECT_EQ(testutil::updaterTempDirsIn(temp.path()), std::set<std::string>{});
    }

    // What the new files and the backups of the replaced ones take.
    std::uint64_t spaceNeeded() const {
        std::uint64_t need = 0;
        for (const auto& [name, data] : trees.patch) {
            need += data.size();
            if (trees.before.count(name)) need += trees.before.at(name).size();
        }
        return need;
    }

    // How many file operations a whole run makes.
    long countOperations() {
        const std::string counted = freshRoot("counted");
        const std::string countFile = work.at("count.txt");
        EXPECT_EQ(runUpdater(counted, 0, countFile), 0);
        expectConverged(counted, 0);
        return std::stol(testutil::readFile(countFile));
    }

    // What a power cut after the run can leave of two installed files: one
    // zeroed, one cut short, both with the time the run wrote them.
    static void damageInstalled(const std::string& root) {
        namespace sfs = std::filesystem;
        const auto committed = sfs::last_write_time(sfs::u8path(paths::join(root, "noltcs/updates/pending/commit")));
        testutil::writeFile(paths::join(root, "cstrike/pak0.pak"), std::string(2 << 20, '\0'));
        testutil::writeFile(paths::join(root, "cstrike/maps/m1.bsp"), "cut");
        for (const char* rel : {"cstrike/pak0.pak", "cstrike/maps/m1.bsp"})
            sfs::last_write_time(sfs::u8path(paths::join(root, rel)), committed - std::chrono::seconds(1));
    }

    // The run settled: its journal and its kept patch gone.
    void expectSettled(const std::string& root) {
        EXPECT_TRUE(fs::isNotFound(paths::join(root, "noltcs/updates/pending")));
        EXPECT_TRUE(fs::isNotFound(paths::join(root, "noltcs/updates/patch-" + digest_ + ".zip")));
    }

    Trees trees = makeTrees();
    TempDir work;
    TempDir temp;  // the updater's system temporary folder
    std::string digest_;
};

TEST_F(InterruptedUpdate, EveryInterruptionConvergesOnTheNextRun) {
    const long total = countOperations();
    ASSERT_GT(total, 200);
    RecordProperty("file_operations", std::to_string(total));

    // Every operation when there are few, else an even spread with a varying
    // phase so that neighbouring operations of every kind come up.
    const long stride = std::max(1L, total / kSamples);
    int killed = 0;
    for (long i = 0, at = 1; at <= total; ++i, at = 1 + i * stride + (i * 7) % stride) {
        const std::string root = freshRoot("run-" + std::to_string(at));
        const int status = runUpdater(root, at);
        if (testutil::wasKilled(status)) ++killed;
        ASSERT_EQ(runUpdater(root, 0), 0) << "rerun after a kill at operation " << at;
        expectConverged(root, at);
        if (HasFailure()) break;
        (void)fs::removeAll(root);
    }
    EXPECT_GT(killed, kSamples / 2);
}

// The start after a whole run checks the installed files and settles the run;
// killed at one operation after another while it does so (with two files
// damaged as a power cut leaves them), the start after it ends the same way.
TEST_F(InterruptedUpdate, EveryInterruptionOfTheSettlingStartConverges) {
    const std::string counted = freshRoot("settle-counted");
    const std::string countFile = work.at("settle-count.txt");
    ASSERT_EQ(runUpdater(counted, 0), 0);
    damageInstalled(counted);
    ASSERT_EQ(runUpdater(counted, 0, countFile), 0);
    expectConverged(counted, 0);
    expectSettled(counted);
    const long total = std::stol(testutil::readFile(countFile));
    ASSERT_GT(total, 20);

    const long stride = std::max(1L, total / kSamples);
    int killed = 0;
    for (long i = 0, at = 1; at <= total; ++i, at = 1 + i * stride + (i * 7) % stride) {
        const std::string root = freshRoot("settle-" + std::to_string(at));
        ASSERT_EQ(runUpdater(root, 0), 0);
        damageInstalled(root);
        if (testutil::wasKilled(runUpdater(root, at))) ++killed;
        ASSERT_EQ(runUpdater(root, 0), 0) << "rerun after a kill at operation " << at;
        expectConverged(root, at);
        expectSettled(root);
        if (HasFailure()) break;
        (void)fs::removeAll(root);
    }
    EXPECT_GT(killed, kSamples / 2);
}

TEST_F(InterruptedUpdate, AFailureLeavesTheOldTreeOrTheNewOne) {
    const long total = countOperations();
    ASSERT_GT(total, 200);
    // Twice as many: half the runs are killed too, and many failures are
    // absorbed (a copy is tried again, a backup copy kept elsewhere).
    const long stride = std::max(1L, total / (2 * kSamples));
    int failed = 0;
    int undone = 0;  // failed after the first change
    int killedAfterFailure = 0;
    for (long i = 0, at = 1; at <= total; ++i, at = 1 + i * stride + (i * 7) % stride) {
        SCOPED_TRACE("failed at operation " + std::to_string(at));
        // Every other run is also killed a few operations after the failure:
        // while it undoes what it did, when the failure stopped the update.
        const long killAt = i % 2 ? at + 1 + (i % 5) * 3 : 0;
        const std::string root = freshRoot("fail-" + std::to_string(at));
        const int status = runUpdater(root, killAt, "", at);
        const bool killed = testutil::wasKilled(status);
        ASSERT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
        if (!killed) {
            const std::string log = testutil::readFile(paths::join(root, "noltcs/updates/updater.log"));
            SCOPED_TRACE("updater.log:\n" + log);
            // build.json tells which version the tree must be; the log line
            // can be what the injected failure hit, after the update completed.
            const std::string buildText = testutil::readFile(paths::join(root, "noltcs/build.json"));
            auto build = nlohmann::json::parse(buildText, nullptr, false);
            ASSERT_FALSE(build.is_discarded()) << "build.json: " << buildText;
            const std::string version = build.value("nolt_version", "");
            ASSERT_TRUE(version == "2.0" || version == "1.0.0") << version;
            const bool installed = version == "2.0";
            if (log.find("update installed: 2.0\r\n") != std::string::npos) {
                EXPECT_TRUE(installed);
            }
            if (installed) {
                EXPECT_EQ(log.find("update failed"), std::string::npos);
            }
            EXPECT_EQ(differences(gameFiles(root), installed ? trees.after : trees.before), std::vector<std::string>{});
            if (!installed) {
                ++failed;
                // It had begun: backups were made, so files had been replaced.
                if (!fs::isNotFound(paths::join(root, "noltcs/updates/backup-2.0"))) ++undone;
            }
        } else if (killAt > 0) {
            ++killedAfterFailure;
        }
        ASSERT_EQ(runUpdater(root, 0), 0) << "rerun after a failure at operation " << at;
        expectConverged(root, at);
        if (HasFailure()) break;
        (void)fs::removeAll(root);
    }
    // Not every failure stops the update: a copy is tried again, a backup
    // copy is kept elsewhere, and some steps (the log, the working folder's
    // removal) may fail without harm.
    RecordProperty("failed_runs", std::to_string(failed));
    RecordProperty("undone_runs", std::to_string(undone));
    EXPECT_GT(failed, kSamples / 8);
    EXPECT_GT(undone, 0);
    EXPECT_GT(killedAfterFailure, 0);
}

TEST_F(InterruptedUpdate, TooLittleDiskSpaceChangesNothing) {
    const std::uint64_t need = spaceNeeded();
    const std::string root = freshRoot("full");
    ASSERT_EQ(runUpdater(root, 0, "", 0, std::to_string(need - 1)), 0);
    const std::string log = testutil::readFile(paths::join(root, "noltcs/updates/updater.log"));
    // The volume's bytes are counted in whole blocks: the figure shown is what the system said.
    EXPECT_NE(log.find("update failed: not enough disk space: need " + std::to_string(need) + ", "), std::string::npos)
        << log;
    EXPECT_EQ(differences(gameFiles(root), trees.before), std::vector<std::string>{});
    EXPECT_TRUE(fs::isNotFound(paths::join(root, "noltcs/updates/backup-2.0")));
    // The patch that could not be installed does not stay to hold the disk.
    EXPECT_TRUE(fs::isNotFound(paths::join(root, "noltcs/updates/patch-" + digest_ + ".zip")));

    ASSERT_EQ(runUpdater(root, 0, "", 0, std::to_string(need + (1 << 20))), 0);
    expectConverged(root, 0);
}

TEST_F(InterruptedUpdate, ShortOfSpaceTheOldestBackupsGoFirst) {
    const std::uint64_t need = spaceNeeded();
    const std::string root = freshRoot("prune");
    // Three older versions' backups, applied in this order; 0.5 predates the record.
    testutil::writeFile(paths::join(root, "noltcs/updates/applied.json"), R"({"versions": ["0.9", "0.8"]})");
    testutil::writeFile(paths::join(root, "noltcs/updates/backup-0.5/a.bin"), std::string(4000, '5'));
    testutil::writeFile(paths::join(root, "noltcs/updates/backup-0.9/a.bin"), std::string(8000, '9'));
    testutil::writeFile(paths::join(root, "noltcs/updates/backup-0.8/a.bin"), std::string(8000, '8'));
    // Room once two of them are gone.
    ASSERT_EQ(runUpdater(root, 0, "", 0, std::to_string(need - 10000)), 0);
    const std::string log = testutil::readFile(paths::join(root, "noltcs/updates/updater.log"));
    EXPECT_NE(log.find("not enough disk space: removed the backup folder backup-0.5\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("not enough disk space: removed the backup folder backup-0.9\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("update installed: 2.0"), std::string::npos) << log;
    EXPECT_TRUE(fs::isNotFound(paths::join(root, "noltcs/updates/backup-0.5")));
    EXPECT_TRUE(fs::isNotFound(paths::join(root, "noltcs/updates/backup-0.9")));
    EXPECT_EQ(testutil::readFile(paths::join(root, "noltcs/updates/backup-0.8/a.bin")), std::string(8000, '8'));
    expectConverged(root, 0);
}

}  // namespace
}  // namespace nolt::updater
