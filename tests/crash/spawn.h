// The built updater as a child process under the test-only interposer
// (libnolt_killat.so): killed at one file operation, one operation failing,
// or the operations counted.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/paths/paths.h"
#include "core/platform/env.h"

extern char** environ;

namespace nolt::testutil {

struct Faults {
    long killAt = 0;        // > 0: SIGKILL at that file operation
    long failAt = 0;        // > 0: that file operation fails
    std::string countFile;  // where the number of operations is written at exit
    std::string freeBytes;  // not empty: the free space the file system reports
};

// Runs `program` with `args` under the interposer and `faults`, in this
// process's environment with `extra` ("NAME=value") added; the variables it
// sets itself are dropped from what is inherited. Standard error goes to
// /dev/null when `quiet`. Returns the wait status (-1 when it cannot start).
inline int spawnWithFaults(const std::string& program, const std::vector<std::string>& args, const Faults& faults,
                           const std::vector<std::string>& extra = {}, bool quiet = false) {
    std::vector<std::string> names = {"LD_PRELOAD=", "ASAN_OPTIONS=", "NOLT_KILL_AT=", "NOLT_FAIL_AT=",
                                      "NOLT_COUNT_FILE=", "NOLT_FREE_BYTES="};
    for (const std::string& v : extra) names.push_back(v.substr(0, v.find('=') + 1));
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string v = *e;
        bool set = false;
        for (const std::string& name : names) set = set || v.starts_with(name);
        if (!set) env.push_back(v);
    }
    env.push_back("LD_PRELOAD=" + nolt::env::get("NOLT_TEST_BIN").value_or("") + "/libnolt_killat.so");
    // The interposer comes before the sanitizer runtime; a killed run reports no leaks.
    env.push_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0");
    if (faults.killAt > 0) env.push_back("NOLT_KILL_AT=" + std::to_string(faults.killAt));
    if (faults.failAt > 0) env.push_back("NOLT_FAIL_AT=" + std::to_string(faults.failAt));
    if (!faults.freeBytes.empty()) env.push_back("NOLT_FREE_BYTES=" + faults.freeBytes);
    if (!faults.countFile.empty()) env.push_back("NOLT_COUNT_FILE=" + faults.countFile);
    env.insert(env.end(), extra.begin(), extra.end());
    std::vector<char*> envp;
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::vector<std::string> words = {program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

// Runs root\NoltUpdater.exe --root <root> with `tempDir` as its system
// temporary folder; returns the wait status (-1 when it cannot start).
inline int spawnUpdater(const std::string& root, const std::string& tempDir, const Faults& faults = {}) {
    return spawnWithFaults(paths::join(root, "NoltUpdater.exe"), {"--root", root}, faults, {"TMPDIR=" + tempDir});
}

inline bool wasKilled(int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }

}  // namespace nolt::testutil
