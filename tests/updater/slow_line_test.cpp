// Starts of the built launcher and updater against Debian's nginx with
// limit_rate, a line that needs minutes for the patch: the stand-in game must
// start at each start while an optional update downloads in the background;
// a start meanwhile starts the game and no second download; the start after
// the download installs it before the game; a required update still installs
// first. The same test runs under Wine, where the updater is NoltUpdater.exe
// and nginx is started as the Linux program it is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "argdump_reader.h"
#include "core/paths/paths.h"
#include "core/platform/env.h"
#include "core/platform/fs.h"
#include "core/platform/http.h"
#include "core/platform/process.h"
#include "tests/support/httpfixture/fixture_server.h"
#include "tests/updater/patch_service.h"
#include "tests/updater/test_support.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace nolt::updater {
namespace {

using testutil::logMessages;
using testutil::TempDir;
using Json = nlohmann::ordered_json;

// The path nginx, a Linux program, sees for a path of this process: the same
// on the host; under Wine the drive's link in the prefix.
std::string unixPath(const std::string& path) {
    if constexpr (!testutil::kWindows) return path;
    std::string rest = path.substr(2);
    for (char& c : rest) c = c == '\\' ? '/' : c;
    const char drive = static_cast<char>(std::tolower(static_cast<unsigned char>(path[0])));
    return env::get("WINEPREFIX").value_or("") + "/dosdevices/" + drive + ":" + rest;
}

constexpr const char* kNginx = "/usr/sbin/nginx";

// A port that was free a moment ago.
int freePort() {
    testutil::FixtureServer probe;
    return probe.running() ? probe.port() : 0;
}

// One nginx without a master process serving `site` on 127.0.0.1:<port> at
// `rate` bytes per second (0: as fast as it can); stopped at once by stop().
class Nginx {
public:
    Nginx(const TempDir& dir, const std::string& site, int port, int rate) : dir_(dir) {
        conf_ = "nginx-" + std::to_string(rate) + ".conf";
        auto at = [&](const std::string& name) { return unixPath(dir.at(name)); };
        std::string text = "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + at("nginx.pid") +
                           ";\nerror_log " + at("error.log") + ";\nevents { worker_connections 16; }\nhttp {\n"
                           "  log_format ranges escape=none '$request_uri \"$http_range\" $status';\n"
                           "  access_log " + at("access.log") + " ranges;\n";
        for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
            text += std::string("  ") + temp + "_temp_path " + at(std::string("tmp-") + temp) + ";\n";
        text += "  server {\n    listen 127.0.0.1:" + std::to_string(port) + ";\n    root " + unixPath(site) + ";\n";
        if (rate > 0) text += "    limit_rate " + std::to_string(rate) + ";\n";
        text += "  }\n}\n";
        dir.write(conf_, text);
        start({});
        const std::string probe = "http://127.0.0.1:" + std::to_string(port) + "/manifest.json";
        running_ = testutil::waitUntil(
            [&] {
                http::Request request;
                request.url = probe;
                request.timeoutMs = 2000;
                auto got = http::get(request);
                return got && (*got)->status() == 200;
            },
            std::chrono::seconds(20), std::chrono::milliseconds(50));
    }
    ~Nginx() { stop(); }
    bool running() const { return running_; }

    // Stops it at once: a transfer under way breaks off.
    void stop() {
        if (stopped_) return;
        stopped_ = true;
#ifdef _WIN32
        start({"-s", "stop"});
        (void)testutil::waitUntil([&] { return fs::isNotFound(dir_.at("nginx.pid")); }, std::chrono::seconds(20));
#else
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        (void)fs::removeFile(dir_.at("nginx.pid"));
#endif
    }

private:
    void start(const std::vector<std::string>& extra) {
        std::vector<std::string> args = {"-p", unixPath(dir_.path()), "-e", unixPath(dir_.at("error.log")), "-c",
                                         unixPath(dir_.at(conf_))};
        args.insert(args.end(), extra.begin(), extra.end());
#ifdef _WIN32
        proc::StartOptions options;
        options.program = "Z:\\usr\\sbin\\nginx";
        options.args = args;
        // Wine cannot wait for a Linux process: stop() watches the pid file.
        auto started = proc::start(options);
        EXPECT_TRUE(started) << started.error().message;
#else
        pid_ = ::fork();
        if (pid_ == 0) {
            std::vector<char*> argv = {const_cast<char*>(kNginx)};
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(kNginx, argv.data());
            ::_exit(127);
        }
#endif
    }

    const TempDir& dir_;
    std::string conf_;
    bool running_ = false;
    bool stopped_ = false;
#ifndef _WIN32
    pid_t pid_ = -1;
#endif
};

std::string noise(std::size_t n) { return testutil::noise(n, 4242); }

class SlowLine : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::stat(testutil::kWindows ? "Z:\\usr\\sbin\\nginx" : kNginx))
            << kNginx << " is missing (./dev installs nginx-light)";
        port = freePort();
        ASSERT_GT(port, 0);
        base = "http://127.0.0.1:" + std::to_string(port);
        server.folder("site");
        testutil::copyProgram(nolt::testutil::builtProgram("NoltCS"), root.at("NoltCS.exe"));
        testutil::copyProgram(nolt::testutil::builtProgram("NoltUpdater"), root.at("NoltUpdater.exe"));
        testutil::copyProgram(nolt::testutil::builtProgram("nolt_argdump"), game);
        // No cap for the background download here: the line is slow enough.
        root.write("noltcs/update.json",
                   Json{{"manifest_url", base + "/manifest.json"}, {"background_kib_per_second", 0}}.dump());
        root.write("noltcs/build.json", R"({"base": "Tessel", "nolt_version": "1.0.0"})");
        // The monitoring service answers 404: the launcher uses its built-in servers.
        root.write("noltcs/api.json", Json{{"base_url", base + "/api/v1"}, {"timeout_seconds", 3}}.dump());
        root.write("game.dll", "old");
    }

    // The patch of `bytes` bytes in the site, and its manifest.
    void publish(std::size_t bytes, bool required) {
        content = noise(bytes);
        digest = testutil::writePatch(server.at("site/patch.zip"), {{"game.dll", content}});
        const auto size = fs::stat(server.at("site/patch.zip")).value_or(fs::FileInfo{}).size;
        server.write("site/manifest.json", Json{{"schema", 1},
                                                {"version", "2.0"},
                                                {"required", required},
                                                {"patch_url", base + "/patch.zip"},
                                                {"sha256", digest},
                                                {"size", size},
                                                {"unpacked_size", bytes}}
                                               .dump());
    }

    // A start from the desktop shortcut: NoltCS.exe without arguments, until
    // the game has been started.
    bool startGame() {
        (void)fs::removeFile(game + ".args.json");
        proc::StartOptions start;
        start.program = root.at("NoltCS.exe");
        start.workDir = root.path();
        auto started = proc::start(start);
        EXPECT_TRUE(started) << started.error().message;
        const bool ran = nolt::testutil::waitForArgDump(game, 60000);
        EXPECT_TRUE(ran) << "the game was not started\nclient.log:\n"
                         << root.read("noltcs/client.log").value_or("<none>") << "\nupdater.log:\n"
                         << root.read("noltcs/updates/updater.log").value_or("<none>");
        return ran;
    }

    bool logged(const std::string& line) {
        const auto lines = logMessages(root);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    std::string version() {
        auto text = root.read("noltcs/build.json");
        return text ? nlohmann::json::parse(*text).value("nolt_version", "") : "";
    }

    TempDir server{"nolt-nginx-"};
    TempDir root;
    std::string game = root.at("cstrike.exe");
    int port = 0;
    std::string base;
    std::string content;
    std::string digest;
};

TEST_F(SlowLine, AnOptionalUpdateDownloadsWhileThePlayerPlays) {
    publish(30 << 20, false);
    const std::string part = "noltcs/updates/patch-" + digest + ".zip.part";
    {
        // 30 MB at 200 KB/s: two and a half minutes.
        Nginx slow(server, server.at("site"), port, 200 * 1024);
        ASSERT_TRUE(slow.running()) << server.read("error.log").value_or("");

        ASSERT_TRUE(startGame());
        EXPECT_EQ(version(), "1.0.0");
        EXPECT_TRUE(root.exists(part));

        // A start while the download goes on: the game, and no second download.
        ASSERT_TRUE(startGame());
        EXPECT_TRUE(testutil::waitUntil([&] { return logged("update downloading in the background: 2.0"); },
                                        std::chrono::seconds(30)));
        EXPECT_EQ(version(), "1.0.0");
        // The line goes away for a moment and comes back fast: the background
        // download continues from where it was.
    }
    Nginx fast(server, server.at("site"), port, 0);
    ASSERT_TRUE(fast.running()) << server.read("error.log").value_or("");
    ASSERT_TRUE(testutil::waitUntil([&] { return logged("update downloaded: 2.0, installs at the next start"); },
                                    std::chrono::seconds(90)))
        << root.read("noltcs/updates/updater.log").value_or("");
    EXPECT_EQ(version(), "1.0.0");
    EXPECT_EQ(root.read("game.dll"), "old");

    // The next start installs it before the game.
    ASSERT_TRUE(startGame());
    EXPECT_EQ(version(), "2.0");
    EXPECT_TRUE(root.read("game.dll") == content);
    EXPECT_TRUE(logged("update installed: 2.0"));

    // One download in all, continued once with a range.
    const std::string log = server.read("access.log").value_or("");
    std::size_t whole = 0, ranged = 0;
    const std::string range = "/patch.zip \"bytes=";
    for (std::size_t at = log.find("/patch.zip "); at != std::string::npos; at = log.find("/patch.zip ", at + 1)) {
        (log.compare(at, range.size(), range) == 0 ? ranged : whole) += 1;
    }
    EXPECT_LE(whole, 1u) << log;
    EXPECT_EQ(ranged, 1u) << log;
}

TEST_F(SlowLine, ARequiredUpdateInstallsBeforeTheGame) {
    // 2 MB at 256 KB/s: longer than an optional update may hold the start.
    publish(2 << 20, true);
    Nginx slow(server, server.at("site"), port, 256 * 1024);
    ASSERT_TRUE(slow.running()) << server.read("error.log").value_or("");
    ASSERT_TRUE(startGame());
    EXPECT_EQ(version(), "2.0");
    EXPECT_TRUE(root.read("game.dll") == content);
}

}  // namespace
}  // namespace nolt::updater
