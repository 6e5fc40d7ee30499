/*
 * Shows a child widget at its natural size, or evenly shrunk when the box is too small for it, by
 * embedding it in a graphics scene. Each resize of the box and each layout request of the child
 * leads to fit(), which recomputes size, scale and position together.
 */
#include "palvex_pdf/ui/scale_to_fit_box.h"

#include <QEvent>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>

#include <algorithm>

namespace app {

// The child must come without a parent, as a scene embeds only top-level widgets; from then on the
// proxy deletes it.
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
    proxy_ = scene->addWidget(child_);
    child_->installEventFilter(this);
    fit();
}

QSize ScaleToFitBox::sizeHint() const
{
    return child_->sizeHint();
}

void ScaleToFitBox::resizeEvent(QResizeEvent* event)
{
    QGraphicsView::resizeEvent(event);
    fit();
}

bool ScaleToFitBox::eventFilter(QObject* watched, QEvent* event)
{
    // A layout request means the child's size hint may have changed. The box reports that hint as
    // its own, so the surrounding layout has to be told as well.
    if (watched == child_ && event->type() == QEvent::LayoutRequest) {
        fit();
        updateGeometry();
    }
    return QGraphicsView::eventFilter(watched, event);
}

void ScaleToFitBox::fit()
{
    const QSize natural = child_->sizeHint().expandedTo(child_->minimumSizeHint()).expandedTo(QSize(1, 1));
    proxy_->resize(natural);
    const QSize room = viewport()->size();
    // The 1.0 means the child is never enlarged. A 400 by 200 child in a room of 200 by 150 gets
    // min(1, 0.5, 0.75) = 0.5; shown at 200 by 100 and centred vertically, it starts at y = 25.
    scale_ = std::min({1.0, static_cast<qreal>(room.width()) / natural.width(),
                       static_cast<qreal>(room.height()) / natural.height()});
    // An empty viewport would give a scale of 0, a transform that cannot be inverted.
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
    // The view shows scene coordinates one to one; the proxy carries the scale and the offset.
    proxy_->setTransform(QTransform::fromScale(scale_, scale_));
    proxy_->setPos(x, y);
    scene()->setSceneRect(QRectF(QPointF(0, 0), QSizeF(room)));
}

} // namespace app
