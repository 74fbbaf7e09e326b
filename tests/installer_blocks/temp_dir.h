// A fresh temporary folder per test, removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/paths/paths.h"
#include "core/platform/fs.h"

namespace nolt::installer::testing {

class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto dir = fs::makeTempDir("nolt-installer-blocks-");
        ASSERT_TRUE(dir) << dir.error().message;
        dir_ = *dir;
    }
    void TearDown() override {
        if (!dir_.empty()) (void)fs::removeAll(dir_);
    }
    // A path below the folder; "/" in rel becomes the native separator.
    std::string at(std::string rel) const {
        for (char& c : rel)
            if (c == '/') c = paths::separator;
        return paths::join(dir_, rel);
    }
    // Creates the file (and its folders) with the given text.
    void file(const std::string& rel, const std::string& text = "x") const {
        ASSERT_TRUE(fs::makeDirs(paths::dir(at(rel))));
        ASSERT_TRUE(fs::writeFile(at(rel), text));
    }
    void folder(const std::string& rel) const { ASSERT_TRUE(fs::makeDirs(at(rel))); }
    bool exists(const std::string& rel) const { return static_cast<bool>(fs::stat(at(rel))); }
    std::string read(const std::string& rel) const {
        auto r = fs::readFile(at(rel));
        return r ? *r : std::string("<unreadable: ") + r.error().message + ">";
    }

    std::string dir_;
};

}  // namespace nolt::installer::testing
