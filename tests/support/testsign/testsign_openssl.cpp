/*
 * Signs a message with a fixed P-256 key through OpenSSL's EVP interface. signRaw() builds the key
 * from its decoded halves, hashes and signs in one step, and repacks the DER signature as 64 raw
 * bytes; signatureFile() encodes those as base64. Failures jump to one shared cleanup and leave
 * the result empty.
 */
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <vector>

#include "core/text/base64.h"
#include "tests/support/testsign/testsign.h"

namespace nolt::testsign {

std::string signRaw(const KeyPair& key, std::string_view message) {
    std::string result;
    // What the cleanup frees is declared up here and starts null: goto may not jump over an
    // initialised declaration, and the free calls accept null.
    BIGNUM* d = nullptr;
    std::string priv(key.privateHex);
    auto pub = base64::decode(key.publicBase64).value_or("");
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM* params = nullptr;
    EVP_PKEY_CTX* ctx = nullptr;
    EVP_PKEY* pkey = nullptr;
    EVP_MD_CTX* md = nullptr;
    std::vector<unsigned char> der;
    std::size_t derLen = 0;
    const unsigned char* p = nullptr;
    ECDSA_SIG* sig = nullptr;
    if (BN_hex2bn(&d, priv.c_str()) == 0 || !bld) goto done;
    OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, d);
    OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, pub.data(), pub.size());
    // The builder only refers to d and pub until this call copies them, so both must live until
    // here.
    params = OSSL_PARAM_BLD_to_param(bld);
    ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx) != 1 ||
        EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_KEYPAIR, params) != 1) {
        goto done;
    }
    md = EVP_MD_CTX_new();
    // With a null buffer the call just gives an upper bound for the DER size; the second call
    // signs and sets derLen to the real length.
    if (!md || EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, pkey) != 1 ||
        EVP_DigestSign(md, nullptr, &derLen, reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
        goto done;
    }
    der.resize(derLen);
    if (EVP_DigestSign(md, der.data(), &derLen, reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
        goto done;
    }
    p = der.data();
    sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(derLen));
    if (sig) {
        unsigned char rs[64];
        // DER integers vary in length, so each is padded in front to 32 bytes: a 31-byte r gets
        // one leading zero byte.
        if (BN_bn2binpad(ECDSA_SIG_get0_r(sig), rs, 32) == 32 && BN_bn2binpad(ECDSA_SIG_get0_s(sig), rs + 32, 32) == 32) {
            result.assign(reinterpret_cast<char*>(rs), sizeof rs);
        }
    }
done:
    ECDSA_SIG_free(sig);
    EVP_MD_CTX_free(md);
    EVP_PKEY_free(pkey);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    BN_free(d);
    return result;
}

std::string signatureFile(const KeyPair& key, std::string_view message) {
    return base64::encode(signRaw(key, message));
}

}  // namespace nolt::testsign
