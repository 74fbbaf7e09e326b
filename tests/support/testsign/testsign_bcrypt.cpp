/*
 * Signs a message with a fixed P-256 key through Windows CNG. signRaw() decodes both key halves,
 * hashes the message with SHA-256, builds a private key blob in memory and signs the digest;
 * signatureFile() turns that signature into base64 text. When the key has the wrong size, or the
 * import or the signing fails, signRaw() gives an empty string.
 */
#include <windows.h>

#include <bcrypt.h>

#include <cstring>
#include <vector>

#include "core/text/base64.h"
#include "tests/support/testsign/testsign.h"

namespace nolt::testsign {

namespace {

std::string fromHex(std::string_view hex) {
    std::string out;
    // Two digits make one byte, so "0aff" gives 0x0a and 0xff; a lone last digit is dropped.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

}  // namespace

std::string signRaw(const KeyPair& key, std::string_view message) {
    std::string pub = base64::decode(key.publicBase64).value_or("");
    std::string d = fromHex(key.privateHex);
    // 65 bytes are one format byte plus 32 each for X and Y; the fixed-size copies below rely on
    // both lengths.
    if (pub.size() != 65 || d.size() != 32) return {};

    BCRYPT_ALG_HANDLE hashAlg = nullptr, ecdsa = nullptr;
    BCRYPT_KEY_HANDLE handle = nullptr;
    std::string result;
    UCHAR digest[32];
    if (BCryptOpenAlgorithmProvider(&hashAlg, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) return {};
    BCryptHash(hashAlg, nullptr, 0, reinterpret_cast<PUCHAR>(const_cast<char*>(message.data())),
               static_cast<ULONG>(message.size()), digest, sizeof digest);
    BCryptCloseAlgorithmProvider(hashAlg, 0);

    // BCRYPT_ECCPRIVATE_BLOB: header, X, Y, d.
    std::vector<UCHAR> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 96);
    BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PRIVATE_P256_MAGIC, 32};
    std::memcpy(blob.data(), &header, sizeof header);
    // Skips the format byte, since the blob holds bare coordinates.
    std::memcpy(blob.data() + sizeof header, pub.data() + 1, 64);
    std::memcpy(blob.data() + sizeof header + 64, d.data(), 32);
    if (BCryptOpenAlgorithmProvider(&ecdsa, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0) >= 0 &&
        BCryptImportKeyPair(ecdsa, nullptr, BCRYPT_ECCPRIVATE_BLOB, &handle, blob.data(),
                            static_cast<ULONG>(blob.size()), 0) >= 0) {
        UCHAR sig[64];
        ULONG got = 0;
        // CNG gives an ECDSA signature as plain r and s, 32 bytes each, so no DER decoding is
        // needed.
        if (BCryptSignHash(handle, nullptr, digest, sizeof digest, sig, sizeof sig, &got, 0) >= 0 && got == 64) {
            result.assign(reinterpret_cast<char*>(sig), 64);
        }
    }
    if (handle) BCryptDestroyKey(handle);
    if (ecdsa) BCryptCloseAlgorithmProvider(ecdsa, 0);
    return result;
}

std::string signatureFile(const KeyPair& key, std::string_view message) {
    return base64::encode(signRaw(key, message));
}

}  // namespace nolt::testsign
