#pragma once

#include <QWidget>

namespace app {

// The horizontal logo, drawn in code on a 340 x 96 design canvas: a blue tile, two sheets of
// paper with a folded corner and a small sun, and the product name over them. It scales to the
// space it is given, keeps its proportions and stands at the left. To assistive technology it
// is one image named "PDF VELMORA".
class PdfVelmoraHorizontalLogo : public QWidget {
    Q_OBJECT

public:
    static constexpr qreal canvasWidth = 340.0;
    static constexpr qreal canvasHeight = 96.0;
    static constexpr qreal aspectRatio = canvasWidth / canvasHeight;

    explicit PdfVelmoraHorizontalLogo(QWidget* parent = nullptr);

    // Where the canvas lands inside `box`: as large as fits, aligned left, centred vertically.
    static QRectF fittedRect(const QRectF& box);
    // Draws the logo into `box` of any painter.
    static void paintInto(QPainter& painter, const QRectF& box);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return {0, 0}; }
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace app
