#include "palvex_pdf/ui/kit/after_next_frame.h"

#include "palvex_pdf/core/completer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace app {

namespace {

// A window that is never exposed again (minimised, moved off every screen) paints no frame; the
// callback then runs after this long instead of never.
constexpr int kFrameFallbackMs = 1000;

// Watches one window for the update that paints its next frame and runs the callbacks waiting
// for it on the turn after, once that frame is on screen, in the order they were added.
class NextFrameWatch final : public QObject {
public:
    static NextFrameWatch& of(QWidget* window)
    {
        for (QObject* child : window->children()) {
            if (auto* watch = dynamic_cast<NextFrameWatch*>(child)) {
                return *watch;
            }
        }
        return *new NextFrameWatch(window);
    }

    void add(std::function<void()> callback)
    {
        waiting_.push_back(std::move(callback));
        if (!fallback_.isActive()) {
            fallback_.start(kFrameFallbackMs);
        }
        window_->update();
    }

    ~NextFrameWatch() override
    {
        // The window went before it painted: nothing of it is on screen any more.
        for (auto& callback : std::exchange(waiting_, {})) {
            QTimer::singleShot(0, QCoreApplication::instance(), std::move(callback));
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if ((event->type() == QEvent::UpdateRequest || event->type() == QEvent::Paint) && !waiting_.empty() && !firePending_) {
            firePending_ = true;
            QTimer::singleShot(0, this, [this] { fire(); });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    explicit NextFrameWatch(QWidget* window) : QObject(window), window_(window)
    {
        window->installEventFilter(this);
        if (QWindow* handle = window->windowHandle()) {
            handle->installEventFilter(this);
        }
        fallback_.setSingleShot(true);
        connect(&fallback_, &QTimer::timeout, this, [this] { fire(); });
    }

    void fire()
    {
        firePending_ = false;
        fallback_.stop();
        for (auto& callback : std::exchange(waiting_, {})) {
            callback();
        }
    }

    QWidget* window_;
    QTimer fallback_;
    std::vector<std::function<void()>> waiting_;
    bool firePending_ = false;
};

} // namespace

void afterNextFrame(QWidget* context, std::function<void()> callback)
{
    QWidget* window = context != nullptr ? context->window() : nullptr;
    if (window == nullptr || !window->isVisible()) {
        QTimer::singleShot(0, QCoreApplication::instance(), std::move(callback));
        return;
    }
    NextFrameWatch::of(window).add(std::move(callback));
}

QCoro::Task<> nextFrame(QWidget* context)
{
    auto done = std::make_shared<Completer<bool>>();
    afterNextFrame(context, [done] { done->complete(true); });
    co_await *done;
}

} // namespace app
