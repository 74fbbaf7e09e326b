// Environment, clock and message box.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/platform/clock.h"
#include "core/platform/env.h"
#include "core/platform/ui.h"
#include "tests/support/testutil/testutil.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <stdlib.h>
#include <time.h>
#include <unistd.h>
#endif

using namespace nolt;

namespace {

TEST(Env, GetDistinguishesUnsetFromEmpty) {
    // An unset name must come back as no value, while a name set to "" comes back as an empty
    // string. That is why the comparisons below use std::optional rather than plain strings.
    nolt::testutil::ScopedEnv empty("NOLT_TEST_EMPTY", "");
    nolt::testutil::ScopedEnv text("NOLT_TEST_TEXT", "\u041f\u0440\u0438\u0432\u0435\u0442");
    EXPECT_FALSE(env::get("NOLT_TEST_SURELY_UNSET").has_value());
    EXPECT_EQ(env::get("NOLT_TEST_EMPTY"), std::optional<std::string>(""));
    EXPECT_EQ(env::get("NOLT_TEST_TEXT"), std::optional<std::string>("Привет"));
    // With the variable unset, value_or gives "", so homeDir must then return an empty string too.
    EXPECT_EQ(env::homeDir(), env::get(
#ifdef _WIN32
                                  "USERPROFILE"
#else
                                  "HOME"
#endif
                                  ).value_or(""));
}

TEST(Clock, NowIsAPlausibleLocalTime) {
    auto t = clock::now();
    EXPECT_GE(t.year, 2024);
    EXPECT_TRUE(t.month >= 1 && t.month <= 12);
    EXPECT_TRUE(t.day >= 1 && t.day <= 31);
    EXPECT_TRUE(t.hour >= 0 && t.hour <= 23);
    EXPECT_TRUE(t.minute >= 0 && t.minute <= 59);
    // 60 is allowed because the C calendar structure leaves room for a leap second.
    EXPECT_TRUE(t.second >= 0 && t.second <= 60);
    // The offset is in minutes, so the range runs from -840 to 840. The eastern end is reached by
    // real zones at UTC+14.
    EXPECT_TRUE(t.offsetMinutes >= -14 * 60 && t.offsetMinutes <= 14 * 60);
    clock::sleepMs(1);
}

#ifndef _WIN32
TEST(Clock, OffsetFollowsTheTimeZone) {
    // Held in an optional so that reset can end the override before the last tzset. The C library
    // caches the zone, so each change of TZ needs a tzset to take effect.
    std::optional<nolt::testutil::ScopedEnv> tz;
    tz.emplace("TZ", "XYZ-3");  // three hours east of UTC
    ::tzset();
    auto east = clock::now();
    // POSIX TZ strings count westward as positive, the reverse of offsetMinutes: "+5:30" gives -(5
    // * 60 + 30) = -330, and "-3" above gives 180.
    tz->set("ABC+5:30");
    ::tzset();
    auto west = clock::now();
    tz.reset();
    ::tzset();
    EXPECT_EQ(east.offsetMinutes, 180);
    EXPECT_EQ(west.offsetMinutes, -330);
}

TEST(MessageBoxTest, HostWritesOneLineToStandardError) {
    ::testing::internal::CaptureStderr();
    ui::messageBox("NoltCS 1.6", "Игра не найдена\nline two");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "NoltCS 1.6: Игра не найдена\nline two\n");
}
#else
TEST(MessageBoxTest, AZeroCharacterDoesNotCrash) {
    // Without a display the box returns at once.
    ui::messageBox(std::string("a\0b", 3), "plain");
}
#endif

#ifdef _WIN32
// The installer's window title. Under Wine with the output on a pipe there is
// no console title to read back; ctest runs this case once more under a
// pseudo-terminal (platform_console_title), where it must not be skipped.
TEST(ConsoleTitle, SetsTheWindowTitle) {
    const std::string title = "NoltCS 1.6 Setup \xE2\x80\x94 \xD1\x82\xD0\xB5\xD1\x81\xD1\x82";
    ui::setConsoleTitle(title);
    wchar_t buf[256] = {};
    const DWORD n = GetConsoleTitleW(buf, 256);
    if (n == 0) {
        const DWORD err = GetLastError();
        if (env::get("NOLT_TEST_NEEDS_CONSOLE")) FAIL() << "GetConsoleTitleW: error " << err;
        GTEST_SKIP() << "no console here (GetConsoleTitleW: error " << err << ")";
    }
    EXPECT_EQ(buf, std::wstring(L"NoltCS 1.6 Setup \u2014 \u0442\u0435\u0441\u0442"));
}
#endif

}  // namespace

namespace {

// Standard input and output redirected to pipes for one test.
#ifdef _WIN32
struct Redirect {
    HANDLE saved;
    DWORD which;
    // The old handle is saved before the body replaces it. Neither handle is owned here, so the
    // test closes the pipe ends itself.
    Redirect(DWORD std, HANDLE h) : saved(GetStdHandle(std)), which(std) { SetStdHandle(std, h); }
    ~Redirect() { SetStdHandle(which, saved); }
};
#else
struct Redirect {
    int saved;
    int fd;
    // dup keeps the original stream open under another number, because dup2 closes whatever target
    // referred to. The descriptor passed as from stays open and remains the caller's to close.
    Redirect(int target, int from) : saved(::dup(target)), fd(target) { ::dup2(from, target); }
    ~Redirect() {
        ::dup2(saved, fd);
        ::close(saved);
    }
};
#endif

TEST(Console, ReadLineKeepsBytesPastTheLineFeedAndWriteOutIsRaw) {
    const std::string input = "first\r\nвторая\nlast without end";
    const std::string output = "a\nб\r\nc";
    std::vector<std::optional<std::string>> lines;
    std::string written;
#ifdef _WIN32
    HANDLE inR, inW, outR, outW;
    ASSERT_TRUE(CreatePipe(&inR, &inW, nullptr, 1 << 16));
    ASSERT_TRUE(CreatePipe(&outR, &outW, nullptr, 1 << 16));
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(inW, input.data(), static_cast<DWORD>(input.size()), &n, nullptr));
    // With the write end closed, the fourth readLine meets the end of input; otherwise it would
    // wait forever.
    CloseHandle(inW);
    {
        Redirect in(STD_INPUT_HANDLE, inR);
        for (int i = 0; i < 4; ++i) lines.push_back(ui::readLine());
        Redirect out(STD_OUTPUT_HANDLE, outW);
        ui::writeOut(output);
    }
    CloseHandle(inR);
    // The last write end must be closed before draining, or ReadFile would block once the pipe is
    // empty.
    CloseHandle(outW);
    char buf[256];
    while (ReadFile(outR, buf, sizeof buf, &n, nullptr) && n > 0) written.append(buf, n);
    CloseHandle(outR);
#else
    int in[2], out[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    // The whole input is written before anyone reads, which works on one thread because it fits in
    // the pipe's buffer.
    ASSERT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(in[1]);
    {
        Redirect r(0, in[0]);
        // Three reads return text and the fourth must report the end. Bytes read ahead past a line
        // feed have to be kept for the next call.
        for (int i = 0; i < 4; ++i) lines.push_back(ui::readLine());
        Redirect w(1, out[1]);
        ui::writeOut(output);
    }
    ::close(in[0]);
    ::close(out[1]);
    char buf[256];
    // read returns 0 only when no write end is left: out[1] is closed above, and its duplicate on
    // descriptor 1 went when Redirect restored the old stream.
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) written.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
#endif
    ASSERT_EQ(lines.size(), 4u);
    // Line endings are part of the result, so a caller can tell a finished line from a last one
    // without an end.
    EXPECT_EQ(lines[0], std::optional<std::string>("first\r\n"));
    EXPECT_EQ(lines[1], std::optional<std::string>("вторая\n"));
    EXPECT_EQ(lines[2], std::optional<std::string>("last without end"));
    EXPECT_FALSE(lines[3].has_value());
    EXPECT_EQ(written, output);
}

}  // namespace
