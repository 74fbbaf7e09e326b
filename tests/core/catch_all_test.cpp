// Nothing escapes main: an exception reaches the program's reporter as text,
// the exit status stays 0, and a reporter that throws in turn is contained.
#include <gtest/gtest.h>

#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/support/catch_all.h"

namespace {

TEST(CatchAtMain, ExceptionsReachTheReporterAndTheStatusIsZero) {
    struct Case {
        const char* what;
        void (*body)();
        std::optional<std::string> reported;  // nullopt: the reporter is not called
    };
    const Case cases[] = {
        {"no exception", [] {}, std::nullopt},
        {"standard exception", [] { throw std::runtime_error("disk on fire"); }, "disk on fire"},
        {"allocation failure", [] { throw std::bad_alloc(); }, std::bad_alloc().what()},
        {"not a standard exception", [] { throw 42; }, "unknown exception"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<std::string> got;
        EXPECT_EQ(nolt::catchAtMain(c.body, [&](const std::string& text) { got = text; }), 0);
        EXPECT_EQ(got, c.reported);
    }
}

TEST(CatchAtMain, AReporterThatThrowsIsContained) {
    int calls = 0;
    const int status = nolt::catchAtMain([] { throw std::logic_error("first"); },
                                         [&](const std::string&) {
                                             ++calls;
                                             throw std::runtime_error("second");
                                         });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(calls, 1);
}

}  // namespace
