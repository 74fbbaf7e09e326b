// The engine's meanings that the theming and configuration rules rely on.
#include "core/regex/regex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using nolt::re::literalRewrite;
using nolt::re::quoteMeta;
using nolt::re::Regex;

std::string replace(std::string_view pattern, std::string_view text, std::string_view rewrite) {
    auto re = Regex::compile(pattern);
    EXPECT_TRUE(re.has_value()) << pattern << ": " << (re ? "" : re.error().message);
    if (!re) return "<no pattern>";
    return re->replaceAll(text, rewrite);
}

// expected is the whole text after replace-all, so a row also fixes what must not match.
struct Case {
    const char* what;
    std::string pattern;
    std::string text;
    std::string rewrite;
    std::string expected;
};

TEST(Regex, MeaningsOfClassesAnchorsAndRepetition) {
    // In the row for "a*" on "baaa", an empty match comes before b, then aaa matches, and the
    // empty match right behind it is dropped: XbX. In the row of references, group 2 took no part,
    // group 9 does not exist and $1x is read as the name "1x"; all three insert nothing, and $$
    // gives one dollar sign.
    const std::vector<Case> cases = {
        {"\\s is space, tab, LF, CR, FF only", R"(\s+)", "a\v\t \r\n\fb\v", "_", "a\v_b\v"},
        {"^ under m starts lines after LF only", "(?m)^x", "x\rx\nx", "y", "y\rx\ny"},
        {"$ under m ends lines before LF only", "(?m)x$", "x\rx\nx", "y", "x\ry\ny"},
        {"^ and $ without m are the text ends", "^x|x$", "x\nx\nx", "y", "y\nx\ny"},
        {"negated class crosses LF", R"("[^"]*")", "a\"b\nc\"d", "<>", "a<>d"},
        {". stops at LF", "a.b", "a\nb", "X", "a\nb"},
        {"(?s). takes LF", "(?s)a.b", "a\nb", "X", "X"},
        {"non-greedy takes as little as it can", "<.*?>", "<a><b>", "X", "XX"},
        {"greedy takes as much as it can", "<.*>", "<a><b>", "X", "X"},
        {"leftmost-first alternation", "a|ab", "ab", "X", "Xb"},
        {"groups of the first-preferred parse", "(a|ab)(c|bcd)(d*)", "abcd", "[$1|$2|$3]", "[a|bcd|]"},
        {"empty match after a match is skipped", "a*", "baaa", "X", "XbX"},
        {"empty text has one empty match", "x*", "", "X", "X"},
        {"empty matches between characters", "(?m)$", "a\nb", "|", "a|\nb|"},
        {"rewrite references", "(a)(b)?", "a", "[${1}|${2}|$$|${9}|$1x]", "[a||$||]"},
        {"counted repetition", "a{2,3}", "aaaaaaa", "X", "XXa"},
        {"non-greedy counted repetition", "a{2,3}?", "aaaaa", "X", "XXa"},
        {"(?i) folds long s", "(?i)s", "s S \xC5\xBF", "X", "X X X"},
        {"(?i) folds the Kelvin sign", "(?i)k", "k K \xE2\x84\xAA", "X", "X X X"},
        {"(?i) folds class ranges", "(?i)[a-z]+", "AbC\xE2\x84\xAA", "X", "X"},
        {"(?i) negated class excludes the whole orbit", "(?i)[^k]", "\xE2\x84\xAA" "K" "k", "X", "\xE2\x84\xAA" "Kk"},
        {"flag group scope ends with its group", "(?:(?i)a)a", "AA Aa", "X", "AA X"},
        {"escaped punctuation is literal", R"(a\.b\*)", "a.b* axb*", "X", "X axb*"},
        {"multibyte literal", "\xD0\xA1\xD0\x95", "x\xD0\xA1\xD0\x95y", "-", "x-y"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(replace(c.pattern, c.text, c.rewrite), c.expected) << c.what;
    }
}

// Bytes that are not UTF-8 (Windows-1251 text) are characters of their own.
TEST(Regex, BytesOutsideUtf8AreOneCharacterEach) {
    // Each byte is the lead byte of a longer UTF-8 sequence, with no continuation byte after it,
    // so none of them joins its neighbour and the five count as five characters.
    const std::string cp1251 = "\xC8\xE3\xF0\xEE\xEA";  // "Игрок" in Windows-1251
    EXPECT_EQ(replace("(?s).", cp1251, "X"), "XXXXX");
    EXPECT_EQ(replace(".", cp1251 + "\n", "X"), "XXXXX\n");
    EXPECT_EQ(replace(R"("[^"]+")", "a\"" + cp1251 + "\"b", "<>"), "a<>b");
    EXPECT_EQ(replace(R"(\S+)", cp1251, "X"), "X");
    EXPECT_EQ(replace(R"(\s)", cp1251, "X"), cp1251);
    EXPECT_EQ(replace("(?i)[a-z]", cp1251, "X"), cp1251);
    // A truncated sequence and a stray continuation byte: one character per byte.
    EXPECT_EQ(replace("(?s).", "\xE2\x84" "a\x80", "X"), "XXXX");
    // Empty matches advance by one byte over them.
    EXPECT_EQ(replace("", "\xC8\xE3", "|"), "|\xC8|\xE3|");
}

TEST(Regex, SearchReportsGroupOffsets) {
    auto re = Regex::compile(R"re((?m)^(\s*"?key"?\s+)"[^"]+")re");
    ASSERT_TRUE(re);
    EXPECT_EQ(re->groupCount(), 1);
    std::vector<std::size_t> g;
    const std::string text = "x\n  \"key\"\t\"v\" y";
    ASSERT_TRUE(re->search(text, 0, g));
    ASSERT_EQ(g.size(), 4u);
    // The match starts after the line feed at offset 1 and ends behind the closing quote of "v".
    // Group 1 takes the two spaces, the quoted key and the tab, so it runs from 2 to 10, where the
    // value's quote stands.
    EXPECT_EQ(g[0], 2u);
    EXPECT_EQ(g[1], 13u);
    EXPECT_EQ(g[2], 2u);
    EXPECT_EQ(g[3], 10u);
    // The text before `from` still counts for anchors.
    EXPECT_FALSE(re->search(text, 3, g));
    auto opt = Regex::compile("(a)|b");
    ASSERT_TRUE(opt);
    ASSERT_TRUE(opt->search("b", 0, g));
    // The branch with the group was not taken. Its offsets must be npos, and not values left in g
    // by the search before.
    EXPECT_EQ(g[2], std::string_view::npos);
}

// A repeated group that can match empty: a round that matched nothing ends
// the loop, and leaving the loop keeps its priority over further rounds.
TEST(Regex, EmptyRoundsOfARepetitionKeepItsPriority) {
    const std::size_t n = std::string_view::npos;
    struct GroupCase {
        const char* pattern;
        std::string text;
        std::vector<std::size_t> groups;
    };
    // The order of the branches decides. On "aab", (?:|a)* prefers the empty branch, so its first
    // round matches nothing and ends the loop at 0, 0; (?:a|)* prefers a and takes both of them,
    // giving 0, 2. With (a|)+c on "aac" the group keeps the second a, 1 to 2.
    const GroupCase cases[] = {
        {"(?:|a)*", "aab", {0, 0}},
        {"(?:|a)+", "aab", {0, 0}},
        {"(?:a|)*", "aab", {0, 2}},
        {"(a|)*c", "c", {0, 1, 0, 0}},
        {"(a|)+c", "aac", {0, 3, 1, 2}},
        {"(|\\x00)+", std::string(1, '\0'), {0, 0, 0, 0}},
        {"(|a){2,}", "aa", {0, 0, 0, 0}},
        {"(?:|a)*?b", "aab", {0, 3}},
        {"(b)*|a", "a", {0, 0, n, n}},
        // A lazy round that can take what follows: leaving the loop first.
        {"(.*?)+b", "xbyb", {0, 2, 0, 1}},
    };
    for (const GroupCase& c : cases) {
        auto re = Regex::compile(c.pattern);
        ASSERT_TRUE(re) << c.pattern;
        std::vector<std::size_t> g;
        ASSERT_TRUE(re->search(c.text, 0, g)) << c.pattern;
        EXPECT_EQ(g, c.groups) << c.pattern;
    }
}

TEST(Regex, QuotedLiteralMatchesItselfOnly) {
    // The NUL is added as a character, because a C string would end at it. It must come through
    // quoteMeta and compile like the other bytes.
    const std::string literal = std::string("a.b*c+?()[]{}|^$\\/ \t\n-\"#") + '\0' + "\xD0\xA1z";
    auto re = Regex::compile(quoteMeta(literal));
    ASSERT_TRUE(re) << re.error().message;
    EXPECT_EQ(re->replaceAll("<" + literal + ">", "X"), "<X>");
    EXPECT_EQ(quoteMeta("Button.BgColor"), "Button\\.BgColor");
    // Unquoted, the dot would match the X and the whole text would be replaced.
    EXPECT_EQ(replace(quoteMeta("Button.BgColor"), "ButtonXBgColor", "X"), "ButtonXBgColor");
}

TEST(Regex, LiteralRewriteInsertsItselfOnly) {
    const struct {
        const char* text;
        const char* rewrite;
    } cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"$", "$$"},
        {"$1 ${1} $$", "$$1 $${1} $$$$"},
        {"name \"$0\"", "name \"$$0\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(literalRewrite(c.text), c.rewrite) << c.text;
        // The pattern has a group 1 that holds x, so a reference left unescaped in the rewrite
        // would insert x and not the dollar sign and digit.
        EXPECT_EQ(replace("(x)", "<x>", literalRewrite(c.text)), std::string("<") + c.text + ">") << c.text;
    }
}

TEST(Regex, RejectsMalformedPatterns) {
    // x{1001} goes over the limit for repeat counts, and the last entry is a pattern that is not
    // UTF-8: it is refused, although texts may hold such bytes.
    for (const char* bad : {"(", "a)", "[a", "a**", "*a", "(?i)*", "\\1", "x{1001}", "x{3,2}", "a\\",
                            "[z-a]", "\\p{L}", "(?z)", "\xC8"}) {
        auto re = Regex::compile(bad);
        EXPECT_FALSE(re.has_value()) << bad;
        if (!re) {
            EXPECT_FALSE(re.error().message.empty());
        }
    }
    // "{" that does not form a repetition is a literal, as in RE2.
    EXPECT_EQ(replace("a{x", "a{x", "X"), "X");
}

// Long input (a megabyte and more): no recursion per character, no blow-up.
TEST(Regex, LongInputs) {
    const std::string spaces(500'000, ' ');
    auto menu = Regex::compile(R"((?s)\s*// NOLTCS_MENU_BEGIN.*?// NOLTCS_MENU_END\s*)");
    ASSERT_TRUE(menu);
    // A begin marker without an end marker: no match, text unchanged.
    const std::string open = "{" + spaces + "// NOLTCS_MENU_BEGIN" + spaces + "}";
    // (Compared as booleans: a failure must not print megabytes.)
    EXPECT_TRUE(menu->replaceAll(open, "\r\n") == open);
    // With the end marker added, the leading \s* takes the 500,000 spaces before the block and the
    // trailing one takes the line feed and the space after it, which leaves the brace, the new
    // line end and x.
    EXPECT_TRUE(menu->replaceAll(open + "// NOLTCS_MENU_END\n x", "\r\n") == "{\r\nx");

    std::string blank;
    for (int i = 0; i < 200'000; ++i) blank += "\r\n";
    auto name = Regex::compile(R"re((?mi)^\s*name\s+"[^"]*"\s*$)re");
    ASSERT_TRUE(name);
    // ^ matches only after a line feed, so the match starts on the second line and the first
    // "\r\n" stays. At the other end $ stands before a line feed, so the last \s* gives back the
    // final "\n" but keeps its "\r".
    EXPECT_TRUE(name->replaceAll("a" + blank + "name \"x\"" + blank + "b", "N") == "a\r\nN\nb");
    // The quote is never closed, so [^"]* runs through a million characters and then finds no
    // match.
    const std::string longValue = "name \"" + std::string(1'000'000, 'v');
    EXPECT_TRUE(name->replaceAll(longValue, "N") == longValue);
}

}  // namespace
