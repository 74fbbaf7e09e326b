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
        // After a failure the rest of the message is not hashed: finish() reports it.
        if (good_ && n > 0 && EVP_DigestUpdate(ctx_.get(), data, n) != 1) good_ = false;
    }

    Result<Digest> finish() override {
        Digest digest{};
        unsigned int len = 0;
        const bool made = good_ && EVP_DigestFinal_ex(ctx_.get(), digest.data(), &len) == 1 && len == digest.size();
        reset();  // the hasher can be used again for a new message
        if (!made) return fail("SHA-256 failed");
        return digest;
    }

private:
    void reset() { good_ = ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) == 1; }

    std::unique_ptr<EVP_MD_CTX, FreeContext> ctx_;
    bool good_ = false;  // the context is set up and every update of this message took
};

}  // namespace

std::unique_ptr<Hasher> create() { return std::make_unique<EvpHasher>(); }

}  // namespace nolt::sha256
