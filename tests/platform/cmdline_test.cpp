// Windows command-line quoting. The expected strings follow the rules of
// CommandLineToArgvW and the C runtime; on Windows each line is also parsed
// back by CommandLineToArgvW itself.
#include <gtest/gtest.h>

#include "core/platform/process.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include "core/platform/windows/utf16.h"
#endif

using nolt::proc::buildWindowsCommandLine;

namespace {

struct Case {
    std::vector<std::string> args;
    std::string expected;  // after the quoted program
};

const Case kCases[] = {
    {{}, ""},
    {{"plain"}, " plain"},
    {{""}, R"( "")"},
    {{"", ""}, R"( "" "")"},
    {{"a b"}, R"( "a b")"},
    {{"tab\there"}, " \"tab\there\""},
    {{"line\nfeed"}, " \"line\nfeed\""},
    {{"vt\vx"}, " \"vt\vx\""},
    {{R"(say "hi")"}, R"( "say \"hi\"")"},
    {{R"(q"x)"}, R"( "q\"x")"},
    {{R"(C:\dir\)"}, R"( C:\dir\)"},                // no quoting needed: backslashes stay literal
    {{R"(C:\my dir\)"}, R"( "C:\my dir\\")"},       // 2n before the closing quote
    {{R"(C:\my dir\\)"}, R"( "C:\my dir\\\\")"},
    {{R"(a\"b)"}, R"( "a\\\"b")"},                  // 2n+1 before a literal quote
    {{R"(a\\"b)"}, R"( "a\\\\\"b")"},
    {{R"(\\server\share)"}, R"( \\server\share)"},
    {{"-game", "cstrike", "+connect 1.2.3.4:27015"}, R"( -game cstrike "+connect 1.2.3.4:27015")"},
    {{"Привет мир"}, " \"Привет мир\""},
    {{"Привет"}, " Привет"},
};

TEST(WindowsCommandLine, QuotesByTheStandardRules) {
    const std::string program = R"(C:\Program Files\NoltCS 1.6\NoltUpdater.exe)";
    for (const auto& c : kCases) {
        EXPECT_EQ(buildWindowsCommandLine(program, c.args), "\"" + program + "\"" + c.expected)
            << "first argument: " << (c.args.empty() ? "<none>" : c.args[0]);
    }
}

TEST(WindowsCommandLine, ProgramPathIsQuotedLiterally) {
    // argv[0] is taken up to the next quote, backslashes included.
    EXPECT_EQ(buildWindowsCommandLine(R"(C:\x\)", {}), R"("C:\x\")");
    EXPECT_EQ(buildWindowsCommandLine("prog", {"a"}), R"("prog" a)");
}

#ifdef _WIN32
TEST(WindowsCommandLine, RoundTripsThroughCommandLineToArgvW) {
    const std::string program = R"(C:\Program Files\x.exe)";
    for (const auto& c : kCases) {
        auto wide = nolt::win::toWide(buildWindowsCommandLine(program, c.args));
        ASSERT_TRUE(wide);
        int argc = 0;
        wchar_t** argv = CommandLineToArgvW(wide->c_str(), &argc);
        ASSERT_NE(argv, nullptr);
        std::vector<std::string> parsed;
        for (int i = 0; i < argc; ++i) parsed.push_back(nolt::win::toUtf8(argv[i]));
        LocalFree(argv);
        ASSERT_FALSE(parsed.empty());
        EXPECT_EQ(parsed[0], program);
        EXPECT_EQ(std::vector<std::string>(parsed.begin() + 1, parsed.end()), c.args);
    }
}
#endif

}  // namespace
