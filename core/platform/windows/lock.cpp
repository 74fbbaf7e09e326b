// Process locks on Windows: a named mutex per installation root and byte-range
// locks on files; the system releases both when the holder's handles close.
#include "core/platform/lock.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "core/platform/fs.h"
#include "core/platform/windows/scoped_handle.h"
#include "core/platform/windows/utf16.h"

namespace nolt::lock {
namespace {

using win::sysFail;

class MutexHolder final : public Lock::Holder {
public:
    explicit MutexHolder(win::ScopedHandle h) : h_(std::move(h)) {}
    ~MutexHolder() override { ReleaseMutex(h_.get()); }  // h_ closes it then

private:
    win::ScopedHandle h_;
};

class FileHolder final : public Lock::Holder {
public:
    explicit FileHolder(win::ScopedHandle h) : h_(std::move(h)) {}
    // Closing the handle (h_ does) ends the lock.

private:
    win::ScopedHandle h_;
};

std::uint64_t fnv1a(const std::wstring& text) {
    std::uint64_t h = 14695981039346656037ull;
    for (wchar_t c : text) {
        h ^= static_cast<std::uint16_t>(c) & 0xff;
        h *= 1099511628211ull;
        h ^= static_cast<std::uint16_t>(c) >> 8;
        h *= 1099511628211ull;
    }
    return h;
}

}  // namespace

Result<Lock> tryLockInstance(const std::string& root) {
    auto full = fs::absolute(root);
    if (!full) return std::unexpected(full.error());
    auto wide = win::toWide(*full);
    if (!wide) return sysFail("lock", root, ERROR_NO_UNICODE_TRANSLATION);
    std::wstring key = *wide;
    // File names do not depend on letter case, so neither does the name.
    if (!key.empty()) CharUpperBuffW(key.data(), static_cast<DWORD>(key.size()));
    wchar_t name[64];
    std::swprintf(name, 64, L"Local\\NoltCS-%016llx", static_cast<unsigned long long>(fnv1a(key)));
    win::ScopedHandle h(CreateMutexW(nullptr, FALSE, name));
    if (!h) return sysFail("lock", root, GetLastError());
    const DWORD got = WaitForSingleObject(h.get(), 0);
    // WAIT_ABANDONED: the last holder died holding it; the mutex is ours now.
    if (got == WAIT_OBJECT_0 || got == WAIT_ABANDONED) return Lock(std::make_unique<MutexHolder>(std::move(h)));
    const DWORD err = GetLastError();
    h.reset();
    if (got == WAIT_TIMEOUT) return Lock();
    return sysFail("lock", root, err);
}

Result<Lock> tryLockFile(const std::string& path) {
    auto wide = win::toWide(path);
    if (!wide) return sysFail("lock", path, ERROR_NO_UNICODE_TRANSLATION);
    win::ScopedHandle h(CreateFileW(wide->c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h) return sysFail("lock", path, GetLastError());
    OVERLAPPED at{};
    if (!LockFileEx(h.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const DWORD err = GetLastError();
        h.reset();
        if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) return Lock();
        return sysFail("lock", path, err);
    }
    return Lock(std::make_unique<FileHolder>(std::move(h)));
}

}  // namespace nolt::lock
