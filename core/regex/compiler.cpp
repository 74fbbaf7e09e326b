#include "core/regex/program.h"

#include <cstddef>
#include <utility>

namespace nolt::re::detail {
namespace {

constexpr std::size_t kMaxInstructions = 200000;

class Compiler {
public:
    explicit Compiler(Program& p) : p_(p) {}

    Status emit(const Node& n) {
        if (p_.insts.size() > kMaxInstructions) return fail("pattern too large");
        switch (n.kind) {
            case Node::Empty: return ok();
            case Node::Set: add({Op::Set, n.set, 0, {}}); return ok();
            case Node::Any: add({Op::Any, 0, 0, {}}); return ok();
            case Node::AnyNotNL: add({Op::AnyNotNL, 0, 0, {}}); return ok();
            case Node::Assert: add({Op::Assert, 0, 0, n.assertion}); return ok();
            case Node::Concat:
                for (const auto& s : n.subs) {
                    if (auto st = emit(*s); !st) return st;
                }
                return ok();
            case Node::Capture: {
                add({Op::Save, 2 * n.cap, 0, {}});
                if (auto st = emit(*n.subs[0]); !st) return st;
                add({Op::Save, 2 * n.cap + 1, 0, {}});
                return ok();
            }
            case Node::Alt: {
                // split L1, next; L1: a; jmp end; next: split L2, ... ; last branch
                std::vector<int> jumps;
                for (std::size_t k = 0; k + 1 < n.subs.size(); ++k) {
                    const int split = add({Op::Split, 0, 0, {}});
                    p_.insts[split].x = static_cast<int>(p_.insts.size());
                    if (auto st = emit(*n.subs[k]); !st) return st;
                    jumps.push_back(add({Op::Jmp, 0, 0, {}}));
                    p_.insts[split].y = static_cast<int>(p_.insts.size());
                }
                if (auto st = emit(*n.subs.back()); !st) return st;
                for (int j : jumps) p_.insts[j].x = static_cast<int>(p_.insts.size());
                return ok();
            }
            case Node::Repeat: return emitRepeat(n);
        }
        return ok();
    }

private:
    Program& p_;

    // True when the node can match without taking a character.
    static bool canMatchEmpty(const Node& n) {
        switch (n.kind) {
            case Node::Empty:
            case Node::Assert: return true;
            case Node::Set:
            case Node::Any:
            case Node::AnyNotNL: return false;
            case Node::Capture: return canMatchEmpty(*n.subs[0]);
            case Node::Concat:
                for (const auto& s : n.subs) {
                    if (!canMatchEmpty(*s)) return false;
                }
                return true;
            case Node::Alt:
                for (const auto& s : n.subs) {
                    if (canMatchEmpty(*s)) return true;
                }
                return false;
            case Node::Repeat: return n.min == 0 || canMatchEmpty(*n.subs[0]);
        }
        return true;
    }

    int add(Inst in) {
        p_.insts.push_back(in);
        return static_cast<int>(p_.insts.size() - 1);
    }

    // A split whose preferred branch is "take another round" when greedy.
    void setSplit(int at, int take, int leave, bool greedy) {
        p_.insts[at].x = greedy ? take : leave;
        p_.insts[at].y = greedy ? leave : take;
    }

    Status emitRepeat(const Node& n) {
        const Node& sub = *n.subs[0];
        // An unbounded repetition's last required copy is the body of its x+.
        const int copies = n.max < 0 && n.min > 0 ? n.min - 1 : n.min;
        for (int k = 0; k < copies; ++k) {
            if (auto st = emit(sub); !st) return st;
        }
        if (n.max < 0 && n.min == 0 && !canMatchEmpty(sub)) {
            // x* of an x that always takes a character, as RE2 builds it: one
            // split before the body, which jumps back to it. That split is
            // also where the next round starts, so after a round the choice
            // between leaving and another round is made once, in the loop's
            // own order; with a second split after the body, (.*?)+b on
            // "xbyb" would reach the inner round before the "b" and prefer
            // "xbyb" to "xb".
            const int split = add({Op::Split, 0, 0, {}});
            const int body = static_cast<int>(p_.insts.size());
            if (auto st = emit(sub); !st) return st;
            add({Op::Jmp, split, 0, {}});
            setSplit(split, body, static_cast<int>(p_.insts.size()), n.greedy);
            return ok();
        }
        if (n.max < 0) {
            // Unbounded, as RE2 builds it: x{n,} is n-1 copies then x+, and x*
            // of an x that can match empty is (x+)?. The loop test comes after
            // the body, so a round that matched empty meets its own split
            // again at the same place and ends there: leaving the loop keeps
            // its priority (with a test before the body, (?:|a)* on "aab"
            // would prefer "aa" to the empty match).
            const int guard = n.min == 0 ? add({Op::Split, 0, 0, {}}) : -1;
            const int body = static_cast<int>(p_.insts.size());
            if (auto st = emit(sub); !st) return st;
            const int loop = add({Op::Split, 0, 0, {}});
            const int end = static_cast<int>(p_.insts.size());
            setSplit(loop, body, end, n.greedy);
            if (guard >= 0) setSplit(guard, body, end, n.greedy);
            return ok();
        }
        // Optional copies, nested: (x(x(x)?)?)?
        std::vector<int> splits;
        for (int k = n.min; k < n.max; ++k) {
            const int split = add({Op::Split, 0, 0, {}});
            splits.push_back(split);
            p_.insts[split].x = static_cast<int>(p_.insts.size());  // body, fixed below
            if (auto st = emit(sub); !st) return st;
        }
        const int end = static_cast<int>(p_.insts.size());
        for (int s : splits) setSplit(s, s + 1, end, n.greedy);
        return ok();
    }
};

// Works out where a match can start: only at line starts (every way from the
// start to a character passes "^" or "\A"), or only at certain first bytes.
void analyzeStart(Program& p) {
    auto reach = [&p](bool stopAtLineAnchor, bool& reachesMatch, std::vector<int>& consumers) {
        std::vector<char> seen(p.insts.size(), 0);
        std::vector<int> todo{0};
        while (!todo.empty()) {
            const int pc = todo.back();
            todo.pop_back();
            if (seen[pc]) continue;
            seen[pc] = 1;
            const Inst& in = p.insts[pc];
            switch (in.op) {
                case Op::Jmp: todo.push_back(in.x); break;
                case Op::Split:
                    todo.push_back(in.x);
                    todo.push_back(in.y);
                    break;
                case Op::Save: todo.push_back(pc + 1); break;
                case Op::Assert:
                    if (stopAtLineAnchor &&
                        (in.assertion == AssertKind::BeginLine || in.assertion == AssertKind::BeginText)) {
                        break;
                    }
                    todo.push_back(pc + 1);
                    break;
                case Op::Match: reachesMatch = true; break;
                default: consumers.push_back(pc); break;
            }
        }
    };
    bool matchUnanchored = false;
    std::vector<int> unanchored;
    reach(true, matchUnanchored, unanchored);
    if (!matchUnanchored && unanchored.empty()) {
        p.startsAtLine = true;
        return;
    }
    bool reachesMatch = false;
    std::vector<int> consumers;
    reach(false, reachesMatch, consumers);
    if (reachesMatch) {
        p.anyFirstByte = true;
        return;
    }
    for (int pc : consumers) {
        const Inst& in = p.insts[pc];
        for (int b = 0; b < 128; ++b) {
            if (in.op == Op::Any || (in.op == Op::AnyNotNL && b != '\n') ||
                (in.op == Op::Set && p.sets[in.x].ascii[b])) {
                p.firstByte[b] = true;
            }
        }
    }
}

}  // namespace

Status compileProgram(NodeP tree, Program& p) {
    // Whole match is group 0.
    Node whole;
    whole.kind = Node::Capture;
    whole.cap = 0;
    whole.subs.push_back(std::move(tree));
    Compiler c(p);
    if (auto st = c.emit(whole); !st) return st;
    p.insts.push_back({Op::Match, 0, 0, {}});
    analyzeStart(p);
    return ok();
}

}  // namespace nolt::re::detail
