#include "tests/support/testutil/child_process.h"

#include "core/platform/process.h"

#ifdef _WIN32
#include <windows.h>

#include "core/platform/windows/utf16.h"
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// POSIX leaves it to the program to declare this variable.
extern char** environ;
#endif

namespace nolt::testutil {

#ifdef _WIN32

struct ChildProcess::Impl {
    HANDLE process = nullptr;
    HANDLE input = nullptr;   // our end of the child's standard input
    HANDLE output = nullptr;  // our end of the child's standard output
    // Closing the process handle neither ends the child nor waits for it.
    ~Impl() {
        for (HANDLE h : {process, input, output})
            if (h) CloseHandle(h);
    }
};

namespace {

std::wstring wide(const std::string& s) { return win::toWide(s).value_or(L""); }

std::string lastError(const char* what) { return std::string(what) + ": " + win::errorText(GetLastError()); }

// The inherited environment with the changes applied, as a CreateProcessW block.
std::wstring environmentBlock(const ChildOptions& options) {
    std::vector<std::wstring> vars;
    if (wchar_t* env = GetEnvironmentStringsW()) {
        // The block is a run of NUL-terminated strings closed by an empty one, so the step is the
        // length plus one.
        for (const wchar_t* p = env; *p; p += wcslen(p) + 1) vars.emplace_back(p);
        FreeEnvironmentStringsW(env);
    }
    for (const auto& [name, value] : options.env) {
        const std::wstring wname = wide(name);
        // The old entry goes before the new one is added, so a name appears once and a later
        // change in options.env wins over an earlier one.
        std::erase_if(vars, [&](const std::wstring& v) {
            // Entries such as "=C:=C:\x" start with "=" and are part of their name.
            const std::size_t eq = v.find(L'=', 1);
            // For "=C:=C:\x" the search from index 1 finds the "=" at 3, which gives the name
            // "=C:"; a search from 0 would give an empty name.
            const std::wstring n = v.substr(0, eq);
            return CompareStringOrdinal(n.c_str(), static_cast<int>(n.size()), wname.c_str(),
                                        static_cast<int>(wname.size()), TRUE) == CSTR_EQUAL;
        });
        if (value) vars.push_back(wname + L"=" + wide(*value));
    }
    std::wstring block;
    for (const auto& v : vars) {
        block += v;
        block.push_back(L'\0');
    }
    // The extra NUL ends the block: A=1 and B=2 become "A=1\0B=2\0\0".
    block.push_back(L'\0');
    return block;
}

}  // namespace

Result<std::unique_ptr<ChildProcess>> ChildProcess::start(const ChildOptions& options) {
    auto impl = std::make_unique<Impl>();
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE childIn = nullptr, childOut = nullptr, childErr = nullptr;
    if (!CreatePipe(&childIn, &impl->input, &sa, 0)) return fail(lastError("CreatePipe"));
    if (!CreatePipe(&impl->output, &childOut, &sa, 0)) {
        CloseHandle(childIn);
        return fail(lastError("CreatePipe"));
    }
    SetHandleInformation(impl->input, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(impl->output, HANDLE_FLAG_INHERIT, 0);
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (!err || err == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), err, GetCurrentProcess(), &childErr, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
        childErr = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
    }

    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = childIn;
    si.hStdOutput = childOut;
    si.hStdError = childErr;
    PROCESS_INFORMATION pi{};
    const std::wstring program = wide(options.program);
    std::wstring cmd = wide(proc::buildWindowsCommandLine(options.program, options.args));
    std::wstring block = environmentBlock(options);
    const std::wstring dir = wide(options.workDir);
    const BOOL created = CreateProcessW(program.c_str(), cmd.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                                        block.data(), dir.empty() ? nullptr : dir.c_str(), &si, &pi);
    const DWORD code = GetLastError();
    for (HANDLE h : {childIn, childOut, childErr})
        if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (!created) return fail("CreateProcessW " + options.program + ": " + win::errorText(code));
    CloseHandle(pi.hThread);
    impl->process = pi.hProcess;
    return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(impl)));
}

bool ChildProcess::write(std::string_view bytes) {
    while (!bytes.empty() && impl_->input) {
        DWORD put = 0;
        // A pipe may take part of the data, so the loop goes on with the rest; a write of 0 bytes
        // counts as failure and keeps it from spinning.
        if (!WriteFile(impl_->input, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) || put == 0)
            return false;
        bytes.remove_prefix(put);
    }
    return bytes.empty();
}

void ChildProcess::closeInput() {
    if (impl_->input) CloseHandle(impl_->input);
    impl_->input = nullptr;
}

bool ChildProcess::sendSignal(int) { return false; }

int ChildProcess::finish() {
    // Programs the child starts may inherit its output handle and keep the
    // pipe open; so the end is the child's exit plus an empty pipe, not EOF.
    bool exited = false;
    for (;;) {
        DWORD avail = 0;
        if (!PeekNamedPipe(impl_->output, nullptr, 0, nullptr, &avail, nullptr)) break;  // closed: all read
        if (avail > 0) {
            std::string buf(avail, '\0');
            DWORD got = 0;
            if (!ReadFile(impl_->output, buf.data(), avail, &got, nullptr)) break;
            output_.append(buf.data(), got);
            continue;
        }
        // Reached only with an empty pipe. After the exit is seen the loop peeks once more, so
        // bytes written just before the exit are still collected.
        if (exited) break;
        exited = WaitForSingleObject(impl_->process, 20) == WAIT_OBJECT_0;
    }
    // A closed pipe ends the loop even while the child still runs, and the exit code is final only
    // after this wait.
    WaitForSingleObject(impl_->process, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(impl_->process, &code);
    return static_cast<int>(code);
}

#else

struct ChildProcess::Impl {
    pid_t pid = -1;
    int input = -1;
    int output = -1;
    bool reaped = false;
    int status = 0;
    // The pipes are closed first, so a child waiting for input sees its end and can finish;
    // waitpid then blocks until it exits and leaves no zombie. After finish() has reaped the child
    // there is nothing to wait for.
    ~Impl() {
        for (int fd : {input, output})
            if (fd >= 0) ::close(fd);
        if (pid > 0 && !reaped) ::waitpid(pid, &status, 0);
    }
};

namespace {

std::string errnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// An entry without "=" is its own name, as substr then takes the whole string.
std::string nameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

Result<std::unique_ptr<ChildProcess>> ChildProcess::start(const ChildOptions& options) {
    // Everything the child needs is prepared before fork(): between fork() and
    // exec only async-signal-safe calls are allowed (the test has threads).
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) vars.emplace_back(*e);
    for (const auto& [name, value] : options.env) {
        std::erase_if(vars, [&](const std::string& v) { return nameOf(v) == name; });
        if (value) vars.push_back(name + "=" + *value);
    }
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string program = options.program;
    std::vector<std::string> args = options.args;
    std::vector<char*> argv = {program.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return fail(errnoText("pipe2"));
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]), ::close(in[1]);
        return fail(errnoText("pipe2"));
    }
    ::signal(SIGPIPE, SIG_IGN);  // a child that stops reading must not kill the test
    const pid_t pid = ::fork();
    if (pid < 0) {
        for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
        return fail(errnoText("fork"));
    }
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        if (!options.workDir.empty() && ::chdir(options.workDir.c_str()) != 0) ::_exit(126);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    auto impl = std::make_unique<Impl>();
    impl->pid = pid;
    impl->input = in[1];
    impl->output = out[0];
    return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(impl)));
}

bool ChildProcess::write(std::string_view bytes) {
    while (!bytes.empty() && impl_->input >= 0) {
        const ssize_t put = ::write(impl_->input, bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR) continue;
        // With SIGPIPE ignored, a child that no longer reads shows up here as an error.
        if (put <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return bytes.empty();
}

void ChildProcess::closeInput() {
    if (impl_->input >= 0) ::close(impl_->input);
    impl_->input = -1;
}

// Call this before finish(): once the child is reaped, its pid may pass to another process.
bool ChildProcess::sendSignal(int sig) { return ::kill(impl_->pid, sig) == 0; }

int ChildProcess::finish() {
    // As on Windows: the end is the child's exit plus an empty pipe, so that a
    // process the child started cannot hold the test up through the pipe.
    bool exited = false;
    for (;;) {
        pollfd p{impl_->output, POLLIN, 0};
        // While the child runs, the 20 ms timeout paces the exit check below; after its exit, 0
        // just drains what is left.
        const int ready = ::poll(&p, 1, exited ? 0 : 20);
        if (ready < 0 && errno == EINTR) continue;
        if (ready > 0) {
            char buf[65536];
            const ssize_t got = ::read(impl_->output, buf, sizeof buf);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;  // end of output
            output_.append(buf, static_cast<std::size_t>(got));
            continue;
        }
        if (exited) break;
        if (::waitpid(impl_->pid, &impl_->status, WNOHANG) == impl_->pid) {
            impl_->reaped = true;
            exited = true;
        }
    }
    // The output can end before the exit is noticed, so wait here; the flag keeps ~Impl from
    // waiting a second time.
    if (!impl_->reaped) {
        ::waitpid(impl_->pid, &impl_->status, 0);
        impl_->reaped = true;
    }
    if (WIFEXITED(impl_->status)) return WEXITSTATUS(impl_->status);
    // Follows the shell's convention: a child ended by signal 15 gives 143.
    return 128 + (WIFSIGNALED(impl_->status) ? WTERMSIG(impl_->status) : 0);
}

#endif

// Both are defined here because deleting through unique_ptr needs the complete Impl, which the
// header only declares.
ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ChildProcess::~ChildProcess() = default;

}  // namespace nolt::testutil
