// A fresh temporary folder per test, removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/platform/fs.h"
#include "tests/support/testutil/testutil.h"

namespace nolt::installer::testing {

class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp_.made());
        dir_ = tmp_.path();
    }
    // A path below the folder; "/" in rel becomes the native separator.
    std::string at(const std::string& rel) const { return tmp_.at(rel); }
    // Creates the file (and its folders) with the given text.
    void file(const std::string& rel, const std::string& text = "x") const { testutil::writeFile(at(rel), text); }
    void folder(const std::string& rel) const { tmp_.folder(rel); }
    bool exists(const std::string& rel) const { return static_cast<bool>(fs::stat(at(rel))); }
    std::string read(const std::string& rel) const { return testutil::readFile(at(rel)); }

    testutil::TempDir tmp_{"nolt-installer-blocks-"};
    std::string dir_;
};

}  // namespace nolt::installer::testing
