// The parsed form of a pattern: a tree of nodes whose literals and classes
// refer to character sets by index.
//
// Internal to the regex library: the parser builds the tree, the compiler
// turns it into a program.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "core/regex/charset.h"
#include "core/support/result.h"

namespace nolt::re::detail {

enum class AssertKind { BeginText, EndText, BeginLine, EndLine, WordBoundary, NotWordBoundary };

struct Node {
    enum Kind { Empty, Set, Any, AnyNotNL, Assert, Concat, Alt, Repeat, Capture } kind = Empty;
    int set = -1;
    AssertKind assertion = AssertKind::BeginText;
    std::vector<std::unique_ptr<Node>> subs;
    int min = 0;
    int max = 0;  // -1: unbounded
    bool greedy = true;
    int cap = 0;
};
using NodeP = std::unique_ptr<Node>;

struct ParsedPattern {
    NodeP tree;
    int groups = 0;  // capturing groups, numbered 1..groups in the tree
};

// Parses a pattern (RE2 syntax, see core/regex/regex.h); the character sets
// of its literals and classes are appended to `sets`. Fails with a message
// naming the problem.
Result<ParsedPattern> parse(std::string_view pattern, std::vector<CharSet>& sets);

}  // namespace nolt::re::detail
