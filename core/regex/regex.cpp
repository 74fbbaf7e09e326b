/*
 * Ties the stages together: compiling runs the parser and then the compiler into one
 * heap-allocated program, which later calls only read. Each search or replacement builds its own
 * VM over that program and the text. Replacement repeats the search from a moving position and
 * expands the rewrite for each match it accepts. The two quoting helpers turn plain text into a
 * pattern or a rewrite that stands for exactly that text.
 */
#include "core/regex/regex.h"

#include <cctype>
#include <string>
#include <utility>

#include "core/regex/matcher.h"
#include "core/regex/parser.h"
#include "core/regex/program.h"

namespace nolt::re {

using detail::npos;

Regex::Regex(std::unique_ptr<Program> prog) : prog_(std::move(prog)) {}
// The moves and the destructor are defined here because unique_ptr needs the complete Program to
// delete it, and the header only declares it. A moved-from Regex has no program and must not be
// searched.
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;
Regex::~Regex() = default;

Result<Regex> Regex::compile(std::string_view pattern) {
    auto prog = std::make_unique<Program>();
    // The sets go straight into the program because the tree refers to them by index;
    // compileProgram must get this same program.
    auto parsed = detail::parse(pattern, prog->sets);
    if (!parsed) return wrap("invalid pattern: ", parsed.error());
    prog->groups = parsed->groups;
    if (auto st = detail::compileProgram(std::move(parsed->tree), *prog); !st)
        return wrap("invalid pattern: ", st.error());
    return Regex(std::move(prog));
}

int Regex::groupCount() const { return prog_->groups; }

bool Regex::search(std::string_view text, std::size_t from, std::vector<std::size_t>& groups) const {
    // from may equal the text's size, where an empty match can still be found.
    if (from > text.size()) return false;
    detail::Vm vm(*prog_, text);
    return vm.search(from, groups);
}

namespace {

void appendRewrite(std::string& out, std::string_view rewrite, std::string_view text,
                   const std::vector<std::size_t>& g) {
    auto group = [&](std::size_t n) {
        if (2 * n + 1 >= g.size() || g[2 * n] == npos || g[2 * n + 1] == npos) return;
        out.append(text.substr(g[2 * n], g[2 * n + 1] - g[2 * n]));
    };
    auto isName = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    auto numberOf = [](std::string_view name, std::size_t& n) {
        // Nine digits keep n, and 2 * n + 1 in group(), far from overflow.
        if (name.empty() || name.size() > 9) return false;
        n = 0;
        for (char c : name) {
            if (c < '0' || c > '9') return false;
            n = n * 10 + static_cast<std::size_t>(c - '0');
        }
        return true;
    };
    for (std::size_t i = 0; i < rewrite.size(); ++i) {
        const char c = rewrite[i];
        if (c != '$' || i + 1 >= rewrite.size()) {
            out.push_back(c);
            continue;
        }
        const char d = rewrite[i + 1];
        if (d == '$') {
            out.push_back('$');
            ++i;
            continue;
        }
        std::string_view name;
        std::size_t next = i;
        if (d == '{') {
            const std::size_t close = rewrite.find('}', i + 2);
            if (close == std::string_view::npos) {
                out.push_back(c);
                continue;
            }
            name = rewrite.substr(i + 2, close - i - 2);
            bool valid = !name.empty();
            for (char x : name) valid = valid && isName(x);
            if (!valid) {
                out.push_back(c);
                continue;
            }
            next = close;
        } else {
            // The longest run of name characters is taken: "$1x" names "1x", which is no number
            // and gives nothing, so "${1}x" is needed there.
            std::size_t j = i + 1;
            while (j < rewrite.size() && isName(rewrite[j])) ++j;
            if (j == i + 1) {
                out.push_back(c);
                continue;
            }
            name = rewrite.substr(i + 1, j - i - 1);
            // The last character consumed, since the loop's own ++i steps past it.
            next = j - 1;
        }
        std::size_t n = 0;
        if (numberOf(name, n)) group(n);  // named groups are not supported: nothing
        i = next;
    }
}

}  // namespace

std::string Regex::replaceAll(std::string_view text, std::string_view rewrite, std::size_t* count) const {
    detail::Vm vm(*prog_, text);
    std::vector<std::size_t> g;
    std::string out;
    std::size_t p = 0;
    std::size_t lastEnd = npos;
    std::size_t n = 0;
    while (p <= text.size()) {
        if (!vm.search(p, g)) break;
        const std::size_t begin = g[0], end = g[1];
        if (p < begin) out.append(text.substr(p, begin - p));
        // Replacing "a*" by "-" in "baac": the empty match at 0 is replaced, the same one found
        // again copies b, "aa" is replaced, the empty match at 3 copies c, and the one at 4 is
        // replaced. The result is "-b-c-" with a count of 3.
        if (begin == lastEnd && begin == end) {
            // No empty match right after the previous one: step one character.
            if (p < text.size()) {
                std::size_t len = 0;
                detail::decodeAt(text, p, len);
                out.append(text.substr(p, len));
                p += len;
            } else {
                // Moves p beyond the text, which ends the loop.
                ++p;
            }
            continue;
        }
        appendRewrite(out, rewrite, text, g);
        p = end;
        lastEnd = end;
        ++n;
    }
    if (count) *count = n;
    if (n == 0) return std::string(text);
    if (p < text.size()) out.append(text.substr(p));
    return out;
}

std::string quoteMeta(std::string_view literal) {
    std::string out;
    out.reserve(literal.size() * 2);
    for (char c : literal) {
        const auto u = static_cast<unsigned char>(c);
        // Bytes from 0x80 up stay bare because the parser refuses a backslash before them; it
        // accepts one before other ASCII characters that are not letters or digits.
        const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                           u == '_' || u >= 0x80;
        if (plain) {
            out.push_back(c);
        } else if (u == 0) {
            out += "\\x00";
        } else {
            out.push_back('\\');
            out.push_back(c);
        }
    }
    return out;
}

std::string literalRewrite(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '$') out.push_back('$');
        out.push_back(c);
    }
    return out;
}

}  // namespace nolt::re
