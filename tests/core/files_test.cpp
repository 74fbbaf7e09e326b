// Copying, one-time backups, the program logs and time stamps, on real files.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "core/files/backup.h"
#include "core/files/copy.h"
#include "core/files/folders.h"
#include "core/files/log.h"
#include "core/files/replace.h"
#include "core/files/timestamp.h"
#include "core/paths/paths.h"
#include "core/platform/fs.h"
#include "tests/support/testutil/testutil.h"

namespace {

using namespace nolt;
using testutil::readFile;
using testutil::TempDir;
using testutil::writeFile;

std::string binaryContent() {
    // Many copy buffers long, with zero bytes and CR LF pairs in it.
    std::string data;
    for (int i = 0; i < 2600000; ++i) data += static_cast<char>((i * 7) % 256);
    return data + "\r\n\0tail";
}

class CopyFileTest : public ::testing::TestWithParam<CopyVariant> {};

TEST_P(CopyFileTest, CopiesAndTruncates) {
    TempDir dir;
    const std::string src = dir / "src.bin", dst = dir / "Тест dst.bin";
    writeFile(src, binaryContent());
    writeFile(dst, std::string(300000, 'x'));  // longer than the source: must be cut
    auto r = copyFile(src, dst, GetParam());
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(readFile(dst), binaryContent());
    EXPECT_EQ(readFile(src), binaryContent());
}

TEST_P(CopyFileTest, ReportsOpenErrors) {
    TempDir dir;
    auto missing = copyFile(dir / "missing", dir / "dst", GetParam());
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message, "");
    EXPECT_TRUE(fs::isNotFound(dir / "dst"));  // nothing created for a missing source

    writeFile(dir / "src", "data");
    auto noFolder = copyFile(dir / "src", paths::join(dir.path(), "no", "such", "dst"), GetParam());
    EXPECT_FALSE(noFolder);
}

// A write error (a full device) is the copy error: both variants report it.
// A failure that shows only at closing cannot be produced on demand with real
// files here (closing a local file does not fail), so that case is not shown.
TEST_P(CopyFileTest, ReportsFullDevice) {
    if (paths::kWindowsRules) GTEST_SKIP() << "/dev/full is a host device";
    if (fs::isNotFound("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    TempDir dir;
    writeFile(dir / "src", binaryContent());
    auto r = copyFile(dir / "src", "/dev/full", GetParam());
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("/dev/full"), std::string::npos) << r.error().message;
}

INSTANTIATE_TEST_SUITE_P(Variants, CopyFileTest,
                         ::testing::Values(CopyVariant::IgnoreCloseError, CopyVariant::ReportCloseError),
                         [](const auto& info) {
                             return std::string(info.param == CopyVariant::IgnoreCloseError ? "IgnoreCloseError"
                                                                                             : "ReportCloseError");
                         });

struct BackupKind {
    const char* name;
    void (*backup)(const std::string&);
    const char* suffix;
};

class BackupTest : public ::testing::TestWithParam<BackupKind> {};

TEST_P(BackupTest, MadeOnceAndLeftAlone) {
    TempDir dir;
    const std::string file = paths::join(dir.path(), "cstrike", "resource", "GameMenu.res");
    const std::string backup = file + GetParam().suffix;
    writeFile(file, "original\r\n");
    GetParam().backup(file);
    EXPECT_EQ(readFile(backup), "original\r\n");

    writeFile(file, "changed since");
    GetParam().backup(file);
    EXPECT_EQ(readFile(backup), "original\r\n");  // the oldest state stays
    EXPECT_EQ(readFile(file), "changed since");
}

TEST_P(BackupTest, NothingForAMissingFile) {
    TempDir dir;
    GetParam().backup(dir / "missing.res");
    auto entries = fs::listDir(dir.path());
    ASSERT_TRUE(entries);
    EXPECT_TRUE(entries->empty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, BackupTest,
                         ::testing::Values(BackupKind{"backupFile", backupFile, ".nolt-backup"},
                                           BackupKind{"backupOnce", backupOnce, ".nolt-pre-v060.bak"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Backup, TheTwoKindsAreIndependent) {
    TempDir dir;
    const std::string file = dir / "TrackerScheme.res";
    writeFile(file, "first");
    backupFile(file);
    writeFile(file, "second");
    backupOnce(file);
    EXPECT_EQ(readFile(file + ".nolt-backup"), "first");
    EXPECT_EQ(readFile(file + ".nolt-pre-v060.bak"), "second");
}

const char* const kStamp = "\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(Z|[+-]\\d{2}:\\d{2})";

// The one-step replace: the whole new content or the old, under a neighbour
// name that nothing already there can be mistaken for, and nothing left behind.
TEST(ReplaceContents, ReplacesWholeAndLeavesNothingBehind) {
    TempDir dir;
    const std::string dst = dir / "last-update.json";
    writeFile(dst, std::string(5000, 'o'));
    // What an older updater's fixed name could collide with: a folder and a
    // player's file of that name stay as they are.
    ASSERT_TRUE(fs::makeDirs(dst + ".nolt-new"));
    writeFile(dir / "other.nolt-new", "player file");
    ASSERT_TRUE(writeFileReplacing(dst, "new"));
    EXPECT_EQ(readFile(dst), "new");
    ASSERT_TRUE(copyFileReplacing(dir / "other.nolt-new", dst));
    EXPECT_EQ(readFile(dst), "player file");

    // A failing fill keeps the old content and removes its neighbour.
    auto failed = replaceContents(dst, 0644, [](fs::File& out) -> Status {
        (void)out.write("partial", 7);
        return fail("source went away");
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "source went away");
    EXPECT_EQ(readFile(dst), "player file");
    // A destination that cannot be replaced (a folder) fails the same clean way.
    EXPECT_FALSE(writeFileReplacing(dst + ".nolt-new", "x"));

    auto names = fs::listDir(dir.path());
    ASSERT_TRUE(names);
    std::vector<std::string> got;
    for (const auto& e : *names) got.push_back(e.name);
    EXPECT_EQ(got, (std::vector<std::string>{"last-update.json", "last-update.json.nolt-new", "other.nolt-new"}));
}

TEST(ReplaceContents, LeftoverNamesOfKilledRunsAreRecognisedAndRemoved) {
    struct Case {
        const char* name;
        bool leftover;
    };
    const Case cases[] = {
        {"NoltCS.exe.nolt-tmp-0123456789abcdef", true},
        {"a.nolt-tmp-ffffffffffffffff", true},
        {".nolt-tmp-0123456789abcdef", false},      // no destination name
        {"a.nolt-tmp-0123456789ABCDEF", false},     // not our digits
        {"a.nolt-tmp-0123456789abcde", false},      // too short
        {"a.nolt-tmp-0123456789abcdef0", false},    // too long
        {"a.nolt-new", false},
    };
    TempDir dir;
    for (const Case& c : cases) {
        EXPECT_EQ(isLeftoverTempName(c.name), c.leftover) << c.name;
        writeFile(dir / c.name, "x");
    }
    ASSERT_TRUE(fs::makeDirs(dir / "sub.nolt-tmp-0123456789abcdef"));  // a folder is not ours
    removeLeftoverTemps(dir.path());
    for (const Case& c : cases) EXPECT_EQ(fs::isNotFound(dir / c.name), c.leftover) << c.name;
    EXPECT_FALSE(fs::isNotFound(dir / "sub.nolt-tmp-0123456789abcdef"));
}

TEST(Log, LinesAppendWithStampAndCrLf) {
    TempDir dir;
    const std::string root = dir / "Nolt Тест root";
    appendClientLog(root, "Updater started");
    appendClientLog(root, "two\r\nlines");  // one line: a message cannot forge another
    const std::string text = readFile(paths::join(root, "noltcs", "client.log"));
    const std::regex want(std::string("^") + kStamp + " Updater started\r\n" + kStamp + " two\\\\r\\\\nlines\r\n$");
    EXPECT_TRUE(std::regex_match(text, want)) << text;

    appendUpdaterLog(root, "up to date: 0.7.0");
    const std::string upd = readFile(paths::join(root, "noltcs", "updates", "updater.log"));
    EXPECT_TRUE(std::regex_match(upd, std::regex(std::string("^") + kStamp + " up to date: 0\\.7\\.0\r\n$"))) << upd;
}

// What a log line takes from outside is escaped wherever it could end the
// line or change how it shows; everything else, non-ASCII text too, stays.
TEST(Log, ControlCharactersAreEscaped) {
    const std::pair<std::string, std::string> cases[] = {
        {"update available: 1.0 -> 2.0\r\n2027-01-05T00:00:00+00:00 update installed: 9.9",
         "update available: 1.0 -> 2.0\\r\\n2027-01-05T00:00:00+00:00 update installed: 9.9"},
        {"a\tb\nc\rd", "a\\tb\\nc\\rd"},
        {std::string("nul\0bel\a esc\x1b[31m del\x7f", 22), "nul\\x00bel\\x07 esc\\x1B[31m del\\x7F"},
        {"next line \xC2\x85 csi \xC2\x9B nbsp \xC2\xA0", "next line \\u0085 csi \\u009B nbsp \xC2\xA0"},
        {"ls \xE2\x80\xA8 ps \xE2\x80\xA9 dash \xE2\x80\x94", "ls \\u2028 ps \\u2029 dash \xE2\x80\x94"},
        {"C:\\Games\\NoltCS Обновление", "C:\\Games\\NoltCS Обновление"},
        {"", ""},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(logText(in), want) << in;
    // Bytes that are no UTF-8 are made valid first; the result has no control character.
    const std::string mixed = logText("bad \xFF\xFE then \r\n");
    for (char c : mixed) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7F) << mixed;
}

TEST(Log, FailureIsSilent) {
    TempDir dir;
    // The log folder cannot be created: a file stands in its way.
    const std::string blocked = dir / "blocked";
    writeFile(paths::join(blocked, "noltcs"), "not a folder");
    appendClientLog(blocked, "lost");
    appendUpdaterLog(blocked, "lost");
    EXPECT_EQ(readFile(paths::join(blocked, "noltcs")), "not a folder");

    // The log file itself cannot be opened: a folder has its name.
    const std::string root = dir / "root";
    ASSERT_TRUE(fs::makeDirs(paths::join(root, "noltcs", "client.log")));
    appendClientLog(root, "lost");
    auto info = fs::stat(paths::join(root, "noltcs", "client.log"));
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->isDir);
}

// A failure is not remembered: once the file in the way is gone, the folder is made.
TEST(FolderMaker, MakesFoldersAndRetriesFailures) {
    TempDir dir;
    FolderMaker folders;
    const std::string deep = paths::join(dir.path(), "a", "b");
    ASSERT_TRUE(folders.makeParent(paths::join(deep, "file.txt")));
    EXPECT_TRUE(fs::stat(deep).value_or(fs::FileInfo{}).isDir);
    EXPECT_TRUE(folders.make(deep));

    writeFile(dir / "blocked", "x");
    const std::string below = paths::join(dir.path(), "blocked", "c");
    EXPECT_FALSE(folders.make(below));
    EXPECT_FALSE(folders.makeParent(paths::join(below, "f")));
    ASSERT_TRUE(fs::removeFile(dir / "blocked"));
    ASSERT_TRUE(folders.make(below));
    EXPECT_TRUE(fs::stat(below).value_or(fs::FileInfo{}).isDir);
}

TEST(TimeStamp, Formats) {
    struct Case {
        clock::LocalTime t;
        const char* rfc3339;
        const char* compact;
    };
    const Case cases[] = {
        {{2024, 5, 1, 18, 30, 0, 180}, "2024-05-01T18:30:00+03:00", "20240501-183000"},
        {{2024, 12, 31, 23, 59, 59, 0}, "2024-12-31T23:59:59Z", "20241231-235959"},
        {{2025, 1, 2, 3, 4, 5, -330}, "2025-01-02T03:04:05-05:30", "20250102-030405"},
        {{2025, 1, 2, 3, 4, 5, 345}, "2025-01-02T03:04:05+05:45", "20250102-030405"},
        {{2025, 1, 2, 3, 4, 5, -60}, "2025-01-02T03:04:05-01:00", "20250102-030405"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatTimeStamp(c.t), c.rfc3339);
        EXPECT_EQ(formatCompactTime(c.t), c.compact);
    }
    EXPECT_TRUE(std::regex_match(timeStamp(), std::regex(kStamp))) << timeStamp();
    EXPECT_TRUE(std::regex_match(compactTimeStamp(), std::regex("\\d{8}-\\d{6}"))) << compactTimeStamp();
}

}  // namespace
