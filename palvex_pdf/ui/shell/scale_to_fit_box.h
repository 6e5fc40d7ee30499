#pragma once

#include <QGraphicsView>
#include <QList>
#include <QPointer>

class QGraphicsProxyWidget;

namespace app {

// Shows one widget at its natural size, scaled down as a whole (never up) when the box is
// smaller, so a row of buttons is never wrapped or clipped. Qt has no layout that does this;
// the widget lives in a graphics scene and keeps working: clicks, focus and tooltips.
class ScaleToFitBox : public QGraphicsView {
    Q_OBJECT

public:
    explicit ScaleToFitBox(QWidget* child, Qt::Alignment alignment = Qt::AlignRight | Qt::AlignVCenter,
                           QWidget* parent = nullptr);

    [[nodiscard]] QWidget* child() const { return child_; }
    // Current scale factor, in (0, 1].
    [[nodiscard]] qreal scaleFactor() const { return scale_; }
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return {0, 0}; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fit();
    void placeViewportWindow();
    void followAncestors();

    QWidget* child_;
    QGraphicsProxyWidget* proxy_;
    Qt::Alignment alignment_;
    qreal scale_ = 1.0;
    QList<QPointer<QWidget>> followed_;
};

} // namespace app
