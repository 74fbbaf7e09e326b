// ECDSA P-256 verification on Windows CNG (BCrypt). The public key is imported
// as a BCRYPT_ECCPUBLIC_BLOB; BCryptVerifySignature takes the SHA-256 digest and
// the raw r‖s signature.
#include <windows.h>

#include <bcrypt.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/platform/sha256.h"
#include "core/platform/signature.h"
#include "core/platform/windows/scoped_handle.h"

namespace nolt::signature {

namespace {

// Success and informational codes are zero or positive. Warnings and errors have the top bit set,
// so they are negative as a signed NTSTATUS.
bool succeeded(NTSTATUS s) { return s >= 0; }

constexpr NTSTATUS kInvalidSignature = static_cast<NTSTATUS>(0xC000A000L);  // STATUS_INVALID_SIGNATURE

std::string statusText(const std::string& what, NTSTATUS s) {
    // "0x", eight hex digits and the terminator take 11 bytes, so 16 are enough for a 32-bit
    // status.
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08lX", static_cast<unsigned long>(s));
    return what + " (NTSTATUS " + buf + ")";
}

}  // namespace

Result<bool> verifyP256Sha256(std::span<const std::uint8_t, kP256PublicKeySize> publicKey, std::string_view message,
                              std::span<const std::uint8_t, kP256SignatureSize> signature) {
    if (publicKey[0] != 0x04) return fail("not a P-256 public key: not an uncompressed point");
    win::ScopedAlgorithm alg;
    NTSTATUS s = BCryptOpenAlgorithmProvider(alg.receive(), BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0);
    if (!succeeded(s)) {
        (void)alg.release();  // nothing was opened
        return fail(statusText("ECDSA P-256 unavailable", s));
    }

    // BCRYPT_ECCKEY_BLOB header, then X and Y.
    std::vector<UCHAR> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 64);
    BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
    std::memcpy(blob.data(), &header, sizeof header);
    std::memcpy(blob.data() + sizeof header, publicKey.data() + 1, 64);
    win::ScopedKey key;
    s = BCryptImportKeyPair(alg.get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, key.receive(), blob.data(),
                            static_cast<ULONG>(blob.size()), 0);
    if (!succeeded(s)) {
        (void)key.release();  // nothing was made
        return fail(statusText("not a P-256 public key", s));
    }

    auto hasher = sha256::create();
    hasher->update(message.data(), message.size());
    auto digest = hasher->finish();
    if (!digest) return wrap("signature check failed: ", digest.error());
    std::vector<UCHAR> sig(signature.begin(), signature.end());
    s = BCryptVerifySignature(key.get(), nullptr, digest->data(), static_cast<ULONG>(digest->size()), sig.data(),
                              static_cast<ULONG>(sig.size()), 0);
    if (succeeded(s)) return true;
    if (s == kInvalidSignature) return false;
    return fail(statusText("signature check failed", s));
}

}  // namespace nolt::signature
