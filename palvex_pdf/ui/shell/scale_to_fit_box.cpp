#include "palvex_pdf/ui/shell/scale_to_fit_box.h"

#include "palvex_pdf/l10n/language_controller.h"
#include "palvex_pdf/l10n/language_scope.h"
#include "palvex_pdf/ui/kit/dialog_overlay.h"
#include "palvex_pdf/ui/kit/widget_tree.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QWindow>

#include <algorithm>

namespace app {

ScaleToFitBox::ScaleToFitBox(QWidget* child, Qt::Alignment alignment, QWidget* parent)
    : QGraphicsView(parent), child_(child), alignment_(alignment)
{
    auto* scene = new QGraphicsScene(this);
    setScene(scene);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setBackgroundBrush(Qt::NoBrush);
    setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Qt 6.4's QWidget::mapToGlobal() scales the offsets of the widgets above a scaled view, so
    // menus of a scaled child would open away from it. A native viewport ends that walk at the
    // viewport, where the mapping is still right. The price: the window system hands the
    // viewport its own clicks, also under a dialog's scrim (see viewportEvent()).
    // Qt makes the siblings of a native widget native too (here the scroll bars' containers), and
    // those make every ancestor and its children native in turn: the whole page then drew through
    // windows of its own, whose repaints (a focus ring, the logo's highlight, the band where the
    // actions stood before a resize) never reached the screen. Only the viewport is native.
    for (QWidget* sibling : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        sibling->setAttribute(Qt::WA_DontCreateNativeAncestors);
    }
    viewport()->setAttribute(Qt::WA_NativeWindow);
    proxy_ = scene->addWidget(child_);
    child_->installEventFilter(this);
    fit();
}

QSize ScaleToFitBox::sizeHint() const
{
    return child_->sizeHint();
}

// The embedded widget's parent chain ends at itself, so it cannot find the language scope above
// this box; it gets a scope of its own carrying the same controller. Showing it again lets its
// texts and language buttons pick the scope up.
// The viewport is a native window inside widgets that are not, and Qt does not move it when one of
// them moves (the strip places this box anew on every resize): it would stay where it was, drawn
// over the band, while the actions were painted where they now belong. It follows them here.
void ScaleToFitBox::placeViewportWindow()
{
    QWindow* native = viewport()->windowHandle();
    const QWidget* host = viewport()->nativeParentWidget();
    if (native != nullptr && host != nullptr) {
        native->setPosition(viewport()->mapTo(host, QPoint(0, 0)));
    }
}

void ScaleToFitBox::followAncestors()
{
    for (QWidget* ancestor = parentWidget(); ancestor != nullptr && !ancestor->isWindow(); ancestor = ancestor->parentWidget()) {
        if (!followed_.contains(ancestor)) {
            followed_.append(ancestor);
            ancestor->installEventFilter(this);
        }
    }
}

void ScaleToFitBox::moveEvent(QMoveEvent* event)
{
    QGraphicsView::moveEvent(event);
    placeViewportWindow();
}

void ScaleToFitBox::showEvent(QShowEvent* event)
{
    QGraphicsView::showEvent(event);
    followAncestors();
    placeViewportWindow();
    LanguageController* const language = LanguageScope::maybeOf(this);
    if (language != nullptr && LanguageScope::controllerOn(child_) != language) {
        LanguageScope::install(child_, language);
        child_->hide();
        child_->show();
    }
}

void ScaleToFitBox::resizeEvent(QResizeEvent* event)
{
    QGraphicsView::resizeEvent(event);
    fit();
}

// A dialog over the window owns the pointer: clicks on this box's part of the scrim go to the
// scrim, as they would without a native viewport.
bool ScaleToFitBox::viewportEvent(QEvent* event)
{
    const auto type = event->type();
    const bool pointer = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
                         type == QEvent::MouseButtonDblClick || type == QEvent::MouseMove || type == QEvent::Wheel;
    if (pointer) {
        const auto open = DialogOverlay::openOver(hostWindow(this));
        if (!open.empty() && !open.back()->isAncestorOf(this)) {
            if (type == QEvent::MouseButtonPress) {
                const auto* press = static_cast<QMouseEvent*>(event);
                const QPointF at = open.back()->mapFromGlobal(press->globalPosition());
                QMouseEvent forwarded(type, at, press->globalPosition(), press->button(), press->buttons(),
                                      press->modifiers());
                QCoreApplication::sendEvent(open.back(), &forwarded);
            }
            return true;
        }
    }
    return QGraphicsView::viewportEvent(event);
}

bool ScaleToFitBox::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != child_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
        placeViewportWindow();
    }
    if (watched == child_ && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize)) {
        fit();
        updateGeometry();
    }
    return QGraphicsView::eventFilter(watched, event);
}

void ScaleToFitBox::fit()
{
    const QSize natural = child_->sizeHint().expandedTo(child_->minimumSizeHint()).expandedTo(QSize(1, 1));
    // This box hears of the child's new size before the proxy does, and the proxy would still
    // clamp the resize to the child's earlier fixed size (a language button that appeared late
    // left the actions after it cut off).
    proxy_->setMinimumSize(child_->minimumSize().boundedTo(natural));
    proxy_->setMaximumSize(child_->maximumSize().expandedTo(natural));
    proxy_->resize(natural);
    const QSize room = viewport()->size();
    scale_ = std::min({1.0, static_cast<qreal>(room.width()) / natural.width(),
                       static_cast<qreal>(room.height()) / natural.height()});
    scale_ = std::max(scale_, 0.01);
    const QSizeF shown = QSizeF(natural) * scale_;
    qreal x = 0;
    if (alignment_ & Qt::AlignRight) {
        x = room.width() - shown.width();
    } else if (alignment_ & Qt::AlignHCenter) {
        x = (room.width() - shown.width()) / 2;
    }
    qreal y = 0;
    if (alignment_ & Qt::AlignBottom) {
        y = room.height() - shown.height();
    } else if (alignment_ & Qt::AlignVCenter) {
        y = (room.height() - shown.height()) / 2;
    }
    // The view carries the scale and the scene rectangle the offset; the proxy itself stays
    // untransformed at the scene's origin, which is what QWidget::mapToGlobal() assumes when it
    // places the menus and tooltips of the child's widgets.
    proxy_->setPos(0, 0);
    setTransform(QTransform::fromScale(scale_, scale_));
    setSceneRect(QRectF(-x / scale_, -y / scale_, room.width() / scale_, room.height() / scale_));
}

} // namespace app
