// ECDSA P-256 / SHA-256 verification against known answers: the RFC 6979
// (appendix A.2.5) vectors, and signatures made with the openssl command
// (openssl ecparam -name prime256v1 -genkey; openssl dgst -sha256 -sign),
// their DER turned into r‖s.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "core/platform/signature.h"

namespace {

using nolt::signature::kP256PublicKeySize;
using nolt::signature::kP256SignatureSize;

// Turns hex into exactly N bytes. A wrong length is recorded as a failure, but the loop bound
// still keeps it inside both the string and the array: a short input leaves the remaining bytes
// zero, and excess digits are ignored.
template <std::size_t N>
std::array<std::uint8_t, N> fromHex(const std::string& hex) {
    EXPECT_EQ(hex.size(), 2 * N) << hex;
    std::array<std::uint8_t, N> out{};
    for (std::size_t i = 0; i < N && 2 * i + 1 < hex.size(); ++i) {
        out[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    }
    return out;
}

// Unlike fromHex, takes a message of any length; an empty string gives an empty message.
std::string bytes(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// An uncompressed point: the prefix byte 04, then X and Y with 32 bytes each, 65 bytes or 130 hex
// digits in all.
const std::string kRfcKey =
    "04"
    "60fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6"
    "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299";
const std::string kKeyA =
    "04c8c2b96f7dbcfabc7f469d92ee7149785106b9b11cce8ee00be6a159e7c815e3"
    "e3c7309b30abdf213197c15c310d7d4775daea23bfbb7bb9c110b925387cc79c";
const std::string kKeyB =
    "049176ceb257a2b09a3ea937f88884716e56002413e7debaf23b6d9cf2eb367503"
    "8c5a208b1a33231ba614c9fe37f8f821523e59dee23f1f0d1ae5238a4b2bb233";
const std::string kManifestHex = "7b0a202022736368656d61223a20312c0a20202276657273696f6e223a2022302e372e31220a7d";

// One verification and its expected answer. The key and signature must have the full length that
// fromHex checks, while the message may be empty.
struct Vector {
    const char* name;
    std::string key;
    std::string messageHex;
    std::string signature;  // r‖s, hex
    bool valid;
};

// The rejected cases mostly start from the valid "manifest" entry and change a single input, so
// that each rejection has one cause: the key, the message, or the signature. The cases with r = 0,
// s = 0 and r = n lie just outside the permitted range of 1 to n - 1.
const Vector kVectors[] = {
    {"rfc6979 sample", kRfcKey, "73616d706c65",
     "efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716"
     "f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8", true},
    {"rfc6979 test", kRfcKey, "74657374",
     "f1abb023518351cd71d881567b1ea663ed3efcf6c5132b354f28d3b0b7d38367"
     "019f4113742a2b14bd25926b49c649155f267e60d3814b4c0cc84250e46f0083", true},
    {"empty message", kKeyA, "",
     "9eff5f45c7689b55c04267cfa3b48b342c28038761ac15cfbfc038fa79cea89d"
     "6a35a3a16b3a6be348abe9d9687987e06dab3f8b59e4ee468a51283df9e9450b", true},
    {"abc", kKeyA, "616263",
     "92905fb6e2efdc4f815fad5a84d8ea9ec29dcd4f605706f7bbe56030dc3bb2f9"
     "a38ffae3134536ef715c3dbe0ae908e2f8cc9bf9db1f0107daabf77587c19f3e", true},
    {"manifest", kKeyA, kManifestHex,
     "556502418ef9f98cc4c236a3bea65739e31edb1ae5ea893c13ed5226afc187dc"
     "7f2e7f2ee917b159d14cf020f50eea85f66039b0953d593717573a80d7cd352c", true},
    // s replaced by n - s: the same signature in its other (high-s) form,
    // which ECDSA accepts as well.
    {"manifest, high s", kKeyA, kManifestHex,
     "556502418ef9f98cc4c236a3bea65739e31edb1ae5ea893c13ed5226afc187dc"
     "80d180d016e84ea72eb30fdf0af11579c686c0fd11da454ddc6290422495f025", true},
    {"another key", kKeyB, kManifestHex,
     "556502418ef9f98cc4c236a3bea65739e31edb1ae5ea893c13ed5226afc187dc"
     "7f2e7f2ee917b159d14cf020f50eea85f66039b0953d593717573a80d7cd352c", false},
    {"manifest with one byte changed", kKeyA,
     "7b0a202022736368656d61223a20312c0a20202276657273696f6e223a2022302e372e32220a7d",
     "556502418ef9f98cc4c236a3bea65739e31edb1ae5ea893c13ed5226afc187dc"
     "7f2e7f2ee917b159d14cf020f50eea85f66039b0953d593717573a80d7cd352c", false},
    {"signature of other bytes", kKeyA, kManifestHex,
     "92905fb6e2efdc4f815fad5a84d8ea9ec29dcd4f605706f7bbe56030dc3bb2f9"
     "a38ffae3134536ef715c3dbe0ae908e2f8cc9bf9db1f0107daabf77587c19f3e", false},
    {"r and s swapped", kKeyA, kManifestHex,
     "7f2e7f2ee917b159d14cf020f50eea85f66039b0953d593717573a80d7cd352c"
     "556502418ef9f98cc4c236a3bea65739e31edb1ae5ea893c13ed5226afc187dc", false},
    {"r = 0", kKeyA, kManifestHex,
     "0000000000000000000000000000000000000000000000000000000000000000"
     "7f2e7f2ee917b159d14cf020f50eea85f66039b0953d593717573a80d7cd352c", false},
    {"s = 0", kKeyA, kManifestHex,
     "556502418ef9f98cc4c236a3bea65739e31edb1ae5ea893c13ed5226afc187dc"
     "0000000000000000000000000000000000000000000000000000000000000000", false},
    {"r = n (the group order)", kKeyA, kManifestHex,
     "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551"
     "7f2e7f2ee917b159d14cf020f50eea85f66039b0953d593717573a80d7cd352c", false},
    {"all ones", kKeyA, kManifestHex, std::string(128, 'f'), false},
};

TEST(SignatureP256, KnownAnswers) {
    for (const Vector& v : kVectors) {
        auto key = fromHex<kP256PublicKeySize>(v.key);
        auto sig = fromHex<kP256SignatureSize>(v.signature);
        auto got = nolt::signature::verifyP256Sha256(key, bytes(v.messageHex), sig);
        // The result has two layers: an error means that the check could not be carried out, a
        // value says whether the signature matches. Even the out-of-range signatures in the table
        // must give a plain false here, not an error.
        ASSERT_TRUE(got) << v.name << ": " << got.error().message;
        EXPECT_EQ(*got, v.valid) << v.name;
    }
}

// The signature and message are those of the valid "manifest" vector, so only the changed key can
// cause the rejection.
TEST(SignatureP256, KeyThatIsNoPointOnTheCurveIsNeverAccepted) {
    const std::string sig =
        "556502418ef9f98cc4c236a3bea65739e31edb1ae5ea893c13ed5226afc187dc"
        "7f2e7f2ee917b159d14cf020f50eea85f66039b0953d593717573a80d7cd352c";
    std::string offCurve = kKeyA;
    // Changes the last hex digit whatever it was: the "c" of this key becomes "0", and a "0" would
    // become "1". X stays the same, and the new Y no longer fits it.
    offCurve.back() = offCurve.back() == '0' ? '1' : '0';  // Y changed
    // Keeps all 65 bytes but starts with 03, the prefix of the compressed form, which carries X
    // alone. The length is right and the prefix contradicts it.
    std::string compressedPrefix = "03" + kKeyA.substr(2);
    for (const std::string& k : {offCurve, compressedPrefix, std::string(130, '0')}) {
        auto got = nolt::signature::verifyP256Sha256(fromHex<kP256PublicKeySize>(k), bytes(kManifestHex),
                                                     fromHex<kP256SignatureSize>(sig));
        // Either answer will do here, an error for the key or a plain false; only true is wrong.
        // The order matters, because *got may be read only when there is a value.
        EXPECT_TRUE(!got || !*got) << k;
    }
}

}  // namespace
