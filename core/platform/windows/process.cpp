// Process start and facts about the running process on Windows.
#include "core/platform/process.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "core/platform/env.h"
#include "core/platform/windows/scoped_handle.h"
#include "core/platform/windows/utf16.h"

namespace nolt::proc {
namespace {

// The system's own description and nothing else: callers show it to the
// player after their own first line. Some texts name the program through an
// insert ("%1 is not a valid Win32 application."); fill it in rather than show
// the placeholder, so the path appears there at most.
std::unexpected<Error> startFail(const std::string& program, DWORD err) {
    std::string text = win::errorText(err, true);
    for (std::size_t at = text.find("%1"); at != std::string::npos; at = text.find("%1", at + program.size()))
        text.replace(at, 2, program);
    return fail(text);
}

bool isAbsoluteDir(const std::wstring& d) {
    if (d.size() >= 3 && d[1] == L':' && (d[2] == L'\\' || d[2] == L'/')) return true;
    return d.size() >= 2 && (d[0] == L'\\' || d[0] == L'/') && (d[1] == L'\\' || d[1] == L'/');
}

bool isAttributeList(LPPROC_THREAD_ATTRIBUTE_LIST list) { return list != nullptr; }
bool deleteAttributeList(LPPROC_THREAD_ATTRIBUTE_LIST list) {
    DeleteProcThreadAttributeList(list);
    return true;
}
// An initialised attribute list (in memory its owner keeps), deleted on every
// way out.
using ScopedAttributeList = win::Scoped<LPPROC_THREAD_ATTRIBUTE_LIST, &deleteAttributeList, &isAttributeList>;

bool isPlainFile(const std::wstring& p) {
    DWORD a = GetFileAttributesW(p.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// Creates the process with standard input and error on the null device and
// standard output on `out` (the null device when it is null); its handle goes
// to `process`.
Status create(const StartOptions& options, HANDLE out, win::ScopedHandle& process) {
    const std::string& program = options.program;
    // The system reads the program, the command line and the folder up to their
    // first zero character: a program or folder would name another path, and
    // every argument from that point on would silently go missing.
    auto hasZero = [](const std::string& s) { return s.find('\0') != std::string::npos; };
    if (hasZero(program) || hasZero(options.workDir)) return startFail(program, ERROR_INVALID_NAME);
    for (const auto& arg : options.args)
        if (hasZero(arg)) return startFail(program, ERROR_INVALID_PARAMETER);
    auto wprogram = win::toWide(program);
    if (!wprogram) return startFail(program, ERROR_NO_UNICODE_TRANSLATION);
    auto wcmd = win::toWide(buildWindowsCommandLine(program, options.args));
    if (!wcmd) return startFail(program, ERROR_NO_UNICODE_TRANSLATION);
    std::optional<std::wstring> wdir;
    if (!options.workDir.empty()) {
        wdir = win::toWide(options.workDir);
        if (!wdir) return startFail(program, ERROR_NO_UNICODE_TRANSLATION);
    }

    // One inheritable handle on the null device serves as the other streams.
    SECURITY_ATTRIBUTES sa{};
    sa.nLength = sizeof sa;
    sa.bInheritHandle = TRUE;
    win::ScopedHandle nulHandle(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                            &sa, OPEN_EXISTING, 0, nullptr));
    if (!nulHandle) return startFail(program, GetLastError());
    HANDLE nul = nulHandle.get();
    HANDLE handed[2] = {nul, out};
    const DWORD handedCount = out ? 2 : 1;

    // Only these handles are handed down: without a handle list every
    // inheritable handle of ours (an installer's redirected output, say) would
    // stay open in the started program for as long as it runs.
    SIZE_T attrSize = 0;
    (void)InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);  // the size only: fails by design
    std::vector<unsigned char> attrBuf(attrSize ? attrSize : 1);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
    ScopedAttributeList list;
    if (attrSize != 0 && InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize)) list.reset(attrs);
    if (list && !UpdateProcThreadAttribute(list.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handed,
                                           handedCount * sizeof(HANDLE), nullptr, nullptr)) {
        list.reset();
    }
    const bool haveList = list.valid();

    STARTUPINFOEXW six{};
    STARTUPINFOW& si = six.StartupInfo;
    si.cb = haveList ? sizeof six : sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nul;
    si.hStdOutput = out ? out : nul;
    si.hStdError = nul;
    if (options.hidden) {
        si.dwFlags |= STARTF_USESHOWWINDOW;
        si.wShowWindow = SW_HIDE;
    }
    if (haveList) six.lpAttributeList = list.get();
    PROCESS_INFORMATION pi{};
    std::wstring cmd = *wcmd;  // CreateProcessW may write into the command line
    BOOL created = CreateProcessW(wprogram->c_str(), cmd.data(), nullptr, nullptr, TRUE,
                                  haveList ? EXTENDED_STARTUPINFO_PRESENT : 0, nullptr,
                                  wdir ? wdir->c_str() : nullptr, &si, &pi);
    DWORD err = created ? 0 : GetLastError();
    list.reset();
    nulHandle.reset();
    if (!created) return startFail(program, err);
    // The thread handle is not needed; the process handle is kept for the wait.
    win::ScopedHandle thread(pi.hThread);
    process.reset(pi.hProcess);
    return ok();
}

// The exit code of an ended process.
Result<int> exitCode(const std::string& program, HANDLE process) {
    DWORD code = 0;
    if (!GetExitCodeProcess(process, &code)) return fail("wait " + program + ": " + win::errorText(GetLastError(), true));
    return static_cast<int>(code);
}

}  // namespace

Result<int> start(const StartOptions& options) {
    win::ScopedHandle process;
    if (auto created = create(options, nullptr, process); !created) return std::unexpected(created.error());
    if (!options.wait) return 0;
    if (WaitForSingleObject(process.get(), INFINITE) == WAIT_FAILED)
        return fail("wait " + options.program + ": " + win::errorText(GetLastError(), true));
    return exitCode(options.program, process.get());
}

Result<Finished> run(const StartOptions& options, std::int64_t limitMs, std::size_t maxOutput) {
    // The pipe holds what a short answer needs, so the program never waits for
    // this side to read while it runs; it is read once the program has ended.
    SECURITY_ATTRIBUTES sa{};
    sa.nLength = sizeof sa;
    sa.bInheritHandle = TRUE;
    win::ScopedHandle readEnd;
    win::ScopedHandle writeEnd;
    if (!CreatePipe(readEnd.receive(), writeEnd.receive(), &sa, 64 * 1024))
        return startFail(options.program, GetLastError());
    if (!SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0)) return startFail(options.program, GetLastError());
    win::ScopedHandle process;
    if (auto created = create(options, writeEnd.get(), process); !created) return std::unexpected(created.error());
    writeEnd.reset();

    Finished out;
    const DWORD limit = limitMs <= 0 ? 0 : limitMs >= 0x7fffffff ? 0x7fffffff : static_cast<DWORD>(limitMs);
    const DWORD waited = WaitForSingleObject(process.get(), limit);
    if (waited == WAIT_FAILED) return fail("wait " + options.program + ": " + win::errorText(GetLastError(), true));
    if (waited == WAIT_TIMEOUT) {
        out.timedOut = true;
        (void)TerminateProcess(process.get(), 1);
        (void)WaitForSingleObject(process.get(), 5000);
        return out;
    }
    auto code = exitCode(options.program, process.get());
    if (!code) return std::unexpected(code.error());
    out.exitCode = *code;
    // Only what is there: a program it left running with the pipe open does
    // not hold this up.
    char buf[4096];
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(readEnd.get(), nullptr, 0, nullptr, &available, nullptr) || available == 0) break;
        DWORD got = 0;
        if (!ReadFile(readEnd.get(), buf, available < sizeof buf ? available : DWORD{sizeof buf}, &got, nullptr) ||
            got == 0)
            break;
        const std::size_t room = maxOutput - std::min(maxOutput, out.output.size());
        out.output.append(buf, std::min<std::size_t>(room, got));
    }
    return out;
}

Result<std::string> executablePath() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return fail("GetModuleFileNameW: " + win::errorText(GetLastError()));
        if (n < buf.size()) {
            buf.resize(n);
            return win::toUtf8(buf);
        }
        if (buf.size() >= 32768 * 2) return fail("GetModuleFileNameW: path too long");
        buf.resize(buf.size() * 2);
    }
}

void lowerThreadPriority() {
    // Background mode also lowers the thread's disk and memory priority; where
    // it is not supported, the lowest processor priority still applies.
    if (!SetThreadPriority(GetCurrentThread(), THREAD_MODE_BACKGROUND_BEGIN))
        (void)SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_IDLE);
}

Result<std::string> findInSearchPath(const std::string& name) {
    if (name.empty() || name.find_first_of("\\/:") != std::string::npos)
        return fail("find " + name + ": not a bare program name");
    auto wname = win::toWide(name);
    if (!wname) return fail("find " + name + ": " + win::errorText(ERROR_NO_UNICODE_TRANSLATION));
    // A name without extension is also looked for as name.exe, first, as the
    // system's own search for a program does.
    std::vector<std::wstring> names;
    if (wname->find(L'.') == std::wstring::npos) names.push_back(*wname + L".exe");
    names.push_back(*wname);

    auto path = env::get("PATH");
    if (path) {
        std::wstring wpath = win::toWideLenient(*path);
        std::size_t i = 0;
        while (i <= wpath.size()) {
            std::size_t j = wpath.find(L';', i);
            if (j == std::wstring::npos) j = wpath.size();
            std::wstring dir = wpath.substr(i, j - i);
            i = j + 1;
            if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') dir = dir.substr(1, dir.size() - 2);
            // Only absolute entries: empty and relative ones would mean the current folder.
            if (!isAbsoluteDir(dir)) continue;
            while (dir.size() > 3 && (dir.back() == L'\\' || dir.back() == L'/')) dir.pop_back();
            std::wstring prefix = (dir.back() == L'\\' || dir.back() == L'/') ? dir : dir + L"\\";
            for (const auto& n : names) {
                std::wstring candidate = prefix + n;
                if (isPlainFile(candidate)) return win::toUtf8(candidate);
            }
        }
    }
    return fail("find " + name + ": not found in PATH");
}

}  // namespace nolt::proc
