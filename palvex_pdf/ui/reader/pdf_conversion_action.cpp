/*
 * Paints conversion tiles and their section headings by hand. A tile takes its sizes from
 * metrics(), and sizeHint() and paintEvent() each add them up in the same way, so a change to the
 * row or its gaps has to be made in both. Badges go from paintBadge() through FormatPageBadge to
 * PageOutlinePainter, which draws the static outline and fold paths. Whether onTap_ is set decides
 * the enabled state, the cursor, the opacity and the hover reaction together.
 */
#include "palvex_pdf/ui/reader/pdf_conversion_action.h"

#include "palvex_pdf/ui/shell/app_icons.h"
#include "palvex_pdf/ui/shell/app_theme.h"

#include <QPainter>

namespace app {

namespace {

// The arrow gap counts twice in a row, once on each side of the arrow; the padding applies at both
// ends of each direction.
constexpr int kTileArrowGap = 2;
constexpr int kTileLabelGap = 3;
constexpr int kTilePadding = 6;
constexpr qreal kBadgeStroke = 1.5;

// Starts from the theme's small label font, so the family follows the theme, and overrides size,
// weight and spacing. The spacing is in pixels; a negative value draws letters closer together.
QFont conversionTileFont(int pixelSize, int weight, qreal letterSpacing)
{
    QFont font = AppTheme::font(TextRole::labelSmall);
    font.setPixelSize(pixelSize);
    font.setWeight(static_cast<QFont::Weight>(weight));
    font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return font;
}

// Paints a badge's page outline in its format colour: a light fill, the outline and the fold.
class PageOutlinePainter {
public:
    explicit PageOutlinePainter(QColor color) : color_(std::move(color)) {}

    void paint(QPainter& painter, const QSizeF& size) const
    {
        QColor fill = color_;
        // Set on a copy, so the pen below keeps the full colour.
        fill.setAlphaF(0.09);
        painter.setBrush(fill);
        painter.setPen(QPen(color_, kBadgeStroke, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        painter.drawPath(PdfConversionAction::pageOutline(size.width(), size.height()));
        // The fold is an open path, which QPainter would fill as if closed, tinting that triangle
        // a second time.
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(PdfConversionAction::pageFold(size.width()));
    }

private:
    QColor color_;
};

// A page-shaped badge naming one format.
class FormatPageBadge {
public:
    FormatPageBadge(QString format, bool compact) : format_(std::move(format)), compact_(compact) {}

    void paint(QPainter& painter, const QRectF& area) const
    {
        const QColor color = PdfConversionAction::formatColor(format_);
        painter.save();
        // The outline's coordinates start at 0,0, so the origin moves to the badge's corner;
        // restore() gives the caller back its origin, pen, brush and font.
        painter.translate(area.topLeft());
        PageOutlinePainter(color).paint(painter, area.size());
        painter.setFont(conversionTileFont(PdfConversionAction::badgeTextSize(format_, compact_), 800, -0.5));
        painter.setPen(color);
        // Starts near the bottom of the fold, so the text is centred in the page below it: a 35 ×
        // 36 badge leaves 31 × 28 at (2, 8).
        const QRectF textArea(2, 8, area.width() - 4, area.height() - 8);
        painter.drawText(textArea, Qt::AlignCenter | Qt::TextSingleLine, format_);
        painter.restore();
    }

private:
    QString format_;
    bool compact_;
};

} // namespace

PdfConversionAction::PdfConversionAction(QString sourceFormat, QString targetFormat, QString label, QString tooltip, bool compact,
                                         std::function<void()> onTap, QWidget* parent)
    : QAbstractButton(parent), sourceFormat_(std::move(sourceFormat)), targetFormat_(std::move(targetFormat)), label_(std::move(label)),
      compact_(compact)
{
    setMinimumHeight(kMinimumHeight);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Makes Qt repaint when the pointer enters or leaves, which the hover shade in paintEvent()
    // depends on.
    setAttribute(Qt::WA_Hover);
    setTooltipText(std::move(tooltip));
    // Connected once and reading onTap_ at the click, so setOnTap() never has to reconnect.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (onTap_) {
            // The action may replace this tile's action (or the tile) while it runs.
            const std::function<void()> tap = onTap_;
            tap();
        }
    });
    // Goes through the setter so that an empty action also disables the tile from the start.
    setOnTap(std::move(onTap));
}

PdfConversionAction::Metrics PdfConversionAction::metrics(bool compact)
{
    // In the order badge width, badge text, arrow, label. The badge row is 2 × 31 + 16 + 4 = 82
    // wide when compact and 2 × 35 + 18 + 4 = 92 otherwise.
    return compact ? Metrics{31, 9, 16, 10} : Metrics{35, 10, 18, 11};
}

// The match is exact and case-sensitive; any other format gets the last colour.
QColor PdfConversionAction::formatColor(const QString& format)
{
    if (format == QStringLiteral("PDF")) {
        return QColor::fromRgba(0xFFB84643);
    }
    if (format == QStringLiteral("W")) {
        return QColor::fromRgba(0xFF3268B1);
    }
    if (format == QStringLiteral("X")) {
        return QColor::fromRgba(0xFF21805A);
    }
    if (format == QStringLiteral("PPT")) {
        return QColor::fromRgba(0xFFC6672F);
    }
    return QColor::fromRgba(0xFFB08A27);
}

int PdfConversionAction::badgeTextSize(const QString& format, bool compact)
{
    // "W" gets 15 in both sizes, "PDF" 10 or, when compact, 9.
    return format.size() == 1 ? 15 : metrics(compact).badgeTextSize;
}

// Runs clockwise from the top left, inset by 1 or 2 so that the stroke's outer half stays inside
// the badge. At w = 35 the corner is cut from (25, 1) to (33, 9).
QPainterPath PdfConversionAction::pageOutline(qreal w, qreal h)
{
    QPainterPath path(QPointF(2, 1));
    path.lineTo(w - 10, 1);
    path.lineTo(w - 2, 9);
    path.lineTo(w - 2, h - 2);
    path.quadTo(QPointF(w - 2, h - 1), QPointF(w - 3, h - 1));
    path.lineTo(3, h - 1);
    path.quadTo(QPointF(2, h - 1), QPointF(2, h - 2));
    path.closeSubpath();
    return path;
}

// Starts and ends on the two ends of the outline's cut, so the 10, 2 and 9 here have to match
// those in pageOutline().
QPainterPath PdfConversionAction::pageFold(qreal w)
{
    QPainterPath path(QPointF(w - 10, 1));
    path.lineTo(w - 10, 9);
    path.lineTo(w - 2, 9);
    return path;
}

void PdfConversionAction::paintBadge(QPainter& painter, const QRectF& area, const QString& format, bool compact)
{
    FormatPageBadge(format, compact).paint(painter, area);
}

void PdfConversionAction::setCompact(bool compact)
{
    if (compact_ != compact) {
        compact_ = compact;
        // The row width depends on the compact flag, so the layout has to ask for the size again,
        // besides the repaint.
        updateGeometry();
        update();
    }
}

void PdfConversionAction::setLabel(const QString& label)
{
    label_ = label;
    updateGeometry();
    update();
}

void PdfConversionAction::setTooltipText(const QString& tooltip)
{
    setToolTip(tooltip);
    setAccessibleName(tooltip);
}

void PdfConversionAction::setOnTap(std::function<void()> onTap)
{
    onTap_ = std::move(onTap);
    // Disabled widgets still show their tooltips, and read as disabled buttons.
    setEnabled(static_cast<bool>(onTap_));
    setCursor(onTap_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

QSize PdfConversionAction::sizeHint() const
{
    const Metrics m = metrics(compact_);
    // Only the badge row sets the width; the label is not measured, and one that is too long is
    // elided when painted.
    const int rowWidth = 2 * m.badgeWidth + m.arrowSize + 2 * kTileArrowGap;
    const QFontMetrics label(conversionTileFont(m.labelSize, 600, 0));
    // The fixed parts make 36 + 3 + 12 = 51, so the minimum of 63 holds until the label is taller
    // than 12.
    const int height = kBadgeHeight + kTileLabelGap + label.height() + 2 * kTilePadding;
    return {rowWidth + 2 * kTilePadding, std::max(kMinimumHeight, height)};
}

QSize PdfConversionAction::minimumSizeHint() const
{
    return {sizeHint().width(), kMinimumHeight};
}

void PdfConversionAction::paintEvent(QPaintEvent* /*event*/)
{
    const ColorScheme& colors = AppTheme::current().colors();
    const Metrics m = metrics(compact_);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Set once before any drawing, so it fades the fill, badges, arrow and label alike.
    painter.setOpacity(paintOpacity());

    const QRectF tile = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = colors.surfaceContainerLowest.isValid() ? colors.surfaceContainerLowest : colors.surface;
    // A tile without an action does not react to the pointer. Pressed is tested first, so its
    // stronger shade wins over hover.
    if (hasAction() && (isDown() || underMouse())) {
        // The click reaction keeps to the tile's rounded shape.
        fill = fill.darker(isDown() ? 112 : 105);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(tile, kCornerRadius, kCornerRadius);

    const QFont labelFont = conversionTileFont(m.labelSize, 600, 0);
    const QFontMetrics labelMetrics(labelFont);
    const int rowWidth = 2 * m.badgeWidth + m.arrowSize + 2 * kTileArrowGap;
    const int contentHeight = kBadgeHeight + kTileLabelGap + labelMetrics.height();
    // Centres the content in whatever size the layout gave; dividing by 2.0 keeps the half pixel
    // of an odd remainder.
    const qreal left = (width() - rowWidth) / 2.0;
    const qreal top = (height() - contentHeight) / 2.0;

    paintBadge(painter, QRectF(left, top, m.badgeWidth, kBadgeHeight), sourceFormat_, compact_);
    const QColor arrowColor = colors.onSurfaceVariant.isValid() ? colors.onSurfaceVariant : colors.onSurface;
    const QPixmap arrow =
        AppIcons::pixmap(QStringLiteral("arrow_forward"), QSize(m.arrowSize, m.arrowSize), arrowColor, devicePixelRatioF());
    painter.drawPixmap(QPointF(left + m.badgeWidth + kTileArrowGap, top + (kBadgeHeight - m.arrowSize) / 2.0), arrow);
    // The second badge starts after the first, the arrow and both gaps: 35 + 18 + 4 = 57 from the
    // left of a normal row.
    paintBadge(painter, QRectF(left + m.badgeWidth + m.arrowSize + 2 * kTileArrowGap, top, m.badgeWidth, kBadgeHeight), targetFormat_,
               compact_);

    painter.setFont(labelFont);
    painter.setPen(colors.onSurface);
    // Spans the tile less its padding, not just the badge row, so a wider tile shows more of a
    // long label.
    const QRectF labelArea(kTilePadding, top + kBadgeHeight + kTileLabelGap, width() - 2 * kTilePadding, labelMetrics.height());
    painter.drawText(labelArea, Qt::AlignCenter | Qt::TextSingleLine,
                     labelMetrics.elidedText(label_, Qt::ElideRight, static_cast<int>(labelArea.width())));
}

PdfConversionSectionLabel::PdfConversionSectionLabel(QString label, QWidget* parent) : QWidget(parent), label_(std::move(label))
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAccessibleName(label_);
}

void PdfConversionSectionLabel::setLabel(const QString& label)
{
    label_ = label;
    // The accessible name keeps the label's own case; upper case is applied only for measuring and
    // drawing.
    setAccessibleName(label_);
    updateGeometry();
    update();
}

QFont PdfConversionSectionLabel::labelFont() const
{
    return conversionTileFont(AppTheme::style(TextRole::labelSmall).pixelSize, 700, 0.6);
}

QSize PdfConversionSectionLabel::sizeHint() const
{
    const QFontMetrics metrics(labelFont());
    // Measured in upper case as it is drawn, since the original letters could give too small a
    // width.
    return {metrics.horizontalAdvance(label_.toUpper()), metrics.height()};
}

QSize PdfConversionSectionLabel::minimumSizeHint() const
{
    // A zero width lets the layout squeeze the heading, which paintEvent() then elides; the height
    // stays one full line.
    return {0, QFontMetrics(labelFont()).height()};
}

void PdfConversionSectionLabel::paintEvent(QPaintEvent* /*event*/)
{
    const ColorScheme& colors = AppTheme::current().colors();
    QPainter painter(this);
    painter.setFont(labelFont());
    painter.setPen(colors.onSurfaceVariant.isValid() ? colors.onSurfaceVariant : colors.onSurface);
    const QFontMetrics metrics(painter.font());
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, metrics.elidedText(label_.toUpper(), Qt::ElideRight, width()));
}

} // namespace app
