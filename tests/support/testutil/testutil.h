// The toolbox every test folder shares: which platform the test runs on,
// environment overrides, temporary folders (plain and as a fixture) and
// whole-file helpers, waiting for what another process does.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/paths/paths.h"
#include "core/platform/clock.h"
#include "core/platform/fs.h"
#include "core/platform/env.h"
#include "core/support/result.h"

#ifdef _WIN32
#include <windows.h>

#include "core/platform/windows/utf16.h"
#else
#include <stdlib.h>
#endif

namespace nolt::testutil {

#ifdef _WIN32
inline constexpr bool kWindows = true;
inline constexpr char kSep = '\\';
#else
inline constexpr bool kWindows = false;
inline constexpr char kSep = '/';
#endif
// Between the entries of PATH.
inline constexpr char kPathListSeparator = kWindows ? ';' : ':';
// The suffix of a program file.
inline const std::string kExe = kWindows ? ".exe" : "";

// a + native separator + b, taken as written (no cleaning, no "/" turned
// around): for tests of the platform layer that must not go through paths::.
inline std::string join(const std::string& a, const std::string& b) { return a + kSep + b; }

// Sets (or, with nullopt, removes) an environment variable of this process and
// restores the old value when it goes out of scope.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)), old_(env::get(name_)) {
        set(value);
    }
    ~ScopedEnv() { set(old_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    // Changes the value again; the destructor still restores the one from before.
    void set(const std::optional<std::string>& value) {
#ifdef _WIN32
        auto wname = win::toWide(name_);
        if (value) {
            SetEnvironmentVariableW(wname->c_str(), win::toWide(*value)->c_str());
        } else {
            SetEnvironmentVariableW(wname->c_str(), nullptr);
        }
#else
        if (value) {
            ::setenv(name_.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
#endif
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Polls `until` every `poll` until it holds: true as soon as it does, false
// when it still does not once `limit` has been spent sleeping. For what
// another process (or thread) does in its own time; a test asserts on the
// result with its own message.
template <typename Predicate>
bool waitUntil(Predicate&& until, std::chrono::milliseconds limit,
               std::chrono::milliseconds poll = std::chrono::milliseconds(20)) {
    for (std::chrono::milliseconds waited{0};; waited += poll) {
        if (until()) return true;
        if (waited >= limit) return false;
        clock::sleepMs(poll.count());
    }
}

// Writes a whole file, making its folders, and fails the test when that does
// not work.
inline void writeFile(const std::string& path, std::string_view data, int mode = 0644) {
    auto parent = fs::makeDirs(paths::dir(path));
    ASSERT_TRUE(parent) << parent.error().message;
    auto w = fs::writeFile(path, data, mode);
    ASSERT_TRUE(w) << w.error().message;
}

// Copies a program (the built nolt_argdump, say) to `to`, making its folders,
// and makes the copy runnable.
inline void copyProgram(const std::string& from, const std::string& to) {
    auto bytes = fs::readFile(from);
    ASSERT_TRUE(bytes) << from << ": " << bytes.error().message;
    ASSERT_TRUE(fs::makeDirs(paths::dir(to)));
    auto st = fs::writeFile(to, *bytes, 0755);
    ASSERT_TRUE(st) << to << ": " << st.error().message;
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
    // Writes the file like write() and gives its full path.
    std::string file(const std::string& rel, std::string_view content) const {
        write(rel, content);
        return at(rel);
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

// A fixture with a fresh temporary folder per test (`tmp`, its path in
// `dir`); its removal at the end is checked. A fixture that wants another
// name prefix passes it to the constructor.
class TempDirTest : public ::testing::Test {
protected:
    explicit TempDirTest(const std::string& prefix = "nolt-test-") : tmp(prefix), dir(tmp.path()) {}
    void SetUp() override { ASSERT_TRUE(tmp.made()); }
    void TearDown() override {
        auto st = tmp.remove();
        EXPECT_TRUE(st.has_value()) << st.error().message;
    }

    // A path below the folder; "/" in rel becomes the native separator.
    std::string at(const std::string& rel) const { return tmp.at(rel); }
    void write(const std::string& rel, std::string_view data, int mode = 0644) const { tmp.write(rel, data, mode); }
    // Creates the file (and its folders) with the given text.
    void file(const std::string& rel, std::string_view text = "x") const { tmp.write(rel, text); }
    void folder(const std::string& rel) const { tmp.folder(rel); }
    // Without following a final link.
    bool exists(const std::string& rel) const { return tmp.exists(rel); }
    // The content; a file that cannot be read fails the test and gives
    // "<unreadable: message>".
    std::string read(const std::string& rel) const {
        auto r = fs::readFile(at(rel));
        EXPECT_TRUE(r.has_value()) << at(rel) << ": " << r.error().message;
        return r ? *r : std::string("<unreadable: ") + r.error().message + ">";
    }

    TempDir tmp;
    std::string dir;
};

}  // namespace nolt::testutil
