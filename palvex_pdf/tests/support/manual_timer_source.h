/*
 * Keeps a virtual clock that starts at zero and fires due callbacks from inside advance(). start()
 * returns a handle that owns the timer, while the list holds weak references, so destroying the
 * handle cancels the callback. A timer counts as running while its handle lives and its callback
 * is still set, which the queries check too.
 */
#pragma once

#include "palvex_pdf/core/timer_source.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace app::testing {

// Time that moves only when a test advances it; due callbacks run in order of their due time.
class ManualTimerSource final : public TimerSource {
public:
    std::unique_ptr<TimerHandle> start(std::chrono::milliseconds delay, std::function<void()> callback) override
    {
        auto pending = std::make_shared<Pending>(Pending{now_ + delay, std::move(callback)});
        pending_.push_back(pending);
        return std::make_unique<Handle>(pending);
    }

    void advance(std::chrono::milliseconds by)
    {
        const auto until = now_ + by;
        // Searches the list afresh after each callback, since a callback may start timers or
        // destroy handles, which changes what is due next.
        while (true) {
            std::erase_if(pending_, [](const auto& weak) { return weak.expired(); });
            std::shared_ptr<Pending> next;
            for (const auto& weak : pending_) {
                // The strict comparison lets the timer started first win a tie.
                if (auto p = weak.lock(); p && p->callback && p->due <= until && (!next || p->due < next->due)) {
                    next = p;
                }
            }
            if (!next) {
                break;
            }
            // The clock stands at the due time while the callback runs, so with advance(100) a 30
            // ms timer that restarts itself fires at 30, 60 and 90.
            now_ = next->due;
            // Emptied before the call, so the timer no longer counts as running while its callback
            // executes.
            const auto run = std::exchange(next->callback, {});
            run();
        }
        now_ = until;
    }

    // How far the test has moved time.
    [[nodiscard]] std::chrono::milliseconds now() const { return now_; }

    // How long until the next running timer is due; none when none runs.
    [[nodiscard]] std::optional<std::chrono::milliseconds> earliestDueIn()
    {
        std::optional<std::chrono::milliseconds> earliest;
        for (const auto& weak : pending_) {
            if (auto p = weak.lock(); p && p->callback && (!earliest || p->due - now_ < *earliest)) {
                earliest = p->due - now_;
            }
        }
        return earliest;
    }

    [[nodiscard]] int runningCount()
    {
        std::erase_if(pending_, [](const auto& weak) { auto p = weak.lock(); return !p || !p->callback; });
        return static_cast<int>(pending_.size());
    }

private:
    struct Pending {
        std::chrono::milliseconds due;
        std::function<void()> callback;
    };
    struct Handle final : TimerHandle {
        explicit Handle(std::shared_ptr<Pending> p) : pending(std::move(p)) {}
        std::shared_ptr<Pending> pending;
    };

    std::chrono::milliseconds now_{0};
    std::vector<std::weak_ptr<Pending>> pending_;
};

} // namespace app::testing
