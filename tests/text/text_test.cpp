/*
 * Pins down the text helpers from the bottom up: decoding and encoding of single code points, then
 * white space and case handling on whole strings. Malformed bytes run through all of it: decoding
 * reports them one at a time as U+FFFD with length 1, and the string functions either replace them
 * or carry them along unchanged. The loops over the whole code point range check properties, the
 * tables check chosen values.
 */
#include "core/text/text.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace nolt::text;

namespace {

bool contains(const std::vector<char32_t>& v, char32_t c) { return std::find(v.begin(), v.end(), c) != v.end(); }

}  // namespace

// An invalid start is reported with length 1 however many bytes look related, so a caller can step
// on by one byte and try again. A valid case by hand: D0 94 gives (0x10 << 6) | 0x14 = 0x414.
TEST(Utf8, DecodeValidAndInvalid) {
    struct Case {
        std::string in;
        char32_t cp;
        std::size_t len;
        bool valid;
    } cases[] = {
        {"A", 'A', 1, true},
        {"\xD0\x94", 0x414, 2, true},
        {"\xE2\x82\xAC", 0x20AC, 3, true},
        {"\xF0\x9F\x98\x80", 0x1F600, 4, true},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
        {"\xC0\x80", kReplacementChar, 1, false},          // overlong NUL
        {"\xE0\x80\xAF", kReplacementChar, 1, false},      // overlong
        {"\xED\xA0\x80", kReplacementChar, 1, false},      // surrogate
        {"\xF4\x90\x80\x80", kReplacementChar, 1, false},  // above U+10FFFF
        {"\xFF", kReplacementChar, 1, false},
        {"\x80", kReplacementChar, 1, false},
        {"\xD0", kReplacementChar, 1, false},              // cut short
        {"\xE2\x82", kReplacementChar, 1, false},
    };
    for (const Case& c : cases) {
        Decoded d = decode(c.in);
        EXPECT_EQ(d.cp, c.cp) << c.in;
        EXPECT_EQ(d.length, c.len) << c.in;
        EXPECT_EQ(d.valid, c.valid) << c.in;
    }
    // Length 0 is the mark of the end of input; a loop that advances by the length has to stop on
    // it.
    EXPECT_EQ(decode("").length, 0u);
}

TEST(Utf8, EncodeRoundTripsEveryScalarValue) {
    for (char32_t cp = 0; cp <= kMaxCodePoint; ++cp) {
        // Surrogates are not scalar values and have no UTF-8 form, so they can't round-trip.
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        std::string s = encode(cp);
        Decoded d = decode(s);
        ASSERT_TRUE(d.valid) << static_cast<unsigned>(cp);
        ASSERT_EQ(d.cp, cp);
        ASSERT_EQ(d.length, s.size());
        // The "x" in front checks that the backward search stops at the lead byte of s and doesn't
        // take in the byte before it.
        Decoded last = decodeLast("x" + s);
        ASSERT_EQ(last.cp, cp);
        ASSERT_EQ(last.length, s.size());
    }
    // Values that can't be encoded come out as the bytes of U+FFFD.
    EXPECT_EQ(encode(0xD800), "\xEF\xBF\xBD");
    EXPECT_EQ(encode(0x110000), "\xEF\xBF\xBD");
}

TEST(Utf8, DecodeLastOfInvalidTail) {
    EXPECT_FALSE(decodeLast("ab\xD0").valid);
    EXPECT_EQ(decodeLast("ab\xD0").length, 1u);
    EXPECT_FALSE(decodeLast("\x94").valid);  // a lone continuation byte
    EXPECT_FALSE(isValidUtf8("a\xFF"));
    EXPECT_TRUE(isValidUtf8("\xD0\x94\xD0\x90"));
}

TEST(Utf8, ToValidReplacesEachInvalidByte) {
    // Literals such as "a\xFF" "b" are split because b is a hex digit and would be read as part of
    // the escape. The case with a NUL passes its length, as a plain literal would end at that
    // byte.
    const struct {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"plain \xD0\x94", "plain \xD0\x94"},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},              // a cut sequence: one per byte
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // an encoded surrogate
        {std::string("n\0ul", 4), std::string("n\0ul", 4)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toValidUtf8(c.in), c.out) << c.in;
        EXPECT_TRUE(isValidUtf8(toValidUtf8(c.in)));
    }
}

TEST(Space, WhiteSpaceProperty) {
    for (char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', char32_t(0x85), char32_t(0xA0), char32_t(0x1680),
                       char32_t(0x2000), char32_t(0x200A), char32_t(0x2028), char32_t(0x2029), char32_t(0x202F),
                       char32_t(0x205F), char32_t(0x3000)})
        EXPECT_TRUE(isSpace(c)) << static_cast<unsigned>(c);
    // Several of these are invisible or look like separators, yet lack the Unicode White_Space
    // property.
    for (char32_t c : {U'a', char32_t(0), char32_t(0x1C), char32_t(0x200B), char32_t(0x180E), char32_t(0xFEFF),
                       char32_t(0x200E), kReplacementChar})
        EXPECT_FALSE(isSpace(c)) << static_cast<unsigned>(c);
}

TEST(Space, TrimSpace) {
    // C2 is the lead byte of both U+0085 and U+00A0, so the last cases make sure that half of such
    // a character isn't trimmed as if it were whole.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"   ", ""},
        {" \t\r\n abc \v\f", "abc"},
        {"\xC2\x85host\xC2\xA0", "host"},                  // U+0085, U+00A0
        {"\xE3\x80\x80" "a b" "\xE3\x80\x80", "a b"},       // U+3000 both ends
        {"\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x"},          // U+200B is not white space
        {" \xFF ", "\xFF"},                                // invalid bytes stay
        {"\xC2", "\xC2"},
        {" \xC2", "\xC2"},                                 // a cut-off lead byte is not space
    };
    for (const Case& c : cases) EXPECT_EQ(trimSpace(c.in), c.out) << c.in;
    EXPECT_TRUE(isBlank("\xE2\x80\xA8 \t"));
    EXPECT_FALSE(isBlank(" . "));
}

TEST(Case, ToLower) {
    // One code point maps to one code point, but the byte length can change: U+212A takes three
    // bytes and its "k" takes one. The result therefore can't be assumed to be as long as the
    // input.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"ABC xyz 123", "abc xyz 123"},
        {"\xD0\x94\xD0\x90", "\xD0\xB4\xD0\xB0"},              // ДА -> да
        {"\xD0\x81", "\xD1\x91"},                              // Ё -> ё
        {"\xC3\x84\xC3\x96\xC3\x9C", "\xC3\xA4\xC3\xB6\xC3\xBC"},  // ÄÖÜ
        {"\xE2\x84\xAA", "k"},                                 // KELVIN SIGN -> k
        {"\xC4\xB0", "i"},                                     // U+0130 -> i (simple mapping)
        {"\xCE\xA3", "\xCF\x83"},                              // Σ -> σ (no final-sigma rule)
        {"\xC3\x9F", "\xC3\x9F"},                              // ß stays
        {"A\xFF" "B", "a\xFF" "b"},                            // invalid bytes copied
        {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},              // Deseret U+10400 -> U+10428
    };
    for (const Case& c : cases) EXPECT_EQ(toLower(c.in), c.out) << c.in;
    EXPECT_EQ(toLower(char32_t(0x1E9E)), char32_t(0xDF));  // capital sharp s
}

TEST(Case, FoldEquals) {
    // Equal strings may differ in byte length, here 1 against 3, so comparing sizes first would be
    // wrong.
    EXPECT_TRUE(foldEquals("K", "\xE2\x84\xAA"));
    EXPECT_TRUE(foldEquals("AUTO_UPDATE", "auto_update"));
    EXPECT_TRUE(foldEquals("\xD0\x94\xD0\x90", "\xD0\xB4\xD0\xB0"));
    EXPECT_TRUE(foldEquals("\xC5\xBF", "S"));                 // ſ
    EXPECT_TRUE(foldEquals("\xCF\x82", "\xCE\xA3"));          // ς ~ Σ
    EXPECT_TRUE(foldEquals("", ""));
    EXPECT_FALSE(foldEquals("a", "ab"));
    EXPECT_FALSE(foldEquals("\xC3\x9F", "ss"));               // full folding is not used
    EXPECT_FALSE(foldEquals("\xC4\xB0", "i"));                // İ has only a full/Turkic folding
    EXPECT_FALSE(foldEquals("abc", "abd"));
}

TEST(Case, FoldOrbit) {
    // The orbit holds every code point that folds together with the argument, the argument
    // included, in ascending order. It is the same whichever member is asked for, and a character
    // without case is alone in its orbit.
    auto s = foldOrbit('s');
    EXPECT_EQ(s, (std::vector<char32_t>{'S', 's', 0x17F}));
    EXPECT_EQ(foldOrbit('K'), (std::vector<char32_t>{'K', 'k', 0x212A}));
    EXPECT_EQ(foldOrbit(0x212A), foldOrbit('k'));
    EXPECT_EQ(foldOrbit('1'), (std::vector<char32_t>{'1'}));
    auto sigma = foldOrbit(0x3C3);
    EXPECT_EQ(sigma, (std::vector<char32_t>{0x3A3, 0x3C2, 0x3C3}));
    EXPECT_TRUE(contains(foldOrbit(0x3B8), 0x3F4));  // θ, Θ, ϑ, ϴ
    EXPECT_EQ(foldOrbit(0x3B8).size(), 4u);
}

TEST(Case, FoldingIsConsistentForEveryCodePoint) {
    for (char32_t cp = 0; cp <= kMaxCodePoint; ++cp) {
        const char32_t f = simpleFold(cp);
        // Folding twice must change nothing, or comparing folded texts would depend on how often
        // each was folded.
        ASSERT_EQ(simpleFold(f), f) << static_cast<unsigned>(cp);
        if (f != cp) {
            auto orbit = foldOrbit(cp);
            ASSERT_TRUE(contains(orbit, cp)) << static_cast<unsigned>(cp);
            // Ties the two functions together: for K, the orbit K, k and U+212A must share one
            // folded value. Code points that fold to themselves are not looked up here, but are
            // checked as members when another one leads to them.
            for (char32_t o : orbit) ASSERT_EQ(simpleFold(o), f) << static_cast<unsigned>(cp);
        }
    }
}
