/*
 * Watches the events of the whole application and moves one overlay widget to the control that has
 * the focus, provided the focus came by keyboard. The filter keeps a flag for the last kind of
 * input; focus events combine it with their own reason and either attach or detach the ring.
 * Attaching picks the control and makes the overlay a sibling of it, and placing computes the
 * geometry, again whenever the control moves, resizes or shows.
 */
#include "palvex_pdf/ui/shell/focus_ring.h"

#include "palvex_pdf/ui/shell/app_theme.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>

#include <algorithm>

namespace app {

namespace {

constexpr int ringWidth = 2;
// The ring stands this far outside the control, where its parent leaves room.
constexpr int outset = 2;

// A guarded pointer, so it reads null once the application has deleted the ring, its child.
QPointer<FocusRing>& installedRing()
{
    static QPointer<FocusRing> ring;
    return ring;
}

// The painted ring: it never takes a click or the focus.
class RingView final : public QWidget {
public:
    explicit RingView(QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("focus-ring"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setAttribute(Qt::WA_TranslucentBackground);
        setFocusPolicy(Qt::NoFocus);
    }

    void setRadius(qreal radius)
    {
        radius_ = radius;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(AppTheme::current().colors().primary, ringWidth));
        painter.setBrush(Qt::NoBrush);
        // The pen is centred on its path. With a width of 2 the path is inset by 1, so the stroke
        // covers pixels 0 to 2 and isn't cut at the widget's edge.
        const qreal half = ringWidth / 2.0;
        painter.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), radius_, radius_);
    }

private:
    qreal radius_ = 0;
};

// Controls whose focus the style sheet or their own painting already shows.
bool drawsItsOwnRing(const QWidget* control)
{
    // An unset property reads as false, so such controls are judged by class; the casts match
    // subclasses too.
    return control->property(FocusRing::ownRingProperty).toBool() || qobject_cast<const QLineEdit*>(control) != nullptr ||
           qobject_cast<const QTextEdit*>(control) != nullptr || qobject_cast<const QPlainTextEdit*>(control) != nullptr ||
           qobject_cast<const QComboBox*>(control) != nullptr || qobject_cast<const QPushButton*>(control) != nullptr ||
           qobject_cast<const QAbstractSpinBox*>(control) != nullptr;
}

bool fromKeyboard(Qt::FocusReason reason)
{
    return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
}

} // namespace

FocusRing::FocusRing(QObject* parent) : QObject(parent) {}

void FocusRing::install(QApplication& application)
{
    if (installedRing()) {
        return;
    }
    auto* ring = new FocusRing(&application);
    installedRing() = ring;
    application.installEventFilter(ring);
}

QWidget* FocusRing::target()
{
    const FocusRing* ring = installedRing();
    return ring != nullptr && ring->view_ != nullptr && ring->view_->isVisible() ? ring->control_.data() : nullptr;
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
        // Set before the key reaches its receiver, so focus that a key handler moves with
        // setFocus() still counts as keyboard focus.
        keyboard_ = true;
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        keyboard_ = false;
        detach();
        break;
    case QEvent::FocusIn:
        if (auto* control = qobject_cast<QWidget*>(watched)) {
            const auto reason = static_cast<QFocusEvent*>(event)->reason();
            // After Enter the flag is true, and a focus change with OtherFocusReason keeps it
            // true; after a click the same change keeps it false. Tab sets it and a mouse reason
            // clears it.
            keyboard_ = reason == Qt::MouseFocusReason ? false : keyboard_ || fromKeyboard(reason);
            keyboard_ ? attach(control) : detach();
        }
        break;
    case QEvent::FocusOut:
        if (watched == control_) {
            detach();
        }
        break;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
        // The filter sees every widget's events, so only those of the ringed control count.
        if (watched == control_) {
            place();
        }
        break;
    case QEvent::Hide:
    case QEvent::ParentChange:
        // A new parent would leave the overlay among the old siblings, in the wrong coordinates.
        if (watched == control_) {
            detach();
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void FocusRing::attach(QWidget* control)
{
    QWidget* parent = control->parentWidget();
    // A window, or a control as large as its window (a page, a dialog's scrim), has no edge to
    // ring.
    const QSize whole = control->window()->size();
    // In a window of 1000 by 800 the height limit is 640: a control of 1000 by 640 gets no ring,
    // one of 999 by 800 does.
    if (control->isWindow() || parent == nullptr || drawsItsOwnRing(control) ||
        (control->width() >= whole.width() && control->height() >= whole.height() * 8 / 10)) {
        detach();
        return;
    }
    control_ = control;
    // The overlay must share the control's parent, because place() uses the control's geometry in
    // that parent's coordinates. The parent owns it, and the guarded pointer turns null if the
    // parent goes first.
    if (view_ == nullptr || view_->parentWidget() != parent) {
        delete view_.data();
        view_ = new RingView(parent);
    }
    place();
}

void FocusRing::detach()
{
    control_ = nullptr;
    if (view_ != nullptr) {
        view_->hide();
    }
}

void FocusRing::place()
{
    if (control_ == nullptr || view_ == nullptr || !control_->isVisible()) {
        if (view_ != nullptr) {
            view_->hide();
        }
        return;
    }
    // A control at x 0, 100 wide, grows to x -2 and width 104; the parent's edge then cuts it to x
    // 0 and width 102.
    const QRect area = control_->geometry().adjusted(-outset, -outset, outset, outset).intersected(view_->parentWidget()->rect());
    view_->setGeometry(area);
    // At most half the shorter side: an area 20 high gets radius 10, one 34 high gets 12. The cast
    // holds because attach() creates only a RingView here.
    static_cast<RingView*>(view_.data())->setRadius(std::min(12.0, std::min(area.width(), area.height()) / 2.0));
    view_->raise();
    view_->show();
}

} // namespace app
