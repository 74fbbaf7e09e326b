// Small helpers shared by the platform tests.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/platform/fs.h"
#include "tests/support/testutil/testutil.h"

namespace nolt::testing {

#ifdef _WIN32
inline constexpr char kSep = '\\';
inline constexpr bool kWindows = true;
#else
inline constexpr char kSep = '/';
inline constexpr bool kWindows = false;
#endif

inline std::string join(const std::string& a, const std::string& b) { return a + kSep + b; }

// A fresh folder in the system temporary folder, removed at the end of the test.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        tmp_.emplace(prefix());
        ASSERT_TRUE(tmp_->made());
        dir = tmp_->path();
    }
    void TearDown() override {
        if (tmp_) {
            auto st = tmp_->remove();
            EXPECT_TRUE(st.has_value()) << st.error().message;
        }
    }
    virtual std::string prefix() const { return "nolt-platform-test-"; }

    void write(const std::string& rel, const std::string& data, int mode = 0644) {
        auto st = nolt::fs::writeFile(join(dir, rel), data, mode);
        ASSERT_TRUE(st.has_value()) << st.error().message;
    }
    std::string read(const std::string& rel) {
        auto r = nolt::fs::readFile(join(dir, rel));
        EXPECT_TRUE(r.has_value()) << r.error().message;
        return r.value_or("");
    }

    std::string dir;

private:
    std::optional<nolt::testutil::TempDir> tmp_;  // made in SetUp, where prefix() can be overridden
};

}  // namespace nolt::testing
