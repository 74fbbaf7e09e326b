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

// A group "(?:|X|X)": an empty alternative, then the same alternative twice.
// RE2 merges the two copies and then treats the group as a greedy "X?"
// (its result for "x(?:|a|a)*" on "xa" is "xa", for "x(?:|a)*" and for
// "(?:|a|a)*" on "a" it is the empty-iteration match the engine gives).
bool hasEmptyThenTwinAlternatives(std::string_view p) {
    for (std::size_t at = p.find("(?:|"); at != std::string_view::npos; at = p.find("(?:|", at + 1)) {
        std::vector<std::string_view> parts;
        std::size_t start = at + 3, depth = 0, i = start;
        for (; i < p.size(); ++i) {
            const char c = p[i];
            if (c == '\\') {
                ++i;
            } else if (c == '(') {
                ++depth;
            } else if (c == ')') {
                if (depth == 0) break;
                --depth;
            } else if (c == '|' && depth == 0) {
                parts.push_back(p.substr(start, i - start));
                start = i + 1;
            }
        }
        if (i >= p.size()) continue;
        parts.push_back(p.substr(start, i - start));
        if (parts.size() == 3 && parts[0].empty() && !parts[1].empty() && parts[1] == parts[2]) return true;
    }
    return false;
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
    if (hasEmptyThenTwinAlternatives(pattern)) return 0;
    auto ours = nolt::re::Regex::compile(pattern);
    if (!ours) return 0;
    re2::RE2::Options options;
    options.set_log_errors(false);
    const re2::RE2 theirs(re2::StringPiece(pattern.data(), pattern.size()), options);
    if (!theirs.ok()) return 0;
    NOLT_FUZZ_CHECK(theirs.NumberOfCapturingGroups() == ours->groupCount(), pattern);

    const std::string t(text);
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

    std::string replaced = t;
    re2::RE2::GlobalReplace(&replaced, theirs, "<\\0>");
    const std::string ourReplaced = ours->replaceAll(t, "<${0}>");
    NOLT_FUZZ_CHECK(ourReplaced == replaced, pattern, t, replaced, ourReplaced);
    return 0;
}
