/*
 * Short messages appear one at a time at the bottom of a window. show() appends a request and
 * starts it only when no bar is up; showNext() takes the front request, builds its widget and
 * starts its timer. The timer and the action button both lead to hideCurrent(), which removes the
 * bar and brings up the next one. bar_ is the shared state that says whether a message is on
 * screen, so it must be null again before the next request can start.
 */
#include "palvex_pdf/ui/kit/snack_bar_queue.h"

#include "palvex_pdf/ui/kit/app_button.h"
#include "palvex_pdf/ui/kit/widget_tree.h"
#include "palvex_pdf/ui/shell/app_theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include <algorithm>

namespace app {

namespace {

constexpr int margin = 16;
constexpr int maxWidth = 640;

// The bar itself: inverse surface with rounded corners, the text and an optional action.
class SnackBarWidget final : public QWidget {
public:
    SnackBarWidget(const SnackBarRequest& request, QWidget* parent, std::function<void()> onAction)
        : QWidget(parent)
    {
        setObjectName(request.key);
        setAccessibleName(request.text);
        const ColorScheme& colors = AppTheme::current().colors();
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(16, 6, 8, 6);
        layout->setSpacing(8);
        auto* label = new QLabel(request.text, this);
        label->setObjectName(QStringLiteral("snack-bar-text"));
        label->setWordWrap(true);
        label->setFont(AppTheme::font(TextRole::bodyMedium));
        label->setStyleSheet(QStringLiteral("color: %1; padding: 8px 0;").arg(cssColor(colors.onInverseSurface)));
        // The stretch of 1 gives the text the spare width, so the action button keeps its own size
        // at the right end.
        layout->addWidget(label, 1);
        if (!request.actionLabel.isEmpty()) {
            auto* action = new AppButton(AppButton::Variant::text, request.actionLabel, this);
            action->setObjectName(QStringLiteral("snack-bar-action"));
            // The bar may stand over a dialog, which keeps the keyboard focus for itself.
            action->setFocusPolicy(Qt::NoFocus);
            action->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(colors.inversePrimary)));
            QObject::connect(action, &QPushButton::clicked, this, std::move(onAction));
            layout->addWidget(action);
        }
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(AppTheme::current().colors().inverseSurface);
        painter.drawRoundedRect(rect(), radius::extraSmall, radius::extraSmall);
    }
};

} // namespace

SnackBarQueue::SnackBarQueue(QWidget* window, TimerSource& timers)
    : QObject(window), window_(window), timers_(timers)
{
    setObjectName(QStringLiteral("snack-bar-queue"));
    // The bar is in no layout of the window, so the queue watches for resizes and positions it
    // itself.
    window_->installEventFilter(this);
}

SnackBarQueue::~SnackBarQueue() = default;

SnackBarQueue* SnackBarQueue::find(const QWidget* widget)
{
    // Only direct children count, so a queue that belongs to a nested window is not taken for this
    // one.
    return widget == nullptr ? nullptr : hostWindow(widget)->findChild<SnackBarQueue*>(QString(), Qt::FindDirectChildrenOnly);
}

SnackBarQueue& SnackBarQueue::of(QWidget* widget)
{
    if (auto* existing = find(widget)) {
        return *existing;
    }
    // The window owns the new queue through the constructor, so the reference is good as long as
    // the window lives. `widget` must not be null: hostWindow() would give null, and the
    // constructor uses the window at once.
    return *new SnackBarQueue(hostWindow(widget));
}

void SnackBarQueue::show(SnackBarRequest request)
{
    waiting_.push_back(std::move(request));
    if (!bar_) {
        showNext();
    }
}

void SnackBarQueue::hideCurrent()
{
    if (!bar_) {
        return;
    }
    removeBar();
    showNext();
}

void SnackBarQueue::clearAll()
{
    // Emptied first, so a slot on barHidden already sees a waitingCount() of 0.
    waiting_.clear();
    removeBar();
}

QString SnackBarQueue::currentText() const
{
    return bar_ ? barText_ : QString();
}

void SnackBarQueue::showNext()
{
    if (waiting_.empty()) {
        return;
    }
    SnackBarRequest request = std::move(waiting_.front());
    waiting_.pop_front();
    barText_ = request.text;
    auto onAction = [this, action = request.onAction] {
        // Hidden first: the action may show a bar of its own.
        hideCurrent();
        // A request may have a button label without an action; pressing the button then just hides
        // the bar.
        if (action) {
            action();
        }
    };
    bar_ = new SnackBarWidget(request, window_, std::move(onAction));
    placeBar();
    bar_->show();
    bar_->raise();
    timer_ = timers_.start(request.duration, [this] { hideCurrent(); });
    emit barShown(barText_);
}

void SnackBarQueue::removeBar()
{
    timer_.reset();
    if (bar_) {
        bar_->hide();
        // Deletion has to wait: a click on the bar's own button can lead here, and the handler
        // stored in its connection is still running.
        bar_->deleteLater();
        // Cleared by hand because the QPointer stays set until the deferred deletion; otherwise
        // show() would take the hidden bar for a visible one and leave its request waiting.
        bar_ = nullptr;
        emit barHidden();
    }
}

void SnackBarQueue::placeBar()
{
    if (!bar_) {
        return;
    }
    // A window 1000 wide allows 968, cut to 640 and placed at x = 180; one 400 wide gives 368 at x
    // = 16. The lower bound keeps the width from going negative in a tiny window.
    const int width = std::clamp(window_->width() - 2 * margin, 0, maxWidth);
    // The wrapped text makes the height depend on the width, so it is asked for at the final
    // width; the size hint serves when the layout gives no such height.
    const int height = bar_->heightForWidth(width) > 0 ? bar_->heightForWidth(width) : bar_->sizeHint().height();
    bar_->setGeometry((window_->width() - width) / 2, window_->height() - margin - height, width, height);
}

void SnackBarQueue::raiseBar()
{
    if (bar_) {
        bar_->raise();
    }
}

bool SnackBarQueue::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window_ && event->type() == QEvent::Resize) {
        placeBar();
    }
    return QObject::eventFilter(watched, event);
}

} // namespace app
