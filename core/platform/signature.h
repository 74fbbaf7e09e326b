// ECDSA P-256 signature check: BCrypt on Windows, OpenSSL EVP on the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/support/result.h"

namespace nolt::signature {

// An uncompressed P-256 point: 0x04, then X and Y, 32 bytes each, big-endian.
inline constexpr std::size_t kP256PublicKeySize = 65;
// r and s, 32 bytes each, big-endian, one after the other.
inline constexpr std::size_t kP256SignatureSize = 64;

// Checks `signature` (r‖s) over the SHA-256 of `message` against `publicKey`.
// true when the signature is valid, false when it is not (a wrong key, other
// bytes, r or s out of range). An error when the key is not a point on the
// curve or the system's crypto fails.
Result<bool> verifyP256Sha256(std::span<const std::uint8_t, kP256PublicKeySize> publicKey,
                              std::string_view message,
                              std::span<const std::uint8_t, kP256SignatureSize> signature);

}  // namespace nolt::signature
