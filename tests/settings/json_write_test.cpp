// The JSON writing rules: layout, escaping, generic values and numbers.
#include <gtest/gtest.h>

#include "core/settings/json_rules.h"

using namespace nolt;

namespace {

// On a parse failure this records a non-fatal failure and returns an empty string, so the caller's
// comparison fails as well and the remaining checks in the test still run.
std::string roundTrip(std::string_view text) {
    auto v = json::parseGeneric(text);
    EXPECT_TRUE(v) << text;
    return v ? json::writeValue(*v) : std::string();
}

}  // namespace

TEST(JsonWrite, QuoteEscapes) {
    struct Case {
        // Both are std::string because one case holds a NUL byte: it is built with an explicit
        // length of 3, which a plain C string would cut short.
        std::string in, out;
    } cases[] = {
        {"plain", "\"plain\""},
        {"<a href=\"x\">&amp;</a>", "\"\\u003ca href=\\\"x\\\"\\u003e\\u0026amp;\\u003c/a\\u003e\""},
        {"back\\slash/", "\"back\\\\slash/\""},
        {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
        {std::string("\x01\x1f\x00", 3), "\"\\u0001\\u001f\\u0000\""},
        {"\x7f", "\"\x7f\""},
        {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "\"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\""},
        {"\xE2\x80\xA8\xF0\x9F\x98\x80", "\"\xE2\x80\xA8\xF0\x9F\x98\x80\""},
        {"a\xFF" "b\xC3", "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\""},  // invalid bytes become U+FFFD
    };
    for (const Case& c : cases) EXPECT_EQ(json::quote(c.in), c.out) << c.in;
}

// Plain digits are used from 0.000001 up to just below 1e21, and exponent form outside that range,
// with a sign on positive exponents and no padding zeros (1e-7, 1e+21). The digits are the
// shortest that read back as the same double, filled up with zeros: 123456789012345678901 becomes
// 12345678901234568 followed by 0000.
TEST(JsonWrite, Numbers) {
    struct Case {
        double in;
        const char* out;
    } cases[] = {
        {0.0, "0"},
        {-0.0, "-0"},
        {5, "5"},
        {2.5, "2.5"},
        {-3.25, "-3.25"},
        {0.1, "0.1"},
        {1e20, "100000000000000000000"},
        {123456789012345678901.0, "123456789012345680000"},
        {1e21, "1e+21"},
        {1.5e300, "1.5e+300"},
        {0.000001, "0.000001"},
        {1e-7, "1e-7"},
        {1.25e-7, "1.25e-7"},
        {-2e-10, "-2e-10"},
        {12345678901234567890.0, "12345678901234567000"},
        {9007199254740993.0, "9007199254740992"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
    };
    for (const Case& c : cases) EXPECT_EQ(json::formatNumber(c.in), c.out) << c.out;
}

// Generic values write each number as a double, so the source spelling is lost: 2.50 comes back as
// 2.5, and integers beyond 2^53 may change their last digits.
TEST(JsonWrite, GenericRoundTrip) {
    EXPECT_EQ(roundTrip("5"), "5");
    EXPECT_EQ(roundTrip("2.50"), "2.5");
    EXPECT_EQ(roundTrip("1e21"), "1e+21");
    EXPECT_EQ(roundTrip("1E-7"), "1e-7");
    EXPECT_EQ(roundTrip("0.000001"), "0.000001");
    EXPECT_EQ(roundTrip("-0"), "-0");
    EXPECT_EQ(roundTrip("-0.0"), "-0");
    EXPECT_EQ(roundTrip("12345678901234567890"), "12345678901234567000");
    EXPECT_EQ(roundTrip("123456789012345678901234567890"), "1.2345678901234568e+29");
    // This is -2^63, which a double holds exactly, yet the output still ends in 6000: sixteen
    // digits are enough to identify the double and the rest is zero fill.
    EXPECT_EQ(roundTrip("-9223372036854775808"), "-9223372036854776000");
    EXPECT_EQ(roundTrip("null"), "null");
    EXPECT_EQ(roundTrip("[]"), "[]");
    EXPECT_EQ(roundTrip("{}"), "{}");
    // Negative zero is a matter for numbers only; the same characters inside a string must come
    // through unchanged.
    EXPECT_EQ(roundTrip("\"-0 in a string\""), "\"-0 in a string\"");
    EXPECT_EQ(roundTrip(R"({"b":{"z":[1,{"y":true,"x":null}],"a":"<&>"},"a":[],"B":"\u041a\u0438\u0440"})"),
              "{\n"
              "  \"B\": \"\xD0\x9A\xD0\xB8\xD1\x80\",\n"
              "  \"a\": [],\n"
              "  \"b\": {\n"
              "    \"a\": \"\\u003c\\u0026\\u003e\",\n"
              "    \"z\": [\n"
              "      1,\n"
              "      {\n"
              "        \"x\": null,\n"
              "        \"y\": true\n"
              "      }\n"
              "    ]\n"
              "  }\n"
              "}");
    // Keys sort by bytes: upper case before lower case, UTF-8 after ASCII.
    EXPECT_EQ(roundTrip("{\"\xC3\xA9\":1,\"e\":2,\"E\":3,\"_\":4}"),
              "{\n  \"E\": 3,\n  \"_\": 4,\n  \"e\": 2,\n  \"\xC3\xA9\": 1\n}");
    // A duplicate key keeps the later value.
    EXPECT_EQ(roundTrip(R"({"k":1,"k":2})"), "{\n  \"k\": 2\n}");
}

// Unlike writeValue, writeOrdered keeps insertion order and full 64-bit integers; through a
// double, 9223372036854775807 would print as 9223372036854776000.
TEST(JsonWrite, OrderedKeepsMemberOrderAndExactIntegers) {
    json::Value v = json::Value::object();
    v["z"] = std::int64_t{9223372036854775807};
    // An absent list becomes null and an empty one becomes [], so the two stay distinct in the
    // file.
    v["a"] = json::stringList(std::optional<std::vector<std::string>>{});
    v["m"] = json::stringList(std::vector<std::string>{});
    v["l"] = json::stringList(std::vector<std::string>{"x", ""});
    v["o"] = json::Value::object();
    v["f"] = false;
    EXPECT_EQ(json::writeOrdered(v),
              "{\n"
              "  \"z\": 9223372036854775807,\n"
              "  \"a\": null,\n"
              "  \"m\": [],\n"
              "  \"l\": [\n"
              "    \"x\",\n"
              "    \"\"\n"
              "  ],\n"
              "  \"o\": {},\n"
              "  \"f\": false\n"
              "}");
}
