// SHA-256 on OpenSSL's EVP interface.
#include <openssl/evp.h>

#include "core/platform/sha256.h"

namespace nolt::sha256 {

namespace {

class EvpHasher final : public Hasher {
public:
    EvpHasher() : ctx_(EVP_MD_CTX_new()) { reset(); }
    ~EvpHasher() override { EVP_MD_CTX_free(ctx_); }
    EvpHasher(const EvpHasher&) = delete;
    EvpHasher& operator=(const EvpHasher&) = delete;

    void update(const void* data, std::size_t n) override {
        if (n > 0) EVP_DigestUpdate(ctx_, data, n);
    }

    std::array<std::uint8_t, 32> finish() override {
        std::array<std::uint8_t, 32> digest{};
        unsigned int len = 0;
        EVP_DigestFinal_ex(ctx_, digest.data(), &len);
        reset();  // the hasher can be used again for a new message
        return digest;
    }

private:
    void reset() { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }

    EVP_MD_CTX* ctx_;
};

}  // namespace

std::unique_ptr<Hasher> create() { return std::make_unique<EvpHasher>(); }

}  // namespace nolt::sha256
