/*
 * Checks the encoder and decoder against known pairs, against each other and against texts the
 * strict decoder has to refuse.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/text/base64.h"

namespace {

TEST(Base64, RoundTripsEveryLengthModuloThree) {
    // RFC 4648 section 10, plus bytes of every value.
    const std::pair<std::string, std::string> known[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},          {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\x00", 3), "//4A"},
    };
    for (const auto& [bytes, text] : known) {
        EXPECT_EQ(nolt::base64::encode(bytes), text);
        EXPECT_EQ(nolt::base64::decode(text), std::optional<std::string>(bytes)) << text;
    }
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    // 37 leaves 1 when divided by 3, so the lengths 0, 37, 74 up to 222 run through all three
    // padding cases.
    for (std::size_t n = 0; n <= all.size(); n += 37) {
        std::string part = all.substr(0, n);
        EXPECT_EQ(nolt::base64::decode(nolt::base64::encode(part)), std::optional<std::string>(part)) << n;
    }
}

TEST(Base64, RejectsAnythingButCanonicalText) {
    // "Zh==" and "Zm9=" have correct padding but nonzero leftover bits: h is 33, binary 100001,
    // where "f" needs 100000, which is g.
    for (const char* bad : {"Zg", "Zg=", "Zm9", "Z===", "====", "Zg==Zg==", "Zm=v", "Zh==", "Zm9=",
                            " Zm9v", "Zm9v\n", "Zm 9v", "Zm9v-_", "Zm9*", "Zm9v\x80\x80\x80\x80"}) {
        EXPECT_EQ(nolt::base64::decode(bad), std::nullopt) << bad;
    }
}

}  // namespace
