// Lexical path rules. The Windows rules run in both builds: the installer and
// updater check archive paths with them wherever they run.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "core/paths/paths.h"
#include "core/platform/fs.h"
#include "tests/support/testutil/testutil.h"

namespace {

using namespace nolt;

// Checks path functions that work on text alone: each test feeds spellings to one or two functions
// and compares the resulting strings, mostly from tables walked by a loop that prints the input on
// a mismatch. Case pairs an input with its expected text and serves the clean, volumeName, dir and
// base tables. The join and rel tests lean on clean, since joined results come out in cleaned
// form. Only the last test needs a file, a JSON table of name pairs. The tests share no state, so
// their order does not matter.
struct Case {
    const char* in;
    const char* want;
};

// A ".." cancels the element before it. Under a root an excess one is dropped: in "C:/a/../../b"
// the first ".." removes "a", the second has nowhere to go, and "C:\b" is left. Without a root it
// is kept, so "a/../../b" gives "..\b".
TEST(WinPath, Clean) {
    const Case cases[] = {
        {"", "."},
        {".", "."},
        {"abc", "abc"},
        {"a/b\\c", "a\\b\\c"},
        {"abc/", "abc"},
        {"abc//def\\\\/ghi", "abc\\def\\ghi"},
        {"abc/./def/.", "abc\\def"},
        {"abc/../def", "def"},
        {"abc/def/../..", "."},
        {"..", ".."},
        {"../..", "..\\.."},
        {"a/../..", ".."},
        {"a/../../b", "..\\b"},
        {"abc/def/../../..", ".."},
        {"/x", "\\x"},
        {"/x/", "\\x"},
        {"/../abc", "\\abc"},
        {"//abc", "\\abc"},  // no share name: not a UNC volume
        {"C:", "C:."},
        {"C:x", "C:x"},
        {"C:x/../..", "C:.."},
        {"C:\\", "C:\\"},
        {"C:\\..", "C:\\"},
        {"C:/a/../../b", "C:\\b"},
        {"c:\\Games\\.\\NoltCS 1.6\\", "c:\\Games\\NoltCS 1.6"},
        {"\\\\server\\share", "\\\\server\\share"},
        {"\\\\server\\share\\", "\\\\server\\share\\"},
        {"//server/share/a/../..", "\\\\server\\share\\"},
        {"\\\\server\\share\\..\\other", "\\\\server\\share\\other"},
        // A relative path must not turn into a drive path by cleaning.
        {"a/../c:", ".\\c:"},
        {"a/../c:/x", ".\\c:\\x"},
        {"ab:c", "ab:c"},
        {"Игры/./Тест/../Nolt Тест", "Игры\\Nolt Тест"},
    };
    for (const auto& c : cases) EXPECT_EQ(winpath::clean(c.in), c.want) << "clean(" << c.in << ")";
}

// Empty parts are skipped, and with nothing but empty parts the result is "", where clean("")
// gives ".".
TEST(WinPath, Join) {
    EXPECT_EQ(winpath::join("a", "b"), "a\\b");
    EXPECT_EQ(winpath::join("a/", "/b"), "a\\b");
    EXPECT_EQ(winpath::join("a", ""), "a");
    EXPECT_EQ(winpath::join("", "b"), "b");
    EXPECT_EQ(winpath::join("", ""), "");
    // ".." in a later part climbs into the earlier ones: here it cancels "root". It stops at the
    // drive's root, as the next check shows with two ".." too many.
    EXPECT_EQ(winpath::join("C:\\root", "..\\x"), "C:\\x");
    EXPECT_EQ(winpath::join("C:\\root", "a/../../.."), "C:\\");
    EXPECT_EQ(winpath::join("C:\\root", "noltcs", "updates", "updater.log"), "C:\\root\\noltcs\\updates\\updater.log");
    EXPECT_EQ(winpath::join("\\\\srv\\share", "x"), "\\\\srv\\share\\x");
    // An absolute second part is not taken as a new start.
    EXPECT_EQ(winpath::join("C:\\root", "D:\\x"), "C:\\root\\D:\\x");
    // The first part decides the volume: a bare root or a "\\\\" that names
    // no share never turns into a UNC share with what follows.
    EXPECT_EQ(winpath::join("\\", "a\\b"), "\\a\\b");
    // Pasted together as text these parts would begin with "//a/b", which clean reads as server
    // "a" with share "b".
    EXPECT_EQ(winpath::join("/", "/a", "b"), "\\a\\b");
    EXPECT_EQ(winpath::join("//a", "b"), "\\a\\b");
    EXPECT_EQ(winpath::join("\\\\srv", "share"), "\\srv\\share");
    EXPECT_EQ(winpath::join("\\\\", "srv", "share"), "\\srv\\share");
    EXPECT_EQ(winpath::join("\\\\srv\\share", "x"), "\\\\srv\\share\\x");
    EXPECT_EQ(winpath::join("C:", "m"), "C:\\m");  // a bare drive is rooted by the separator
    // The "." marks a path relative to the drive's current folder. It vanishes in the join, but no
    // separator may take its place, or the result would name a file under the drive's root.
    EXPECT_EQ(winpath::join("C:.", "m"), "C:m");
}

// join(base, rel(base, target)) names clean(target), up to letter case, for
// every base but a bare drive.
TEST(WinPath, JoinUndoesRel) {
    // Each pair is a base, then a target. In "e../..///c:/x" the name "e.." is an ordinary element
    // that the ".." cancels, which leaves ".\c:\x", two elements below the start.
    const std::pair<const char*, const char*> cases[] = {
        {"\\", "\\a\\b"},
        {"/", "/a"},
        {"\\", "\\"},
        {"//a", "\\a\\b"},
        {"//a/", "/a/b/c"},
        {"\\\\", "\\x\\y"},
        {"\\\\srv", "\\srv\\share"},
        {"\\\\srv\\share", "\\\\srv\\share\\x"},
        {"\\\\srv\\share\\", "\\\\SRV\\share\\x\\..\\y"},
        {"C:.", "C:m"},
        {"C:a\\..", "C:m\\n"},
        {"C:x", "C:y"},
        {"C:\\", "C:\\m"},
        {"C:\\a\\b", "c:\\A\\c\\d"},
        {".", "a"},
        {"", "a\\b"},
        {"a\\b", ".."},
        {"a", "..\\..\\b"},
        {"e../..///c:/x", ""},
        {"x", "a/../c:/y"},
    };
    for (const auto& [base, target] : cases) {
        auto r = winpath::rel(base, target);
        // Ends the test on an error, because the next line reads the value.
        ASSERT_TRUE(r) << "rel(" << base << ", " << target << "): " << r.error().message;
        const std::string back = winpath::join(base, *r);
        // The shared elements come back in the base's spelling: "C:\a\b" and "c:\A\c\d" give
        // "..\c\d" and join to "C:\a\c\d". Hence the comparison ignores letter case.
        EXPECT_TRUE(winpath::equalFold(back, winpath::clean(target)))
            << "join(" << base << ", " << *r << ") = " << back << ", clean(" << target
            << ") = " << winpath::clean(target);
    }
    // The two exceptions the declaration states.
    EXPECT_EQ(winpath::rel("C:", "C:m").value_or("?"), "m");
    EXPECT_EQ(winpath::join("C:", "m"), "C:\\m");
    // For one share in two spellings the way is ".", but joining it adds the root's separator,
    // which clean does not add to a bare share. The round trip therefore differs by more than
    // letter case.
    EXPECT_EQ(winpath::rel("\\\\srv\\share", "\\\\SRV\\share").value_or("?"), ".");
    EXPECT_EQ(winpath::clean("\\\\SRV\\share"), "\\\\SRV\\share");
    EXPECT_EQ(winpath::join("\\\\srv\\share", "."), "\\\\srv\\share\\");
}

// The common leading elements drop out, each element left in the base becomes "..", and the rest
// of the target follows: from "C:\a\b" to "C:\a\c\d" only "b" is left over, so the answer is
// "..\c\d".
TEST(WinPath, Rel) {
    struct RelCase {
        const char* base;
        const char* target;
        const char* want;  // nullptr: must fail
    };
    // There is no answer when the volumes differ, when just one path is rooted, or when the base
    // climbs higher than the target: going from ".." to "a" would need the name of the current
    // folder.
    const RelCase cases[] = {
        {"C:\\a", "C:\\a\\b", "b"},
        {"C:\\a\\b", "C:\\a", ".."},
        {"C:\\a\\b", "C:\\a\\c\\d", "..\\c\\d"},
        {"C:\\a", "c:/A/B", "B"},  // letter case does not matter
        {"C:\\a", "C:\\a\\.", "."},
        {"C:\\Тест", "c:\\тест\\Файл", "Файл"},
        {"a", "a", "."},
        {"a", "b", "..\\b"},
        {"a/b", "a/b/../c", "..\\c"},
        {"a", "../b", "..\\..\\b"},
        {".", "a\\b", "a\\b"},
        {"a\\b", ".", "..\\.."},
        {"\\\\srv\\share", "\\\\srv\\share\\x", "x"},
        {"\\\\srv\\share\\x", "\\\\SRV\\SHARE\\y", "..\\y"},
        {"C:\\a", "D:\\a", nullptr},
        {"C:\\a", "a", nullptr},
        {"a", "C:\\a", nullptr},
        {"\\a", "C:\\a", nullptr},
        {"C:a", "C:\\a", nullptr},
        {"\\\\srv\\one\\x", "\\\\srv\\two\\x", nullptr},
        // The ".\\" that keeps a relative "c:" from reading as a drive is no
        // element of its own.
        {"e../..//c:/x", "", "..\\.."},
        {"a/../c:", "a/../c:/x", "x"},
        {".", "a/../c:/x", ".\\c:\\x"},
        {"..", "a", nullptr},
        {"../a", "b", nullptr},
    };
    for (const auto& c : cases) {
        auto got = winpath::rel(c.base, c.target);
        if (c.want) {
            ASSERT_TRUE(got) << "rel(" << c.base << ", " << c.target << "): " << got.error().message;
            EXPECT_EQ(*got, c.want) << "rel(" << c.base << ", " << c.target << ")";
        } else {
            // Reading *got is sound here: the message is built only when the check fails, which
            // means a value is present.
            EXPECT_FALSE(got) << "rel(" << c.base << ", " << c.target << ") gave " << *got;
        }
    }
}

TEST(WinPath, VolumeAndAbs) {
    // A volume is a letter with a colon, or a server and a share that are both named. Its letter
    // case is kept, while slashes turn into backslashes.
    const Case volumes[] = {
        {"C:\\x", "C:"}, {"c:", "c:"}, {"C:x", "C:"}, {"//srv/share/x", "\\\\srv\\share"},
        {"\\\\srv", ""}, {"\\\\srv\\", ""}, {"\\\\\\srv\\share", ""}, {"\\\\.\\pipe\\x", ""},
        {"/x", ""},      {"x", ""},      {"1:\\x", ""},
    };
    for (const auto& c : volumes) EXPECT_EQ(winpath::volumeName(c.in), c.want) << "volumeName(" << c.in << ")";

    // Absolute takes both a volume and a root. "C:x" lacks the root and "\x" the volume; a bare
    // share counts as rooted.
    for (const char* p : {"C:\\x", "C:/x", "C:\\", "\\\\srv\\share", "\\\\srv\\share\\x"})
        EXPECT_TRUE(winpath::isAbs(p)) << p;
    for (const char* p : {"", "x", "C:", "C:x", "\\x", "/x", "..\\x"}) EXPECT_FALSE(winpath::isAbs(p)) << p;
}

TEST(WinPath, DirAndBase) {
    // A trailing separator ends an empty last element, so dir("a/b/") is "a\b" and not "a".
    const Case dirs[] = {
        {"C:\\a\\b", "C:\\a"}, {"C:\\a", "C:\\"}, {"C:a", "C:."}, {"a", "."}, {"a/b/", "a\\b"},
        {"\\\\srv\\share\\x", "\\\\srv\\share\\"}, {"\\\\srv\\share", "\\\\srv\\share"},
        {"C:\\Nolt Тест root\\NoltCS.exe", "C:\\Nolt Тест root"},
    };
    for (const auto& c : dirs) EXPECT_EQ(winpath::dir(c.in), c.want) << "dir(" << c.in << ")";
    // Unlike dir, base ignores trailing separators, and it leaves the volume out: "C:\" comes down
    // to "\".
    const Case bases[] = {
        {"C:\\a\\b", "b"}, {"C:\\a\\b\\", "b"}, {"a/b", "b"}, {"C:\\", "\\"}, {"", "."},
        {"\\\\srv\\share\\a", "a"}, {"C:NoltCS.exe", "NoltCS.exe"},
    };
    for (const auto& c : bases) EXPECT_EQ(winpath::base(c.in), c.want) << "base(" << c.in << ")";
}

TEST(WinPath, DeviceNamesAndStreams) {
    // The part before the first dot decides, without its trailing spaces: "con .txt" is matched as
    // "con". Superscript one, two and three count as port digits. A colon anywhere is enough too,
    // so even a plain drive path such as "C:x" is reported.
    const char* reserved[] = {
        "CON", "con", "Prn", "aux", "NUL", "nul.cfg", "CON.tar.gz", "con .txt", "AUX...", "nul ", "COM1", "com9.log",
        "LPT1", "lpt9", "COM\u00B9", "lpt\u00B2.txt", "COM\u00B3", "cstrike/con.txt", "a\\b\\NUL\\c",
        "a/b:c", "liblist.gam:evil", "C:x", "cstrike/liblist.gam::$DATA",
    };
    for (const char* p : reserved) EXPECT_TRUE(winpath::hasReservedElement(p)) << p;
    // Near misses: a leading space belongs to the name, "c.on" has the stem "c", and port numbers
    // run from 1 to 9 with a single digit.
    const char* plain[] = {
        "", "cstrike/config.cfg", "CONSOLE", "icon", "nul_", "COM0", "COM10", "LPT", "com", "COM\u00B4", " con",
        "c.on", "a/auxiliary/b", "CONIN", "lpt1x.txt", "CON_.txt", "cstrike\\models\\player",
    };
    for (const char* p : plain) EXPECT_FALSE(winpath::hasReservedElement(p)) << p;
}

TEST(WinPath, EqualFold) {
    EXPECT_TRUE(winpath::equalFold("NoltCS.EXE", "noltcs.exe"));
    // "Ё" lies outside the main Cyrillic block, 80 code points from its small form where "Ж" is 32
    // away, so one fixed offset would miss it.
    EXPECT_TRUE(winpath::equalFold("Тест ЁЖ", "тест ёж"));
    EXPECT_FALSE(winpath::equalFold("a", "ab"));
    EXPECT_FALSE(winpath::equalFold("тест", "тесп"));
}

// Here a backslash is an ordinary character and drives do not exist, so "a\b" is a single element
// and "C:\x" is relative.
TEST(PosixPath, Rules) {
    const Case cleans[] = {
        {"", "."}, {"a//b/./../c/", "a/c"}, {"/../x", "/x"}, {"../../a", "../../a"}, {"a/../..", ".."},
        {"/", "/"}, {"a\\b", "a\\b"},
    };
    for (const auto& c : cleans) EXPECT_EQ(posixpath::clean(c.in), c.want) << "clean(" << c.in << ")";
    EXPECT_EQ(posixpath::join("a", "b"), "a/b");
    EXPECT_EQ(posixpath::join("/a", "../../b"), "/b");
    EXPECT_EQ(posixpath::join("", ""), "");
    EXPECT_EQ(posixpath::rel("/a", "/a/b").value_or("?"), "b");
    EXPECT_EQ(posixpath::rel("/a/b", "/A/b").value_or("?"), "../../A/b");  // case counts
    EXPECT_FALSE(posixpath::rel("/a", "b"));
    EXPECT_FALSE(posixpath::rel("..", "b"));
    EXPECT_EQ(posixpath::dir("/a/b"), "/a");
    EXPECT_EQ(posixpath::dir("a"), ".");
    EXPECT_EQ(posixpath::dir("/"), "/");
    EXPECT_EQ(posixpath::base("/a/b/"), "b");
    EXPECT_EQ(posixpath::base("/"), "/");
    EXPECT_EQ(posixpath::base(""), ".");
    EXPECT_TRUE(posixpath::isAbs("/x"));
    EXPECT_FALSE(posixpath::isAbs("C:\\x"));
}

TEST(NativePath, FollowsTheBuild) {
#ifdef _WIN32
    EXPECT_TRUE(paths::kWindowsRules);
#else
    EXPECT_FALSE(paths::kWindowsRules);
#endif
    // The expected texts are built with the build's own separator, so the same checks hold under
    // either rule set.
    const std::string sep(1, paths::separator);
    EXPECT_EQ(paths::join("root", "noltcs", "client.log"), "root" + sep + "noltcs" + sep + "client.log");
    EXPECT_EQ(paths::dir("root" + sep + "NoltCS.exe"), "root");
    EXPECT_EQ(paths::base("root" + sep + "NoltCS.exe"), "NoltCS.exe");
}

}  // namespace

// The rule for names Windows makes one file, on the table the release tool's
// tests read too. Each pair also holds with "/" written as "\", and the key of
// a path is that of its elements joined.
TEST(WinPath, WindowsNameKeyOnTheSharedTable) {
    const std::string path = testutil::sourceFile("tests/support/windows_names.json");
    auto text = fs::readFile(path);
    // Without the table there is nothing to parse, so the test stops here and names the path it
    // tried.
    ASSERT_TRUE(text) << path << ": " << text.error().message;
    const auto table = nlohmann::json::parse(*text);
    std::size_t pairs = 0;
    for (const char* group : {"same", "different"}) {
        for (const auto& pair : table.at(group)) {
            const std::string a = pair.at(0), b = pair.at(1);
            SCOPED_TRACE(std::string(group) + ": " + a + " | " + b);
            const bool same = std::string_view(group) == "same";
            // One check serves both groups: the keys must be equal for "same" and unequal for
            // "different".
            EXPECT_EQ(winpath::windowsNameKey(a) == winpath::windowsNameKey(b), same);
            EXPECT_EQ(winpath::windowsNameKey(winpath::toBackslashes(a)), winpath::windowsNameKey(a));
            ++pairs;
        }
    }
    // Keeps an emptied table from passing, since the loops above would then check nothing.
    EXPECT_GE(pairs, 10u);
    // The expected key is put together from keys of plain names, so the test does not fix what a
    // key looks like inside, only that case and the trailing dot and space are gone and that a
    // backslash joins the elements.
    EXPECT_EQ(winpath::windowsNameKey("Maps/DE_Dust.bsp. "), winpath::windowsNameKey("maps") + "\\" +
                                                                 winpath::windowsNameKey("de_dust.bsp"));
    // Bytes that are not UTF-8 stay distinct from each other and from what they might be read as.
    EXPECT_NE(winpath::windowsNameKey("\xC4.txt"), winpath::windowsNameKey("\xE4.txt"));
    // Read as Latin-1, the byte C4 is "Ä", which UTF-8 writes as C3 84. A key that guessed that
    // encoding would make these two names one.
    EXPECT_NE(winpath::windowsNameKey("\xC4.txt"), winpath::windowsNameKey("\xC3\x84.txt"));
}
