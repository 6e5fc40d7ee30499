#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

namespace app {

// Ends a coroutine that awaits something the user was shown (a pushed page, a dialog) when that
// thing is destroyed without an answer, almost always because its window closed and took the
// awaiting page with it. The code after the await never runs, so it can never touch a destroyed
// `this`; the coroutine's locals are destroyed as the exception passes. Deliberately not a
// std::exception, so that failure handlers do not catch it: a `catch (...)` around such an await
// must rethrow it.
struct AwaitAbandoned {};

// The one-time answer of something the user is shown (a pushed page, a dialog) that a coroutine
// awaits. The waiter resumes from the event loop, never inside complete(), so whoever completes
// (a pop, a button handler) finishes its own work before the caller's code runs on. A completer
// destroyed without an answer ends its waiter with AwaitAbandoned: it never hangs forever and
// never goes on as if nothing happened.
template <typename T> class Completer {
    struct State {
        std::optional<T> value;
        bool done = false;
        bool abandoned = false;
        std::coroutine_handle<> waiter;
    };

public:
    Completer() : state_(std::make_shared<State>()) {}
    ~Completer()
    {
        if (!state_->done) {
            state_->abandoned = true;
            complete(std::nullopt);
        }
    }
    Completer(const Completer&) = delete;
    Completer& operator=(const Completer&) = delete;

    [[nodiscard]] bool isCompleted() const { return state_->done; }

    // The first answer wins; later ones are ignored.
    void complete(std::optional<T> value)
    {
        if (state_->done) {
            return;
        }
        state_->value = std::move(value);
        state_->done = true;
        if (const auto waiter = std::exchange(state_->waiter, {})) {
            QMetaObject::invokeMethod(QCoreApplication::instance(), [waiter] { waiter.resume(); },
                                      Qt::QueuedConnection);
        }
    }

    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<State> state) : state_(std::move(state)) {}
        [[nodiscard]] bool await_ready() const noexcept { return state_->done; }
        void await_suspend(std::coroutine_handle<> waiter) noexcept { state_->waiter = waiter; }
        std::optional<T> await_resume()
        {
            if (state_->abandoned) {
                throw AwaitAbandoned{};
            }
            return std::move(state_->value);
        }

    private:
        std::shared_ptr<State> state_;
    };

    // Awaits the answer; one waiter per completer.
    [[nodiscard]] Awaiter operator co_await() const { return Awaiter(state_); }

private:
    std::shared_ptr<State> state_;
};

} // namespace app
