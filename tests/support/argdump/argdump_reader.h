// Test helpers around nolt_argdump (see README.md): read back how a copy of it
// was started, and locate the programs of the build.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/platform/env.h"
#include "core/platform/fs.h"
#include "tests/support/testutil/testutil.h"

namespace nolt::testutil {

struct ArgDump {
    std::string exe;
    std::string cwd;
    std::vector<std::string> args;
};

// The record written by the copy of nolt_argdump at exePath; nullopt when it
// has not (yet) been written or cannot be parsed.
inline std::optional<ArgDump> readArgDump(const std::string& exePath) {
    auto text = nolt::fs::readFile(exePath + ".args.json");
    if (!text) return std::nullopt;
    try {
        auto j = nlohmann::json::parse(*text);
        ArgDump d;
        d.exe = j.at("exe").get<std::string>();
        d.cwd = j.at("cwd").get<std::string>();
        d.args = j.at("args").get<std::vector<std::string>>();
        return d;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Polls for the record of a process that was started without waiting. True
// when it appeared within timeoutMs.
inline bool waitForArgDump(const std::string& exePath, int timeoutMs) {
    return waitUntil([&] { return readArgDump(exePath).has_value(); }, std::chrono::milliseconds(timeoutMs));
}

// The full path of a program of this build ($NOLT_BUILD_BIN/<name>, with
// ".exe" on Windows). Under Wine the Unix path of NOLT_BUILD_BIN is reached
// through drive Z:.
inline std::string builtProgram(const std::string& name) {
    std::string dir = nolt::env::get("NOLT_BUILD_BIN").value_or("");
#ifdef _WIN32
    if (!dir.empty() && dir[0] == '/') dir = "Z:" + dir;
    for (char& c : dir)
        if (c == '/') c = '\\';
    return dir + "\\" + name + ".exe";
#else
    return dir + "/" + name;
#endif
}

}  // namespace nolt::testutil
