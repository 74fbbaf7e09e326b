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

// The pattern with its non-capturing groups "(?:" made capturing "(" (not
// in escapes or classes). Capturing changes no match, so where RE2's matches
// (the first and those replace-all finds) differ between the two, RE2
// contradicts itself: it merges
// equal alternatives of a group that also has an empty one, as in
// "x(?:|a|a)*" on "xa" ("xa"), which as "x(|a|a)*" gives "x".
std::string capturing(std::string_view p) {
    std::string out;
    bool inClass = false;
    for (std::size_t i = 0; i < p.size(); ++i) {
        const char c = p[i];
        if (c == '\\' && i + 1 < p.size()) {
            out += c;
            out += p[++i];
            continue;
        }
        if (inClass) {
            if (c == ']') inClass = false;
        } else if (c == '[') {
            inClass = true;
            if (i + 1 < p.size() && p[i + 1] == '^') out += p[i++];
            if (i + 1 < p.size() && p[i + 1] == ']') out += p[i++];  // a leading "]" is a member
        } else if (p.substr(i, 3) == "(?:") {
            out += '(';
            i += 2;
            continue;
        }
        out += c;
    }
    return out;
}

// Every match RE2 finds in the text, marked: "<" + match + ">" for each.
std::string marked(const re2::RE2& re, const std::string& t) {
    std::string out = t;
    re2::RE2::GlobalReplace(&out, re, "<\\0>");
    return out;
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
    {
        const re2::RE2 asCapturing(capturing(pattern), options);
        if (asCapturing.ok() && marked(asCapturing, t) != marked(theirs, t)) return 0;
    }
    const int n = theirs.NumberOfCapturingGroups() + 1;
    std::vector<re2::StringPiece> sub(n);
    const bool matched = theirs.Match(t, 0, t.size(), re2::RE2::UNANCHORED, sub.data(), n);
    std::vector<std::size_t> want;
    for (const auto& s : sub) {
        const bool set = matched && s.data() != nullptr;
        want.push_back(set ? static_cast<std::size_t>(s.data() - t.data()) : std::string_view::npos);
        want.push_back(set ? static_cast<std::size_t>(s.data() - t.data()) + s.size() : std::string_view::npos);
    }
    std::vector<std::size_t> got;
    const bool ourMatch = ours->search(t, 0, got);
    NOLT_FUZZ_CHECK(ourMatch == matched, pattern, t);
    if (matched) NOLT_FUZZ_CHECK(got == want, pattern, t, offsets(want), offsets(got));

    const std::string replaced = marked(theirs, t);
    const std::string ourReplaced = ours->replaceAll(t, "<${0}>");
    NOLT_FUZZ_CHECK(ourReplaced == replaced, pattern, t, replaced, ourReplaced);
    return 0;
}
