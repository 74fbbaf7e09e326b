// ECDSA P-256 verification on OpenSSL's EVP interface. The public key is
// imported from its uncompressed point; the raw r‖s signature is turned into
// the DER form EVP_DigestVerify expects.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <memory>
#include <string>

#include "core/platform/signature.h"

namespace nolt::signature {

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct SigFree {
    void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
};

// The message of OpenSSL's oldest queued error (the queue is emptied).
std::string opensslError(const std::string& what) {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return what;
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    return what + ": " + buf;
}

Result<std::unique_ptr<EVP_PKEY, PkeyFree>> importPublicKey(std::span<const std::uint8_t, kP256PublicKeySize> point) {
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return fail(opensslError("EC key import unavailable"));
    char group[] = "prime256v1";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<std::uint8_t*>(point.data()),
                                          point.size()),
        OSSL_PARAM_construct_end(),
    };
    EVP_PKEY* raw = nullptr;
    if (EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params) != 1 || raw == nullptr) {
        return fail(opensslError("not a P-256 public key"));
    }
    return std::unique_ptr<EVP_PKEY, PkeyFree>(raw);
}

// DER of the signature; empty when r or s cannot be represented.
std::string derSignature(std::span<const std::uint8_t, kP256SignatureSize> rs) {
    std::unique_ptr<ECDSA_SIG, SigFree> sig(ECDSA_SIG_new());
    if (!sig) return {};
    BIGNUM* r = BN_bin2bn(rs.data(), 32, nullptr);
    BIGNUM* s = BN_bin2bn(rs.data() + 32, 32, nullptr);
    if (!r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return {};
    }
    int len = i2d_ECDSA_SIG(sig.get(), nullptr);
    if (len <= 0) return {};
    std::string der(static_cast<std::size_t>(len), '\0');
    auto* out = reinterpret_cast<unsigned char*>(der.data());
    if (i2d_ECDSA_SIG(sig.get(), &out) != len) return {};
    return der;
}

}  // namespace

Result<bool> verifyP256Sha256(std::span<const std::uint8_t, kP256PublicKeySize> publicKey, std::string_view message,
                              std::span<const std::uint8_t, kP256SignatureSize> signature) {
    ERR_clear_error();
    auto key = importPublicKey(publicKey);
    if (!key) return std::unexpected(key.error());
    std::string der = derSignature(signature);
    if (der.empty()) return fail(opensslError("signature encoding failed"));

    std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
    if (!md || EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, key->get()) != 1) {
        return fail(opensslError("signature check unavailable"));
    }
    int verdict = EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(der.data()), der.size(),
                                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    // 0 and below both mean "not a valid signature" here: the DER is well formed,
    // so what EVP refuses is r or s out of range, or a mismatch.
    ERR_clear_error();
    return verdict == 1;
}

}  // namespace nolt::signature
