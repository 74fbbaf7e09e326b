// SHA-256 on Windows CNG (BCrypt).
#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/platform/sha256.h"
#include "core/platform/windows/scoped_handle.h"

namespace nolt::sha256 {

namespace {

bool succeeded(NTSTATUS s) { return s >= 0; }

class BcryptHasher final : public Hasher {
public:
    BcryptHasher() {
        NTSTATUS s = BCryptOpenAlgorithmProvider(alg_.receive(), BCRYPT_SHA256_ALGORITHM, nullptr, 0);
        if (!succeeded(s)) {
            (void)alg_.release();  // nothing was opened
            setup_ = s;
            return;
        }
        DWORD size = 0;
        ULONG got = 0;
        s = BCryptGetProperty(alg_.get(), BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&size), sizeof size, &got, 0);
        if (succeeded(s)) object_.resize(size);
        reset();
    }

    BcryptHasher(const BcryptHasher&) = delete;
    BcryptHasher& operator=(const BcryptHasher&) = delete;

    void update(const void* data, std::size_t n) override {
        auto* p = static_cast<const unsigned char*>(data);
        while (hash_ && n > 0) {
            // BCryptHashData takes a 32-bit length.
            ULONG piece = static_cast<ULONG>(std::min<std::size_t>(n, 1u << 30));
            if (NTSTATUS s = BCryptHashData(hash_.get(), const_cast<PUCHAR>(p), piece, 0); !succeeded(s)) {
                // The digest of part of the message must not pass for the whole.
                hash_.reset();
                failed_ = s;
            }
            p += piece;
            n -= piece;
        }
    }

    Result<Digest> finish() override {
        Digest digest{};
        NTSTATUS s = failed_;
        if (succeeded(s) && hash_)
            s = BCryptFinishHash(hash_.get(), digest.data(), static_cast<ULONG>(digest.size()), 0);
        reset();  // the hasher can be used again for a new message
        if (!succeeded(s)) {
            char code[16];
            std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(s));
            return fail(std::string("SHA-256 failed (NTSTATUS ") + code + ")");
        }
        return digest;
    }

private:
    // Made ready for a new message; what fails on the way is the next finish()'s error.
    void reset() {
        hash_.reset();
        failed_ = setup_;
        if (!alg_) return;
        NTSTATUS s = BCryptCreateHash(alg_.get(), hash_.receive(), object_.empty() ? nullptr : object_.data(),
                                      static_cast<ULONG>(object_.size()), nullptr, 0, 0);
        if (!succeeded(s)) {
            (void)hash_.release();  // nothing was made
            failed_ = s;
        }
    }

    // In this order: the hash goes before the memory it lives in and before
    // its provider.
    win::ScopedAlgorithm alg_;
    std::vector<UCHAR> object_;
    win::ScopedHash hash_;
    NTSTATUS setup_ = 0;   // why the provider could not be opened, if it could not
    NTSTATUS failed_ = 0;  // the first failure of the message being hashed
};

}  // namespace

std::unique_ptr<Hasher> create() { return std::make_unique<BcryptHasher>(); }

}  // namespace nolt::sha256
