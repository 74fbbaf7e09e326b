// The compiled form of a pattern: instructions for the Pike VM, the character
// sets they test and what is known about where a match can start.
//
// Internal to the regex library: the compiler writes a program, the matcher
// runs it.
#pragma once

#include <cstdint>
#include <vector>

#include "core/regex/charset.h"
#include "core/regex/parser.h"
#include "core/support/result.h"

namespace nolt::re {
namespace detail {

enum class Op : std::uint8_t { Set, Any, AnyNotNL, Split, Jmp, Save, Assert, Match };

struct Inst {
    Op op = Op::Match;
    int x = 0;  // Split: preferred target; Jmp: target; Set: set index; Save: slot
    int y = 0;  // Split: other target
    AssertKind assertion = AssertKind::BeginText;
};

}  // namespace detail

struct Program {
    std::vector<detail::Inst> insts;
    std::vector<detail::CharSet> sets;
    int groups = 0;
    // Where a match can start (see analyzeStart).
    bool startsAtLine = false;
    bool anyFirstByte = false;
    bool firstByte[128] = {};
};

namespace detail {

// Compiles a parsed pattern into `p`, whose sets are the ones the tree refers
// to: group 0 around the whole tree, then Match, then the start analysis.
// Fails when the program grows too large.
Status compileProgram(NodeP tree, Program& p);

}  // namespace detail
}  // namespace nolt::re
