// The page view's mouse, wheel and keys: selecting, panning, zooming and scrolling.
#include "palvex_pdf/pdf/pdf_page_view.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyleHints>
#include <QWheelEvent>

#include <cmath>

namespace app {

namespace {

// Viewport pixels per arrow key, the same at any zoom.
constexpr double kKeyStep = 40.0;
// How far (points) around a text run a press still starts a selection instead of panning.
constexpr double kTextPressTolerance = 2.0;

} // namespace

// A left press only arms the gesture as pending. mouseMoveEvent() turns it into selecting or
// panning once the pointer has moved far enough; otherwise mouseReleaseEvent() may take it as a
// tap.
void PdfPageView::mousePressEvent(QMouseEvent* event)
{
    if (!source_) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    // A running animation would overwrite the scroll position during a pan.
    if (scrollAnimation_) {
        scrollAnimation_->stop();
    }
    const QPointF position = event->position();
    if (event->button() == Qt::MiddleButton) {
        drag_ = Drag::panning;
        lastDragPosition_ = position;
        viewport()->setCursor(Qt::ClosedHandCursor);
        return;
    }
    if (event->button() != Qt::LeftButton) {
        drag_ = Drag::none;
        return;
    }
    drag_ = Drag::pending;
    pressPosition_ = position;
    lastDragPosition_ = position;
    pressTime_ = static_cast<qint64>(event->timestamp());
    pressWasDoubleClick_ = false;
    const auto point = textPointAt(position, false);
    pressOnText_ = selectionEnabled_ && point && isOnText(*point, kTextPressTolerance, true);
}

void PdfPageView::mouseDoubleClickEvent(QMouseEvent* event)
{
    mousePressEvent(event);
    // Set after the call, because mousePressEvent() clears it.
    pressWasDoubleClick_ = true;
}

void PdfPageView::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF position = event->position();
    if (drag_ == Drag::none) {
        if (source_) {
            const auto point = textPointAt(position, false);
            viewport()->setCursor(selectionEnabled_ && point && isOnText(*point, 0, false) ? Qt::IBeamCursor : Qt::ArrowCursor);
        }
        return;
    }
    if (drag_ == Drag::pending) {
        // Horizontal and vertical travel add up: 4 right and 5 down count as 9.
        if ((position - pressPosition_).manhattanLength() < QApplication::startDragDistance()) {
            return;
        }
        if (pressOnText_) {
            drag_ = Drag::selecting;
            // The selection starts where the button went down, so the travel spent reaching the
            // threshold is not lost.
            selectionAnchor_ = textPointAt(pressPosition_, true);
            ++selectionGeneration_;
        } else {
            drag_ = Drag::panning;
            viewport()->setCursor(Qt::ClosedHandCursor);
        }
    }
    if (drag_ == Drag::panning) {
        // The content follows the pointer: 10 pixels to the right lower the scroll by 10. The
        // first step counts from the press position, so panning loses no travel either.
        setScroll(scroll_ - (position - lastDragPosition_));
        lastDragPosition_ = position;
        return;
    }
    // Only a selecting drag gets this far.
    const auto focus = textPointAt(position, true);
    if (focus != selectionFocus_) {
        selectionFocus_ = focus;
        refreshSelection();
    }
}

void PdfPageView::mouseReleaseEvent(QMouseEvent* event)
{
    // Reset before the tap handler runs, so every return below leaves no drag behind.
    const Drag ended = std::exchange(drag_, Drag::none);
    viewport()->setCursor(Qt::ArrowCursor);
    if (ended != Drag::pending || event->button() != Qt::LeftButton || pressWasDoubleClick_) {
        return;
    }
    // A simple tap: not the second click of a double click, not a long press.
    const qint64 held = static_cast<qint64>(event->timestamp()) - pressTime_;
    if (held >= QGuiApplication::styleHints()->mousePressAndHoldInterval()) {
        return;
    }
    const auto tap = tapAt(event->position());
    // A tap off the pages, without a handler or declined by it clears the selection.
    const bool consumed = tap && tapHandler_ && tapHandler_(*tap);
    if (!consumed) {
        clearSelection();
    }
}

void PdfPageView::wheelEvent(QWheelEvent* event)
{
    if (!source_) {
        return;
    }
    if (scrollAnimation_) {
        scrollAnimation_->stop();
    }
    if (event->modifiers() & Qt::ControlModifier) {
        // A power makes steps reversible: a delta of 120 multiplies the zoom by about 1.2, and
        // -120 divides it by the same factor.
        setZoomAbout(zoom_ * std::pow(1.0015, event->angleDelta().y()), event->position());
        return;
    }
    QPointF delta = event->pixelDelta();
    if (delta.isNull()) {
        // Without a pixel delta, 120 units count as one notch: at 3 lines per notch that is 3
        // times 20, or 60 pixels.
        delta = QPointF(event->angleDelta()) / 120.0 * QApplication::wheelScrollLines() * kWheelStep;
    }
    if (event->modifiers() & Qt::ShiftModifier) {
        delta = QPointF(delta.y(), delta.x());
    }
    setScroll(scroll_ - delta);
}

void PdfPageView::keyPressEvent(QKeyEvent* event)
{
    // An ignored key goes on to the parent widget.
    if ((keysSuspended_ && keysSuspended_()) || !source_) {
        event->ignore();
        return;
    }
    if (event->matches(QKeySequence::Copy)) {
        copySelection();
        return;
    }
    // A tenth of the view stays visible for orientation: 800 pixels high moves by 720.
    const double page = viewSize().height() * 0.9;
    QPointF delta;
    switch (event->key()) {
    case Qt::Key_Up:
        delta = {0, -kKeyStep};
        break;
    case Qt::Key_Down:
        delta = {0, kKeyStep};
        break;
    case Qt::Key_Left:
        delta = {-kKeyStep, 0};
        break;
    case Qt::Key_Right:
        delta = {kKeyStep, 0};
        break;
    case Qt::Key_PageUp:
        delta = {0, -page};
        break;
    case Qt::Key_PageDown:
        delta = {0, page};
        break;
    case Qt::Key_Space:
        delta = {0, (event->modifiers() & Qt::ShiftModifier) ? -page : page};
        break;
    case Qt::Key_Home:
        setScroll({scroll_.x(), 0});
        return;
    case Qt::Key_End:
        // Deliberately past the end; setScroll() clamps it to the last position.
        setScroll({scroll_.x(), layout_.documentSize().height() * zoom_});
        return;
    default:
        event->ignore();
        return;
    }
    setScroll(scroll_ + delta);
}

} // namespace app
