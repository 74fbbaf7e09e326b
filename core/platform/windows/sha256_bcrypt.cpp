// SHA-256 on Windows CNG (BCrypt).
#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <vector>

#include "core/platform/sha256.h"
#include "core/platform/windows/scoped_handle.h"

namespace nolt::sha256 {

namespace {

bool succeeded(NTSTATUS s) { return s >= 0; }

class BcryptHasher final : public Hasher {
public:
    BcryptHasher() {
        if (!succeeded(BCryptOpenAlgorithmProvider(alg_.receive(), BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
            (void)alg_.release();  // nothing was opened
            return;
        }
        DWORD size = 0;
        ULONG got = 0;
        if (succeeded(BCryptGetProperty(alg_.get(), BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&size), sizeof size,
                                        &got, 0))) {
            object_.resize(size);
        }
        reset();
    }

    BcryptHasher(const BcryptHasher&) = delete;
    BcryptHasher& operator=(const BcryptHasher&) = delete;

    void update(const void* data, std::size_t n) override {
        auto* p = static_cast<const unsigned char*>(data);
        while (hash_ && n > 0) {
            // BCryptHashData takes a 32-bit length.
            ULONG piece = static_cast<ULONG>(std::min<std::size_t>(n, 1u << 30));
            if (!succeeded(BCryptHashData(hash_.get(), const_cast<PUCHAR>(p), piece, 0))) {
                // The digest of part of the message must not pass for the whole:
                // without a hash finish() gives zeros, as when none could be made.
                hash_.reset();
            }
            p += piece;
            n -= piece;
        }
    }

    std::array<std::uint8_t, 32> finish() override {
        std::array<std::uint8_t, 32> digest{};
        if (hash_ && !succeeded(BCryptFinishHash(hash_.get(), digest.data(), static_cast<ULONG>(digest.size()), 0)))
            digest.fill(0);
        reset();  // the hasher can be used again for a new message
        return digest;
    }

private:
    void reset() {
        hash_.reset();
        if (!alg_) return;
        if (!succeeded(BCryptCreateHash(alg_.get(), hash_.receive(), object_.empty() ? nullptr : object_.data(),
                                        static_cast<ULONG>(object_.size()), nullptr, 0, 0))) {
            (void)hash_.release();  // nothing was made
        }
    }

    // In this order: the hash goes before the memory it lives in and before
    // its provider.
    win::ScopedAlgorithm alg_;
    std::vector<UCHAR> object_;
    win::ScopedHash hash_;
};

}  // namespace

std::unique_ptr<Hasher> create() { return std::make_unique<BcryptHasher>(); }

}  // namespace nolt::sha256
