// The Pike VM that runs a compiled program over a text: all threads advance
// together one character at a time, in priority order, so time stays linear
// in the text (times the program size) and nothing recurses per character.
//
// Internal to the regex library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/regex/program.h"

namespace nolt::re::detail {

inline constexpr std::size_t npos = std::string_view::npos;

// One list of Pike VM threads, in priority order, each with its own groups.
// Storage is sized for every instruction once, so adding a thread allocates
// nothing.
struct ThreadList {
    std::vector<int> pcs;
    std::size_t n = 0;
    std::vector<std::size_t> caps;  // thread k's groups at caps[k * ncap]
    std::vector<std::uint32_t> mark;
    std::uint32_t gen = 1;

    void reset(std::size_t ninst, std::size_t ncap);
    void clear();
};

struct StackEntry {
    int pc;           // -1: restore caps[slot] = old
    int slot;
    std::size_t old;
};

// Runs one program over one text; a Vm may search the same text many times.
class Vm {
public:
    Vm(const Program& p, std::string_view text);

    // The leftmost-first match that starts at or after `from` (a character
    // boundary); `out` receives the groups' offsets, see Regex::search.
    bool search(std::size_t from, std::vector<std::size_t>& out);

private:
    const Program& p_;
    std::string_view t_;
    std::size_t ncap_;
    ThreadList a_, b_;
    std::vector<std::size_t> scratch_;
    std::vector<StackEntry> stack_;

    // A handful of offsets: a plain loop beats a library call here.
    void copyCaps(const std::size_t* from, std::size_t* to) const {
        for (std::size_t i = 0; i < ncap_; ++i) to[i] = from[i];
    }

    // The first position at or after q (a character boundary) where a match
    // can start, judged by the program's start conditions.
    std::size_t nextStart(std::size_t q) const;

    // Follows the empty transitions from pc at pos, in priority order, and
    // queues every character-consuming or matching instruction reached.
    void addThread(ThreadList& l, int pc0, std::size_t pos);
};

}  // namespace nolt::re::detail
