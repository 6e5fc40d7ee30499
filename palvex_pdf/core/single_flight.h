#pragma once

#include <QCoroTask>

#include <exception>
#include <functional>
#include <memory>

namespace app {

// One operation shared by every caller that asks while it runs (a session refresh, a sign-out):
// they all await the same run and get its outcome; the first caller after it ended starts a new
// one. The state outlives its owner, so a caller still awaiting when the owner goes resumes safely.
class SingleFlight {
public:
    // Awaits the running operation, or starts one with `start` when none runs.
    QCoro::Task<> join(std::function<QCoro::Task<>()> start)
    {
        const std::shared_ptr<State> state = state_;
        if (!state->flight) {
            state->flight = std::make_shared<QCoro::Task<>>(start());
        }
        const std::shared_ptr<QCoro::Task<>> flight = state->flight;
        std::exception_ptr failure;
        try {
            co_await *flight;
        } catch (...) {
            failure = std::current_exception();
        }
        if (state->flight == flight) {
            state->flight.reset();
        }
        if (failure) {
            std::rethrow_exception(failure);
        }
    }

    // Awaits the running operation, if any, and passes its failure on.
    QCoro::Task<> wait()
    {
        const std::shared_ptr<QCoro::Task<>> flight = state_->flight;
        if (flight) {
            co_await *flight;
        }
    }

    [[nodiscard]] bool running() const { return state_->flight != nullptr; }

private:
    struct State {
        std::shared_ptr<QCoro::Task<>> flight;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace app
