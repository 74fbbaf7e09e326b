// SHA-256 (FIPS 180-4): BCrypt on Windows, OpenSSL EVP on the host.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/support/result.h"

namespace nolt::sha256 {

using Digest = std::array<std::uint8_t, 32>;

class Hasher {
public:
    virtual ~Hasher() = default;
    virtual void update(const void* data, std::size_t n) = 0;
    // The digest of everything given to update() since the last finish(); the
    // hasher then starts on a new message. Fails when the system's hashing
    // failed at any point of this message (a digest of part of it never
    // passes for the whole).
    virtual Result<Digest> finish() = 0;
};

std::unique_ptr<Hasher> create();

// The digest as 64 lowercase hexadecimal digits.
inline std::string toHex(const Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * digest.size());
    for (std::uint8_t b : digest) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0f];
    }
    return out;
}

}  // namespace nolt::sha256
