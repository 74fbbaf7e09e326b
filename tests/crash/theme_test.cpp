// The launcher's theme step on a disk that fills: the built launcher with one
// file operation after another failing (ENOSPC for a write), each run on a
// fresh client. Every file the step rewrites holds its old content or its new
// one, never a part of either, and the next run leaves no temporary file.
#include <gtest/gtest.h>


#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "core/files/replace.h"
#include "core/platform/env.h"
#include "core/platform/fs.h"
#include "tests/crash/spawn.h"
#include "tests/launcher/launcher_fixture.h"
#include "tests/updater/test_support.h"


namespace nolt {
namespace {

using Tree = std::map<std::string, std::string>;

// The names whose content differs between two trees (the tiles are too big
// to show whole).
std::vector<std::string> differingNames(const Tree& got, const Tree& want) {
    std::vector<std::string> out;
    for (const auto& [name, data] : want) {
        auto it = got.find(name);
        if (it == got.end() || it->second != data) out.push_back(name);
    }
    for (const auto& [name, data] : got) {
        if (!want.count(name)) out.push_back("extra " + name);
    }
    return out;
}

class ThemeOnAFullDisk : public testutil::LauncherRoot {
protected:
    // A client as installed: the menu, the schemes, and the installer's
    // background layout and a tile, which the launcher's own replace.
    void freshClient() {
        (void)fs::removeAll(at("cstrike"));
        (void)fs::removeAll(at("platform"));
        (void)fs::removeFile(at("noltcs/ui.json"));
        testutil::game::writeClient(root);
        testutil::writeFile(at("cstrike/resource/BackgroundLayout.txt"), "installer layout\r\n");
        testutil::writeFile(at("cstrike/resource/background/nolt6_00.tga"), std::string(4000, 'i'));
    }

    // The files of the client the theme step writes (its one-time backups
    // apart: a backup may stay partly written, as it always could).
    Tree themed() {
        Tree out;
        for (const char* folder : {"cstrike", "platform"}) {
            for (const auto& [name, data] : testutil::snapshot(at(folder))) {
                if (data == "<dir>" || name.ends_with(".nolt-pre-v060.bak")) continue;
                out[std::string(folder) + "/" + name] = data;
            }
        }
        return out;
    }

    // Runs the launcher past its hand-over; failAt > 0 makes that file
    // operation fail. Returns the wait status.
    int runLauncher(long failAt, const std::string& countFile = "") {
        testutil::Faults faults;
        faults.failAt = failAt;
        faults.countFile = countFile;
        // The box that says no game was found goes to standard error.
        return testutil::spawnWithFaults(launcher, {"--skip-update"}, faults, {}, true);
    }

    std::string launcher;
};

TEST_F(ThemeOnAFullDisk, EveryFileIsOldOrNewAndNoTemporaryFileStays) {
    launcher = install("NoltCS", "NoltCS.exe");
    freshClient();
    const Tree before = themed();
    const std::string countFile = paths::join(base.path(), "count.txt");
    ASSERT_EQ(runLauncher(0, countFile), 0);
    const Tree after = themed();
    ASSERT_NE(before, after);
    const long total = std::stol(testutil::readFile(countFile));
    ASSERT_GT(total, 20);

    int failedWrites = 0;
    for (long op = 1; op <= total; ++op) {
        SCOPED_TRACE("failed at operation " + std::to_string(op));
        freshClient();
        ASSERT_EQ(runLauncher(op), 0);
        for (const auto& [name, data] : themed()) {
            if (isLeftoverTempName(name)) continue;  // the next theme run removes it
            const auto old = before.find(name);
            const auto now = after.find(name);
            const bool whole = (old != before.end() && old->second == data) || (now != after.end() && now->second == data);
            EXPECT_TRUE(whole) << name << " holds " << data.size() << " bytes";
        }
        if (differingNames(themed(), after).size() > 0) ++failedWrites;
        // The next run that themes the client (one that has not recorded it
        // yet; this one is made to) removes what a failed replace left.
        (void)fs::removeFile(at("noltcs/ui.json"));
        ASSERT_EQ(runLauncher(0), 0);
        for (const auto& [name, data] : themed()) EXPECT_FALSE(isLeftoverTempName(name)) << name;
        if (HasFailure()) break;
    }
    EXPECT_GT(failedWrites, 0);
}

}  // namespace
}  // namespace nolt
