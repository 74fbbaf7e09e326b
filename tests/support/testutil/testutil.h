// Temporary folders and whole-file helpers shared by the tests.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/paths/paths.h"
#include "core/platform/fs.h"
#include "core/platform/env.h"
#include "core/support/result.h"

namespace nolt::testutil {

// Writes a whole file, making its folders, and fails the test when that does
// not work.
inline void writeFile(const std::string& path, std::string_view data, int mode = 0644) {
    auto parent = fs::makeDirs(paths::dir(path));
    ASSERT_TRUE(parent) << parent.error().message;
    auto w = fs::writeFile(path, data, mode);
    ASSERT_TRUE(w) << w.error().message;
}

// The content of a file, or "<unreadable: message>".
inline std::string readFile(const std::string& path) {
    auto r = fs::readFile(path);
    return r ? *r : std::string("<unreadable: ") + r.error().message + ">";
}

// A file of the source tree: $NOLT_SOURCE_DIR joined with `relative`
// ("/"-separated). A source folder given as a host path ("/...") is reached
// through drive Z: on Windows, as Wine shows the host.
inline std::string sourceFile(std::string_view relative) {
    std::string dir = env::get("NOLT_SOURCE_DIR").value_or("");
    if (paths::kWindowsRules && dir.starts_with('/')) dir = "Z:" + dir;
    return paths::join(dir, relative);
}

// A fresh folder in the system temporary folder, removed with everything in
// it when the object goes (or by remove()). When the folder cannot be made the
// test fails and path() is empty.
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
    ~TempDir() { (void)remove(); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    bool made() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    std::string operator/(std::string_view name) const { return paths::join(path_, name); }

    // A path below the folder; "/" in rel becomes the native separator.
    std::string at(std::string_view rel) const { return paths::join(path_, rel); }
    void write(const std::string& rel, std::string_view content, int mode = 0644) const {
        writeFile(at(rel), content, mode);
    }
    void folder(const std::string& rel) const { ASSERT_TRUE(fs::makeDirs(at(rel))); }
    std::optional<std::string> read(const std::string& rel) const {
        auto r = fs::readFile(at(rel));
        if (!r) return std::nullopt;
        return *r;
    }
    // Without following a final link.
    bool exists(const std::string& rel) const { return static_cast<bool>(fs::lstat(at(rel))); }

    // Removes the folder now; later calls (and the destructor) do nothing.
    Status remove() {
        if (path_.empty()) return ok();
        auto st = fs::removeAll(path_);
        path_.clear();
        return st;
    }

private:
    std::string path_;
};

}  // namespace nolt::testutil
