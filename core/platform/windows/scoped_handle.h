// Handles of the system that close themselves (internal to the Windows
// implementation).
#pragma once

#include <windows.h>

#include <bcrypt.h>

#include <utility>

namespace nolt::win {

// Owns one handle of type H and gives it back with Close (which reports
// success) when it goes out of scope. Valid tells a handle from "no handle";
// a default-made object holds H{}.
template <typename H, bool (*Close)(H), bool (*Valid)(H)>
class Scoped {
public:
    Scoped() = default;
    explicit Scoped(H h) : h_(h) {}
    Scoped(Scoped&& other) noexcept : h_(other.release()) {}
    Scoped& operator=(Scoped&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    Scoped(const Scoped&) = delete;
    Scoped& operator=(const Scoped&) = delete;
    ~Scoped() { reset(); }

    bool valid() const { return Valid(h_); }
    explicit operator bool() const { return valid(); }
    H get() const { return h_; }
    // Gives the handle up without closing it.
    H release() { return std::exchange(h_, H{}); }
    // Closes the handle held (its error is lost) and takes `h` instead.
    void reset(H h = H{}) {
        if (valid()) (void)Close(h_);
        h_ = h;
    }
    // Closes the handle now; false (the close function's own report, such as
    // GetLastError(), tells why) when that fails. Nothing is held afterwards
    // either way.
    bool close() {
        if (!valid()) return true;
        return Close(release());
    }
    // For a function that hands a new handle out through a pointer: closes
    // what is held and gives the place to write the new one to.
    H* receive() {
        reset();
        return &h_;
    }

private:
    H h_{};
};

namespace detail {

inline bool isKernelHandle(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
inline bool closeKernelHandle(HANDLE h) { return CloseHandle(h) != 0; }
inline bool closeFind(HANDLE h) { return FindClose(h) != 0; }

inline bool isBcryptHandle(BCRYPT_HANDLE h) { return h != nullptr; }
inline bool closeAlgorithm(BCRYPT_ALG_HANDLE h) { return BCryptCloseAlgorithmProvider(h, 0) >= 0; }
inline bool destroyHash(BCRYPT_HASH_HANDLE h) { return BCryptDestroyHash(h) >= 0; }
inline bool destroyKey(BCRYPT_KEY_HANDLE h) { return BCryptDestroyKey(h) >= 0; }

}  // namespace detail

// A kernel handle. Both null and INVALID_HANDLE_VALUE mean "no handle":
// CreateFileW reports a failure with the one, CreateMutexW with the other, so
// either result can be wrapped as it is.
using ScopedHandle = Scoped<HANDLE, &detail::closeKernelHandle, &detail::isKernelHandle>;

// A search of FindFirstFileW or FindFirstFileExW (which report a failure with
// INVALID_HANDLE_VALUE), ended with FindClose.
using ScopedFind = Scoped<HANDLE, &detail::closeFind, &detail::isKernelHandle>;

// CNG (BCrypt) objects: an algorithm provider, a hash and a key; null means
// none.
using ScopedAlgorithm = Scoped<BCRYPT_ALG_HANDLE, &detail::closeAlgorithm, &detail::isBcryptHandle>;
using ScopedHash = Scoped<BCRYPT_HASH_HANDLE, &detail::destroyHash, &detail::isBcryptHandle>;
using ScopedKey = Scoped<BCRYPT_KEY_HANDLE, &detail::destroyKey, &detail::isBcryptHandle>;

}  // namespace nolt::win
