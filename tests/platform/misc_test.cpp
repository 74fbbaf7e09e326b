// Environment, clock and message box.
#include <gtest/gtest.h>

#include "core/platform/clock.h"
#include "core/platform/process.h"
#include "core/platform/ui.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <stdlib.h>
#include <time.h>
#endif

using namespace nolt;

namespace {

TEST(Env, GetDistinguishesUnsetFromEmpty) {
#ifdef _WIN32
    SetEnvironmentVariableW(L"NOLT_TEST_EMPTY", L"");
    SetEnvironmentVariableW(L"NOLT_TEST_TEXT", L"\u041f\u0440\u0438\u0432\u0435\u0442");
#else
    ::setenv("NOLT_TEST_EMPTY", "", 1);
    ::setenv("NOLT_TEST_TEXT", "Привет", 1);
#endif
    EXPECT_FALSE(env::get("NOLT_TEST_SURELY_UNSET").has_value());
    EXPECT_EQ(env::get("NOLT_TEST_EMPTY"), std::optional<std::string>(""));
    EXPECT_EQ(env::get("NOLT_TEST_TEXT"), std::optional<std::string>("Привет"));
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
    EXPECT_TRUE(t.second >= 0 && t.second <= 60);
    EXPECT_TRUE(t.offsetMinutes >= -14 * 60 && t.offsetMinutes <= 14 * 60);
    clock::sleepMs(1);
}

#ifndef _WIN32
TEST(Clock, OffsetFollowsTheTimeZone) {
    const char* old = std::getenv("TZ");
    std::string saved = old ? old : "";
    ::setenv("TZ", "XYZ-3", 1);  // three hours east of UTC
    ::tzset();
    auto east = clock::now();
    ::setenv("TZ", "ABC+5:30", 1);
    ::tzset();
    auto west = clock::now();
    if (old) ::setenv("TZ", saved.c_str(), 1); else ::unsetenv("TZ");
    ::tzset();
    EXPECT_EQ(east.offsetMinutes, 180);
    EXPECT_EQ(west.offsetMinutes, -330);
}

TEST(MessageBoxTest, HostWritesOneLineToStandardError) {
    ::testing::internal::CaptureStderr();
    ui::messageBox("NoltCS 1.6", "Игра не найдена\nline two");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "NoltCS 1.6: Игра не найдена\nline two\n");
}
#endif

TEST(MessageBoxTest, HookReceivesTitleAndText) {
    std::string title, text;
    ui::setMessageBoxHookForTesting([&](const std::string& a, const std::string& b) {
        title = a;
        text = b;
    });
    ui::messageBox("NoltCS 1.6", "text");
    ui::setMessageBoxHookForTesting(nullptr);
    EXPECT_EQ(title, "NoltCS 1.6");
    EXPECT_EQ(text, "text");
#ifdef _WIN32
    // Without a display the box returns at once; a zero character must not crash.
    ui::messageBox(std::string("a\0b", 3), "plain");
#endif
}

}  // namespace
