// Process start and facts about the running process on POSIX systems.
#include "core/platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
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

// Starts the program with standard input and error on the null device and
// standard output on `outFd` (the null device when it is -1).
Result<pid_t> spawn(const StartOptions& options, int outFd) {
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
        int rc = fd == 1 && outFd >= 0
                     ? posix_spawn_file_actions_adddup2(&actions, outFd, 1)
                     : posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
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
    return pid;
}

// Waits for the child's end; its exit status, 128 + the signal that ended it.
Result<int> reap(pid_t pid, const std::string& program) {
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

// A file descriptor closed on every way out.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

std::int64_t nowMs() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

Result<int> start(const StartOptions& options) {
    auto pid = spawn(options, -1);
    if (!pid) return std::unexpected(pid.error());
    // Nobody waits for it; it is reaped when this (short-lived) process ends.
    if (!options.wait) return 0;
    return reap(*pid, options.program);
}

Result<Finished> run(const StartOptions& options, std::int64_t limitMs, std::size_t maxOutput) {
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0) return startFail(errno);
    Fd readEnd(ends[0]);
    Fd writeEnd(ends[1]);
    auto pid = spawn(options, writeEnd.get());
    if (!pid) return std::unexpected(pid.error());
    writeEnd.reset();
    // The program's end, seen through a process descriptor (none on an old
    // kernel, or where a sandbox refuses the call).
    Fd ended(static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0)));

    Finished out;
    const std::int64_t deadline = nowMs() + limitMs;
    bool outputOpen = true;
    bool exited = false;
    char buf[4096];
    while (!exited && (outputOpen || ended.get() >= 0)) {
        const std::int64_t left = deadline - nowMs();
        if (left <= 0) {
            out.timedOut = true;
            break;
        }
        struct pollfd fds[2] = {{outputOpen ? readEnd.get() : -1, POLLIN, 0}, {ended.get(), POLLIN, 0}};
        int n = ::poll(fds, 2, static_cast<int>(left > 60000 ? 60000 : left));
        if (n < 0 && errno != EINTR) return fail("wait " + options.program + ": " + std::strerror(errno));
        if (n <= 0) continue;
        if (fds[0].revents != 0) {
            ssize_t got = ::read(readEnd.get(), buf, sizeof buf);
            if (got > 0) {
                const std::size_t room = maxOutput - std::min(maxOutput, out.output.size());
                out.output.append(buf, std::min(room, static_cast<std::size_t>(got)));
            } else if (got == 0 || errno != EINTR) {
                outputOpen = false;
            }
        }
        if (fds[1].revents != 0) exited = true;
        if (!outputOpen && ended.get() < 0) exited = true;
    }
    // Without a process descriptor the end of the output came first: the
    // program's own end is awaited in short steps, within the same limit.
    int status = 0;
    bool reaped = false;
    while (!out.timedOut && ended.get() < 0 && !reaped) {
        const pid_t r = ::waitpid(*pid, &status, WNOHANG);
        if (r == *pid) {
            reaped = true;
        } else if (r < 0 && errno != EINTR) {
            return fail("wait " + options.program + ": " + std::strerror(errno));
        } else if (nowMs() >= deadline) {
            out.timedOut = true;
        } else {
            (void)::poll(nullptr, 0, 10);
        }
    }
    if (out.timedOut) (void)::kill(*pid, SIGKILL);
    auto code = reaped ? Result<int>(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status))
                       : reap(*pid, options.program);
    if (!code) return std::unexpected(code.error());
    if (!out.timedOut) {
        out.exitCode = *code;
        // What it wrote before it ended and is still in the pipe; whatever it
        // left running with the pipe open does not hold this up.
        (void)::fcntl(readEnd.get(), F_SETFL, O_NONBLOCK);
        for (ssize_t got; outputOpen && (got = ::read(readEnd.get(), buf, sizeof buf)) > 0;) {
            const std::size_t room = maxOutput - std::min(maxOutput, out.output.size());
            out.output.append(buf, std::min(room, static_cast<std::size_t>(got)));
        }
    }
    return out;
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
