// A temporary installation root for launcher tests. Its path holds spaces and
// Cyrillic letters, so every way a path travels (argument, working folder,
// log location) is exercised with them.
//
// Every root gets a noltcs\api.json that points the server stage at a fixture
// monitoring service in the test process. It answers 503 unless a test
// routes it otherwise, so each run of the sequence logs one known line
// (kMonitorDown) and never waits for the network.
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "argdump_reader.h"
#include "core/paths/paths.h"
#include "core/platform/fs.h"
#include "core/platform/process.h"
#include "tests/support/httpfixture/fixture_server.h"
#include "tests/support/testutil/game_files.h"
#include "tests/support/testutil/testutil.h"

namespace nolt::testutil {

inline const char* const kStamp = "\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(Z|[+-]\\d{2}:\\d{2})";
// Bound for waiting on a process the launcher started and did not wait for.
inline constexpr int kStartWaitMs = 60000;

inline const char* const kServersPath = "/api/v1/servers";
inline const char* const kMonitorDown = "API fallback: HTTP 503 Service Unavailable";

// Regex-escapes a literal text.
inline std::string literal(const std::string& s) {
    static const std::string special = "\\^$.|?*+()[]{}";
    std::string out;
    for (char c : s) {
        if (special.find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out;
}

class LauncherRoot : public ::testing::Test {
protected:
    void SetUp() override {
        root = base / "Nolt Тест root";
        elsewhere = base / "elsewhere";
        ASSERT_TRUE(fs::makeDirs(root));
        ASSERT_TRUE(fs::makeDirs(elsewhere));
        ASSERT_TRUE(monitor.running()) << monitor.error();
        monitor.route(kServersPath, nolt::testutil::textRoute(503, "Service Unavailable", "down"));
        testutil::writeFile(paths::join(root, "noltcs", "api.json"),
                            "{\n  \"base_url\": \"" + monitor.url("/api/v1") + "\",\n  \"timeout_seconds\": 20\n}");
    }

    // Copies a built program into the root under `name`, runnable on both builds.
    std::string install(const std::string& program, const std::string& name) {
        const std::string to = paths::join(root, name);
        copyProgram(builtProgram(program), to);
        return to;
    }
    std::string installArgDump(const std::string& name) { return install("nolt_argdump", name); }

    std::string at(const std::string& relative) const { return paths::join(root, relative); }
    std::string logPath() const { return paths::join(root, "noltcs", "client.log"); }
    std::string logText() const {
        auto t = fs::readFile(logPath());
        return t ? *t : std::string();
    }
    // True when the log holds exactly these messages, each as one stamped line.
    // A message is taken literally unless it is given as a regex with re().
    ::testing::AssertionResult logIs(const std::vector<std::string>& messages) const {
        std::string pattern = "^";
        for (const auto& m : messages) {
            const std::string body = m.starts_with(kRegexMark) ? m.substr(kRegexMark.size()) : literal(m);
            pattern += std::string(kStamp) + " " + body + "\r\n";
        }
        pattern += "$";
        const std::string text = logText();
        if (std::regex_match(text, std::regex(pattern))) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "client.log is <" << text << ">";
    }
    static std::string re(const std::string& pattern) { return kRegexMark + pattern; }

    testutil::TempDir base{"nolt-launcher-"};
    std::string root;
    std::string elsewhere;
    nolt::testutil::FixtureServer monitor;

private:
    static inline const std::string kRegexMark = "\x01re:";
};

// Hand-written game files in the client's VGUI formats (CR LF, as the game ships them).
namespace game {

inline const char* const kMenu = testutil::kStockGameMenu;

// A menu file the patch cannot place a block in.
inline const char* const kMenuWithoutBrace = "\"GameMenu\"\r\n// entries lost\r\n";

inline const char* const kTrackerScheme =
    "Scheme\r\n"
    "{\r\n"
    "\tColors\r\n"
    "\t{\r\n"
    "\t\t\"Orange\"\t\t\"255 155 0 255\"\r\n"
    "\t\t\"BaseText\"\t\t\"216 222 211 255\"\r\n"
    "\t\t\"SelectionBG2\"\t\"1 1 1 1\"\r\n"
    "\t}\r\n"
    "\tBaseSettings\r\n"
    "\t{\r\n"
    "\t\t\"Button.BgColor\"\t\"ControlBG\"\r\n"
    "\t\t\"MainMenu.Backdrop\"\t\"0 0 0 128\" [$WIN32]\r\n"
    "\t}\r\n"
    "}\r\n";

inline const char* const kClientScheme =
    "Scheme\r\n"
    "{\r\n"
    "\tBaseSettings\r\n"
    "\t{\r\n"
    "\t\tbasetext \"1 2 3 4\"\r\n"
    "\t\t\"Frame.BgColor\"\t\"20 20 20 255\"\r\n"
    "\t}\r\n"
    "}\r\n";

inline const char* const kChatScheme =
    "Scheme\r\n"
    "{\r\n"
    "\tColors\r\n"
    "\t{\r\n"
    "\t\t\"ControlText\"\t\"200 200 200 255\"\r\n"
    "\t}\r\n"
    "}\r\n";

inline const char* const kPlatformScheme =
    "Scheme\r\n"
    "{\r\n"
    "\tBaseSettings\r\n"
    "\t{\r\n"
    "\t\t\"PropertySheet.TextColor\"\t\"100 100 100 255\"\r\n"
    "\t}\r\n"
    "}\r\n";

// The game files that the UI stage patches, relative to the root, with their content.
struct File {
    const char* path;
    const char* content;
};
inline const File kSchemes[] = {
    {"cstrike/resource/TrackerScheme.res", kTrackerScheme},
    {"cstrike/resource/ClientScheme.res", kClientScheme},
    {"cstrike/resource/ChatScheme.res", kChatScheme},
    {"platform/resource/TrackerScheme.res", kPlatformScheme},
};
inline const char* const kMenuPath = "cstrike/resource/GameMenu.res";

// Writes the menu (when given) and the four scheme files into root.
inline void writeClient(const std::string& root, const char* menu = kMenu) {
    if (menu) testutil::writeFile(paths::join(root, kMenuPath), menu);
    for (const File& f : kSchemes) testutil::writeFile(paths::join(root, f.path), f.content);
}

inline std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

}  // namespace game

}  // namespace nolt::testutil
