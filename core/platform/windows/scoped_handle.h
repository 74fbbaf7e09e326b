// A kernel handle that closes itself (internal to the Windows implementation).
#pragma once

#include <windows.h>

#include <utility>

namespace nolt::win {

// Owns one handle and closes it when it goes out of scope. Both null and
// INVALID_HANDLE_VALUE mean "no handle": CreateFileW reports a failure with the
// one, CreateMutexW with the other, so either result can be wrapped as it is.
class ScopedHandle {
public:
    ScopedHandle() = default;
    explicit ScopedHandle(HANDLE h) : h_(h) {}
    ScopedHandle(ScopedHandle&& other) noexcept : h_(other.release()) {}
    ScopedHandle& operator=(ScopedHandle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    ~ScopedHandle() { reset(); }

    bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
    explicit operator bool() const { return valid(); }
    HANDLE get() const { return h_; }
    // Gives the handle up without closing it.
    HANDLE release() { return std::exchange(h_, nullptr); }
    // Closes the handle held (its error is lost) and takes `h` instead.
    void reset(HANDLE h = nullptr) {
        if (valid()) CloseHandle(h_);
        h_ = h;
    }
    // Closes the handle now; false (GetLastError() tells why) when that fails.
    // Nothing is held afterwards either way.
    bool close() {
        if (!valid()) return true;
        return CloseHandle(release()) != 0;
    }

private:
    HANDLE h_ = nullptr;
};

}  // namespace nolt::win
