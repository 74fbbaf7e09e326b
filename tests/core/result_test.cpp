// Result and Status: std::expected with the error type fixed, errors that keep
// their code through wrapping.
#include <gtest/gtest.h>

#include <expected>
#include <memory>
#include <string>

#include "core/support/result.h"

namespace nolt {
namespace {

Result<int> half(int n) {
    if (n % 2 != 0) return fail(std::to_string(n) + " is odd");
    return n / 2;
}

TEST(Result, WrappingKeepsTheCodeAndPutsTheContextFirst) {
    struct Case {
        Error inner;
        ErrorCode code;
    };
    const Case cases[] = {
        {Error{"open x: gone", ErrorCode::NotFound}, ErrorCode::NotFound},
        {Error{"open x: taken", ErrorCode::AlreadyExists}, ErrorCode::AlreadyExists},
        {Error{"open x: broken"}, ErrorCode::Other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inner.message);
        Status once = wrap("install: ", c.inner);
        Status twice = wrap("setup: ", once.error());
        ASSERT_FALSE(twice);
        EXPECT_EQ(twice.error().message, "setup: install: " + c.inner.message);
        EXPECT_EQ(twice.error().code, c.code);
    }
    EXPECT_EQ(Status(fail("plain")).error().code, ErrorCode::Other);
    EXPECT_EQ(Status(fail("coded", ErrorCode::NotFound)).error().code, ErrorCode::NotFound);
}

TEST(Result, BehavesAsStdExpected) {
    Result<int> four = half(8);
    ASSERT_TRUE(four);
    EXPECT_EQ(*four, 4);
    EXPECT_EQ(half(3).error().message, "3 is odd");
    EXPECT_EQ(half(3).value_or(-1), -1);

    // A plain std::expected converts, either way.
    std::expected<int, Error> plain = half(6);
    Result<int> back = plain;
    EXPECT_EQ(back.value_or(0), 3);
    Result<int> backError = std::expected<int, Error>(std::unexpected(Error{"x", ErrorCode::NotFound}));
    ASSERT_FALSE(backError);
    EXPECT_EQ(backError.error().code, ErrorCode::NotFound);

    // Assignment from a value and from an error, a move-only value.
    Result<std::unique_ptr<int>> owned = fail("none yet");
    EXPECT_FALSE(owned);
    owned = std::make_unique<int>(7);
    ASSERT_TRUE(owned);
    EXPECT_EQ(**owned, 7);
    owned = fail("gone");
    EXPECT_FALSE(owned);

    Status done = ok();
    EXPECT_TRUE(done);
    done = fail("late");
    EXPECT_EQ(done.error().message, "late");

    // A Result<bool> copied keeps its value and is not read as a bool.
    Result<bool> no = false;
    Result<bool> copy = no;
    ASSERT_TRUE(copy);
    EXPECT_FALSE(*copy);
}

}  // namespace
}  // namespace nolt
