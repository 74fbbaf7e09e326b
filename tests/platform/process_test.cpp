// Process start, round-tripped through real copies of nolt_argdump.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "argdump_reader.h"
#include "core/platform/env.h"
#include "core/platform/fs.h"
#include "core/platform/process.h"
#include "tests/support/testutil/testutil.h"

#ifdef _WIN32
#include <windows.h>

#include "core/platform/windows/utf16.h"
#else
#include <stdlib.h>
#include <unistd.h>
#endif

using namespace nolt;
using nolt::testutil::join;
using nolt::testutil::kWindows;

namespace {

using nolt::testutil::kExe;

// The working folder belongs to the whole process, so a test that changes it must put it back.
bool changeDir(const std::string& path) {
#ifdef _WIN32
    return SetCurrentDirectoryW(win::toWide(path)->c_str()) != 0;
#else
    return ::chdir(path.c_str()) == 0;
#endif
}

// A root whose path holds spaces and Cyrillic letters, like a player's.
class ProcessTest : public nolt::testutil::TempDirTest {
protected:
    ProcessTest() : TempDirTest("nolt proc Привет ") {}

    // Copies nolt_argdump into the root under the given name.
    std::string installHelper(const std::string& name) {
        // The returned path is also the key for the result: readArgDump and waitForArgDump are
        // given the same path, so each copy has its own dump.
        std::string path = join(dir, name);
        nolt::testutil::copyProgram(nolt::testutil::builtProgram("nolt_argdump"), path);
        return path;
    }
};

TEST_F(ProcessTest, ArgumentsAndWorkingFolderArriveExactly) {
    const std::string game = installHelper("cstrike" + kExe);
    const std::string work = join(dir, "рабочая папка");
    ASSERT_TRUE(fs::makeDirs(work));
    const std::vector<std::string> args = {
        "-game", "cstrike", "", "two words", R"(say "hi")", R"(C:\trailing\)", R"(C:\with space\)",
        R"(a\"b)", R"(a\\"b)", R"(\\server\share)", "Привет мир", "tab\there", "", "--skip-update",
    };
    proc::StartOptions o;
    o.program = game;
    o.args = args;
    o.workDir = work;
    // Waiting for the exit means the dump is finished before it is read.
    o.wait = true;
    auto r = proc::start(o);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, 0);
    auto dump = nolt::testutil::readArgDump(game);
    ASSERT_TRUE(dump);
    EXPECT_EQ(dump->args, args);
    EXPECT_EQ(dump->cwd, work);
    EXPECT_EQ(dump->exe, game);
}

TEST_F(ProcessTest, NoArgumentsAndInheritedWorkingFolder) {
    const std::string helper = installHelper("NoltUpdater" + kExe);
    proc::StartOptions o;
    o.program = helper;
    o.hidden = true;
    o.wait = true;
    ASSERT_TRUE(proc::start(o));
    auto dump = nolt::testutil::readArgDump(helper);
    ASSERT_TRUE(dump);
    EXPECT_TRUE(dump->args.empty());
    // workDir is left unset, so the child must report this process's folder. If currentDir fails,
    // "?" makes the comparison fail instead of dereferencing an error.
    EXPECT_EQ(dump->cwd, fs::currentDir().value_or("?"));
}

TEST_F(ProcessTest, WaitReturnsTheExitCode) {
    const std::string helper = installHelper("hl" + kExe);
    // The 7 expected below comes from this text file beside the program, named after its full path
    // plus ".exit".
    ASSERT_TRUE(fs::writeFile(helper + ".exit", "7\n"));
    proc::StartOptions o;
    o.program = helper;
    o.wait = true;
    auto r = proc::start(o);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, 7);
}

TEST_F(ProcessTest, StartWithoutWaitingRuns) {
    const std::string helper = installHelper("game" + kExe);
    proc::StartOptions o;
    o.program = helper;
    o.args = {"x y"};
    o.workDir = dir;
    auto r = proc::start(o);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, 0);
    ASSERT_TRUE(nolt::testutil::waitForArgDump(helper, 60000));
    EXPECT_EQ(nolt::testutil::readArgDump(helper)->args, std::vector<std::string>{"x y"});
    // Nobody waits for it, so it may still be ending: Windows keeps a running
    // program's file, and the folder could not be removed yet.
    (void)nolt::testutil::waitUntil([&] { return nolt::fs::removeFile(helper).has_value(); }, std::chrono::seconds(30),
                                    std::chrono::milliseconds(100));
}

TEST_F(ProcessTest, StartingSomethingThatIsNoProgramFails) {
    struct Bad {
        std::string name;
        std::string content;  // empty: do not create
        // Mode 0755 makes the files executable on POSIX, so the start fails because of their
        // content and not for lack of permission.
        int mode;
    };
    // The last content is built with an explicit length of 14 because it holds a zero byte;
    // without the length the string would end after four characters.
    const Bad bads[] = {
        {"missing" + kExe, "", 0},
        {"text" + kExe, "this is only text\r\n", 0755},
        {"garbage" + kExe, std::string("MZ\x01\x02\x00\xff garbage", 14), 0755},
    };
    for (const auto& b : bads) {
        const std::string path = join(dir, b.name);
        if (!b.content.empty()) {
            ASSERT_TRUE(fs::writeFile(path, b.content, b.mode));
        }
        proc::StartOptions o;
        o.program = path;
        o.wait = true;
        auto r = proc::start(o);
        ASSERT_FALSE(r) << b.name << " started with exit code " << *r;
        // The system's description alone: no "start <path>: " of our own in
        // front, and the path at most once (where the system's text names it).
        const std::string& m = r.error().message;
        EXPECT_FALSE(m.empty());
        EXPECT_FALSE(m.starts_with("start ")) << m;
        const std::size_t first = m.find(path);
        EXPECT_TRUE(first == std::string::npos || m.find(path, first + 1) == std::string::npos) << m;
        // Windows message texts use %1 as a placeholder for the file name, and it must not reach
        // the user unfilled.
        EXPECT_EQ(m.find("%1"), std::string::npos) << m;
    }
    // A folder is not a program either.
    proc::StartOptions o;
    o.program = dir;
    EXPECT_FALSE(proc::start(o));
}

// proc::run with a windowless program that answers as its environment says.
TEST_F(ProcessTest, RunReadsTheAnswerAndTheExitCode) {
    const std::string program = join(dir, "answer" + kExe);
    nolt::testutil::copyProgram(nolt::testutil::builtProgram("nolt_answer"), program);
    struct Case {
        const char* text;  // nullptr: prints nothing
        const char* exit;
        std::size_t maxOutput;
        std::string output;
        int code;
    };
    const Case cases[] = {
        {"0.1.2\n", nullptr, 4096, "0.1.2\n", 0},
        {nullptr, "3", 4096, "", 3},
        {"Привет\r\n", "0", 4096, "Привет\r\n", 0},
        {"0123456789", "5", 4, "0123", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(nothing)");
        nolt::testutil::ScopedEnv text("NOLT_ANSWER_TEXT", c.text ? std::optional<std::string>(c.text) : std::nullopt);
        nolt::testutil::ScopedEnv exit("NOLT_ANSWER_EXIT", c.exit ? std::optional<std::string>(c.exit) : std::nullopt);
        proc::StartOptions o;
        o.program = program;
        o.args = {"--self-check"};
        o.workDir = dir;
        o.hidden = true;
        auto r = proc::run(o, 60000, c.maxOutput);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_FALSE(r->timedOut);
        EXPECT_EQ(r->exitCode, c.code);
        EXPECT_EQ(r->output, c.output);
    }
}

TEST_F(ProcessTest, RunEndsAProgramThatOutlastsTheLimit) {
    const std::string program = join(dir, "hangs" + kExe);
    nolt::testutil::copyProgram(nolt::testutil::builtProgram("nolt_answer"), program);
    nolt::testutil::ScopedEnv hang("NOLT_ANSWER_HANG", "1");
    proc::StartOptions o;
    o.program = program;
    auto r = proc::run(o, 300);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(r->timedOut);
    // Ended, not left running: Windows lets a program's file go only then.
    EXPECT_TRUE(nolt::testutil::waitUntil([&] { return nolt::fs::removeFile(program).has_value(); },
                                          std::chrono::seconds(30), std::chrono::milliseconds(100)));

    o.program = join(dir, "missing" + kExe);
    EXPECT_FALSE(proc::run(o, 1000));
}

TEST_F(ProcessTest, ExecutablePathNamesTheRunningProgram) {
    auto self = proc::executablePath();
    ASSERT_TRUE(self) << self.error().message;
    EXPECT_TRUE(fs::stat(*self)) << *self;
    // The leading separator makes the whole file name match, so a program whose name merely ends
    // in platform_test would not pass.
    const std::string tail = std::string(1, nolt::testutil::kSep) + "platform_test" + kExe;
    // Keeps the subtraction in the next line from wrapping around when the path is shorter than
    // the tail.
    ASSERT_GE(self->size(), tail.size());
    EXPECT_EQ(self->substr(self->size() - tail.size()), tail);
}

TEST_F(ProcessTest, FindInSearchPathUsesOnlyAbsolutePathEntries) {
    const std::string name = "nolt-find-me";
    // Decoys: the current folder and a relative PATH entry.
    ASSERT_TRUE(fs::writeFile(join(dir, name + kExe), "decoy", 0755));
    ASSERT_TRUE(fs::makeDirs(join(dir, "rel")));
    ASSERT_TRUE(fs::writeFile(join(join(dir, "rel"), name + kExe), "decoy", 0755));
    // A folder of that name comes first and is passed over.
    const std::string first = join(dir, "first");
    ASSERT_TRUE(fs::makeDirs(join(first, name + kExe)));
    const std::string real = join(dir, "real");
    ASSERT_TRUE(fs::makeDirs(real));
    ASSERT_TRUE(fs::writeFile(join(real, name + kExe), "program", 0755));

    const auto savedCwd = fs::currentDir();
    // Relative entries are resolved against the working folder, so the decoys can only be found by
    // mistake while that folder is dir.
    ASSERT_TRUE(changeDir(dir));
    const char sep = nolt::testutil::kPathListSeparator;
    std::optional<nolt::testutil::ScopedEnv> path;
    // With a colon as separator this reads ":.:rel:<first>:<real>". The empty entry at the front
    // traditionally means the current folder on POSIX, so it has to be passed over like "." and
    // "rel".
    path.emplace("PATH", std::string() + sep + "." + sep + "rel" + sep + first + sep + real);
    auto found = proc::findInSearchPath(name);
    auto none = proc::findInSearchPath("nolt-not-anywhere");
    // Only relative entries remain, and both lead to a decoy, so the search must now fail.
    path->set(std::string(".") + sep + "rel");
    auto relOnly = proc::findInSearchPath(name);
    // PATH and the working folder are restored before the results are checked, because a failed
    // ASSERT leaves the test at once.
    path.reset();
    ASSERT_TRUE(changeDir(*savedCwd));

    ASSERT_TRUE(found) << found.error().message;
    // The name was searched without a suffix, yet the result carries kExe.
    EXPECT_EQ(*found, join(real, name + kExe));
    EXPECT_FALSE(none);
    EXPECT_FALSE(relOnly) << *relOnly;
}

// A zero character would end the command line (or the program or folder path)
// early: the arguments after it would silently go missing. Nothing is started.
TEST_F(ProcessTest, ZeroCharacterInProgramArgumentsOrFolderIsRefused) {
    const std::string helper = installHelper("zero" + kExe);
    // Built by count, since a plain "\0" literal converted to a string would be empty.
    const std::string zero(1, '\0');
    struct Case {
        const char* what;
        proc::StartOptions options;
    };
    // Cut at the zero character, each case would still be a valid start: the program path would
    // name the real helper and the folder would be dir. Only an explicit check can refuse them.
    // The values are positional and must follow the field order of StartOptions.
    const Case cases[] = {
        {"argument", {helper, {"before", "cut" + zero + "here", "after"}, dir, false, true}},
        {"program", {helper + zero + "x", {"a"}, dir, false, true}},
        {"folder", {helper, {"a"}, dir + zero + "x", false, true}},
    };
    for (const auto& c : cases) {
        auto r = proc::start(c.options);
        ASSERT_FALSE(r) << c.what << ": started with exit code " << *r;
        EXPECT_FALSE(r.error().message.empty()) << c.what;
        // A missing dump shows that the helper never ran. All cases share one helper, so a dump
        // left by one would also fail those after it.
        EXPECT_FALSE(nolt::testutil::readArgDump(helper)) << c.what;
    }
}

}  // namespace
