// A real temporary folder for one test, removed with everything in it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/paths/paths.h"
#include "core/platform/fs.h"

namespace nolt::test {

class TempDir {
public:
    explicit TempDir(const std::string& prefix = "nolt-test-") {
        auto made = fs::makeTempDir(prefix);
        if (!made) {
            ADD_FAILURE() << "temp folder: " << made.error().message;
            return;
        }
        path_ = *made;
    }
    ~TempDir() {
        if (!path_.empty()) (void)fs::removeAll(path_);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(std::string_view name) const { return paths::join(path_, name); }

private:
    std::string path_;
};

// Writes a file and fails the test when that does not work.
inline void put(const std::string& path, std::string_view data) {
    auto parent = fs::makeDirs(paths::dir(path));
    ASSERT_TRUE(parent) << parent.error().message;
    auto w = fs::writeFile(path, data);
    ASSERT_TRUE(w) << w.error().message;
}

inline std::string slurp(const std::string& path) {
    auto r = fs::readFile(path);
    return r ? *r : std::string("<unreadable: ") + r.error().message + ">";
}

}  // namespace nolt::test
