// A small regular-expression engine for the theming and configuration
// patterns: RE2 syntax, leftmost-first matching, simulated with a Pike VM so
// that time stays linear in the text (times the pattern size) and nothing
// recurses per input character.
//
// Supported syntax: literals and escaped punctuation, ".", "[...]" and "[^...]"
// with ranges, "\s \S \d \D \w \W", "\t \n \r \f \v \a \xHH \x{H...}", "^ $ \A
// \z \b \B", groups "(...)", "(?:...)", flag groups "(?ims-ims)" and
// "(?ims-ims:...)", alternation, and the repetitions "* + ? {n} {n,} {n,m}",
// each optionally non-greedy with a trailing "?".
//
// Meanings follow RE2: "\s" is space, tab, LF, CR and form feed; negated
// classes match LF; "." matches LF only under (?s); under (?m) "^" and "$"
// match at LF only (never at CR); (?i) uses Unicode simple case folding.
// Matches begin and end at character boundaries only, so "\B" never matches
// between the bytes of one multi-byte character (RE2's "\B" does).
// A non-capturing group with an empty alternative and equal ones, as in
// "x(?:|a|a)*", keeps its leftmost-first meaning ("x" in "xa"); RE2 merges the
// equal alternatives into a greedy "a?" there ("xa"), though it gives "x" for
// "x(?:|a)*" and for the capturing "x(|a|a)*".
// Text need not be valid UTF-8: a byte that does not start a valid UTF-8
// sequence counts as one character of its own. Such a character is matched
// by ".", negated classes and negated Perl classes, never by a literal.
//
// This header is the library's whole interface. Inside: charset.* (character
// sets and case folding), parser.* (pattern to tree), compiler.cpp with
// program.h (tree to VM program, where a match can start), matcher.* (the VM).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/support/result.h"

namespace nolt::re {

struct Program;

class Regex {
public:
    // Compiles a pattern (which must be valid UTF-8); fails with a message
    // naming the problem.
    static Result<Regex> compile(std::string_view pattern);

    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;
    ~Regex();

    // Number of capturing groups (group 0, the whole match, not counted).
    int groupCount() const;

    // Searches text for the leftmost-first match that starts at or after
    // `from`; the whole text is the context of anchors. On success `groups`
    // holds 2 * (groupCount() + 1) byte offsets (begin, end per group), with
    // std::string_view::npos for a group that did not take part.
    bool search(std::string_view text, std::size_t from, std::vector<std::size_t>& groups) const;

    // Replaces every non-overlapping match, left to right, by `rewrite`, in
    // which "${N}" and "$N" stand for group N and "$$" for a dollar sign (a
    // group that does not exist or did not match gives nothing). An empty
    // match right where the previous match ended is skipped, as RE2 does.
    // `count`, when given, receives the number of replacements.
    std::string replaceAll(std::string_view text, std::string_view rewrite,
                           std::size_t* count = nullptr) const;

private:
    explicit Regex(std::unique_ptr<Program> prog);
    std::unique_ptr<Program> prog_;
};

// The literal text as a pattern: every byte other than ASCII letters, digits,
// "_" and bytes of multi-byte characters gets a backslash (NUL becomes
// "\x00"), so the pattern matches exactly that text.
std::string quoteMeta(std::string_view literal);

// The text as a rewrite for replaceAll: every "$" (the only special character
// of a rewrite) doubled, so the replacement is exactly that text.
std::string literalRewrite(std::string_view text);

}  // namespace nolt::re
