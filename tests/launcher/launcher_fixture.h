// A temporary installation root for launcher tests. Its path holds spaces and
// Cyrillic letters, so every way a path travels (argument, working folder,
// log location) is exercised with them.
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "argdump_reader.h"
#include "core/paths/paths.h"
#include "core/platform/fs.h"
#include "tests/core/temp_dir.h"

namespace nolt::launchertest {

inline const char* const kStamp = "\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(Z|[+-]\\d{2}:\\d{2})";
// Bound for waiting on a process the launcher started and did not wait for.
inline constexpr int kStartWaitMs = 60000;

class LauncherRoot : public ::testing::Test {
protected:
    void SetUp() override {
        root = base / "Nolt Тест root";
        elsewhere = base / "elsewhere";
        ASSERT_TRUE(fs::makeDirs(root));
        ASSERT_TRUE(fs::makeDirs(elsewhere));
    }

    // Copies a built program into the root under `name`, runnable on both builds.
    std::string install(const std::string& program, const std::string& name) {
        const std::string from = nolt::testing::builtProgram(program);
        auto data = fs::readFile(from);
        EXPECT_TRUE(data) << from << ": " << (data ? "" : data.error().message);
        const std::string to = paths::join(root, name);
        auto w = fs::writeFile(to, data ? *data : std::string(), 0755);
        EXPECT_TRUE(w) << to;
        return to;
    }
    std::string installArgDump(const std::string& name) { return install("nolt_argdump", name); }

    std::string logPath() const { return paths::join(root, "noltcs", "client.log"); }
    std::string logText() const {
        auto t = fs::readFile(logPath());
        return t ? *t : std::string();
    }
    // True when the log holds exactly these messages, each as one stamped line.
    ::testing::AssertionResult logIs(const std::vector<std::string>& messages) const {
        std::string pattern = "^";
        for (const auto& m : messages) pattern += std::string(kStamp) + " " + m + "\r\n";
        pattern += "$";
        const std::string text = logText();
        if (std::regex_match(text, std::regex(pattern))) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "client.log is <" << text << ">";
    }

    test::TempDir base{"nolt-launcher-"};
    std::string root;
    std::string elsewhere;
};

}  // namespace nolt::launchertest
