#include <gtest/gtest.h>

#include <string>

#include "core/platform/sha256.h"
#include "tests/support/testutil/sha256_vectors.h"

namespace {

// The finished digest in hexadecimal; the error's text when it failed.
std::string hex(nolt::sha256::Hasher& h) {
    auto d = h.finish();
    return d ? nolt::sha256::toHex(*d) : "error: " + d.error().message;
}

// Feeds the message in pieces of 1, 2, 3, 5, 7, 11, 13 ... bytes, so that no
// piece lines up with the 64-byte block.
std::string digestInPieces(const std::string& msg) {
    static const std::size_t sizes[] = {1, 2, 3, 5, 7, 11, 13, 63, 65, 127, 1021};
    auto h = nolt::sha256::create();
    std::size_t i = 0, k = 0;
    while (i < msg.size()) {
        std::size_t n = std::min(sizes[k++ % std::size(sizes)], msg.size() - i);
        h->update(msg.data() + i, n);
        i += n;
    }
    return hex(*h);
}

TEST(Sha256, Fips180Vectors) {
    for (const auto& c : nolt::testutil::sha256Vectors()) {
        EXPECT_EQ(digestInPieces(c.message), c.digest) << "message of " << c.message.size() << " bytes";
        auto whole = nolt::sha256::create();
        whole->update(c.message.data(), c.message.size());
        EXPECT_EQ(hex(*whole), c.digest) << "in one piece, " << c.message.size() << " bytes";
    }
}

TEST(Sha256, HashersAreIndependent) {
    auto a = nolt::sha256::create();
    auto b = nolt::sha256::create();
    a->update("ab", 2);
    b->update("xyz", 3);
    a->update("c", 1);
    EXPECT_EQ(hex(*a), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
