// File-system services on Windows (W APIs; paths converted from UTF-8 here).
#include "core/platform/fs.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <random>

#include "core/paths/paths.h"
#include "core/platform/windows/scoped_handle.h"
#include "core/platform/windows/utf16.h"

namespace nolt::fs {
namespace {

using win::sysFail;

// A path as the W APIs take it; the system error to report when it is not
// valid UTF-8 or holds a zero character. The system reads a path up to its
// first zero, so such a path would name a shorter one, a parent folder say, and
// the operation would act on that instead.
std::expected<std::wstring, DWORD> widePath(const std::string& path) {
    if (path.find('\0') != std::string::npos) return std::unexpected(DWORD{ERROR_INVALID_NAME});
    auto w = win::toWide(path);
    if (!w) return std::unexpected(DWORD{ERROR_NO_UNICODE_TRANSLATION});
    return std::move(*w);
}

// Long paths. Without the system-wide long-path setting the W APIs refuse paths
// of MAX_PATH characters and more (CreateDirectoryW already from MAX_PATH - 12),
// whatever the program's manifest says. From that length on a path is handed
// over in the "\\?\" form of its full path. GetFullPathNameW is the same
// resolution the system applies to the plain form ("." and "..", "/", trailing
// dots and spaces), so the path names the same file either way.
constexpr std::size_t kLongPath = MAX_PATH - 12;

std::wstring extended(std::wstring w) {
    if (w.size() < kLongPath) return w;
    if (w.rfind(L"\\\\?\\", 0) == 0 || w.rfind(L"\\\\.\\", 0) == 0 || w.rfind(L"\\??\\", 0) == 0) return w;
    DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (n == 0) return w;
    std::wstring full(n, L'\0');
    DWORD got = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
    if (got == 0 || got >= n) return w;
    full.resize(got);
    if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return L"\\\\?\\" + full;
    if (full.size() > 2 && full[0] == L'\\' && full[1] == L'\\' && full[2] != L'?' && full[2] != L'.')
        return L"\\\\?\\UNC\\" + full.substr(2);
    return w;
}

// A path converted for a system call (long paths in the "\\?\" form), or the
// error every operation `op` reports for a path that cannot be converted.
Result<std::wstring> systemPath(const char* op, const std::string& path) {
    auto w = widePath(path);
    if (!w) return sysFail(op, path, w.error());
    return extended(std::move(*w));
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Symbolic links and junctions (and other name-surrogate reparse points) count
// as links; other reparse points (e.g. cloud placeholders) are ordinary files.
bool isLinkTag(DWORD tag) {
    return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT || IsReparseTagNameSurrogate(tag);
}

bool isSep(wchar_t c) { return c == L'\\' || c == L'/'; }

std::wstring joinW(const std::wstring& dir, const std::wstring& name) {
    if (!dir.empty() && isSep(dir.back())) return dir + name;
    return dir + L"\\" + name;
}

// The handle's own file pointer serves both the sequential read() and write()
// (position pos_) and readAt(); sysPos_ remembers where the pointer stands, so
// a seek is made only when the next transfer starts elsewhere. The ZIP reader's
// positioned reads run mostly in sequence and then cost no seek at all. Plain
// transfers, not OVERLAPPED ones: those would also post a completion for every
// call (a server round trip per read under Wine).
class WinFile final : public File {
public:
    WinFile(HANDLE h, std::string path, bool append) : h_(h), path_(std::move(path)), append_(append) {}
    // A handle that close() did not close is closed by h_.

    Result<std::size_t> read(void* buf, std::size_t n) override {
        if (!h_) return fail("read " + path_ + ": file is closed");
        auto got = transferIn(pos_, buf, n);
        if (got) pos_ += *got;
        return got;
    }

    Result<std::size_t> readAt(std::uint64_t offset, void* buf, std::size_t n) override {
        if (!h_) return fail("read " + path_ + ": file is closed");
        return transferIn(offset, buf, n);
    }

    Status write(const void* buf, std::size_t n) override {
        if (!h_) return fail("write " + path_ + ": file is closed");
        // An append handle writes at the end whatever the pointer says.
        if (!append_) {
            if (auto st = seekTo(pos_); !st) return st;
        }
        const char* p = static_cast<const char*>(buf);
        while (n > 0) {
            DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
            DWORD put = 0;
            if (!WriteFile(h_.get(), p, chunk, &put, nullptr)) {
                sysPos_ = kUnknown;
                return sysFail("write", path_, GetLastError());
            }
            if (put == 0) return sysFail("write", path_, ERROR_DISK_FULL);
            p += put;
            n -= put;
            pos_ += put;
            if (!append_) sysPos_ += put;
        }
        return ok();
    }

    Result<std::uint64_t> size() override {
        if (!h_) return fail("stat " + path_ + ": file is closed");
        LARGE_INTEGER sz{};
        if (!GetFileSizeEx(h_.get(), &sz)) return sysFail("stat", path_, GetLastError());
        return static_cast<std::uint64_t>(sz.QuadPart);
    }

    Status sync() override {
        if (!h_) return fail("sync " + path_ + ": file is closed");
        if (!FlushFileBuffers(h_.get())) return sysFail("sync", path_, GetLastError());
        return ok();
    }

    Status close() override {
        if (!h_) return ok();
        if (!h_.close()) return sysFail("close", path_, GetLastError());
        return ok();
    }

private:
    static constexpr std::uint64_t kUnknown = ~std::uint64_t{0};

    Status seekTo(std::uint64_t offset) {
        if (sysPos_ == offset) return ok();
        LARGE_INTEGER to{};
        to.QuadPart = static_cast<LONGLONG>(offset);
        if (!SetFilePointerEx(h_.get(), to, nullptr, FILE_BEGIN)) {
            sysPos_ = kUnknown;
            return sysFail("seek", path_, GetLastError());
        }
        sysPos_ = offset;
        return ok();
    }

    Result<std::size_t> transferIn(std::uint64_t offset, void* buf, std::size_t n) {
        if (auto st = seekTo(offset); !st) return std::unexpected(st.error());
        DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
        DWORD got = 0;
        if (!ReadFile(h_.get(), buf, want, &got, nullptr)) {
            DWORD err = GetLastError();
            sysPos_ = kUnknown;
            if (err == ERROR_HANDLE_EOF || err == ERROR_BROKEN_PIPE) return 0;
            return sysFail("read", path_, err);
        }
        sysPos_ += got;
        return static_cast<std::size_t>(got);
    }

    win::ScopedHandle h_;
    std::string path_;
    bool append_;
    std::uint64_t pos_ = 0;     // where read() and write() go on
    std::uint64_t sysPos_ = 0;  // where the handle's pointer stands (kUnknown: not known)
};

// Attributes and reparse tag of a path itself (links not followed).
struct RawInfo {
    DWORD attrs = 0;
    DWORD tag = 0;
    std::int64_t size = 0;
    std::int64_t modified = 0;
};

// A FILETIME (100 ns steps since 1601) as nanoseconds since 1970.
std::int64_t unixNanoseconds(const FILETIME& t) {
    constexpr std::int64_t kFrom1601 = 116444736000000000;  // 100 ns steps from 1601 to 1970
    const std::int64_t steps = (static_cast<std::int64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    return (steps - kFrom1601) * 100;
}

// Errors as `op` on `path` reports them.
Result<RawInfo> rawInfo(const char* op, const std::string& path, const std::wstring& w) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(w.c_str(), GetFileExInfoStandard, &data)) return sysFail(op, path, GetLastError());
    RawInfo out;
    out.attrs = data.dwFileAttributes;
    out.size = (static_cast<std::int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    out.modified = unixNanoseconds(data.ftLastWriteTime);
    if (out.attrs & FILE_ATTRIBUTE_REPARSE_POINT) {
        WIN32_FIND_DATAW fd{};
        win::ScopedFind found(FindFirstFileW(w.c_str(), &fd));
        // Cannot read the tag (e.g. a volume root): treat it as a link, the safe side.
        out.tag = found ? fd.dwReserved0 : IO_REPARSE_TAG_SYMLINK;
    }
    return out;
}

bool rawIsLink(const RawInfo& r) { return (r.attrs & FILE_ATTRIBUTE_REPARSE_POINT) && isLinkTag(r.tag); }

void clearReadOnly(const std::wstring& w, DWORD attrs) {
    // Best effort: where it does not take, the removal that follows fails and says why.
    if (attrs & FILE_ATTRIBUTE_READONLY) (void)SetFileAttributesW(w.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
}

Status removeTree(const std::string& path, const std::wstring& w) {
    auto info = rawInfo("lstat", path, w);
    if (!info) {
        if (info.error().code == ErrorCode::NotFound) return ok();
        return std::unexpected(info.error());
    }
    const RawInfo& r = *info;
    DWORD err = 0;
    bool dir = (r.attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
    clearReadOnly(w, r.attrs);
    if (rawIsLink(r) || !dir) {
        // A link is removed itself: a folder link or junction with
        // RemoveDirectoryW, which never touches its target; a file link with DeleteFileW.
        BOOL done = dir ? RemoveDirectoryW(w.c_str()) : DeleteFileW(w.c_str());
        if (!done) {
            err = GetLastError();
            if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND) return sysFail("remove", path, err);
        }
        return ok();
    }
    auto entries = listDir(path);
    if (!entries) return std::unexpected(entries.error());
    for (const auto& e : *entries) {
        auto wname = widePath(e.name);
        if (!wname) return sysFail("remove", path + "\\" + e.name, wname.error());
        auto st = removeTree(path + "\\" + e.name, extended(joinW(w, *wname)));
        if (!st) return st;
    }
    if (!RemoveDirectoryW(w.c_str())) {
        err = GetLastError();
        if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND) return sysFail("remove", path, err);
    }
    return ok();
}

// The parent of a path, or empty when the path is a volume root ("C:\", "C:",
// "\\server\share") or has no separator.
std::wstring parentOf(const std::wstring& p) {
    std::wstring s = p;
    while (s.size() > 1 && isSep(s.back())) s.pop_back();
    std::size_t pos = s.find_last_of(L"\\/");
    if (pos == std::wstring::npos || pos == 0) return {};
    std::wstring parent = s.substr(0, pos);
    if (parent.size() == 2 && parent[1] == L':') return {};
    if (parent.size() >= 2 && isSep(parent[0]) && isSep(parent[1])) {
        // "\\server" alone or "\\server\share": no parent to create.
        std::size_t seps = 0;
        for (std::size_t i = 2; i < parent.size(); ++i) seps += isSep(parent[i]);
        if (seps < 1) return {};
    }
    return parent;
}

// Makes GetFullPathNameW's result tidy: backslashes only, no repeated
// separators, no trailing separator except on a drive root.
std::wstring tidyFull(std::wstring p) {
    if (p.rfind(L"\\\\?\\", 0) == 0) return p;
    std::replace(p.begin(), p.end(), L'/', L'\\');
    std::wstring out;
    for (std::size_t i = 0; i < p.size(); ++i) {
        if (p[i] == L'\\' && i > 1 && !out.empty() && out.back() == L'\\') continue;
        out += p[i];
    }
    while (out.size() > 3 && out.back() == L'\\') out.pop_back();
    if (out.size() == 3 && out[1] == L':') return out;
    return out;
}

}  // namespace

Result<FileInfo> stat(const std::string& path) {
    auto wPath = systemPath("stat", path);
    if (!wPath) return std::unexpected(wPath.error());
    const std::wstring& w = *wPath;
    win::ScopedHandle h(CreateFileW(w.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h) return sysFail("stat", path, GetLastError());
    BY_HANDLE_FILE_INFORMATION bi{};
    BOOL got = GetFileInformationByHandle(h.get(), &bi);
    DWORD err = got ? 0 : GetLastError();
    h.reset();
    if (!got) return sysFail("stat", path, err);
    FileInfo info;
    info.isDir = (bi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    info.size = info.isDir ? 0 : ((static_cast<std::int64_t>(bi.nFileSizeHigh) << 32) | bi.nFileSizeLow);
    info.modified = unixNanoseconds(bi.ftLastWriteTime);
    return info;
}

Result<FileInfo> lstat(const std::string& path) {
    auto wPath = systemPath("lstat", path);
    if (!wPath) return std::unexpected(wPath.error());
    const std::wstring& w = *wPath;
    auto r = rawInfo("lstat", path, w);
    if (!r) return std::unexpected(r.error());
    FileInfo info;
    info.isLink = rawIsLink(*r);
    info.isDir = !info.isLink && (r->attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
    info.size = info.isDir ? 0 : r->size;
    info.modified = r->modified;
    return info;
}

Result<std::vector<DirEntry>> listDir(const std::string& path) {
    auto wPath = systemPath("open", path);
    if (!wPath) return std::unexpected(wPath.error());
    const std::wstring& w = *wPath;
    DWORD attrs = GetFileAttributesW(w.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return sysFail("open", path, GetLastError());
    if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return sysFail("open", path, ERROR_DIRECTORY);
    WIN32_FIND_DATAW fd{};
    // The basic listing (no short names) fetched in large batches carries each
    // entry's attributes, reparse tag and size: callers need not examine the
    // entries one by one.
    win::ScopedFind h(FindFirstFileExW(extended(joinW(w, L"*")).c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch,
                                       nullptr, FIND_FIRST_EX_LARGE_FETCH));
    std::vector<DirEntry> out;
    if (!h) {
        DWORD err = GetLastError();
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_NO_MORE_FILES) return out;  // empty volume root
        return sysFail("open", path, err);
    }
    do {
        std::wstring name = fd.cFileName;
        if (name == L"." || name == L"..") continue;
        DirEntry e;
        e.name = win::toUtf8(name);
        e.isLink = (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && isLinkTag(fd.dwReserved0);
        e.isDir = !e.isLink && (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
        e.size = e.isDir ? 0 : ((static_cast<std::int64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow);
        e.readOnly = (fd.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
        out.push_back(std::move(e));
    } while (FindNextFileW(h.get(), &fd));
    DWORD err = GetLastError();
    h.reset();
    if (err != ERROR_NO_MORE_FILES) return sysFail("readdir", path, err);
    std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return out;
}

Status makeDirs(const std::string& path, int mode) {
    (void)mode;  // folders carry no permission bits here
    if (path.empty()) return fail("mkdir : empty path");
    auto wPath = systemPath("mkdir", path);
    if (!wPath) return std::unexpected(wPath.error());
    const std::wstring& w = *wPath;
    DWORD attrs = GetFileAttributesW(w.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES) {
        if (attrs & FILE_ATTRIBUTE_DIRECTORY) return ok();
        return sysFail("mkdir", path, ERROR_ALREADY_EXISTS);
    }
    std::wstring parent = parentOf(w);
    if (!parent.empty()) {
        auto st = makeDirs(win::toUtf8(parent), mode);
        if (!st) return st;
    }
    if (!CreateDirectoryW(w.c_str(), nullptr)) {
        DWORD err = GetLastError();
        if (err == ERROR_ALREADY_EXISTS) {
            attrs = GetFileAttributesW(w.c_str());
            if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) return ok();
        }
        return sysFail("mkdir", path, err);
    }
    return ok();
}

namespace {

// MoveFileExW with `flags`; errors are reported as "rename <from> <to>".
Status moveFile(const std::string& from, const std::string& to, DWORD flags) {
    auto wf = systemPath("rename", from);
    if (!wf) return std::unexpected(wf.error());
    auto wt = systemPath("rename", to);
    if (!wt) return std::unexpected(wt.error());
    if (!MoveFileExW(wf->c_str(), wt->c_str(), flags)) return sysFail("rename", from + " " + to, GetLastError());
    return ok();
}

}  // namespace

Status rename(const std::string& from, const std::string& to) { return moveFile(from, to, 0); }

Status replaceFile(const std::string& from, const std::string& to) {
    return moveFile(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

Status copyPermissions(const std::string&, const std::string&) { return ok(); }

Status removeFile(const std::string& path) {
    auto wPath = systemPath("remove", path);
    if (!wPath) return std::unexpected(wPath.error());
    const std::wstring& w = *wPath;
    if (!DeleteFileW(w.c_str())) return sysFail("remove", path, GetLastError());
    return ok();
}

Status removeAll(const std::string& path) {
    if (path.empty()) return ok();
    auto wPath = systemPath("remove", path);
    if (!wPath) return std::unexpected(wPath.error());
    const std::wstring& w = *wPath;
    return removeTree(path, w);
}

Result<FileId> fileId(const std::string& path) {
    auto wPath = systemPath("lstat", path);
    if (!wPath) return std::unexpected(wPath.error());
    const std::wstring& w = *wPath;
    win::ScopedHandle h(CreateFileW(w.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h) return sysFail("lstat", path, GetLastError());
    BY_HANDLE_FILE_INFORMATION bi{};
    if (!GetFileInformationByHandle(h.get(), &bi)) return sysFail("lstat", path, GetLastError());
    return FileId{bi.dwVolumeSerialNumber, (static_cast<std::uint64_t>(bi.nFileIndexHigh) << 32) | bi.nFileIndexLow};
}

Result<std::uint64_t> freeSpace(const std::string& path) {
    auto wPath = systemPath("free space", path);
    if (!wPath) return std::unexpected(wPath.error());
    const std::wstring& w = *wPath;
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(w.c_str(), &available, nullptr, nullptr))
        return sysFail("free space", path, GetLastError());
    return static_cast<std::uint64_t>(available.QuadPart);
}

namespace {

// The open the replace and the removal need, sharing everything: only another
// program's handle that shares less refuses it.
DWORD openForReplace(const std::wstring& w) {
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
    win::ScopedHandle h(CreateFileW(w.c_str(), GENERIC_WRITE | DELETE, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr));
    return h ? ERROR_SUCCESS : GetLastError();
}

Status inUseOr(const std::string& path, DWORD err) {
    auto failed = sysFail("open", path, err);
    if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION) failed.error().code = ErrorCode::InUse;
    return failed;
}

}  // namespace

Status prepareToReplace(const std::string& path, bool listedWritable) {
    auto wPath = systemPath("open", path);
    if (!wPath) return std::unexpected(wPath.error());
    const std::wstring& w = *wPath;
    if (listedWritable) {
        const DWORD err = openForReplace(w);
        if (err == ERROR_SUCCESS) return ok();
        // Made read-only since it was listed, say: examined below.
        if (err != ERROR_ACCESS_DENIED) return inUseOr(path, err);
    }
    auto info = rawInfo("open", path, w);
    if (!info) return std::unexpected(info.error());
    const RawInfo& r = *info;
    // A read-only file refuses the replacing rename and the removal.
    const bool readOnly = (r.attrs & FILE_ATTRIBUTE_READONLY) != 0;
    if (readOnly && !SetFileAttributesW(w.c_str(), r.attrs & ~FILE_ATTRIBUTE_READONLY))
        return sysFail("open", path, GetLastError());
    const DWORD err = openForReplace(w);
    if (err == ERROR_SUCCESS) return ok();
    if (readOnly) (void)SetFileAttributesW(w.c_str(), r.attrs);
    return inUseOr(path, err);
}

Result<std::unique_ptr<File>> open(const std::string& path, OpenMode mode, int perm) {
    auto wPath = systemPath("open", path);
    if (!wPath) return std::unexpected(wPath.error());
    const std::wstring& w = *wPath;
    DWORD access = 0, disposition = 0;
    switch (mode) {
        case OpenMode::Read: access = GENERIC_READ; disposition = OPEN_EXISTING; break;
        case OpenMode::WriteTrunc: access = GENERIC_WRITE; disposition = CREATE_ALWAYS; break;
        case OpenMode::ReadWriteTrunc: access = GENERIC_READ | GENERIC_WRITE; disposition = CREATE_ALWAYS; break;
        case OpenMode::Append:
            // Without FILE_WRITE_DATA every write goes to the end of the file.
            access = (FILE_GENERIC_WRITE & ~FILE_WRITE_DATA) | FILE_APPEND_DATA;
            disposition = OPEN_ALWAYS;
            break;
        case OpenMode::CreateNew: access = GENERIC_WRITE; disposition = CREATE_NEW; break;
    }
    DWORD attrs = (perm & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
    HANDLE h = CreateFileW(w.c_str(), access, kShareAll, nullptr, disposition, attrs, nullptr);
    if (h == INVALID_HANDLE_VALUE && disposition == CREATE_ALWAYS) {
        // CREATE_ALWAYS refuses (access denied) to overwrite a hidden or system
        // file unless those attributes are asked for again; truncating keeps them.
        DWORD err = GetLastError();
        DWORD old = err == ERROR_ACCESS_DENIED ? GetFileAttributesW(w.c_str()) : INVALID_FILE_ATTRIBUTES;
        DWORD keep = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
        if (old != INVALID_FILE_ATTRIBUTES && !(old & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) &&
            (old & keep)) {
            DWORD again = (attrs == FILE_ATTRIBUTE_NORMAL ? 0 : attrs) | (old & keep);
            h = CreateFileW(w.c_str(), access, kShareAll, nullptr, disposition, again, nullptr);
            if (h == INVALID_HANDLE_VALUE) err = GetLastError();
        }
        if (h == INVALID_HANDLE_VALUE) return sysFail("open", path, err);
    }
    if (h == INVALID_HANDLE_VALUE) return sysFail("open", path, GetLastError());
    return std::unique_ptr<File>(new WinFile(h, path, mode == OpenMode::Append));
}

std::string tempDir() {
    std::wstring buf(MAX_PATH + 2, L'\0');
    for (;;) {
        DWORD n = GetTempPathW(static_cast<DWORD>(buf.size()), buf.data());
        if (n == 0) return "C:\\Windows\\Temp";
        if (n < buf.size()) {
            buf.resize(n);
            break;
        }
        buf.resize(n + 1);
    }
    while (buf.size() > 3 && isSep(buf.back())) buf.pop_back();
    return win::toUtf8(buf);
}

Result<std::string> makeTempDir(const std::string& prefix) {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device rd;
    std::mt19937_64 rng((static_cast<std::uint64_t>(rd()) << 32) ^ rd() ^ GetTickCount64() ^
                        (static_cast<std::uint64_t>(GetCurrentProcessId()) << 20));
    std::string dir = tempDir();
    std::string base = dir + (dir.empty() || dir.back() == '\\' ? "" : "\\") + prefix;
    DWORD lastErr = ERROR_ALREADY_EXISTS;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = base;
        for (int i = 0; i < 10; ++i) name += alphabet[rng() % (sizeof alphabet - 1)];
        auto wPath = systemPath("mkdir", name);
        if (!wPath) return std::unexpected(wPath.error());
        const std::wstring& w = *wPath;
        if (CreateDirectoryW(w.c_str(), nullptr)) return name;
        lastErr = GetLastError();
        if (lastErr != ERROR_ALREADY_EXISTS) return sysFail("mkdir", name, lastErr);
    }
    return sysFail("mkdir", base + "*", lastErr);
}

Result<std::string> currentDir() {
    DWORD n = GetCurrentDirectoryW(0, nullptr);
    if (n == 0) return fail("getcwd: " + win::errorText(GetLastError()));
    std::wstring buf(n, L'\0');
    DWORD got = GetCurrentDirectoryW(n, buf.data());
    if (got == 0 || got >= n) return fail("getcwd: " + win::errorText(GetLastError()));
    buf.resize(got);
    return win::toUtf8(tidyFull(buf));
}

Result<std::string> absolute(const std::string& path) {
    if (path.empty()) return currentDir();
    auto wOpt = widePath(path);  // the plain form: the result is shown and joined
    if (!wOpt) return sysFail("abs", path, wOpt.error());
    const std::wstring& w = *wOpt;
    DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (n == 0) return sysFail("abs", path, GetLastError());
    std::wstring buf(n, L'\0');
    DWORD got = GetFullPathNameW(w.c_str(), n, buf.data(), nullptr);
    if (got == 0 || got >= n) return sysFail("abs", path, GetLastError());
    buf.resize(got);
    std::string full = win::toUtf8(tidyFull(buf));
    // The system's resolution is followed by the lexical cleaning: not every
    // resolver removes every "." and ".." element (Wine turns "..." into ".."
    // and leaves it), and callers test containment on the result.
    if (full.rfind("\\\\?\\", 0) == 0) return full;
    return winpath::clean(full);
}

Result<std::string> finalPath(const std::string& path) {
    auto wPath = systemPath("resolve", path);
    if (!wPath) return std::unexpected(wPath.error());
    const std::wstring& w = *wPath;
    // FILE_FLAG_BACKUP_SEMANTICS opens folders too; without
    // FILE_FLAG_OPEN_REPARSE_POINT every link and junction on the way is followed.
    win::ScopedHandle h(CreateFileW(w.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h) return sysFail("resolve", path, GetLastError());
    std::wstring buf(MAX_PATH, L'\0');
    DWORD n = 0;
    for (;;) {
        n = GetFinalPathNameByHandleW(h.get(), buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
        if (n == 0 || n < buf.size()) break;
        buf.resize(n + 1);
    }
    DWORD err = GetLastError();
    h.reset();
    if (n == 0) return sysFail("resolve", path, err);
    buf.resize(n);
    // "\\?\C:\x" and "\\?\UNC\server\share" back to the ordinary forms.
    if (buf.rfind(L"\\\\?\\UNC\\", 0) == 0) {
        buf = L"\\\\" + buf.substr(8);
    } else if (buf.rfind(L"\\\\?\\", 0) == 0 && buf.size() >= 6 && buf[5] == L':') {
        buf = buf.substr(4);
    }
    return win::toUtf8(tidyFull(buf));
}

}  // namespace nolt::fs
