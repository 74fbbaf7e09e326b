// Test-only ECDSA P-256 signing with the system's crypto (OpenSSL on the host,
// BCrypt on Windows), and two fixed key pairs made with the openssl command
// for tests. These private keys are public knowledge: never use them for
// anything but tests.
#pragma once

#include <string>
#include <string_view>

namespace nolt::testsign {

struct KeyPair {
    std::string_view privateHex;    // the scalar d, 32 bytes in hex
    std::string_view publicBase64;  // the uncompressed point, as the build setting takes it
};

// The key the signed test builds carry.
inline constexpr KeyPair kTestKey{
    "47815c108dc4a16871b6dee2985103f09238bf0b191eb740d73b80ad9d1306cb",
    "BMjCuW99vPq8f0adku5xSXhRBrmxHM6O4AvmoVnnyBXj48cwmzCr3yExl8FcMQ19R3Xa6iO/u3u5wRC5JTh8x5w="};
// A key no build carries.
inline constexpr KeyPair kOtherKey{
    "feed161074e0e00f6daddb144aadd749dd538cdc5f2703a1e20986d6a29a214c",
    "BJF2zrJXorCaPqk3+IiEcW5WACQT59668jttnPLrNnUDjFogixozIxumFMn+N/j4IVI+Wd7iPx8NGuUjiksrsjM="};

// The raw 64-byte r‖s signature of SHA-256(message); empty when signing failed.
std::string signRaw(const KeyPair& key, std::string_view message);

// The signature file's text: base64 of signRaw().
std::string signatureFile(const KeyPair& key, std::string_view message);

}  // namespace nolt::testsign
