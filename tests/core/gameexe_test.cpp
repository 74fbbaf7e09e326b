// The game executable search on real folders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/files/gameexe.h"
#include "core/paths/paths.h"
#include "core/platform/fs.h"
#include "tests/support/testutil/testutil.h"

namespace {

using namespace nolt;
using testutil::TempDir;
using testutil::writeFile;

// One item put into the temporary folder: a directory when folder is true, otherwise a small file.
struct Entry {
    const char* name;
    bool folder;
};

struct Case {
    const char* title;
    std::vector<Entry> entries;
    const char* skippingBoth;      // expected name with SkipLauncherAndUpdater, "" for none
    const char* skippingLauncher;  // same with SkipLauncher
};

TEST(FindGameExe, Cases) {
    const Case cases[] = {
        {"known names in order", {{"hl.exe", false}, {"cstrike.exe", false}}, "cstrike.exe", "cstrike.exe"},
        {"a folder with a known name is passed over",
         {{"hl.exe", true}, {"cs16.exe", false}},
         "cs16.exe",
         "cs16.exe"},
        {"a known name beats the listing", {{"Aaa.exe", false}, {"cs.exe", false}}, "cs.exe", "cs.exe"},
        {"only the product's programs",
         {{"NoltCS.exe", false}, {"NoltUpdater.exe", false}},
         "",
         "NoltUpdater.exe"},
        {"listing in byte order", {{"app.EXE", false}, {"Game.exe", false}}, "Game.exe", "Game.exe"},
        {"folders and short or other names are skipped",
         {{"A.exe", true}, {"readme.txt", false}, {"b.exe.txt", false}, {"x.ExE", false}},
         "x.ExE",
         "x.ExE"},
        {"nothing at all", {{"cstrike", true}, {"valve", true}}, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        TempDir dir;
        for (const auto& e : c.entries) {
            if (e.folder) {
                ASSERT_TRUE(fs::makeDirs(dir / e.name));
            } else {
                writeFile(dir / e.name, "MZ");
            }
        }
        auto want = [&](const char* name) { return *name ? dir / name : std::string(); };
        EXPECT_EQ(findGameExe(dir.path(), GameExeVariant::SkipLauncherAndUpdater), want(c.skippingBoth));
        EXPECT_EQ(findGameExe(dir.path(), GameExeVariant::SkipLauncher), want(c.skippingLauncher));
    }
}

TEST(FindGameExe, MissingRootIsEmpty) {
    TempDir dir;
    EXPECT_EQ(findGameExe(dir / "missing", GameExeVariant::SkipLauncherAndUpdater), "");
    EXPECT_EQ(findGameExe(dir / "missing", GameExeVariant::SkipLauncher), "");
}

// The file system matches names without regard to case on Windows only.
TEST(FindGameExe, KnownNameMatchesAnyCaseOnWindows) {
    if (!paths::kWindowsRules) GTEST_SKIP() << "names match by case on the host";
    TempDir dir;
    writeFile(dir / "CSTRIKE.EXE", "MZ");
    writeFile(dir / "aaa.exe", "MZ");
    EXPECT_EQ(findGameExe(dir.path(), GameExeVariant::SkipLauncherAndUpdater), dir / "cstrike.exe");
}

// The check ignores letter case but needs the extension: "hl" alone is not known, and neither is
// the product's own noltcs.exe.
TEST(FindGameExe, KnownNames) {
    EXPECT_TRUE(isKnownGameExe("Tessel.EXE"));
    EXPECT_TRUE(isKnownGameExe("counter-strike.exe"));
    EXPECT_FALSE(isKnownGameExe("noltcs.exe"));
    EXPECT_FALSE(isKnownGameExe("hl"));
}

}  // namespace
