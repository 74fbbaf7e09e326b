// The engine against RE2 on the same pattern texts, over generated valid
// UTF-8 texts built from the pieces that real menu, scheme and config files
// are made of. Every replace-all must give the same bytes.
#include <re2/re2.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/theme/regex.h"
#include "core/theme/theme.h"

namespace {

using nolt::re::Regex;

// Number of random texts per test; each is run through all the patterns of that test.
constexpr int kCasesPerShape = 3000;

// One pattern with the same replacement in both engines' notation. The two rewrites have to mean
// the same, or the comparison reports a difference that isn't in the matching.
struct Oracle {
    std::string pattern;
    std::string rewrite;     // ours: ${1}
    std::string re2Rewrite;  // RE2's: \1
};

// Compiles each pattern once in both engines and compares their replace-all results text by text.
// The three vectors run in parallel: index k is the same pattern in each.
class Checker {
public:
    explicit Checker(std::vector<Oracle> oracles) : oracles_(std::move(oracles)) {
        for (const Oracle& o : oracles_) {
            auto ours = Regex::compile(o.pattern);
            if (!ours) ADD_FAILURE() << o.pattern << ": " << ours.error().message;
            ours_.push_back(std::move(*ours));
            // RE2 objects can't be copied, so the vector holds pointers to them.
            re2_.push_back(std::make_unique<re2::RE2>(o.pattern));
            if (!re2_.back()->ok()) ADD_FAILURE() << o.pattern << ": " << re2_.back()->error();
        }
    }

    // Returns false (and reports) on the first difference for this text.
    bool check(const std::string& text) {
        for (std::size_t k = 0; k < oracles_.size(); ++k) {
            // GlobalReplace edits its argument in place, so it gets a copy and the other engine
            // still sees the original text.
            std::string expected = text;
            re2::RE2::GlobalReplace(&expected, *re2_[k], oracles_[k].re2Rewrite);
            const std::string got = ours_[k].replaceAll(text, oracles_[k].rewrite);
            ++compared_;
            if (got != expected) {
                ADD_FAILURE() << "pattern " << oracles_[k].pattern << "\ntext     " << escaped(text)
                              << "\nRE2      " << escaped(expected) << "\nours     " << escaped(got);
                // The callers leave their loop on false, so one bug doesn't flood the log with
                // thousands of similar failures.
                return false;
            }
        }
        return true;
    }
    std::size_t compared() const { return compared_; }

    static std::string escaped(const std::string& s) {
        std::string out;
        for (char c : s) {
            switch (c) {
                case '\r': out += "\\r"; break;
                case '\n': out += "\\n"; break;
                case '\t': out += "\\t"; break;
                case '\f': out += "\\f"; break;
                case '\v': out += "\\v"; break;
                // Other bytes stay as they are, which keeps UTF-8 text readable in the report;
                // only the control characters that would break up its lines are spelled out.
                default: out.push_back(c);
            }
        }
        return out;
    }

private:
    std::vector<Oracle> oracles_;
    std::vector<Regex> ours_;
    std::vector<std::unique_ptr<re2::RE2>> re2_;
    std::size_t compared_ = 0;
};

class Generator {
public:
    // A fixed seed makes a failure repeatable. The standard leaves the distribution's algorithm
    // open, so another standard library may produce other texts from the same seed.
    explicit Generator(unsigned seed) : rng_(seed) {}

    // Uniform from 0 to n - 1; n has to be at least 1.
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

    // A key in random letter case; sometimes with U+017F for "s" and U+212A
    // for "k", which fold to them.
    std::string mixedCase(std::string_view key) {
        std::string out;
        for (char c : key) {
            // Setting bit 0x20 lowers an ASCII letter: S, 0x53, becomes 0x73. Only S and s give
            // 's', and only K and k give 'k', so the tests below can't hit another character.
            const char lower = static_cast<char>(c | 0x20);
            if (lower == 's' && below(6) == 0) {
                out += "\xC5\xBF";
            } else if (lower == 'k' && below(4) == 0) {
                out += "\xE2\x84\xAA";
            } else if (std::isalpha(static_cast<unsigned char>(c))) {
                out.push_back(below(2) ? static_cast<char>(std::toupper(c)) : static_cast<char>(std::tolower(c)));
            } else {
                out.push_back(c);
            }
        }
        return out;
    }

    std::string text(const std::vector<std::string>& pieces, int maxPieces,
                     const std::vector<std::string>& keys = {}) {
        std::string out;
        // Both ends are included, so empty texts occur too.
        const int n = below(maxPieces + 1);
        for (int i = 0; i < n; ++i) {
            // With keys given, about one piece in four is a key in mixed case. Without them the
            // draw is skipped.
            if (!keys.empty() && below(4) == 0) {
                out += mixedCase(keys[below(static_cast<int>(keys.size()))]);
            } else {
                out += pieces[below(static_cast<int>(pieces.size()))];
            }
        }
        return out;
    }

private:
    std::mt19937 rng_;
};

// Line ends occur as pairs and as single \r and \n, since patterns with line anchors or \s can
// treat them differently.
const std::vector<std::string> kSpace = {" ", "  ", "\t", "\t\t", "\r\n", "\n", "\r", "\f", "\v", "\r\n\r\n"};

// Takes the first list by value, so appending leaves kSpace itself unchanged.
std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(RegexOracle, SchemeKeyLines) {
    // Includes near misses on purpose: SelectionBG is the start of SelectionBG2, BrightBaseText
    // ends in BaseText, and ButtonXBgColor fits Button.BgColor only if the dot is read as a
    // wildcard.
    const std::vector<std::string> keys = {"BaseText",  "SelectionBG",    "SelectionBG2",   "Button.BgColor",
                                           "MainMenu.Backdrop", "BrightBaseText", "DimBaseText", "ButtonXBgColor"};
    std::vector<Oracle> oracles;
    for (const char* key : {"BaseText", "SelectionBG", "SelectionBG2", "Button.BgColor", "MainMenu.Backdrop"}) {
        const std::string p = nolt::theme::schemeKeyPattern(key);
        oracles.push_back({p, "${1}\"1 2 3 4\"", "\\1\"1 2 3 4\""});
        // The first rewrite resembles real use; this one prints the whole match and group 1, so a
        // wrong boundary shows even where the first would hide it.
        oracles.push_back({p, "<${0}|${1}>", "<\\0|\\1>"});
    }
    Checker checker(oracles);
    // Repeated entries act as weights: a lone quote is drawn twice as often as the others, which
    // makes open and unbalanced strings common.
    const auto pieces = with(kSpace, {"\"", "\"", "\"\"", "\"255 122 0 230\"", "\"1 1 1 1\"", "\"\xD0\xA1\xD0\x95\"",
                                      "[$WIN32]", "//", "// comment", "{", "}", "Colors", "x", "\xC3\xA9", "."});
    Generator gen(20240611);
    for (int i = 0; i < kCasesPerShape; ++i) {
        if (!checker.check(gen.text(pieces, 24, keys))) break;
    }
    // Whole tables, applied one key after another, as the programs do.
    for (int i = 0; i < 300; ++i) {
        const std::string text = gen.text(pieces, 40, keys);
        std::string expected = text;
        // Each key works on the result of the one before, so the order of the table is part of
        // what is compared with patchNoltSchemeText.
        for (const auto& e : nolt::theme::launcherColors()) {
            re2::RE2 re(nolt::theme::schemeKeyPattern(e.key));
            ASSERT_TRUE(re.ok());
            re2::RE2::GlobalReplace(&expected, re, "\\1\"" + std::string(e.value) + "\"");
        }
        ASSERT_EQ(nolt::theme::patchNoltSchemeText(text), expected) << Checker::escaped(text);
    }
    // Guards against a loop that ended early. Five keys with two rewrites make ten comparisons per
    // text, so a full run is far above this bound.
    EXPECT_GE(checker.compared(), static_cast<std::size_t>(kCasesPerShape));
}

TEST(RegexOracle, MenuBlocks) {
    Checker checker({{std::string(nolt::theme::menuBlockPattern()), "\r\n", "\r\n"},
                     {std::string(nolt::theme::menuBlockPattern()), "<${0}>", "<\\0>"}});
    // Both markers are listed twice to make complete blocks likely, while stray, reversed and
    // nested ones still turn up.
    const auto pieces = with(kSpace, {"// NOLTCS_MENU_BEGIN", "// NOLTCS_MENU_BEGIN", "// NOLTCS_MENU_END",
                                      "// NOLTCS_MENU_END", "NOLTCS_MENU_BEGIN", "//", "/", "{", "}", "\"900\"",
                                      "\"label\"", "\xD0\xA1\xD0\x95\xD0\xA0", "x"});
    Generator gen(77);
    for (int i = 0; i < kCasesPerShape; ++i) {
        if (!checker.check(gen.text(pieces, 24))) break;
    }
    // Real blocks in real-looking menus.
    for (int i = 0; i < 300; ++i) {
        std::string text = "\"GameMenu\"\r\n{" + gen.text(pieces, 6);
        // Zero to two blocks, with up to six random pieces after each, so two blocks may also
        // touch.
        const int blocks = gen.below(3);
        for (int b = 0; b < blocks; ++b) text += nolt::theme::menuBlock() + gen.text(pieces, 6);
        text += "}\r\n";
        if (!checker.check(text)) break;
    }
}

TEST(RegexOracle, NameLines) {
    const std::string p(nolt::theme::nameLinePattern());
    // The first rewrite uses no group and replaces the whole match; the second shows what that
    // match was.
    Checker checker({{p, "name \"Nolt | Gamer\"", "name \"Nolt | Gamer\""}, {p, "<${0}>", "<\\0>"}});
    const std::vector<std::string> keys = {"name", "name", "rate", "bind"};
    // "na" and "me" can land side by side and form the keyword, or stay apart as fragments. The
    // new name is among the pieces too, so lines that already carry it are covered.
    const auto pieces = with(kSpace, {"\"", "\"", "\"\"", "\"Player\"", "\"Nolt | Gamer\"",
                                      "\"\xD0\x98\xD0\xB3\xD1\x80\xD0\xBE\xD0\xBA\"", "// old", "//", "\"25000\"",
                                      "x", "\r\n", "\n", "na", "me"});
    Generator gen(4242);
    for (int i = 0; i < kCasesPerShape; ++i) {
        if (!checker.check(gen.text(pieces, 20, keys))) break;
    }
}

// General shapes where empty matches, text ends and folding decide the result.
TEST(RegexOracle, EmptyMatchesAnchorsAndFolding) {
    std::vector<Oracle> oracles;
    for (const char* p : {"(?m)^", "(?m)$", "^", "$", R"(\s*)", "a*", "a*?", "(?i)k*", "(?i)[^k]+", "(?i)s|x",
                          R"((?i)\w+)", R"((?i)\W)", "[^a]*", "(?s).", ".", "(a|ab)(c|bcd)?", "(?m)^\\s*$",
                          "(?U)a+", "a{2,3}", "(?i)[a-z]{2}", R"(\b)", R"((?m)\s*$)",
                          // Classes too large to close under folding when compiled.
                          R"((?i)[l-\x{10FFFF}]+)", R"((?i)[^l-\x{10FFFF}]+)"}) {
        // The brackets make empty matches visible. With a*, the text "ab" becomes "<a>b<>": no
        // empty match is accepted directly after the "a", but there is one at the end.
        oracles.push_back({p, "<${0}>", "<\\0>"});
    }
    Checker checker(oracles);
    // k and s each have a third case variant outside ASCII, U+212A and U+017F, which is where
    // case-insensitive classes are easiest to get wrong. The two- and four-byte characters check
    // that empty matches don't split a sequence.
    const auto pieces = with(kSpace, {"a", "a", "ab", "b", "c", "d", "k", "K", "\xE2\x84\xAA", "s", "S", "\xC5\xBF",
                                      "x", "\xC3\xA9", "\xF0\x9F\x99\x82", "_"});
    Generator gen(9);
    for (int i = 0; i < kCasesPerShape; ++i) {
        if (!checker.check(gen.text(pieces, 12))) break;
    }
}

}  // namespace
