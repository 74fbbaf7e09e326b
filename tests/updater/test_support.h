// Helpers for the updater's tests: the updater log, tree snapshots and the
// list of updater work folders.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/files/walk.h"
#include "core/paths/paths.h"
#include "core/platform/fs.h"
#include "core/text/text.h"
#include "tests/support/testutil/testutil.h"

namespace nolt::testutil {

// n bytes that do not compress (a game binary's stand-in), the same for the
// same seed.
inline std::string noise(std::size_t n, std::uint32_t seed) {
    std::string out(n, '\0');
    for (char& c : out) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return out;
}

// The messages of the updater log, without their time stamps.
inline std::vector<std::string> logMessages(const TempDir& root) {
    std::vector<std::string> out;
    auto text = root.read("noltcs/updates/updater.log");
    if (!text) return out;
    std::size_t pos = 0;
    while (pos < text->size()) {
        std::size_t end = text->find("\r\n", pos);
        EXPECT_NE(end, std::string::npos) << "unterminated log line";
        if (end == std::string::npos) end = text->size();
        std::string line = text->substr(pos, end - pos);
        std::size_t space = line.find(' ');
        EXPECT_NE(space, std::string::npos) << line;
        out.push_back(space == std::string::npos ? line : line.substr(space + 1));
        pos = end + 2;
    }
    return out;
}

// Every file and folder below a folder: relative path ("/" separated) -> content
// ("<dir>" for folders).
inline std::map<std::string, std::string> snapshot(const std::string& folder) {
    std::map<std::string, std::string> out;
    auto walked = walkTree(folder, [&](const std::string& p, const Result<fs::FileInfo>& info) {
        if (!info) return WalkStep::stop(info.error());
        auto rel = paths::rel(folder, p);
        if (!rel || *rel == ".") return WalkStep::next();
        std::string key = *rel;
        for (char& c : key) {
            if (c == '\\') c = '/';
        }
        if (info->isDir) {
            out[key] = "<dir>";
        } else {
            out[key] = fs::readFile(p).value_or("<unreadable>");
        }
        return WalkStep::next();
    });
    EXPECT_TRUE(walked);
    return out;
}

// Names of the updater's work folders in a folder (by default the system
// temporary folder).
inline std::set<std::string> updaterTempDirsIn(const std::string& folder) {
    std::set<std::string> out;
    auto list = fs::listDir(folder);
    if (!list) return out;
    for (const auto& e : *list) {
        if (e.name.starts_with("noltcs-update-")) out.insert(e.name);
    }
    return out;
}
inline std::set<std::string> updaterTempDirs() { return updaterTempDirsIn(fs::tempDir()); }

// Points this process's system temporary folder at a fresh folder of its own
// while it lives, so that the work folders found there are this test's alone:
// other programs on the machine run updaters too.
class PrivateTempDir {
public:
    PrivateTempDir()
        : dir_("nolt-updater-temp-"), tmpdir_("TMPDIR", dir_.path()), tmp_("TMP", dir_.path()),
          temp_("TEMP", dir_.path()) {}

private:
    TempDir dir_;
    ScopedEnv tmpdir_, tmp_, temp_;
};

inline bool samePath(const std::string& a, const std::string& b) {
    std::string x = paths::clean(a), y = paths::clean(b);
    if constexpr (paths::kWindowsRules) return text::foldEquals(x, y);
    return x == y;
}

}  // namespace nolt::testutil
