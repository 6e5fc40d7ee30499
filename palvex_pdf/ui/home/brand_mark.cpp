/*
 * Paints the brand image scaled into a fixed square; a null image leaves the square blank but
 * keeps its size and spoken name.
 */
#include "palvex_pdf/ui/home/brand_mark.h"

#include "palvex_pdf/ui/kit/text_binding.h"

#include <QPainter>

#include <cmath>

namespace app::detail {

BrandMark::BrandMark(qreal size, QWidget* parent, const QString& asset) : QWidget(parent), image_(asset)
{
    // Rounded to whole pixels: 27.5 gives 28.
    const int side = static_cast<int>(std::lround(size));
    setFixedSize(side, side);
    bindAccessibleName(this, QStringLiteral("feedback.logoSemantic"));
}

void BrandMark::paintEvent(QPaintEvent*)
{
    if (image_.isNull()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(rect(), image_);
}

} // namespace app::detail
