// Process locks and resolved final paths on real files.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "core/platform/fs.h"
#include "core/platform/lock.h"
#include "tests/support/testutil/testutil.h"

namespace {

using namespace nolt;
using nolt::testutil::join;
using nolt::testutil::kWindows;

using LockTest = nolt::testutil::TempDirTest;

// Takes `take` on a thread of its own (a Windows mutex belongs to a thread)
// and reports whether it was held.
bool heldElsewhere(const std::function<Result<lock::Lock>()>& take) {
    bool held = false;
    std::thread([&] {
        auto got = take();
        held = got && got->held();
    }).join();
    return held;
}

TEST_F(LockTest, OneHolderAtATimeAndFreeAgainOnRelease) {
    const std::string file = join(dir, "work.lock");
    const std::string root = join(dir, "Root");
    struct Case {
        const char* what;
        std::function<Result<lock::Lock>()> take;
    };
    const Case cases[] = {
        {"file", [&] { return lock::tryLockFile(file); }},
        {"instance", [&] { return lock::tryLockInstance(root); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto mine = c.take();
        ASSERT_TRUE(mine) << mine.error().message;
        ASSERT_TRUE(mine->held());
        EXPECT_FALSE(heldElsewhere(c.take));
        mine->release();
        EXPECT_TRUE(heldElsewhere(c.take));
    }
    // The instance lock is per root; on Windows letter case does not make another root.
    auto a = lock::tryLockInstance(root);
    ASSERT_TRUE(a && a->held());
    EXPECT_TRUE(heldElsewhere([&] { return lock::tryLockInstance(join(dir, "Other")); }));
    EXPECT_EQ(heldElsewhere([&] { return lock::tryLockInstance(join(dir, "ROOT")); }), !kWindows);
}

TEST_F(LockTest, FinalPathResolvesDotsAndLinks) {
    ASSERT_TRUE(fs::makeDirs(join(dir, "a/b")));
    write("a/b/f.txt", "x");
    auto base = fs::finalPath(dir);
    ASSERT_TRUE(base) << base.error().message;
    auto viaDots = fs::finalPath(join(dir, "a/b/../b/f.txt"));
    ASSERT_TRUE(viaDots) << viaDots.error().message;
    EXPECT_EQ(*viaDots, join(*base, kWindows ? "a\\b\\f.txt" : "a/b/f.txt"));
    EXPECT_FALSE(fs::finalPath(join(dir, "missing")));
    if constexpr (kWindows) GTEST_SKIP() << "Wine cannot create symbolic links";
    std::filesystem::create_directory_symlink(join(dir, "a/b"), join(dir, "link"));
    auto viaLink = fs::finalPath(join(dir, "link/f.txt"));
    ASSERT_TRUE(viaLink) << viaLink.error().message;
    EXPECT_EQ(*viaLink, join(*base, "a/b/f.txt"));
}

}  // namespace
