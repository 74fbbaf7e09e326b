// The patch download continued across runs against a static web server that
// nobody here wrote: Debian's nginx, started by the test on 127.0.0.1 with a
// generated configuration and stopped afterwards. The first run's download is
// cut by stopping the server; the next run asks for the rest with Range and
// If-Range, and nginx's access log shows what it was asked.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/platform/fs.h"
#include "tests/updater/patch_service.h"
#include "tests/updater/test_support.h"
#include "updater/patch.h"
#include "updater/run.h"

namespace nolt::updater {
namespace {

using testutil::logMessages;
using testutil::TempDir;
using Json = nlohmann::ordered_json;

constexpr const char* kNginx = "/usr/sbin/nginx";

// A port that was free a moment ago.
int freePort() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(s);
    return port;
}

bool accepts(int port) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(s);
    return ok;
}

// One nginx in the foreground, without a master process, serving `site` on
// 127.0.0.1:<port> at `rate` bytes per second (0: as fast as it can).
class Nginx {
public:
    Nginx(const TempDir& dir, const std::string& site, int port, int rate) {
        const std::string conf = dir.at("nginx-" + std::to_string(rate) + ".conf");
        std::string text =
            "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + dir.at("nginx.pid") +
            ";\nerror_log " + dir.at("error.log") + ";\nevents { worker_connections 16; }\nhttp {\n"
            "  log_format ranges escape=none '$request_uri \"$http_range\" \"$http_if_range\" $status $body_bytes_sent';\n"
            "  access_log " + dir.at("access.log") + " ranges;\n";
        for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
            text += std::string("  ") + temp + "_temp_path " + dir.at(std::string("tmp-") + temp) + ";\n";
        text += "  server {\n    listen 127.0.0.1:" + std::to_string(port) + ";\n    root " + site + ";\n";
        if (rate > 0) text += "    limit_rate " + std::to_string(rate) + ";\n";
        text += "  }\n}\n";
        dir.write("nginx-" + std::to_string(rate) + ".conf", text);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execl(kNginx, kNginx, "-p", dir.path().c_str(), "-e", dir.at("error.log").c_str(), "-c", conf.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (pid_ > 0) {
            (void)testutil::waitUntil(
                [&] {
                    if (::waitpid(pid_, nullptr, WNOHANG) != pid_) return accepts(port);
                    pid_ = -1;  // it has ended
                    return true;
                },
                std::chrono::seconds(5), std::chrono::milliseconds(10));
        }
        running_ = pid_ > 0 && accepts(port);
    }
    ~Nginx() { stop(); }

    bool running() const { return running_; }

    // Stops it at once: a transfer under way breaks off.
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    bool running_ = false;
};

std::string noise(std::size_t n) { return testutil::noise(n, 99); }

TEST(NginxResume, APatchCutInOneRunIsContinuedByTheNextWithRange) {
    ASSERT_TRUE(fs::stat(kNginx)) << kNginx << " is missing (./dev installs nginx-light)";
    TempDir server, root;
    server.folder("site");
    const std::string zipPath = server.at("site/patch.zip");
    const std::string digest = testutil::writePatch(zipPath, {{"game.dll", noise(1 << 20)}});
    ASSERT_FALSE(digest.empty());
    const int port = freePort();
    ASSERT_GT(port, 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    server.write("site/manifest.json", Json{{"schema", 1},
                                            {"version", "2.0"},
                                            {"patch_url", base + "/patch.zip"},
                                            {"sha256", digest}}
                                           .dump());
    root.write("noltcs/update.json", Json{{"manifest_url", base + "/manifest.json"}}.dump());
    root.write("noltcs/build.json", R"({"nolt_version": "1.0.0"})");
    root.write("game.dll", "old");
    const std::string kept = root.at("noltcs/updates/patch-" + digest + ".zip.part");

    // First run: a slow line, and the server goes away while the patch arrives.
    {
        Nginx slow(server, server.at("site"), port, 100 * 1024);
        ASSERT_TRUE(slow.running()) << server.read("error.log").value_or("");
        download::Options tuning;
        tuning.attempts = 2;
        tuning.sleep = [](std::int64_t) {};
        auto run1 = std::async(std::launch::async, [&] { return fetchPatch(root.path(), base + "/patch.zip", digest, tuning); });
        (void)testutil::waitUntil(
            [&] {
                auto info = fs::stat(kept);
                return info && info->size >= 150000;
            },
            std::chrono::seconds(30), std::chrono::milliseconds(10));
        slow.stop();
        auto first = run1.get();
        ASSERT_FALSE(first);
    }
    auto size = fs::stat(kept);
    ASSERT_TRUE(size);
    ASSERT_GT(size->size, 0);
    ASSERT_LT(size->size, static_cast<std::int64_t>(fs::stat(zipPath)->size));
    const std::string etag = root.read("noltcs/updates/patch-" + digest + ".zip.part.validator").value_or("");
    EXPECT_TRUE(etag.starts_with("\"")) << etag;  // nginx's strong ETag

    // Next run, the whole updater: it asks for the rest and installs.
    {
        Nginx fast(server, server.at("site"), port, 0);
        ASSERT_TRUE(fast.running()) << server.read("error.log").value_or("");
        EXPECT_EQ(runUpdater({"--root", root.path()}, [](const std::string&, const std::string&) {}), 0);
    }
    EXPECT_EQ(logMessages(root).back(), "update installed: 2.0");
    EXPECT_EQ(root.read("game.dll"), noise(1 << 20));
    EXPECT_FALSE(fs::stat(kept));

    // What nginx was asked in the second run: the rest, from the kept size.
    const std::string log = server.read("access.log").value_or("");
    const std::string asked = "/patch.zip \"bytes=" + std::to_string(size->size) + "-\" \"" + etag + "\" 206";
    EXPECT_NE(log.find(asked), std::string::npos) << log;
}

}  // namespace
}  // namespace nolt::updater
