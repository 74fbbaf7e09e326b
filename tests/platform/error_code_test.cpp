// The code a failed file-system service gives: the system's error (errno on
// the host, GetLastError on Windows) told apart as far as callers need, the
// same on both systems, in a real temporary folder.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/paths/paths.h"
#include "core/platform/fs.h"
#include "core/support/result.h"
#include "tests/support/testutil/testutil.h"

using namespace nolt;

namespace {

// Turns a code into text so that a mismatch prints as "NotFound" against "Other" instead of two
// bare numbers. A code added to the enum needs a case here too: two unlisted codes would both read
// "?" and compare as equal.
const char* nameOf(ErrorCode code) {
    switch (code) {
        case ErrorCode::Other: return "Other";
        case ErrorCode::NotFound: return "NotFound";
        case ErrorCode::AlreadyExists: return "AlreadyExists";
        case ErrorCode::InUse: return "InUse";
    }
    return "?";
}

// The error of a failed operation; a succeeding one fails the test.
template <class T>
Error errorOf(const Result<T>& r) {
    if (r) {
        // ADD_FAILURE records the failure without leaving the function. The ASSERT macros return
        // without a value, so they cannot be used where an Error must be returned.
        ADD_FAILURE() << "the operation succeeded";
        return Error{"succeeded"};
    }
    return r.error();
}

TEST(FsErrorCode, SystemErrorsMapToTheSameCodeOnBothSystems) {
    testutil::TempDir tmp("nolt-error-code-test-");
    ASSERT_TRUE(tmp.made());
    tmp.write("file.txt", "content");
    tmp.folder("sub");
    const std::string file = tmp.at("file.txt");
    const std::string sub = tmp.at("sub");
    // Only the name is built. Nothing may create this entry, since the NotFound cases depend on
    // its absence.
    const std::string missing = tmp.at("missing");

    struct Case {
        const char* what;
        // Runs the operation only when the loop calls it, so a failure is reported under its own
        // trace. The lambdas capture the paths above by reference and must not outlive this test.
        std::function<Error()> failing;
        ErrorCode code;
    };
    // Each operation is expected to fail and leave the folder as it was, so the cases share one
    // tree. The same path can give different codes: for "file.txt/x", stat finds nothing there
    // (NotFound), while makeDirs meets a file where it needs a folder (AlreadyExists). In the last
    // case, a path cut at its zero character would name "missing" and give NotFound, so Other
    // shows that the whole string was judged.
    const Case cases[] = {
        // Something on the path does not exist.
        {"stat of a missing file", [&] { return errorOf(fs::stat(missing)); }, ErrorCode::NotFound},
        {"lstat of a missing file", [&] { return errorOf(fs::lstat(missing)); }, ErrorCode::NotFound},
        {"stat below a missing folder", [&] { return errorOf(fs::stat(paths::join(missing, "x"))); },
         ErrorCode::NotFound},
        {"stat below a file", [&] { return errorOf(fs::stat(paths::join(file, "x"))); }, ErrorCode::NotFound},
        {"read of a missing file", [&] { return errorOf(fs::readFile(missing)); }, ErrorCode::NotFound},
        {"open of a missing file", [&] { return errorOf(fs::open(missing, fs::OpenMode::Read)); },
         ErrorCode::NotFound},
        {"write into a missing folder",
         [&] { return errorOf(fs::writeFile(paths::join(missing, "x"), "data")); }, ErrorCode::NotFound},
        {"listing of a missing folder", [&] { return errorOf(fs::listDir(missing)); }, ErrorCode::NotFound},
        {"removal of a missing file", [&] { return errorOf(fs::removeFile(missing)); }, ErrorCode::NotFound},
        {"rename of a missing file", [&] { return errorOf(fs::rename(missing, tmp.at("to"))); },
         ErrorCode::NotFound},
        // The name is taken.
        {"new file where a file is", [&] { return errorOf(fs::open(file, fs::OpenMode::CreateNew)); },
         ErrorCode::AlreadyExists},
        {"folder where a file is", [&] { return errorOf(fs::makeDirs(file)); }, ErrorCode::AlreadyExists},
        {"folder below a file", [&] { return errorOf(fs::makeDirs(paths::join(file, "x"))); },
         ErrorCode::AlreadyExists},
        // Anything else.
        {"listing of a file", [&] { return errorOf(fs::listDir(file)); }, ErrorCode::Other},
        {"read of a folder", [&] { return errorOf(fs::readFile(sub)); }, ErrorCode::Other},
        {"path with a zero character",
         [&] { return errorOf(fs::stat(missing + std::string(1, '\0') + "x")); }, ErrorCode::Other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Error e = c.failing();
        // EXPECT lets the remaining cases run after a mismatch, and the system's message shows
        // which error was mapped.
        EXPECT_STREQ(nameOf(e.code), nameOf(c.code)) << e.message;
    }
}

}  // namespace
