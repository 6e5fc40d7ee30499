#pragma once

// One budget for every kind of nesting the object layer follows on the call stack: arrays and
// dictionaries read by the parsers, written by the serializer and walked by the security handler,
// and loads started inside other loads (a stream whose /Length lives in another object, a member
// whose object stream is read on demand). Limits that each hold alone multiply when they nest
// inside each other; one shared count keeps the deepest mix within a fixed stack.
//
// The budget belongs to the thread, because the stack it protects does: nesting across two
// documents (resolving in one while writing another) counts too.

#include <cstdint>

namespace pdf::detail {

class Nesting {
public:
    // Units one thread may hold at once. An array or dictionary level costs one unit; a nested
    // load costs kLoadCost, roughly what its frames weigh against one container level. Sized so
    // that the deepest mix stays within 1 MiB of stack in the sanitizer build (the heaviest
    // frames); a release build uses a fraction of that.
    static constexpr int kBudget = 256;
    static constexpr int kLoadCost = 8;

    // Holds `cost` units while it lives, when they are left; otherwise holds nothing and tests
    // false, and the refusal is counted.
    class Level {
    public:
        explicit Level(int cost = 1) : cost_(enter(cost) ? cost : 0) { }
        ~Level() { state().used -= cost_; }
        Level(const Level&) = delete;
        Level& operator=(const Level&) = delete;
        explicit operator bool() const { return cost_ != 0; }

    private:
        int cost_;
    };

    // Units held now on this thread.
    [[nodiscard]] static int used() { return state().used; }
    // How many levels this thread has been refused so far: a read that saw the count change was
    // cut short by the budget and must not be remembered as the object's value.
    [[nodiscard]] static std::uint64_t refusals() { return state().refusals; }

private:
    struct State {
        int used = 0;
        std::uint64_t refusals = 0;
    };
    static State& state()
    {
        thread_local State current;
        return current;
    }
    static bool enter(int cost)
    {
        State& s = state();
        if (s.used + cost > kBudget) {
            ++s.refusals;
            return false;
        }
        s.used += cost;
        return true;
    }
};

} // namespace pdf::detail
