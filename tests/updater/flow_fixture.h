// The fixture of the updater's flow tests (run, application, patch download,
// copy retry): an installation root whose update settings point at the
// patch service, and the stand-ins for other programs that hold files.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "argdump_reader.h"
#include "core/platform/fs.h"
#include "tests/support/testutil/child_process.h"
#include "tests/updater/patch_service.h"
#include "tests/updater/test_support.h"
#include "updater/apply.h"
#include "updater/check.h"
#include "updater/journal.h"
#include "updater/patch.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace nolt::updater {

using testutil::logMessages;
using testutil::snapshot;
using testutil::TempDir;
using testutil::textRoute;
using Files = testutil::PatchFiles;
using Json = nlohmann::ordered_json;

class UpdaterFlow : public ::testing::Test, public testutil::PatchService {
protected:
    void SetUp() override {
        ASSERT_TRUE(running());
        writeRoot(root.path(), R"({"base": "Tessel", "nolt_version": "1.0.0", "n": 5})");
    }

    void writeUpdateJson(const Json& j) { root.write("noltcs/update.json", j.dump()); }

    // Files of the installed version, "/" separated names below the root.
    void install(const Files& files) {
        for (const auto& f : files) root.write(f.name, f.data);
    }

    Manifest manifestValue(const Json& m) {
        auto parsed = parseManifest(m.dump());
        EXPECT_TRUE(parsed);
        return parsed.value_or(Manifest{});
    }

    std::string buildVersion() {
        auto text = root.read("noltcs/build.json");
        if (!text) return "<missing>";
        return nlohmann::json::parse(*text).value("nolt_version", "<none>");
    }

    // The whole updater on the root, relaunching the launcher with `extra`.
    void run(const std::vector<std::string>& extra = {}) { EXPECT_EQ(runUpdater(root.path(), true, extra), 0); }

    // What the next start does first: an installed run's journal is checked
    // and settled, its kept patch removed.
    void settle() {
        Status settled = recoverUnfinished(root.path());
        EXPECT_TRUE(settled) << settled.error().message;
        EXPECT_FALSE(root.exists("noltcs/updates/pending"));
    }

    TempDir root;
};

// A destination that cannot be replaced: on Windows a file held open without
// sharing; on the host (where an open file does not stop a rename, and tests
// may run with every permission) a non-empty folder in its place.
class Blocker {
public:
    Blocker(const TempDir& root, const std::string& rel) : path_(root.at(rel)) {
#ifdef _WIN32
        if (!root.exists(rel)) root.write(rel, "locked content");
        auto wide = std::filesystem::u8path(path_).wstring();
        handle_ = CreateFileW(wide.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(handle_, INVALID_HANDLE_VALUE);
#else
        root.write(rel + "/occupied", "x");
#endif
    }
    ~Blocker() { release(); }
    void release() {
#ifdef _WIN32
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
#else
        if (!released_) (void)fs::removeAll(path_);
        released_ = true;
#endif
    }

private:
    std::string path_;
#ifdef _WIN32
    HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
    bool released_ = false;
#endif
};

// Another program holds a file open without sharing it, as a virus scanner,
// an editor or the running game does.
class HeldFile {
public:
    HeldFile(const std::string& path, const TempDir& scratch) : marker_(scratch.at("held-" + std::to_string(++count_))) {
        testutil::ChildOptions options;
        options.program = nolt::testutil::builtProgram("nolt_holder");
        options.args = {path, marker_};
        auto started = testutil::ChildProcess::start(options);
        EXPECT_TRUE(started) << (started ? "" : started.error().message);
        if (!started) return;
        child_ = std::move(*started);
        // Until the holder says it has the file (or has ended).
        EXPECT_TRUE(testutil::waitUntil([&] { return !fs::isNotFound(marker_); }, std::chrono::seconds(30)))
            << "the holder did not take " << path;
    }
    ~HeldFile() { release(); }
    void release() {
        if (!child_) return;
        child_->closeInput();
        EXPECT_EQ(child_->finish(), 0);
        child_.reset();
    }

private:
    static inline int count_ = 0;
    std::string marker_;
    std::unique_ptr<testutil::ChildProcess> child_;
};

// No pauses between the copy attempts.
inline ApplyOptions noPauses() {
    ApplyOptions options;
    options.retry.sleep = nullptr;
    return options;
}

// The root as the player sees it: everything but the updater's own folder
// (its log, backups and records).
inline std::map<std::string, std::string> playerTree(const TempDir& root) {
    auto tree = snapshot(root.path());
    std::erase_if(tree, [](const auto& e) { return e.first.starts_with("noltcs/updates"); });
    return tree;
}

// Bytes that do not compress, so that the patch is as large as its content.
using testutil::noise;

class KeptPatch : public UpdaterFlow {
protected:
    void SetUp() override {
        UpdaterFlow::SetUp();
        root.write("game.dll", "old");
        digest = testutil::writePatch(archives.at("big.zip"), {{"game.dll", noise(400000, 7)}});
        patch = archives.read("big.zip").value_or("");
        serveManifest(manifestFor("2.0", digest));
        kept = "noltcs/updates/patch-" + digest + ".zip";
        part = kept + ".part";
    }

    // Serves the patch with ranges under `etag`; every answer breaks off
    // after `cut` bytes while `cutting` is set.
    void servePatchBytes(const std::string& etag) {
        server.route("/patch.zip", [this, etag](const nolt::testutil::RecordedRequest& req) {
            auto r = nolt::testutil::rangeRoute(req, patch, etag);
            if (cutting) r.cutAfter = 60000;
            return r;
        });
    }

    std::vector<nolt::testutil::RecordedRequest> patchRequests() const {
        std::vector<nolt::testutil::RecordedRequest> out;
        for (const auto& r : server.requests()) {
            if (r.path == "/patch.zip") out.push_back(r);
        }
        return out;
    }

    // The files of root\noltcs\updates\ that belong to kept downloads.
    std::vector<std::string> keptFiles() const {
        std::vector<std::string> out;
        for (const auto& e : fs::listDir(root.at("noltcs/updates")).value_or(std::vector<fs::DirEntry>{})) {
            if (e.name.starts_with("patch-")) out.push_back(e.name);
        }
        return out;
    }

    std::string patch;
    std::string digest;
    std::string kept;  // the complete patch
    std::string part;  // the patch while it is fetched
    std::atomic<bool> cutting{false};
};

}  // namespace nolt::updater
