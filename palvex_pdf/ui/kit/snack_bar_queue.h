#pragma once

#include "palvex_pdf/core/timer_source.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>

namespace app {

struct SnackBarRequest {
    static constexpr std::chrono::milliseconds defaultDuration{4000};

    QString text = {};
    std::chrono::milliseconds duration = defaultDuration;
    // An optional action button at the bar's end; pressing it runs the action and hides the bar.
    QString actionLabel = {};
    std::function<void()> onAction = {};
    // Object name of the bar, so tests find it.
    QString key = QStringLiteral("snack-bar");
};

// The one queue of short messages of a window: one bar at a time at the bottom of the window,
// above the pages and above open dialogs; later requests wait their turn. Each bar's time starts
// when it appears.
class SnackBarQueue : public QObject {
    Q_OBJECT

public:
    // Attaches the queue to `window` (owned by it); `timers` must outlive the queue.
    explicit SnackBarQueue(QWidget* window, TimerSource& timers = TimerSource::system());
    ~SnackBarQueue() override;

    // The queue of the window `widget` is in, attached on first use.
    static SnackBarQueue& of(QWidget* widget);
    // The queue of that window if one is attached.
    static SnackBarQueue* find(const QWidget* widget);

    void show(SnackBarRequest request);
    // Hides the bar on screen; the next waiting one follows.
    void hideCurrent();
    // Hides the bar on screen and drops every waiting one.
    void clearAll();

    [[nodiscard]] QWidget* currentBar() const { return bar_; }
    [[nodiscard]] QString currentText() const;
    [[nodiscard]] int waitingCount() const { return static_cast<int>(waiting_.size()); }

    // Keeps the bar above everything else of the window (dialogs call it when they open).
    void raiseBar();

signals:
    void barShown(const QString& text);
    void barHidden();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showNext();
    void removeBar();
    void placeBar();

    QWidget* window_;
    TimerSource& timers_;
    std::deque<SnackBarRequest> waiting_;
    QPointer<QWidget> bar_;
    QString barText_;
    std::unique_ptr<TimerHandle> timer_;
};

} // namespace app
