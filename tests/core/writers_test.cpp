// Files written by helper threads: every byte lands, the later of two writes
// to one file wins, and the first failure is the one reported.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/files/writers.h"
#include "core/paths/paths.h"
#include "core/platform/fs.h"
#include "tests/support/testutil/testutil.h"

namespace {

using namespace nolt;
using testutil::readFile;
using testutil::TempDir;

// Distinct content for file i: its number, then a length that varies.
std::string contentOf(std::size_t i, std::size_t size) {
    std::string s(1, '#');
    s += std::to_string(i);
    s += ';';
    while (s.size() < size) s += static_cast<char>('a' + (s.size() * 31 + i) % 26);
    s.resize(size);
    return s;
}

// prefix, i and suffix, built by appending (GCC 12 at -O3 warns wrongly about
// a literal + std::to_string(i)).
std::string numbered(const char* prefix, std::size_t i, const char* suffix = "") {
    std::string s(prefix);
    s += std::to_string(i);
    s += suffix;
    return s;
}

Status handOver(FileWriters& w, const std::string& path, const std::string& data) {
    auto buffer = w.buffer();
    if (!buffer) return std::unexpected(buffer.error());
    std::memcpy(buffer->get(), data.data(), data.size());
    return w.write(path, 0644, std::move(*buffer), data.size());
}

TEST(SameFileKey, NamesOfOneFileShareAKey) {
    const char* same[][2] = {
        {"a/Config.CFG", "a/config.cfg"},
        {"a/b.txt", "a\\b.txt"},
        {"a/b.txt.", "a/b.txt"},
        {"a/b.txt .. ", "a/b.txt"},
        {"dir. /x", "dir/x"},
        {"Файл.txt", "файл.txt"},                 // non-ASCII letters are one placeholder
        {"\xC4\xB1ni.cfg", "INI.cfg"},             // "ı" folds to "I"
        {"\xC5\xBFound.wav", "sound.wav"},         // "ſ" folds to "S"
        {"\xE2\x84\xAA.txt", "k.txt"},             // the Kelvin sign
        {"C:\\Games\\a.txt", "c:/games/A.TXT"},     // a drive's ":" is no stream
    };
    for (const auto& pair : same) {
        SCOPED_TRACE(std::string(pair[0]) + " | " + pair[1]);
        auto a = sameFileKey(pair[0]), b = sameFileKey(pair[1]);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(*a, *b);
    }
    const char* different[][2] = {
        {"file1.txt", "file2.txt"}, {"a/b", "a/b/c"}, {"ab", "a b"}, {"a/bc", "ab/c"}, {"Файл", "Файлы"},
    };
    for (const auto& pair : different) {
        SCOPED_TRACE(std::string(pair[0]) + " | " + pair[1]);
        EXPECT_NE(sameFileKey(pair[0]), sameFileKey(pair[1]));
    }
    // Short names and streams may stand for any file.
    EXPECT_FALSE(sameFileKey("PROGRA~1/x.txt"));
    EXPECT_FALSE(sameFileKey("a.txt:stream"));
    EXPECT_FALSE(sameFileKey("C:\\x\\a.txt:stream"));
}

class FileWritersTest : public ::testing::TestWithParam<unsigned> {};

TEST_P(FileWritersTest, EveryFileLandsWhole) {
    TempDir dir;
    for (int d = 0; d < 4; ++d) ASSERT_TRUE(fs::makeDirs(dir / numbered("d", static_cast<std::size_t>(d))));
    // Few buffers: the caller keeps waiting for the helpers to give them back.
    FileWriters w(GetParam(), 3);
    const std::size_t sizes[] = {0, 1, 4096, 100000, FileWriters::kMaxFile - 1, FileWriters::kMaxFile};
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < 240; ++i) {
        paths.push_back(paths::join(dir / numbered("d", i % 4), numbered("f", i, ".bin")));
        ASSERT_TRUE(handOver(w, paths.back(), contentOf(i, sizes[i % 6])));
    }
    auto st = w.finish();
    ASSERT_TRUE(st) << st.error().message;
    for (std::size_t i = 0; i < paths.size(); ++i)
        ASSERT_EQ(readFile(paths[i]), contentOf(i, sizes[i % 6])) << paths[i];
}

// The same file handed over again and again, under names the system takes
// for one (on Windows: letter case, a trailing dot or space): the last wins,
// whole, never two writes mixed.
TEST_P(FileWritersTest, LaterWriteOfTheSameFileWins) {
    TempDir dir;
    const std::vector<std::string> names =
        paths::kWindowsRules ? std::vector<std::string>{"same.txt", "SAME.TXT", "same.txt.", "Same.txt "}
                             : std::vector<std::string>{"same.txt"};
    // A long write followed by a short one: written side by side, the long
    // one would end last.
    auto sizeOf = [](std::size_t i) { return i % 2 ? std::size_t{10} : FileWriters::kMaxFile; };
    FileWriters w(GetParam());
    for (std::size_t i = 0; i < 201; ++i) {
        ASSERT_TRUE(handOver(w, dir / names[i % names.size()], contentOf(i, sizeOf(i))));
        if (i % 2) {
            ASSERT_TRUE(w.waitFor(dir / "same.txt"));
            ASSERT_EQ(readFile(dir / "same.txt"), contentOf(i, sizeOf(i))) << i;
        }
    }
    ASSERT_TRUE(w.finish());
    EXPECT_EQ(readFile(dir / "same.txt"), contentOf(200, sizeOf(200)));
    auto listing = fs::listDir(dir.path());
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->size(), 1u);
}

// Copies are queued like writes: a copy of a large file followed by a short
// write of the same file ends with the write, and the other way round.
TEST_P(FileWritersTest, CopiesAndWritesKeepTheirOrder) {
    TempDir dir;
    const std::string big(1 << 20, 'B');
    testutil::writeFile(dir / "source.bin", big);
    FileWriters w(GetParam());
    for (std::size_t i = 0; i < 40; ++i) {
        const std::string small = contentOf(i, 10);
        if (i % 2) {
            ASSERT_TRUE(w.copy(dir / "source.bin", dir / "same.bin", CopyVariant::IgnoreCloseError));
            ASSERT_TRUE(handOver(w, dir / "same.bin", small));
            ASSERT_TRUE(w.waitFor(dir / "same.bin"));
            ASSERT_EQ(readFile(dir / "same.bin"), small) << i;
        } else {
            ASSERT_TRUE(handOver(w, dir / "same.bin", small));
            ASSERT_TRUE(w.copy(dir / "source.bin", dir / "same.bin", CopyVariant::IgnoreCloseError));
            ASSERT_TRUE(w.waitFor(dir / "same.bin"));
            ASSERT_TRUE(readFile(dir / "same.bin") == big) << i;
        }
    }
    (void)w.copy(dir / "no-such-file", dir / "copy.bin", CopyVariant::IgnoreCloseError);  // fails now or in finish()
    auto st = w.finish();
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().message.find("no-such-file"), std::string::npos) << st.error().message;
}

// waitFor() returns once the file handed over is written: a caller may then
// write it itself, after it.
TEST_P(FileWritersTest, WaitForReturnsOnceThePendingFileIsWritten) {
    TempDir dir;
    FileWriters w(GetParam());
    for (int round = 0; round < 20; ++round) {
        const std::string path = dir / numbered("big", static_cast<std::size_t>(round), ".bin");
        const std::string data = contentOf(static_cast<std::size_t>(round), FileWriters::kMaxFile);
        ASSERT_TRUE(handOver(w, path, data));
        ASSERT_TRUE(w.waitFor(path));
        ASSERT_EQ(readFile(path), data);
    }
    EXPECT_TRUE(w.finish());
}

// A file that cannot be written ends the work: the caller's next hand-over
// fails, finish() names the first failed file in the order handed over, and
// every file before it is written.
TEST_P(FileWritersTest, FirstFailureInOrderIsReported) {
    TempDir dir;
    FileWriters w(GetParam(), 4);
    std::size_t handed = 0;
    Status st = ok();
    for (std::size_t i = 0; i < 400 && st; ++i, ++handed) {
        const bool bad = i == 50 || i == 51;  // no such folder
        const std::string path = bad ? paths::join(dir / numbered("missing", i), "x.bin") : dir / numbered("f", i);
        st = handOver(w, path, contentOf(i, 20000));
    }
    auto finished = w.finish();
    ASSERT_FALSE(finished);
    EXPECT_NE(finished.error().message.find("missing50"), std::string::npos) << finished.error().message;
    EXPECT_LT(handed, 400u);  // stopped early
    for (std::size_t i = 0; i < 50; ++i) EXPECT_EQ(readFile(dir / numbered("f", i)), contentOf(i, 20000));
}

INSTANTIATE_TEST_SUITE_P(Helpers, FileWritersTest, ::testing::Values(0u, 1u, 2u, 4u),
                         [](const auto& info) { return numbered("threads", info.param); });

}  // namespace
