// Digests and the safe extraction of patch archives, on real files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/testutil/sha256_vectors.h"
#include "tests/support/zipwriter/zipwriter.h"
#include "tests/updater/test_support.h"
#include "updater/patch.h"

namespace nolt::updater {
namespace {

using testutil::snapshot;
using testutil::TempDir;
using namespace nolt::testzip;

TEST(FileSHA256, Fips180Vectors) {
    TempDir dir;
    for (const auto& c : testutil::sha256Vectors()) {
        dir.write("data.bin", c.message);
        auto got = fileSHA256(dir.at("data.bin"));
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, c.digest) << c.message.size();
    }
    EXPECT_FALSE(fileSHA256(dir.at("missing.bin")));
}

class Unzip : public ::testing::Test {
protected:
    std::string archive(const std::function<void(Writer&)>& fill) {
        const std::string path = work.at("a" + std::to_string(++count) + ".zip");
        Writer w(path);
        fill(w);
        EXPECT_TRUE(w.finish());
        return path;
    }
    std::string dest() const { return work.at("dest"); }

    TempDir work;
    int count = 0;
};

TEST_F(Unzip, ExtractsFilesAndFolders) {
    auto zip = archive([](Writer& w) {
        w.add("sub/", "", stored());
        w.add("dosdir", "", stored().attributes(kHostNtfs, kDosDirectory));
        w.add("a/b/c.txt", "deep");
        w.add("/abs/file.txt", "rooted");
        w.add("x\\y.txt", "backslash");
        w.add("dup.txt", "first");
        w.add("dup.txt", "second");
        w.add("ro.txt", "read-only", stored().attributes(kHostUnix, unixAttributes(0100444)));
    });
    ASSERT_TRUE(fs::makeDirs(dest()));
    auto st = unzipSafe(zip, dest());
    ASSERT_TRUE(st) << st.error().message;
    EXPECT_EQ(snapshot(dest()), (std::map<std::string, std::string>{
                                    {"a", "<dir>"},
                                    {"a/b", "<dir>"},
                                    {"a/b/c.txt", "deep"},
                                    {"abs", "<dir>"},
                                    {"abs/file.txt", "rooted"},
                                    {"dosdir", "<dir>"},
                                    {"dup.txt", "second"},
                                    {"ro.txt", "read-only"},
                                    {"sub", "<dir>"},
                                    {"x", "<dir>"},
                                    {"x/y.txt", "backslash"},
                                }));
    auto perms = std::filesystem::status(std::filesystem::u8path(paths::join(dest(), "ro.txt"))).permissions();
    EXPECT_NE(perms & std::filesystem::perms::owner_write, std::filesystem::perms::none);
}

TEST_F(Unzip, RefusesNamesThatLeaveTheDestination) {
    const char* names[] = {"../evil.txt", "a/../../evil.txt", "..\\evil.txt", "C:/evil.txt", "c:evil.txt",
                           "//server/share/evil.txt", "", "a:b",
                           "cstrike/liblist.gam:evil", "cstrike/con.txt", "AUX", "NUL.cfg", "Com1 .log",
                           "lpt\u00B9/x.txt", "cstrike/prn/readme.txt"};
    for (const char* name : names) {
        auto zip = archive([&](Writer& w) {
            w.add("ok.txt", "fine");
            w.add(name, "evil");
        });
        auto st = unzipSafe(zip, dest());
        ASSERT_FALSE(st) << name;
        EXPECT_EQ(st.error().message, std::string("unsafe ZIP path: ") + name);
        // Entries before the bad one stay; nothing lands outside.
        EXPECT_EQ(fs::readFile(paths::join(dest(), "ok.txt")).value_or(""), "fine");
        EXPECT_FALSE(fs::stat(work.at("evil.txt")));
    }
}

TEST_F(Unzip, NamesTheSystemResolvesOnItsOwnStayInside) {
    // Windows drops trailing dots and spaces from names, and Wine turns a
    // "..." folder into "..": whatever the system makes of these names,
    // nothing may land outside the destination.
    const char* names[] = {".../evil.txt",       "... /evil.txt",      "a/.../evil.txt", ".../.../evil.txt",
                           "a/.. ./evil.txt",    "a/... /../evil.txt", "x/..../evil.txt"};
    int n = 0;
    for (const char* name : names) {
        auto zip = archive([&](Writer& w) { w.add(name, "evil"); });
        // Deep enough that a climb of three levels still shows in the snapshot.
        const std::string mine = "n" + std::to_string(++n) + "/";
        const std::string inner = mine + "d1/d2/dest";
        ASSERT_TRUE(fs::makeDirs(work.at(inner)));
        auto st = unzipSafe(zip, work.at(inner));
        if (!st && st.error().message.starts_with("unsafe ZIP path: ")) {
            EXPECT_EQ(st.error().message, std::string("unsafe ZIP path: ") + name);
        }
        for (const auto& [rel, data] : snapshot(work.path())) {
            if (!rel.starts_with(mine) || data != "evil") continue;
            EXPECT_TRUE(rel.starts_with(inner + "/")) << name << " wrote " << rel;
        }
    }
}

TEST_F(Unzip, EntryNamingTheDestinationItselfFails) {
    auto zip = archive([](Writer& w) { w.add("a/..", "x"); });
    ASSERT_TRUE(fs::makeDirs(dest()));
    EXPECT_FALSE(unzipSafe(zip, dest()));
    // As a folder entry it is the destination, which exists: nothing to do.
    auto dirZip = archive([](Writer& w) { w.add("./", "", stored()); });
    EXPECT_TRUE(unzipSafe(dirZip, dest()));
}

TEST_F(Unzip, EmptyArchiveAndReaderErrors) {
    auto empty = archive([](Writer&) {});
    ASSERT_TRUE(fs::makeDirs(dest()));
    EXPECT_TRUE(unzipSafe(empty, dest()));
    EXPECT_TRUE(snapshot(dest()).empty());

    EntryOptions bad;
    bad.badCrc = true;
    auto broken = archive([&](Writer& w) { w.add("broken.txt", "some data", bad); });
    EXPECT_FALSE(unzipSafe(broken, dest()));

    work.write("notzip.zip", "this is not an archive");
    EXPECT_FALSE(unzipSafe(work.at("notzip.zip"), dest()));
    EXPECT_FALSE(unzipSafe(work.at("missing.zip"), dest()));
}

}  // namespace
}  // namespace nolt::updater
