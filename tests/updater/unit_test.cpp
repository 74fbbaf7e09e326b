// Pure parts of the updater: command line, versions, digests, relative paths.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/paths/paths.h"
#include "core/platform/fs.h"
#include "core/platform/process.h"
#include "updater/apply.h"
#include "updater/check.h"
#include "updater/patch.h"
#include "updater/run.h"
#include "tests/updater/test_support.h"

namespace nolt::updater {
namespace {

using Args = std::vector<std::string>;

// Checks the updater's parsing and comparing functions, mostly with tables that pair an input with
// its expected result and print the input on failure. Nearly all cases are plain calls without
// shared state; the root tests also look at the running program's path and working folder, and the
// last test writes a log into a temporary root. The tables fix the edge cases that callers depend
// on, such as empty text, overflow, repeated options and odd separators, so a changed row means
// changed behaviour.
TEST(ScanArgs, Table) {
    struct Case {
        Args args;
        std::string root;
        bool relaunch;
        Args pass;
    };
    // A later "--root" replaces an earlier one even with an empty value, but one at the very end
    // has no value and changes nothing. Names must match exactly, so "--root=x" and "--ROOT" are
    // ignored. After the first free-standing "--" everything is passed through untouched,
    // including a second "--".
    const Case cases[] = {
        {{}, "", false, {}},
        {{"--root", "D:\\Games\\X", "--relaunch", "--", "-console", "--relaunch"},
         "D:\\Games\\X", true, {"-console", "--relaunch"}},
        {{"--root"}, "", false, {}},
        {{"--relaunch", "--root"}, "", true, {}},
        {{"--root", ""}, "", false, {}},
        {{"--root", "a", "--root", ""}, "", false, {}},
        {{"--root", "a", "--root"}, "a", false, {}},
        {{"--root", "a", "--root", "b"}, "b", false, {}},
        // "--root" swallows whatever follows, even the switches.
        {{"--root", "--", "x"}, "--", false, {}},
        {{"--root", "--relaunch"}, "--relaunch", false, {}},
        {{"--", "--relaunch", "--root", "r", "--"}, "", false, {"--relaunch", "--root", "r", "--"}},
        {{"--skip-update", "--root=x", "--ROOT", "y", "--Relaunch", "-relaunch"}, "", false, {}},
        {{"--", ""}, "", false, {""}},
    };
    for (const Case& c : cases) {
        CommandLine line = scanArgs(c.args);
        std::string shown;
        for (const auto& a : c.args) shown += "[" + a + "]";
        EXPECT_EQ(line.rootText, c.root) << shown;
        EXPECT_EQ(line.relaunch, c.relaunch) << shown;
        EXPECT_EQ(line.passThrough, c.pass) << shown;
    }
}

TEST(ResolveRoot, OwnFolderOrAbsoluteAgainstTheWorkingFolder) {
    auto exe = proc::executablePath();
    auto cwd = fs::currentDir();
    ASSERT_TRUE(exe);
    ASSERT_TRUE(cwd);
    // Empty text means the folder of the running executable, not the working folder; here that is
    // the test program's own folder.
    EXPECT_EQ(resolveRoot(""), paths::dir(*exe));
    // "--root -- x": the folder named "--" under the current directory.
    EXPECT_EQ(resolveRoot("--"), paths::join(*cwd, "--"));
    // The path is cleaned as well as made absolute: "." drops out and "b/.." cancels, which leaves
    // a/c.
    EXPECT_EQ(resolveRoot("a/./b/../c"), paths::join(*cwd, "a", "c"));
    EXPECT_EQ(resolveRoot(*cwd), paths::clean(*cwd));
}

// The text is trimmed, one lower-case "v" is removed, and each piece between dots gives the number
// its leading digits form, or 0 if it starts with something else. So there is always at least one
// part.
TEST(Version, Parts) {
    using V = std::vector<std::int64_t>;
    EXPECT_EQ(versionParts(""), V{0});
    EXPECT_EQ(versionParts("   "), V{0});
    // The extra parentheses keep the macro from taking the commas inside the braces as separate
    // arguments.
    EXPECT_EQ(versionParts("1..2"), (V{1, 0, 2}));
    EXPECT_EQ(versionParts(" v1.2.3 "), (V{1, 2, 3}));
    EXPECT_EQ(versionParts("V2"), V{0});
    // One "v" goes, the second remains in front of the digit, and the piece reads as 0.
    EXPECT_EQ(versionParts("vv2"), V{0});
    EXPECT_EQ(versionParts("2.0-rc1"), (V{2, 0}));
    // Leading zeros are harmless, but a sign or a space before the digit ends the number at once,
    // so the last three pieces are all 0.
    EXPECT_EQ(versionParts("007.+1.-1. 3"), (V{7, 0, 0, 0}));
    EXPECT_EQ(versionParts("1."), (V{1, 0}));
    // Digits of other scripts end the run (U+0663 ARABIC-INDIC DIGIT THREE).
    EXPECT_EQ(versionParts("1\xd9\xa3"), V{1});
    EXPECT_EQ(versionParts("\xc2\xa0" "3.4\xe3\x80\x80"), (V{3, 4}));  // Unicode spaces trimmed
    EXPECT_EQ(versionParts("9223372036854775807"), V{9223372036854775807});
    // One above the largest 64-bit value stays at that value instead of wrapping to a negative
    // number, which would make a huge version look old.
    EXPECT_EQ(versionParts("9223372036854775808"), V{9223372036854775807});
    // A part that hits the ceiling does not disturb the parts after it.
    EXPECT_EQ(versionParts("99999999999999999999999999.1"), (V{9223372036854775807, 1}));
}

TEST(Version, Compare) {
    struct Case {
        const char* a;
        const char* b;
        int want;
    };
    // The shorter version is filled up with zeros, so "1.2" equals "1.2.0", and parts compare as
    // numbers, so 10 is above 9. "V2" reads as 0 and is therefore below "1". With two first parts
    // at the 64-bit ceiling the second part decides: 1 against 5 gives -1.
    const Case cases[] = {
        {"1.2", "1.2.0", 0},
        {"1.10", "1.9", 1},
        {"v2", "1.9.9", 1},
        {"V2", "1", -1},
        {"2.0-rc1", "2.0", 0},
        {"1..2", "1.0.2", 0},
        {"", "0", 0},
        {"0.0.1", "0.0.0", 1},
        {"0", "0.0.0", 0},
        {"0.0", "0.0.0", 0},
        {"1.2", "1.3", -1},
        {"99999999999999999999.1", "9223372036854775807.5", -1},
        {"1.0.0.0.0.1", "1", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compareVersion(c.a, c.b), c.want) << c.a << " vs " << c.b;
        // Swapping the arguments must flip the sign, so each row also covers the opposite
        // direction.
        EXPECT_EQ(compareVersion(c.b, c.a), -c.want) << c.b << " vs " << c.a;
    }
}

// Results are seconds since 1970 in UTC. An empty optional marks invalid text, because 0 is itself
// a valid time, as the first row shows.
TEST(ManifestTime, Rfc3339) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> want;
    };
    // Offsets are subtracted: 06:04:05+03:00 is 03:04:05Z, and 23:04:05-04:00 is 03:04:05Z on the
    // next day. Fractions of a second are cut off, not rounded, so .999 adds nothing, but a dot
    // without digits is refused.
    const Case cases[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"2027-01-02T03:04:05Z", 1798859045},
        {"2027-01-02t03:04:05z", 1798859045},
        {"2027-01-02T06:04:05+03:00", 1798859045},
        {"2027-01-01T23:04:05.999-04:00", 1798859045},
        {"2028-02-29T00:00:00Z", 1835395200},
        {"2027-02-29T00:00:00Z", std::nullopt},  // not a leap year
        {"2027-13-01T00:00:00Z", std::nullopt},
        {"2027-01-02T24:00:00Z", std::nullopt},
        {"2027-01-02T03:04:05", std::nullopt},  // no offset
        {"2027-01-02 03:04:05Z", std::nullopt},
        {"2027-01-02T03:04:05.Z", std::nullopt},
        {"2027-01-02T03:04:05Z ", std::nullopt},
        {"2027-1-2T03:04:05Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parseTimeRfc3339(c.text), c.want) << c.text;
}

TEST(NormalizeHash, Forms) {
    // 4 + 60 characters make the 64 hex digits of a SHA-256 digest.
    const std::string hex = "00ff" + std::string(60, 'a');
    const std::string upper = "00FF" + std::string(60, 'A');
    EXPECT_EQ(normalizeHash("  SHA256:" + upper + "  "), hex);
    // Space is trimmed again after the prefix is removed, not just at the outer ends.
    EXPECT_EQ(normalizeHash("sha256: " + hex + "\t"), hex);
    // A single prefix is removed; the second stays and makes the text too long for a digest.
    EXPECT_EQ(normalizeHash("sha256:sha256:" + hex), "sha256:" + hex);
    EXPECT_EQ(normalizeHash("\xe3\x80\x80" + hex), hex);  // ideographic space
    EXPECT_EQ(normalizeHash(""), "");
    // Only the length is tested later; the characters pass through.
    EXPECT_EQ(normalizeHash("XYZ"), "xyz");
}

TEST(SafeRelative, Table) {
    struct Case {
        const char* in;
        std::optional<std::string> want;
    };
    // The result uses backslashes on every platform. ".." is resolved first and refused if it
    // climbs above the start: "a/.." gives ".", while "a/../../x" gives nothing. A colon anywhere
    // is refused, as are Windows device names even with an extension, so "con.txt" fails but
    // "console.txt" passes. A single leading separator is kept as one backslash.
    const Case cases[] = {
        {"a/b/../c.txt", "a\\c.txt"},
        {"./x", "x"},
        {"x/", "x"},
        {"  x  ", "x"},
        {"a/..", "."},
        {"./", "."},
        {"a//b\\\\c", "a\\b\\c"},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"..", std::nullopt},
        {"../x", std::nullopt},
        {"..\\x", std::nullopt},
        {"a/../../x", std::nullopt},
        {"C:\\x", std::nullopt},
        {"C:x", std::nullopt},
        {"x:y", std::nullopt},
        {"a/b:c", std::nullopt},
        {"cstrike/con.txt", std::nullopt},
        {"nul", std::nullopt},
        {"console.txt", "console.txt"},
        {"\\\\server\\share", std::nullopt},
        {"\\\\server\\share\\x", std::nullopt},
        {"//server/share/x", std::nullopt},
        {"/x", "\\x"},
        {"\\..\\x", "\\x"},
        {"..foo", "..foo"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(safeRelative(c.in), c.want) << "[" << c.in << "]";
    }
}

TEST(ManifestUrl, HttpsOrALoopbackHost) {
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://updates.example/noltcs/manifest.json", true},
        {"HTTPS://updates.example/m.json", true},
        {"http://127.0.0.1:8080/m.json", true},
        {"http://127.200.3.4/m.json", true},
        {"http://localhost/m.json", true},
        {"http://LocalHost:1/m.json", true},
        {"http://[::1]:8080/m.json", true},
        {"http://updates.example/m.json", false},
        {"http://127.0.0.1.evil.example/m.json", false},
        {"http://127.0.0.1@evil.example/m.json", false},  // the host follows the "@"
        {"http://localhost.evil.example/m.json", false},
        {"http://128.0.0.1/m.json", false},
        {"http://127.0.0.256/m.json", false},
        {"http://[::2]/m.json", false},
        {"ftp://127.0.0.1/m.json", false},
        {"updates.example/m.json", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(manifestUrlAllowed(c.url), c.allowed) << c.url;
}

// The fragment is cut before the query is looked for, so the "?" in "#a?b" does not count as one.
// A URL without a path gets a "/" first, which gives "/.sig".
TEST(SignatureUrl, AtTheEndOfThePathWithTheQueryKept) {
    struct Case {
        const char* manifest;
        const char* signature;
    } cases[] = {
        {"https://u.example/noltcs/manifest.json", "https://u.example/noltcs/manifest.json.sig"},
        {"https://u.example/manifest.json?v=1&c=stable", "https://u.example/manifest.json.sig?v=1&c=stable"},
        {"https://u.example/manifest.json#top", "https://u.example/manifest.json.sig"},
        {"https://u.example/manifest.json?v=1#a?b", "https://u.example/manifest.json.sig?v=1"},
        {"https://u.example?v=1", "https://u.example/.sig?v=1"},
        {"https://u.example/", "https://u.example/.sig"},
    };
    for (const Case& c : cases) EXPECT_EQ(signatureUrl(c.manifest), c.signature) << c.manifest;
}

TEST(SanitizeVersion, ReplacesSeparatorsAndColons) {
    EXPECT_EQ(sanitizeVersion("1.2/3:4\\5"), "1.2_3_4_5");
    // Spaces, "*" and "?" stay as they are; the function does not make a complete Windows file
    // name out of any text.
    EXPECT_EQ(sanitizeVersion(" 1.0*? "), " 1.0*? ");
}

// An exception that reached main leaves one line in the log of the root that
// the arguments name.
TEST(ReportUnexpected, LogsInTheGivenRoot) {
    testutil::TempDir root;
    // Nothing in the test creates the log's folder, so the function has to manage in an empty
    // root. The arguments around "--root" must not keep it from finding that root.
    reportUnexpected({"--root", root.path(), "--relaunch", "--", "x"}, "std::bad_alloc");
    EXPECT_EQ(testutil::logMessages(root), std::vector<std::string>{"unexpected error: std::bad_alloc"});
}

}  // namespace
}  // namespace nolt::updater
