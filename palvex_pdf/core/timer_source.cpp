#include "palvex_pdf/core/timer_source.h"

#include <QCoreApplication>
#include <QTimer>

namespace app {

namespace {

// The callback lives in shared state that the handle clears on cancel, so a callback that drops
// its own handle (or any other) never deletes a QTimer in the middle of its signal.
class QtTimerHandle final : public TimerHandle {
public:
    QtTimerHandle(std::chrono::milliseconds delay, std::function<void()> callback)
        : callback_(std::make_shared<std::function<void()>>(std::move(callback)))
    {
        QTimer::singleShot(delay, QCoreApplication::instance(), [weak = std::weak_ptr(callback_)] {
            if (const auto pending = weak.lock(); pending && *pending) {
                const auto run = std::exchange(*pending, {});
                run();
            }
        });
    }

private:
    std::shared_ptr<std::function<void()>> callback_;
};

class QtTimerSource final : public TimerSource {
public:
    std::unique_ptr<TimerHandle> start(std::chrono::milliseconds delay, std::function<void()> callback) override
    {
        return std::make_unique<QtTimerHandle>(delay, std::move(callback));
    }
};

} // namespace

TimerSource& TimerSource::system()
{
    static QtTimerSource source;
    return source;
}

} // namespace app
