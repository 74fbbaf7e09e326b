// SHA-256 on OpenSSL's EVP interface.
#include <openssl/evp.h>

#include <memory>

#include "core/platform/sha256.h"

namespace nolt::sha256 {

namespace {

struct FreeContext {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

class EvpHasher final : public Hasher {
public:
    EvpHasher() : ctx_(EVP_MD_CTX_new()) { reset(); }
    EvpHasher(const EvpHasher&) = delete;
    EvpHasher& operator=(const EvpHasher&) = delete;

    void update(const void* data, std::size_t n) override {
        if (n > 0) EVP_DigestUpdate(ctx_.get(), data, n);
    }

    std::array<std::uint8_t, 32> finish() override {
        std::array<std::uint8_t, 32> digest{};
        unsigned int len = 0;
        EVP_DigestFinal_ex(ctx_.get(), digest.data(), &len);
        reset();  // the hasher can be used again for a new message
        return digest;
    }

private:
    void reset() { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }

    std::unique_ptr<EVP_MD_CTX, FreeContext> ctx_;
};

}  // namespace

std::unique_ptr<Hasher> create() { return std::make_unique<EvpHasher>(); }

}  // namespace nolt::sha256
