// Process start and facts about the running process on POSIX systems.
#include "core/platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "core/platform/env.h"

extern char** environ;

namespace nolt::proc {
namespace {

// The system's description alone, as on Windows.
std::unexpected<Error> startFail(int err) { return fail(std::strerror(err)); }

// The posix_spawn file actions and attributes each need their destroy call on
// every way out: unique_ptr over the (stack) objects with these deleters.
struct DestroyFileActions {
    void operator()(posix_spawn_file_actions_t* actions) const { posix_spawn_file_actions_destroy(actions); }
};
struct DestroyAttributes {
    void operator()(posix_spawnattr_t* attr) const { posix_spawnattr_destroy(attr); }
};

}  // namespace

Result<int> start(const StartOptions& options) {
    const std::string& program = options.program;
    // A zero character would end the program path, an argument or the folder
    // early; refuse it rather than start something else.
    auto hasZero = [](const std::string& t) { return t.find('\0') != std::string::npos; };
    bool zero = hasZero(program) || hasZero(options.workDir);
    for (const auto& a : options.args) zero = zero || hasZero(a);
    if (zero) return startFail(EINVAL);
    // posix_spawn reports a failed exec through its result on glibc, but only
    // for the exec itself; check the obvious cases first for clear messages.
    struct stat st {};
    if (::stat(program.c_str(), &st) != 0) return startFail(errno);
    if (S_ISDIR(st.st_mode)) return startFail(EISDIR);

    posix_spawn_file_actions_t actions;
    if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) return startFail(rc);
    std::unique_ptr<posix_spawn_file_actions_t, DestroyFileActions> destroyActions(&actions);
    for (int fd = 0; fd <= 2; ++fd) {
        int rc = posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
        if (rc != 0) return startFail(rc);
    }
    if (!options.workDir.empty()) {
        // Make a missing working folder an error of this call rather than of the child.
        struct stat wst {};
        if (::stat(options.workDir.c_str(), &wst) != 0)
            return fail("working folder " + options.workDir + ": " + std::strerror(errno));
        if (int rc = posix_spawn_file_actions_addchdir_np(&actions, options.workDir.c_str()); rc != 0)
            return startFail(rc);
    }

    std::vector<std::string> argStore;
    argStore.reserve(options.args.size() + 1);
    argStore.push_back(program);
    for (const auto& a : options.args) argStore.push_back(a);
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    // The started program gets the default signal mask, whatever this one blocks.
    posix_spawnattr_t attr;
    if (int rc = posix_spawnattr_init(&attr); rc != 0) return startFail(rc);
    std::unique_ptr<posix_spawnattr_t, DestroyAttributes> destroyAttr(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);

    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    if (rc != 0) return startFail(rc);
    if (!options.wait) {
        // Nobody waits for it; it is reaped when this (short-lived) process ends.
        return 0;
    }
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid, &status, 0);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) return fail("wait " + program + ": " + std::strerror(errno));
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

Result<std::string> executablePath() {
    std::string buf(4096, '\0');
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return fail(std::string("readlink /proc/self/exe: ") + std::strerror(errno));
        if (static_cast<std::size_t>(n) < buf.size()) {
            buf.resize(static_cast<std::size_t>(n));
            return buf;
        }
        buf.resize(buf.size() * 2);
    }
}

void lowerThreadPriority() {
    // On Linux a nice value belongs to the thread that sets it.
    (void)::setpriority(PRIO_PROCESS, 0, 10);
}

Result<std::string> findInSearchPath(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos)
        return fail("find " + name + ": not a bare program name");
    auto path = env::get("PATH");
    if (path) {
        std::size_t i = 0;
        while (i <= path->size()) {
            std::size_t j = path->find(':', i);
            if (j == std::string::npos) j = path->size();
            std::string dir = path->substr(i, j - i);
            i = j + 1;
            // Only absolute entries: an empty or relative one would mean the current folder.
            if (dir.empty() || dir[0] != '/') continue;
            while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
            std::string candidate = (dir == "/" ? "" : dir) + "/" + name;
            struct stat st {};
            if (::stat(candidate.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return candidate;
        }
    }
    return fail("find " + name + ": not found in PATH");
}

}  // namespace nolt::proc
