#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/files/writers.h"
#include "core/paths/paths.h"
#include "installer/extract.h"
#include "tests/support/testutil/testutil.h"

namespace nolt::installer {
namespace {

class GameRootTest : public testutil::TempDirTest {
protected:
    // A game folder below rel: cstrike\ and the given files (and valve\ if asked).
    void game(const std::string& rel, std::initializer_list<const char*> files, bool valve = false) {
        const std::string prefix = rel.empty() ? "" : rel + "/";
        folder(prefix + "cstrike");
        if (valve) folder(prefix + "valve");
        for (const char* f : files) file(prefix + f, "MZ");
    }
    std::string native(std::string rel) const {
        for (char& c : rel)
            if (c == '/') c = paths::separator;
        return rel;
    }
    Result<GameRoot> locate() { return locateGameRoot(dir); }
};

TEST_F(GameRootTest, TopLevelGameScores34) {
    game("", {"hl.exe"}, true);
    auto r = locate();
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->dir, dir);
    EXPECT_EQ(r->exe, "hl.exe");
    EXPECT_EQ(r->score, 34);  // 8 + 4 + 10 + 4 + 8
    EXPECT_EQ(r->depth, 0);
}

TEST_F(GameRootTest, WrappedInAFolder) {
    game("CS 1.6", {"hl.exe"}, true);
    folder("CS 1.6/platform");
    file("readme.txt");
    auto r = locate();
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->dir, at("CS 1.6"));
    EXPECT_EQ(r->depth, 1);
    EXPECT_EQ(r->score, 35);
}

TEST_F(GameRootTest, ExecutableChoiceAndScores) {
    struct Case {
        const char* what;
        std::initializer_list<const char*> files;
        const char* cstrikeName;
        const char* exe;
        int score;
    };
    const Case cases[] = {
        {"only setup.exe", {"setup.exe"}, "cstrike", "setup.exe", 17},
        {"first other exe", {"a.exe", "b.exe", "readme.txt"}, "cstrike", "a.exe", 17},
        {"later known name wins", {"cstrike.exe", "hl.exe"}, "cstrike", "hl.exe", 36},
        {"upper case sorts first", {"HL.EXE", "cstrike.exe"}, "cstrike", "cstrike.exe", 36},
        {"known beats other", {"aaa.exe", "tessel.exe"}, "cstrike", "tessel.exe", 27},
        {"letter case kept", {"Tessel.EXE"}, "CSTRIKE", "Tessel.EXE", 26},
        {".exe alone is an exe", {".exe"}, "cstrike", ".exe", 17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(fs::removeAll(dir));
        folder("");
        folder(std::string("g/") + c.cstrikeName);
        for (const char* f : c.files) file(std::string("g/") + f);
        auto r = locate();
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->dir, at("g"));
        EXPECT_EQ(r->exe, c.exe);
        EXPECT_EQ(r->score, c.score);
    }
}

TEST_F(GameRootTest, TiesGoToTheShallowerThenTheFirstVisited) {
    game("a/deep", {"hl.exe"});   // depth 2, visited first
    game("b", {"hl.exe"});        // depth 1, same score
    game("c", {"hl.exe"});        // depth 1, visited after b
    game("Game", {"cs.exe"});     // same score; upper case sorts before "a", so visited first
    auto r = locate();
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->dir, at("Game"));
    EXPECT_EQ(r->exe, "cs.exe");

    ASSERT_TRUE(fs::removeAll(at("Game")));
    r = locate();
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->dir, at("b"));

    // A higher score wins over a smaller depth.
    game("z/y/x", {"hl.exe"}, true);
    r = locate();
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->dir, at("z/y/x"));
    EXPECT_EQ(r->depth, 3);
}

TEST_F(GameRootTest, DepthLimitIsSix) {
    game("1/2/3/4/5/6/7", {"hl.exe"}, true);
    auto r = locate();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "no folder containing both cstrike and a game executable was found.");

    game("1/2/3/4/5/6", {"cs16.exe"});
    r = locate();
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->dir, at("1/2/3/4/5/6"));
    EXPECT_EQ(r->depth, 6);
}

TEST_F(GameRootTest, ErrorListsTheExecutablesFound) {
    folder("game/cstrike");
    file("bin/tool.exe");
    auto r = locate();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "no folder containing both cstrike and a game executable was found. Found EXE files: " +
                                     native("bin/tool.exe"));

    // At most 20, in walk order.
    for (int i = 0; i < 25; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "tools/t%02d.EXE", i);
        file(name);
    }
    r = locate();
    ASSERT_FALSE(r);
    std::string want = "no folder containing both cstrike and a game executable was found. Found EXE files: " +
                       native("bin/tool.exe");
    for (int i = 0; i < 19; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "tools/t%02d.EXE", i);
        want += ", " + native(name);
    }
    EXPECT_EQ(r.error().message, want);
}

class InstallTreeTest : public testutil::TempDirTest {};

TEST_F(InstallTreeTest, CopiesEverythingBelowTheGameRoot) {
    file("game/hl.exe", "MZ program");
    file("game/cstrike/config.cfg", "bind x\n");
    file("game/cstrike/maps/de_dust2.bsp", std::string(200000, 'm'));
    folder("game/valve/empty");
    file("root/cstrike/config.cfg", "old text that is longer than the new one");
    file("root/NoltCS.exe", "launcher");
    auto st = installTree(at("game"), at("root"));
    ASSERT_TRUE(st) << st.error().message;
    EXPECT_EQ(read("root/hl.exe"), "MZ program");
    EXPECT_EQ(read("root/cstrike/config.cfg"), "bind x\n");
    EXPECT_EQ(read("root/cstrike/maps/de_dust2.bsp"), std::string(200000, 'm'));
    EXPECT_TRUE(fs::stat(at("root/valve/empty")) && fs::stat(at("root/valve/empty"))->isDir);
    EXPECT_EQ(read("root/NoltCS.exe"), "launcher");
}

// Small files are written by helper threads: every one lands whole, the
// larger ones beside them too, and a file that cannot be written is the
// error, with everything before it copied.
TEST_F(InstallTreeTest, HelperThreadsCopyEveryFileWhole) {
    const std::size_t sizes[] = {0, 1, 999, 65536, FileWriters::kMaxFile, FileWriters::kMaxFile + 1, 300000};
    auto content = [](std::size_t i, std::size_t size) {
        std::string s(size, static_cast<char>('a' + i % 26));
        for (std::size_t k = 0; k < size; k += 4096) s[k] = static_cast<char>('0' + (i + k) % 10);
        return s;
    };
    std::vector<std::string> names;
    for (std::size_t i = 0; i < 210; ++i) {
        char name[48];
        std::snprintf(name, sizeof name, "cstrike/d%zu/f%03zu.bin", i % 5, i);
        names.push_back(name);
        file("game/" + names.back(), content(i, sizes[i % 7]));
    }
    auto st = installTree(at("game"), at("root"));
    ASSERT_TRUE(st) << st.error().message;
    for (std::size_t i = 0; i < names.size(); ++i)
        ASSERT_TRUE(read("root/" + names[i]) == content(i, sizes[i % 7])) << names[i];

    // A folder where the copy of b/x must go.
    std::vector<std::string> before;
    for (int i = 0; i < 40; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "a/f%02d", i);
        before.push_back(name);
        file("game2/" + before.back(), std::string(5000, 'a'));
    }
    file("game2/b/x", "x");
    file("game2/c/later", "later");
    folder("root2/b/x");
    auto failed = installTree(at("game2"), at("root2"));
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().message.find(std::string("b") + paths::separator + "x"), std::string::npos)
        << failed.error().message;
    for (const auto& name : before) EXPECT_TRUE(exists("root2/" + name)) << name;
}

TEST_F(InstallTreeTest, ErrorsStopTheWalk) {
    file("game/cstrike/a.cfg");
    file("game/zzz.txt");
    file("root/cstrike", "a file where the folder must go");
    auto st = installTree(at("game"), at("root"));
    ASSERT_FALSE(st);
    EXPECT_FALSE(exists("root/zzz.txt"));

    // The walk's own error for an entry is returned as it is.
    auto direct = copyTree(at("game"), at("root"), at("game/x"), std::unexpected(Error{"cannot examine x"}));
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error().message, "cannot examine x");

    auto missing = installTree(at("no-such-game"), at("root"));
    EXPECT_FALSE(missing);
}

}  // namespace
}  // namespace nolt::installer
