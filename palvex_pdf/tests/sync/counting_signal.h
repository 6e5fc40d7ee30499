#pragma once

#include "palvex_pdf/sync/library_realtime_signal.h"

#include <functional>
#include <memory>

namespace app::testing {

// A realtime signal that counts what the engine asks of it; the devices it would ring are not
// part of these tests.
class CountingSignal final : public LibraryRealtimeSignal {
public:
    struct Counts {
        int starts = 0;
        int stops = 0;
        int publishes = 0;
        bool running = false;
    };

    explicit CountingSignal(std::shared_ptr<Counts> counts) : counts_(std::move(counts)) {}
    void start(std::function<void()>) override
    {
        if (!counts_->running) {
            ++counts_->starts;
            counts_->running = true;
        }
    }
    void stop() override
    {
        ++counts_->stops;
        counts_->running = false;
    }
    QCoro::Task<> publish() override
    {
        ++counts_->publishes;
        co_return;
    }

private:
    std::shared_ptr<Counts> counts_;
};

} // namespace app::testing
