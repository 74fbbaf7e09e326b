// The engine against RE2 on the same pattern texts, over generated valid
// UTF-8 texts built from the pieces that real menu, scheme and config files
// are made of. Every replace-all must give the same bytes.
#include <re2/re2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/regex/regex.h"
#include "core/theme/theme.h"
#include "installer/config_step.h"

namespace {

using nolt::re::Regex;

// Each text goes through every oracle of its test, so the comparisons are a multiple of this: five
// scheme keys with two rewrites each give 3000 × 10 = 30,000 when nothing differs.
constexpr int kCasesPerShape = 3000;

// One pattern with the same replacement written in both notations. The two rewrites must mean the
// same, or a comparison fails for a reason that has nothing to do with the engine.
struct Oracle {
    std::string pattern;
    std::string rewrite;     // ours: ${1}
    std::string re2Rewrite;  // RE2's: \1
};

// Compiles every pattern once in both engines and then compares their replace-all on one text
// after another. oracles_, ours_ and re2_ are matched by index, so check() may run only after ok()
// has returned true: a pattern that failed to compile leaves the other two shorter than oracles_.
class Checker {
public:
    explicit Checker(std::vector<Oracle> oracles) : oracles_(std::move(oracles)) {
        for (const Oracle& o : oracles_) {
            auto ours = Regex::compile(o.pattern);
            // RE2 is not movable, hence the pointer. It is added before our own result is looked
            // at, so after a failure re2_ holds one entry more than ours_.
            re2_.push_back(std::make_unique<re2::RE2>(o.pattern));
            if (!re2_.back()->ok()) ADD_FAILURE() << o.pattern << ": " << re2_.back()->error();
            if (!ours) {
                // Nothing to compare with: the case stops at ASSERT_TRUE(ok()).
                ADD_FAILURE() << o.pattern << ": " << ours.error().message;
                ok_ = false;
                return;
            }
            ours_.push_back(std::move(*ours));
        }
    }
    // False when one of our patterns did not compile (already reported).
    bool ok() const { return ok_; }

    // Returns false (and reports) on the first difference for this text.
    bool check(const std::string& text) {
        for (std::size_t k = 0; k < oracles_.size(); ++k) {
            // GlobalReplace edits its argument in place, so each oracle starts from a fresh copy
            // of the text and no result feeds the next pattern.
            std::string expected = text;
            re2::RE2::GlobalReplace(&expected, *re2_[k], oracles_[k].re2Rewrite);
            const std::string got = ours_[k].replaceAll(text, oracles_[k].rewrite);
            // Counted before the comparison, so a differing pair is included in compared() too.
            ++compared_;
            if (got != expected) {
                ADD_FAILURE() << "pattern " << oracles_[k].pattern << "\ntext     " << escaped(text)
                              << "\nRE2      " << escaped(expected) << "\nours     " << escaped(got);
                return false;
            }
        }
        return true;
    }
    std::size_t compared() const { return compared_; }

    // Makes line ends and tabs visible in failure messages. Other bytes, a backslash among them,
    // pass through unchanged, so the result is for reading and cannot be turned back into the text
    // with certainty.
    static std::string escaped(const std::string& s) {
        std::string out;
        for (char c : s) {
            switch (c) {
                case '\r': out += "\\r"; break;
                case '\n': out += "\\n"; break;
                case '\t': out += "\\t"; break;
                case '\f': out += "\\f"; break;
                case '\v': out += "\\v"; break;
                default: out.push_back(c);
            }
        }
        return out;
    }

private:
    std::vector<Oracle> oracles_;
    bool ok_ = true;
    std::vector<Regex> ours_;
    std::vector<std::unique_ptr<re2::RE2>> re2_;
    std::size_t compared_ = 0;
};

// Builds texts from one seeded sequence of random numbers. Each draw moves the sequence on, so an
// added or removed draw, or a changed piece list, changes the texts that come after it.
class Generator {
public:
    explicit Generator(unsigned seed) : rng_(seed) {}

    // Gives 0 to n - 1, both included. n must be at least 1, because the distribution needs its
    // lower bound not to exceed its upper one.
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

    // A key in random letter case; sometimes with U+017F for "s" and U+212A
    // for "k", which fold to them.
    std::string mixedCase(std::string_view key) {
        std::string out;
        for (char c : key) {
            // Setting this bit folds ASCII case: 'S' (0x53) and 's' (0x73) both give 0x73. The
            // result is compared only with 's' and 'k', which no character other than those
            // letters maps to.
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

    // Joins 0 to maxPieces random pieces. With keys given, about one piece in four is a key in
    // mixed case instead. An entry listed twice is drawn twice as often, which is how callers make
    // quotes and markers frequent.
    std::string text(const std::vector<std::string>& pieces, int maxPieces,
                     const std::vector<std::string>& keys = {}) {
        std::string out;
        // The bound given to below() is excluded, so the + 1 lets maxPieces itself occur; a draw
        // of 0 gives the empty text.
        const int n = below(maxPieces + 1);
        for (int i = 0; i < n; ++i) {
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

// Holds \v although \s does not match it, and a lone \r although (?m) anchors look at \n only, so
// an engine that is too generous with either one gives other bytes than RE2.
const std::vector<std::string> kSpace = {" ", "  ", "\t", "\t\t", "\r\n", "\n", "\r", "\f", "\v", "\r\n\r\n"};

// Takes the first list by value, so the shared kSpace is copied and stays as it is.
std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(RegexOracle, SchemeKeyLines) {
    // Beyond the five keys with patterns there are near misses: BrightBaseText and DimBaseText end
    // in BaseText, SelectionBG is the start of SelectionBG2, and ButtonXBgColor would match
    // Button.BgColor if its dot were not quoted.
    const std::vector<std::string> keys = {"BaseText",  "SelectionBG",    "SelectionBG2",   "Button.BgColor",
                                           "MainMenu.Backdrop", "BrightBaseText", "DimBaseText", "ButtonXBgColor"};
    std::vector<Oracle> oracles;
    for (const char* key : {"BaseText", "SelectionBG", "SelectionBG2", "Button.BgColor", "MainMenu.Backdrop"}) {
        const std::string p = nolt::theme::schemeKeyPattern(key);
        // The first rewrite keeps group 1 and puts a new value after it. The second one brackets
        // the whole match and the group, so a match with wrong bounds shows even where the first
        // rewrite would hide it.
        oracles.push_back({p, "${1}\"1 2 3 4\"", "\\1\"1 2 3 4\""});
        oracles.push_back({p, "<${0}|${1}>", "<\\0|\\1>"});
    }
    Checker checker(oracles);
    ASSERT_TRUE(checker.ok());
    const auto pieces = with(kSpace, {"\"", "\"", "\"\"", "\"255 122 0 230\"", "\"1 1 1 1\"", "\"\xD0\xA1\xD0\x95\"",
                                      "[$WIN32]", "//", "// comment", "{", "}", "Colors", "x", "\xC3\xA9", "."});
    Generator gen(20240611);
    for (int i = 0; i < kCasesPerShape; ++i) {
        // One difference is enough for a report; going on would mostly repeat it for other texts.
        if (!checker.check(gen.text(pieces, 24, keys))) break;
    }
    // Whole tables, applied one key after another, as the programs do.
    for (int i = 0; i < 300; ++i) {
        const std::string text = gen.text(pieces, 40, keys);
        std::string expected = text;
        // expected carries over from key to key, so a later pattern sees the values that earlier
        // ones put in, and the order of launcherColors() counts.
        for (const auto& e : nolt::theme::launcherColors()) {
            re2::RE2 re(nolt::theme::schemeKeyPattern(e.key));
            ASSERT_TRUE(re.ok());
            // The value goes into the rewrite as it is, so RE2 would read a backslash in it as the
            // start of a reference.
            re2::RE2::GlobalReplace(&expected, re, "\\1\"" + std::string(e.value) + "\"");
        }
        ASSERT_EQ(nolt::theme::patchNoltSchemeText(text), expected) << Checker::escaped(text);
    }
    // check() counts once per oracle, so this floor of 3000 is already reached after 300 of the
    // texts.
    EXPECT_GE(checker.compared(), static_cast<std::size_t>(kCasesPerShape));
}

TEST(RegexOracle, MenuBlocks) {
    Checker checker({{std::string(nolt::theme::menuBlockPattern()), "\r\n", "\r\n"},
                     {std::string(nolt::theme::menuBlockPattern()), "<${0}>", "<\\0>"}});
    ASSERT_TRUE(checker.ok());
    // Each full marker is listed twice, so 4 of the 23 pieces are markers and begin and end often
    // meet in one text, in either order. The marker name without its slashes is a near miss that
    // must not open a block.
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
        // Zero, one or two blocks. Two of them show whether the match stops at the first end
        // marker or runs on to the second.
        const int blocks = gen.below(3);
        for (int b = 0; b < blocks; ++b) text += nolt::theme::menuBlock() + gen.text(pieces, 6);
        text += "}\r\n";
        if (!checker.check(text)) break;
    }
}

TEST(RegexOracle, NameLines) {
    const std::string p(nolt::installer::nameLinePattern());
    // The new name line holds neither a dollar sign nor a backslash, so the same text serves as
    // the rewrite for both engines.
    Checker checker({{p, "name \"Nolt | Gamer\"", "name \"Nolt | Gamer\""}, {p, "<${0}>", "<\\0>"}});
    ASSERT_TRUE(checker.ok());
    const std::vector<std::string> keys = {"name", "name", "rate", "bind"};
    // "na" and "me" can land side by side and form the key out of two pieces, and "x" before a key
    // gives a word that only ends in it.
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
        // The angle brackets make an empty match visible as "<>", so its place and number are
        // compared as well as the replaced text.
        oracles.push_back({p, "<${0}>", "<\\0>"});
    }
    Checker checker(oracles);
    ASSERT_TRUE(checker.ok());
    // Characters of two, three and four bytes show whether the step after an empty match goes over
    // a whole character. The k and s families hold the letters outside ASCII that fold to them.
    const auto pieces = with(kSpace, {"a", "a", "ab", "b", "c", "d", "k", "K", "\xE2\x84\xAA", "s", "S", "\xC5\xBF",
                                      "x", "\xC3\xA9", "\xF0\x9F\x99\x82", "_"});
    Generator gen(9);
    for (int i = 0; i < kCasesPerShape; ++i) {
        if (!checker.check(gen.text(pieces, 12))) break;
    }
}

// Patterns generated over the engine's whole syntax (seeded, so every run
// checks the same cases): the leftmost-first match with every group's
// offsets, and replace-all, must be RE2's.
class PatternGenerator {
public:
    explicit PatternGenerator(unsigned seed) : rng_(seed) {}

    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    // The length comes from the array's type, so a list can grow without a count to keep in step.
    template <std::size_t N>
    const char* pick(const char* const (&list)[N]) { return list[below(static_cast<int>(N))]; }

    // alternation(), concatenation() and atom() call one another in turn; the depth passed along
    // counts the groups that are open.
    std::string pattern() { return alternation(0); }

    std::string text() {
        static const char* const pieces[] = {"a", "a", "b", "ab", "k", "K", "\xE2\x84\xAA", "s", "\xC5\xBF", "S",
                                             "\n", "\r", " ", "\t", std::string_view("\0", 1).data(), "\xC3\xA9",
                                             "\xC3\x89", "_", "1", "\"", "{", "\f", "\v", "\a",
                                             "\xF0\x9F\x99\x82", "{,2}", "A"};
        std::string out;
        const int n = below(9);
        for (int i = 0; i < n; ++i) {
            const char* p = pick(pieces);
            // Appending a C string stops at its first NUL, so this piece would add nothing; the
            // byte is pushed on its own.
            if (*p == '\0') out.push_back('\0');  // the NUL piece
            else out += p;
        }
        return out;
    }

private:
    std::mt19937 rng_;

    std::string alternation(int depth) {
        std::string out = concatenation(depth);
        // Three times in four there is a single branch, otherwise two or three.
        const int more = below(4) == 0 ? 1 + below(2) : 0;
        for (int i = 0; i < more; ++i) out += "|" + concatenation(depth);
        return out;
    }

    std::string concatenation(int depth) {
        std::string out;
        // Zero parts are allowed, which gives empty branches such as the one in (|a) and, at the
        // top, an empty pattern.
        const int n = below(4);
        for (int i = 0; i < n; ++i) {
            if (below(12) == 0) {
                // A flag group changes the flags of what follows; it takes no repetition.
                static const char* const flags[] = {"(?i)", "(?m)", "(?s)", "(?U)", "(?-i)", "(?ms)", "(?i-s)"};
                out += pick(flags);
                // Goes round the repetition below, since a repeated flag group such as (?i)* is a
                // malformed pattern.
                continue;
            }
            out += atom(depth);
            // At most one repetition follows an atom, because a doubled one such as a** is
            // refused.
            if (below(3) == 0) {
                // RE2 takes {01} and {1,02}, with their leading zeros, as literal text and not as
                // counts.
                static const char* const reps[] = {"*",     "+",   "?",   "{2}",  "{0,2}", "{1,}",
                                                   "{2,}",  "{0}", "{1,3}", "{0,}", "{01}",  "{1,02}"};
                out += pick(reps);
                // The question mark swaps the preference: lazy as a rule, greedy where (?U) is in
                // force.
                if (below(4) == 0) out += "?";
            }
        }
        return out;
    }

    std::string atom(int depth) {
        static const char* const literals[] = {"a", "b", "k", "s", "K", "\\x00", "\xC3\xA9", "\xE2\x84\xAA", "\\n",
                                               " ", "_", "\\.", "\\{", "\\\\", "\\x{17F}", "\\t", "\\r", "\"", "1",
                                               "\\f", "\\v", "\\a", "\\012", "\\0", "\\x{1F642}", "{,2}", "{x",
                                               "\\x41"};
        static const char* const classes[] = {"[ab]", "[^a]", "[a-c]", "[^\\n]", "[\\s]", "[k-s]", "[\\d_]",
                                              "[^\\W]", "[^\\S]", "[\xC3\xA0-\xC3\xBF]", "[^\"]", "[\\x00-\\x20]",
                                              "[]a]", "[-a]"};
        static const char* const perl[] = {"\\s", "\\S", "\\d", "\\D", "\\w", "\\W", ".", "."};
        static const char* const anchors[] = {"^", "$", "\\A", "\\z", "\\b", "\\B"};
        static const char* const groups[] = {"(", "(", "(?:", "(?i:", "(?s:", "(?m:", "(?U:", "(?-i:", "(?P<n>"};
        // Kinds 4 and 5 open a group, so a third of the atoms do. From depth 3 on they are not
        // drawn, which ends the recursion with at most three groups inside one another.
        const int kind = depth >= 3 ? below(4) : below(6);
        switch (kind) {
            case 0: return pick(literals);
            case 1: return pick(classes);
            case 2: return pick(perl);
            case 3: return pick(anchors);
            default: return std::string(pick(groups)) + alternation(depth + 1) + ")";
        }
    }
};

// Puts RE2's groups in the form that search() fills: a start and an end offset for each group, the
// whole match first. For (b)*|a on "a" that is 0, 0, npos, npos.
std::vector<std::size_t> re2Groups(const re2::RE2& re, const std::string& text, bool& matched) {
    const int n = re.NumberOfCapturingGroups() + 1;
    std::vector<re2::StringPiece> sub(n);
    matched = re.Match(text, 0, text.size(), re2::RE2::UNANCHORED, sub.data(), n);
    std::vector<std::size_t> out;
    if (!matched) return out;
    for (const auto& s : sub) {
        // A group that took no part has a null pointer, while one that matched nothing points into
        // the text with size 0. The two must stay apart: npos for the first, two equal offsets for
        // the second.
        if (s.data() == nullptr) {
            out.push_back(std::string_view::npos);
            out.push_back(std::string_view::npos);
        } else {
            out.push_back(static_cast<std::size_t>(s.data() - text.data()));
            out.push_back(static_cast<std::size_t>(s.data() - text.data()) + s.size());
        }
    }
    return out;
}

std::string offsets(const std::vector<std::size_t>& g) {
    std::string out;
    for (std::size_t v : g) out += (v == std::string_view::npos ? std::string("-") : std::to_string(v)) + " ";
    return out;
}

TEST(RegexOracle, GeneratedPatterns) {
    PatternGenerator gen(5150);
    re2::RE2::Options options;
    // Keeps RE2 from logging a refused pattern itself; the test reports it below.
    options.set_log_errors(false);
    int failures = 0, compared = 0;
    // The repeated groups that can match empty, first; then generated ones.
    std::vector<std::string> patterns = {"(?:|a)*", "(a|)*c", "(|\\x00)+", "(?:|a)+", "(a|)+c", "(|a){2,}",
                                         "(?:|a)*?b", "(b)*|a", "(a*)+", "(a*)*", "(a?)*?", "(^|a)*b", "(\\b|a)+",
                                         "(.*?)+b", "(.*?)+\"", "(?:[ab]*?)+b", "(a*?)*b"};
    // All patterns are drawn before the first text, so a change to the number or content of the
    // texts leaves the patterns as they were.
    for (int i = 0; i < 6000; ++i) patterns.push_back(gen.pattern());
    for (const std::string& p : patterns) {
        if (failures >= 5) break;
        re2::RE2 theirs(p, options);
        auto ours = Regex::compile(p);
        // A pattern refused by both engines is a failure too, since it would test nothing.
        if (!theirs.ok() || !ours) {
            ++failures;
            ADD_FAILURE() << "pattern " << Checker::escaped(p) << ": RE2 " << (theirs.ok() ? "ok" : theirs.error())
                          << ", ours " << (ours ? "ok" : ours.error().message);
            continue;
        }
        for (int t = 0; t < 8; ++t) {
            const std::string text = t == 0 ? std::string() : gen.text();
            // RE2 lets "\B" match between the bytes of one multi-byte
            // character; the engine only ever matches at character boundaries.
            const bool nonAscii = std::any_of(text.begin(), text.end(), [](char c) { return (c & 0x80) != 0; });
            if (nonAscii && p.find("\\B") != std::string::npos) continue;
            bool matched = false;
            const std::vector<std::size_t> want = re2Groups(theirs, text, matched);
            std::vector<std::size_t> got;
            const bool ourMatch = ours->search(text, 0, got);
            std::string replaced = text;
            re2::RE2::GlobalReplace(&replaced, theirs, "<\\0>");
            const std::string ourReplaced = ours->replaceAll(text, "<${0}>");
            ++compared;
            // Offsets are compared only if RE2 found a match, because want is empty otherwise. The
            // replaced text is compared in either case.
            if (ourMatch != matched || (matched && got != want) || ourReplaced != replaced) {
                ++failures;
                ADD_FAILURE() << "pattern " << Checker::escaped(p) << "\ntext    " << Checker::escaped(text)
                              << "\nRE2     " << (matched ? offsets(want) : "no match") << " | "
                              << Checker::escaped(replaced) << "\nours    " << (ourMatch ? offsets(got) : "no match")
                              << " | " << Checker::escaped(ourReplaced);
                break;
            }
        }
    }
    // The 17 fixed and 6000 generated patterns with eight texts each give 48,136 pairs. Half of
    // 6000 × 8 leaves room for the pairs skipped because of \B.
    EXPECT_GE(compared, 6000 * 8 / 2);
}

}  // namespace
