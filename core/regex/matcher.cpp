/*
 * Runs a compiled pattern over the text by advancing a list of threads one character at a time,
 * without backtracking. Threads stand in the list in order of priority, and each carries its own
 * capture positions. search steps the current list into the next one, and addThread follows jumps,
 * splits, saves and assertions until it reaches instructions that take a character or match.
 * Generation marks keep an instruction from entering a list twice at one position, which bounds
 * the work per character by the program size.
 */
#include "core/regex/matcher.h"

#include <algorithm>
#include <utility>

namespace nolt::re::detail {
namespace {

inline bool isWordByte(unsigned char b) {
    return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '_';
}

// Looks at the whole text, not just the part from the search start, so a search that begins at
// position 3 still sees byte 2 for "^" and word boundaries.
bool assertionHolds(AssertKind k, std::string_view t, std::size_t pos) {
    switch (k) {
        case AssertKind::BeginText: return pos == 0;
        case AssertKind::EndText: return pos == t.size();
        case AssertKind::BeginLine: return pos == 0 || t[pos - 1] == '\n';
        case AssertKind::EndLine: return pos == t.size() || t[pos] == '\n';
        case AssertKind::WordBoundary:
        case AssertKind::NotWordBoundary: {
            const bool before = pos > 0 && isWordByte(static_cast<unsigned char>(t[pos - 1]));
            const bool after = pos < t.size() && isWordByte(static_cast<unsigned char>(t[pos]));
            return (before != after) == (k == AssertKind::WordBoundary);
        }
    }
    return false;
}

}  // namespace

void ThreadList::reset(std::size_t ninst, std::size_t ncap) {
    pcs.assign(ninst, 0);
    caps.assign(ninst * ncap, npos);
    mark.assign(ninst, 0);
    gen = 1;
    n = 0;
}

void ThreadList::clear() {
    n = 0;
    // Raising the generation makes old marks stale without touching the array. When the counter
    // wraps to 0 the marks are wiped, because a leftover mark could otherwise equal a new
    // generation.
    if (++gen == 0) {
        std::fill(mark.begin(), mark.end(), 0);
        gen = 1;
    }
}

// Two capture slots, start and end, for each group plus the whole match as group 0: a pattern with
// 2 groups has 6 slots.
Vm::Vm(const Program& p, std::string_view text) : p_(p), t_(text), ncap_(2 * (p.groups + 1)) {
    a_.reset(p.insts.size(), ncap_);
    b_.reset(p.insts.size(), ncap_);
    scratch_.assign(ncap_, npos);
    stack_.resize(2 * p.insts.size() + 2);
}

bool Vm::search(std::size_t from, std::vector<std::size_t>& out) {
    ThreadList* cl = &a_;
    ThreadList* nl = &b_;
    cl->clear();
    nl->clear();
    bool matched = false;
    std::size_t pos = from;
    for (;;) {
        // A new attempt joins behind the threads already alive, so earlier starts win. After a
        // match no later start may begin.
        if (!matched) {
            for (std::size_t i = 0; i < ncap_; ++i) scratch_[i] = npos;
            addThread(*cl, 0, pos);
        }
        Ch ch = kEnd;
        std::size_t len = 0;
        if (pos < t_.size()) ch = decodeAt(t_, pos, len);
        if (cl->n == 0) {
            // No thread alive: done once matched, else on to the next
            // place where a match could start.
            if (matched || pos >= t_.size()) break;
            // Instructions visited here, such as a failed assertion, are still marked; without
            // clearing, they would be skipped at the next start.
            cl->clear();
            pos = nextStart(pos + len);
            continue;
        }
        nl->clear();
        for (std::size_t k = 0; k < cl->n; ++k) {
            const int pc = cl->pcs[k];
            const Inst& in = p_.insts[pc];
            const std::size_t* caps = &cl->caps[k * ncap_];
            bool step = false;
            switch (in.op) {
                case Op::Match:
                    // A later match overwrites this one, as it comes from a thread of higher
                    // priority: greedy a+ on "aaa" records ends 1, 2 and 3 in turn.
                    out.assign(caps, caps + ncap_);
                    matched = true;
                    break;
                case Op::Set: step = ch != kEnd && p_.sets[in.x].matches(ch); break;
                case Op::Any: step = ch != kEnd; break;
                case Op::AnyNotNL: step = ch != kEnd && ch != '\n'; break;
                default: break;
            }
            if (in.op == Op::Match) break;  // lower-priority threads lose
            if (step) {
                copyCaps(caps, scratch_.data());
                addThread(*nl, pc + 1, pos + len);
            }
        }
        std::swap(cl, nl);
        // At the end of the text the threads have had one last round with kEnd, in which a Match
        // can still count but no character can be taken.
        if (pos >= t_.size()) break;
        pos += len;
    }
    return matched;
}

std::size_t Vm::nextStart(std::size_t q) const {
    if (q >= t_.size()) return q;
    if (p_.startsAtLine) {
        if (q == 0 || t_[q - 1] == '\n') return q;
        const std::size_t nl = t_.find('\n', q);
        // Without another line feed the search moves to the end of the text, where a last attempt
        // is made.
        return nl == std::string_view::npos ? t_.size() : nl + 1;
    }
    if (p_.anyFirstByte) return q;
    // Stop at a possible first byte, and at every non-ASCII byte so that
    // the scan never lands inside a multi-byte character.
    while (q < t_.size()) {
        const auto b = static_cast<unsigned char>(t_[q]);
        if (b >= 0x80 || p_.firstByte[b]) break;
        ++q;
    }
    return q;
}

// Adds all that pc0 reaches without taking a character, depth first on an explicit stack. The
// first path to an instruction has the highest priority, so later arrivals are dropped by the
// mark.
void Vm::addThread(ThreadList& l, int pc0, std::size_t pos) {
    // Every instruction is expanded at most once and pushes at most two
    // entries, so the stack never outgrows 2 * instructions + 1.
    StackEntry* stack = stack_.data();
    std::size_t sp = 0;
    stack[sp++] = {pc0, 0, 0};
    while (sp > 0) {
        const StackEntry e = stack[--sp];
        // A negative pc marks a restore entry: it puts back the slot value that a Save replaced.
        if (e.pc < 0) {
            scratch_[e.slot] = e.old;
            continue;
        }
        const int pc = e.pc;
        if (l.mark[pc] == l.gen) continue;
        l.mark[pc] = l.gen;
        const Inst& in = p_.insts[pc];
        switch (in.op) {
            case Op::Jmp: stack[sp++] = {in.x, 0, 0}; break;
            case Op::Split:
                // The preferred branch x is pushed last, so it is popped and fully explored before
                // y.
                stack[sp++] = {in.y, 0, 0};
                stack[sp++] = {in.x, 0, 0};
                break;
            case Op::Save:
                // The restore entry lies beneath the continuation, so the old value returns once
                // everything behind this Save is explored and sibling branches do not see the new
                // position.
                stack[sp++] = {-1, in.x, scratch_[in.x]};
                scratch_[in.x] = pos;
                stack[sp++] = {pc + 1, 0, 0};
                break;
            case Op::Assert:
                if (assertionHolds(in.assertion, t_, pos)) stack[sp++] = {pc + 1, 0, 0};
                break;
            default:
                l.pcs[l.n] = pc;
                copyCaps(scratch_.data(), &l.caps[l.n * ncap_]);
                ++l.n;
                break;
        }
    }
}

}  // namespace nolt::re::detail
