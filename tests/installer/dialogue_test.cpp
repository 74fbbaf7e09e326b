// The console dialogue's pieces: affirmative answers, the default folder, the
// banner bytes and the error log.
#include <gtest/gtest.h>

#include "installer/dialogue.h"
#include "tests/installer/support.h"

namespace nolt::installer {
namespace {

using testutil::ScopedEnv;
using testutil::TempDir;

TEST(IsAffirmative, Table) {
    // Surrounding white space is stripped and letter case ignored before the comparison, in
    // Cyrillic as well as Latin. An answer with nothing left, such as a bare Enter, counts as yes.
    const char* yes[] = {"", "   ", "\r\n", " \t y \r\n", "y", "Y", "yes", "YES", "Yes", "yEs\r",
                         "\xD0\x94",                  // Д
                         "\xD0\xB4",                  // д
                         "\xD0\x94\xD0\x90",          // ДА
                         "\xD0\x94\xD0\xB0",          // Да
                         "\xD0\xB4\xD0\xB0\n",        // да
                         "\xC2\xA0y\xE3\x80\x80"};    // no-break space and ideographic space around
    // The whole trimmed answer has to match, so a prefix ("ye"), an extra character ("yes!", or
    // the Cyrillic word with its last letter doubled) and inner space ("y y") are all refused.
    const char* no[] = {"n", "no", "N", "\xD0\xBD\xD0\xB5\xD1\x82" /* нет */, "ok", "1", "yes!", "y y", "ye",
                        "\xD0\x94\xD0\x90\xD0\x90", "\"y\"", "da"};
    for (const char* a : yes) EXPECT_TRUE(isAffirmative(a)) << "«" << a << "»";
    for (const char* a : no) EXPECT_FALSE(isAffirmative(a)) << "«" << a << "»";
}

TEST(DefaultInstallFolder, UnderTheHomeFolder) {
    const char* homeVar = testutil::kWindows ? "USERPROFILE" : "HOME";
    {
        // The Windows value holds a Cyrillic folder name in UTF-8, whose bytes must come through
        // unchanged. The block ends this override before the next case sets its own.
        ScopedEnv home(homeVar, testutil::kWindows ? "C:\\Users\\\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD" : "/home/ivan");
        EXPECT_EQ(defaultInstallFolder(), testutil::kWindows ? "C:\\Users\\\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\\Games\\NoltCS 1.6"
                                                            : "/home/ivan/Games/NoltCS 1.6");
    }
    {
        // With no home value the result is a relative path, without a leading separator.
        ScopedEnv home(homeVar, std::nullopt);
        EXPECT_EQ(defaultInstallFolder(), testutil::kWindows ? "Games\\NoltCS 1.6" : "Games/NoltCS 1.6");
    }
}

TEST(Banner, Bytes) {
    const std::string rule(48, '=');
    // The comparison is byte for byte. The dash is three UTF-8 bytes, and the space after \x94
    // also ends that escape: an "A" directly behind it would be read as another hex digit.
    EXPECT_EQ(bannerText(), rule + "\n"
                            "            NOLTCS 1.6 \xE2\x80\x94 AUTO UPDATE EDITION\n"
                            "             Installer v0.7.0\n" +
                                rule + "\n"
                                       "\n"
                                       "This installer creates a separate NoltCS build with:\n"
                                       "  - Tessel base\n"
                                       "  - Nolt dark/orange menu theme\n"
                                       "  - Nolt background\n"
                                       "  - Nolt quick-connect items\n"
                                       "  - NoltCS API bridge + auto updater\n"
                                       "  - monitoring API: monitoring.noltcs.example\n"
                                       "\n");
}

TEST(WriteErrorLog, HoldsTheLastErrorOnly) {
    TempDir tmp;
    ScopedEnv a("TMP", tmp.path()), b("TEMP", tmp.path()), c("TMPDIR", tmp.path());
    // Fatal on purpose: if the override did not take hold, the log would be written outside the
    // test's folder.
    ASSERT_EQ(fs::tempDir(), tmp.path());
    writeErrorLog("first failure");
    writeErrorLog("download failed: HTTP 404 Not Found");
    auto log = tmp.read("NoltCS-Setup-error.log");
    ASSERT_TRUE(log);
    // "<time stamp>\r\n<error>\r\n", the time stamp in RFC 3339 form.
    const std::string tail = "\r\ndownload failed: HTTP 404 Not Found\r\n";
    // Keeps the unsigned subtractions below from wrapping round.
    ASSERT_GT(log->size(), tail.size());
    EXPECT_EQ(log->substr(log->size() - tail.size()), tail);
    const std::string stamp = log->substr(0, log->size() - tail.size());
    // The shortest RFC 3339 form, as in 2000-01-01T00:00:00Z, has 20 characters; a numeric offset
    // makes it longer.
    EXPECT_GE(stamp.size(), 20u) << stamp;
    EXPECT_EQ(stamp[4], '-');
    EXPECT_EQ(stamp[10], 'T');
    // Had the second call appended, the first entry's line breaks would turn up here.
    EXPECT_EQ(stamp.find('\n'), std::string::npos);

    // A server's text cannot add lines of its own.
    writeErrorLog("download failed: HTTP 500 Oops\r\nforged line");
    log = tmp.read("NoltCS-Setup-error.log");
    ASSERT_TRUE(log);
    // CR and LF inside the message are stored as the visible characters \r\n, so the entry stays
    // on one line.
    EXPECT_TRUE(log->ends_with("\r\ndownload failed: HTTP 500 Oops\\r\\nforged line\r\n")) << *log;
}

}  // namespace
}  // namespace nolt::installer
