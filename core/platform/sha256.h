// SHA-256 (FIPS 180-4): BCrypt on Windows, OpenSSL EVP on the host.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace nolt::sha256 {

class Hasher {
public:
    virtual ~Hasher() = default;
    virtual void update(const void* data, std::size_t n) = 0;
    virtual std::array<std::uint8_t, 32> finish() = 0;
};

std::unique_ptr<Hasher> create();

}  // namespace nolt::sha256
