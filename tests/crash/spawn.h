// The built updater as a child process under the test-only interposer
// (libnolt_killat.so): killed at one file operation, one operation failing,
// or the operations counted.
#pragma once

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

// Runs root\NoltUpdater.exe --root <root> with `tempDir` as its system
// temporary folder; returns the wait status (-1 when it cannot start).
inline int spawnUpdater(const std::string& root, const std::string& tempDir, const Faults& faults = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string v = *e;
        if (v.starts_with("TMPDIR=") || v.starts_with("LD_PRELOAD=") || v.starts_with("ASAN_OPTIONS=") ||
            v.starts_with("NOLT_KILL_AT=") || v.starts_with("NOLT_FAIL_AT=") || v.starts_with("NOLT_COUNT_FILE=") ||
            v.starts_with("NOLT_FREE_BYTES="))
            continue;
        env.push_back(v);
    }
    env.push_back("TMPDIR=" + tempDir);
    env.push_back("LD_PRELOAD=" + nolt::env::get("NOLT_TEST_BIN").value_or("") + "/libnolt_killat.so");
    // The interposer comes before the sanitizer runtime; a killed run reports no leaks.
    env.push_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0");
    if (faults.killAt > 0) env.push_back("NOLT_KILL_AT=" + std::to_string(faults.killAt));
    if (faults.failAt > 0) env.push_back("NOLT_FAIL_AT=" + std::to_string(faults.failAt));
    if (!faults.freeBytes.empty()) env.push_back("NOLT_FREE_BYTES=" + faults.freeBytes);
    if (!faults.countFile.empty()) env.push_back("NOLT_COUNT_FILE=" + faults.countFile);
    std::vector<char*> envp;
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string program = paths::join(root, "NoltUpdater.exe");
    std::string flag = "--root";
    std::string rootArg = root;
    char* argv[] = {program.data(), flag.data(), rootArg.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

inline bool wasKilled(int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }

}  // namespace nolt::testutil
