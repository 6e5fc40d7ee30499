#pragma once

#include <QObject>
#include <QPointer>

#include <coroutine>
#include <deque>
#include <utility>

namespace app {

// A first-come first-served turn for asynchronous operations on the UI thread: an operation
// awaits `enter()`, runs its critical part, and the Turn it got hands over to the next waiter
// when it goes away, whether the part succeeded or failed. Order is the order of `enter` calls.
class SerialQueue {
public:
    class Turn {
    public:
        explicit Turn(SerialQueue* queue) : queue_(queue) {}
        Turn(Turn&& other) noexcept : queue_(std::exchange(other.queue_, nullptr)) {}
        Turn& operator=(Turn&&) = delete;
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        ~Turn() { leave(); }
        // Hands the turn over early.
        void leave()
        {
            if (queue_ != nullptr) {
                std::exchange(queue_, nullptr)->handOver();
            }
        }

    private:
        SerialQueue* queue_;
    };

    // `context` is the object on whose thread waiters resume.
    explicit SerialQueue(QObject* context) : context_(context) {}
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    [[nodiscard]] auto enter()
    {
        struct Awaiter {
            SerialQueue* queue;
            bool await_ready() const
            {
                if (!queue->busy_) {
                    queue->busy_ = true;
                    return true;
                }
                return false;
            }
            void await_suspend(std::coroutine_handle<> waiter) const { queue->waiting_.push_back(waiter); }
            Turn await_resume() const { return Turn(queue); }
        };
        return Awaiter{this};
    }

    [[nodiscard]] bool busy() const { return busy_; }

private:
    void handOver();

    QObject* context_;
    bool busy_ = false;
    std::deque<std::coroutine_handle<>> waiting_;
};

} // namespace app
