// The update service as the updater's tests play it: a fixture server on
// 127.0.0.1 that serves patch archives made from a table of files, manifests
// (signed or not) and the records of an installation root that points at it;
// and a reporter that records the updater's message boxes instead of showing them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/platform/fs.h"
#include "core/platform/ui.h"
#include "tests/support/httpfixture/fixture_server.h"
#include "tests/support/testutil/testutil.h"
#include "tests/support/zipwriter/zipwriter.h"
#include "core/download/digest.h"
#include "core/paths/paths.h"
#include "updater/run.h"

namespace nolt::testutil {

// One entry of a patch archive: its name, its bytes and how it is stored.
struct PatchFile {
    std::string name;
    std::string data;
    testzip::EntryOptions options = {};
};
using PatchFiles = std::vector<PatchFile>;

// The entries of a tree (relative path -> content), in the tree's order.
inline PatchFiles patchFiles(const std::map<std::string, std::string>& tree) {
    PatchFiles out;
    for (const auto& [name, data] : tree) out.push_back({name, data});
    return out;
}

// Writes the patch archive at `zipPath` and returns its SHA-256 ("" and a
// failed test when it cannot be written).
inline std::string writePatch(const std::string& zipPath, const PatchFiles& files) {
    {
        testzip::Writer w(zipPath);
        for (const auto& f : files) w.add(f.name, f.data, f.options);
        EXPECT_TRUE(w.finish()) << zipPath;
    }
    auto digest = fileSHA256(zipPath);
    EXPECT_TRUE(digest) << zipPath;
    return digest.value_or("");
}

struct Box {
    std::string title;
    std::string text;
};

class PatchService {
public:
    using Json = nlohmann::ordered_json;

    static constexpr const char* kPatchPath = "/patch.zip";
    static constexpr const char* kManifestPath = "/manifest.json";

    // The server is running or the test has failed (check it in SetUp with
    // ASSERT_TRUE(service.running())).
    bool running() const {
        EXPECT_TRUE(server.running()) << server.error();
        return server.running();
    }

    // Builds a patch archive from `files`, serves it at `path` and returns its SHA-256.
    std::string servePatch(const PatchFiles& files, const std::string& path = kPatchPath) {
        const std::string zip = archives.at("patch-" + std::to_string(++patches_) + ".zip");
        const std::string digest = writePatch(zip, files);
        server.route(path, fileRoute(zip));
        std::int64_t unpacked = 0;
        for (const auto& f : files) unpacked += static_cast<std::int64_t>(f.data.size());
        sizes_[path] = {fs::stat(zip).value_or(fs::FileInfo{}).size, unpacked};
        return digest;
    }

    // A manifest of the "stable" channel for the patch served at `path`.
    Json manifestFor(const std::string& version, const std::string& digest, const std::string& path = kPatchPath) const {
        return {{"schema", 1}, {"channel", "stable"}, {"version", version}, {"patch_url", server.url(path)},
                {"sha256", digest}};
    }

    // A "from" entry of a manifest for the patch that servePatch() put at
    // `path`: its address, digest, sizes and delete list.
    Json fromEntry(const std::string& digest, const std::string& path, const Json& deletes = Json::array()) const {
        const auto it = sizes_.find(path);
        const std::int64_t size = it == sizes_.end() ? 0 : it->second.first;
        const std::int64_t unpacked = it == sizes_.end() ? 0 : it->second.second;
        return {{"patch_url", server.url(path)}, {"sha256", digest}, {"size", size}, {"unpacked_size", unpacked},
                {"delete", deletes}};
    }

    // The size members of the patch at `path` added to a manifest's top level.
    void addSizes(Json& manifest, const std::string& path = kPatchPath) const {
        const auto it = sizes_.find(path);
        if (it == sizes_.end()) return;
        manifest["size"] = it->second.first;
        manifest["unpacked_size"] = it->second.second;
    }

    // Serves a manifest without a signature.
    void serveManifest(const Json& manifest, const std::string& path = kManifestPath) {
        server.route(path, textRoute(200, "OK", manifest.dump()));
    }

    // Serves the manifest's bytes as they are and, beside it as the updater
    // asks for it, the signature file's text.
    void serveSigned(const std::string& body, const std::string& signature, const std::string& path = kManifestPath) {
        server.route(path, textRoute(200, "OK", body));
        server.route(path + ".sig", textRoute(200, "OK", signature));
    }

    // The update settings of a root that asks this server for its manifest.
    Json updateConfig(const std::string& path = kManifestPath) const { return {{"manifest_url", server.url(path)}}; }

    // An installation root's records: noltcs/update.json and noltcs/build.json.
    void writeRoot(const std::string& root, const std::string& buildJson = R"({"nolt_version": "1.0.0"})") const {
        writeRoot(root, buildJson, updateConfig());
    }
    void writeRoot(const std::string& root, const std::string& buildJson, const Json& update) const {
        writeFile(paths::join(root, "noltcs/update.json"), update.dump());
        writeFile(paths::join(root, "noltcs/build.json"), buildJson);
    }

    // The updater's error boxes go here instead of the screen.
    ui::BoxReporter reporter() {
        return [this](const std::string& title, const std::string& text) { boxes.push_back({title, text}); };
    }

    // The whole updater in this process on `root`, its boxes recorded. With
    // `relaunch` it starts the root's NoltCS.exe again with `passThrough`.
    int runUpdater(const std::string& root, bool relaunch = true, const std::vector<std::string>& passThrough = {}) {
        std::vector<std::string> args = {"--root", root};
        if (relaunch) {
            args.insert(args.end(), {"--relaunch", "--"});
            args.insert(args.end(), passThrough.begin(), passThrough.end());
        }
        return updater::runUpdater(args, reporter());
    }

    FixtureServer server;
    TempDir archives;  // the patch archives served
    std::vector<Box> boxes;

private:
    int patches_ = 0;
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> sizes_;  // path -> archive, unpacked bytes
};

}  // namespace nolt::testutil
