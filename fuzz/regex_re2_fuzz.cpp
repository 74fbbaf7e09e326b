// The regular-expression engine against RE2: a pattern and a text separated
// by a NUL byte. Where both accept the pattern, the leftmost-first match with
// all group offsets and the replace-all result must be the same.
#include <re2/re2.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/regex/regex.h"
#include "fuzz/fuzz.h"

namespace {

std::string offsets(const std::vector<std::size_t>& g) {
    std::string out;
    for (std::size_t v : g) out += (v == std::string_view::npos ? std::string("-") : std::to_string(v)) + " ";
    return out;
}

// The pattern with its non-capturing groups made capturing (not in escapes
// or classes): "(?:" becomes "(" and a group with flags, "(?s:", becomes
// "((?s)", whose flags hold to the end of that group just the same. Also
// where its own groups went. Capturing changes no match and no other group,
// so where RE2's results (every match replace-all finds, the groups of the
// first) differ between the two, RE2 contradicts itself: it merges equal
// alternatives of a group that also has an empty one, as in "x(?:|a|a)*" or
// "x(?s:|a|a)*" on "xa" ("xa"), which as "x(|a|a)*" gives "x".
struct Capturing {
    std::string pattern;
    std::vector<int> groups;  // group k + 1 of the original is group groups[k] here
};

// The number of flag characters of a non-capturing group "(?" [imsU-]* ":"
// that opens at i, npos when none opens there.
std::size_t flagGroupFlags(std::string_view p, std::size_t i) {
    if (p.substr(i, 2) != "(?") return std::string_view::npos;
    std::size_t n = 0;
    while (i + 2 + n < p.size() && std::string_view("imsU-").find(p[i + 2 + n]) != std::string_view::npos) ++n;
    return i + 2 + n < p.size() && p[i + 2 + n] == ':' ? n : std::string_view::npos;
}

Capturing capturing(std::string_view p) {
    Capturing out;
    int count = 0;
    bool inClass = false;
    for (std::size_t i = 0; i < p.size(); ++i) {
        const char c = p[i];
        if (c == '\\' && i + 1 < p.size()) {
            out.pattern += c;
            out.pattern += p[++i];
            continue;
        }
        if (inClass) {
            if (c == ']') inClass = false;
        } else if (c == '[') {
            inClass = true;
            if (i + 1 < p.size() && p[i + 1] == '^') out.pattern += p[i++];
            if (i + 1 < p.size() && p[i + 1] == ']') out.pattern += p[i++];  // a leading "]" is a member
        } else if (const std::size_t flags = flagGroupFlags(p, i); flags != std::string_view::npos) {
            // "(?" flags ":" -> "((?" flags ")"; no flags: "(".
            out.pattern += '(';
            if (flags > 0) out.pattern += "(?" + std::string(p.substr(i + 2, flags)) + ")";
            ++count;
            i += 2 + flags;
            continue;
        } else if (c == '(' && (p.substr(i + 1, 1) != "?" || p.substr(i + 1, 3) == "?P<")) {
            out.groups.push_back(++count);
        }
        out.pattern += c;
    }
    return out;
}

// The pattern with an empty group "(?:)" after every repetition (not in
// escapes or classes), which changes no match and no group. RE2 merges
// adjacent repetitions of one thing, ".*?.*?" into ".*?", which changes
// what it prefers: "(.*?.*?)+b" on "xbyb" gives "xb", while "(.*?(?:).*?)+b"
// and "(.*?(.*?))+b" give "xbyb".
std::string uncoalesced(std::string_view p) {
    std::string out;
    bool inClass = false;
    for (std::size_t i = 0; i < p.size(); ++i) {
        const char c = p[i];
        if (c == '\\' && i + 1 < p.size()) {
            out += c;
            out += p[++i];
            continue;
        }
        out += c;
        if (inClass) {
            if (c == ']') inClass = false;
            continue;
        }
        if (c == '[') {
            inClass = true;
            if (i + 1 < p.size() && p[i + 1] == '^') out += p[++i];
            if (i + 1 < p.size() && p[i + 1] == ']') out += p[++i];  // a leading "]" is a member
            continue;
        }
        const bool repetition = c == '*' || c == '+' || (c == '?' && i > 0 && p[i - 1] != '(') ||
                                (c == '}' && p.find_last_of('{', i) != std::string_view::npos);
        if (!repetition) continue;
        if (i + 1 < p.size() && p[i + 1] == '?') out += p[++i];  // non-greedy
        out += "(?:)";
    }
    return out;
}

// Every match RE2 finds in the text, marked: "<" + match + ">" for each.
std::string marked(const re2::RE2& re, const std::string& t) {
    std::string out = t;
    re2::RE2::GlobalReplace(&out, re, "<\\0>");
    return out;
}

// RE2's first match with its groups, as begin/end offsets (npos when unset;
// all unset when nothing matches).
std::vector<std::size_t> groupsOf(const re2::RE2& re, const std::string& t, bool& matched) {
    const int n = re.NumberOfCapturingGroups() + 1;
    std::vector<re2::StringPiece> sub(static_cast<std::size_t>(n));
    matched = re.Match(t, 0, t.size(), re2::RE2::UNANCHORED, sub.data(), n);
    std::vector<std::size_t> out;
    for (const auto& s : sub) {
        const bool set = matched && s.data() != nullptr;
        out.push_back(set ? static_cast<std::size_t>(s.data() - t.data()) : std::string_view::npos);
        out.push_back(set ? static_cast<std::size_t>(s.data() - t.data()) + s.size() : std::string_view::npos);
    }
    return out;
}

// RE2 gives the same for the pattern, its capturing spelling and its
// spelling with the repetitions kept apart.
bool consistent(const re2::RE2& theirs, std::string_view pattern, const re2::RE2::Options& options,
                const std::string& t) {
    bool matched = false;
    const std::vector<std::size_t> mine = groupsOf(theirs, t, matched);
    const re2::RE2 apart(uncoalesced(pattern), options);
    if (apart.ok() && (marked(apart, t) != marked(theirs, t) || groupsOf(apart, t, matched) != mine)) return false;
    const Capturing spelled = capturing(pattern);
    const re2::RE2 other(spelled.pattern, options);
    if (!other.ok()) return true;
    if (marked(other, t) != marked(theirs, t)) return false;
    const std::vector<std::size_t> all = groupsOf(other, t, matched);
    if (all[0] != mine[0] || all[1] != mine[1]) return false;
    for (std::size_t k = 0; k < spelled.groups.size(); ++k) {
        const auto g = static_cast<std::size_t>(spelled.groups[k]);
        if (2 * g + 1 >= all.size() || 2 * k + 3 >= mine.size()) return true;  // numbering not followed: no verdict
        if (all[2 * g] != mine[2 * k + 2] || all[2 * g + 1] != mine[2 * k + 3]) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 2048) return 0;
    const auto [pattern, text] = nolt::fuzz::splitAtNul(nolt::fuzz::asText(data, size));
    // RE2 reads text that is not UTF-8 by its own rules; the engine's rules
    // for such bytes are its own too.
    if (!nolt::fuzz::validUtf8(pattern) || !nolt::fuzz::validUtf8(text)) return 0;
    // RE2's "\B" also matches between the bytes of one character.
    if (pattern.find("\\B") != std::string_view::npos &&
        std::any_of(text.begin(), text.end(), [](char c) { return (c & 0x80) != 0; }))
        return 0;
    auto ours = nolt::re::Regex::compile(pattern);
    if (!ours) return 0;
    re2::RE2::Options options;
    options.set_log_errors(false);
    const re2::RE2 theirs(re2::StringPiece(pattern.data(), pattern.size()), options);
    if (!theirs.ok()) return 0;
    NOLT_FUZZ_CHECK(theirs.NumberOfCapturingGroups() == ours->groupCount(), pattern);

    const std::string t(text);
    if (!consistent(theirs, pattern, options, t)) return 0;
    bool matched = false;
    const std::vector<std::size_t> want = groupsOf(theirs, t, matched);
    std::vector<std::size_t> got;
    const bool ourMatch = ours->search(t, 0, got);
    NOLT_FUZZ_CHECK(ourMatch == matched, pattern, t);
    if (matched) NOLT_FUZZ_CHECK(got == want, pattern, t, offsets(want), offsets(got));

    const std::string replaced = marked(theirs, t);
    const std::string ourReplaced = ours->replaceAll(t, "<${0}>");
    NOLT_FUZZ_CHECK(ourReplaced == replaced, pattern, t, replaced, ourReplaced);
    return 0;
}
