#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QPainterPath>
#include <QWidget>

#include <functional>

namespace app {

// One conversion as a tile: the source format's page badge, an arrow, the target format's badge,
// and a short label under them. The tile knows nothing of conversions: it shows what it is given
// and calls its action; without an action it is drawn faded and does nothing, but still explains
// itself in its tooltip, which is also its accessible name.
class PdfConversionAction : public QAbstractButton {
    Q_OBJECT

public:
    // The sizes that differ between the normal and the compact tile.
    struct Metrics {
        int badgeWidth;
        int badgeTextSize;
        int arrowSize;
        int labelSize;
    };
    static constexpr int kBadgeHeight = 36;
    static constexpr int kMinimumHeight = 63;
    static constexpr int kCornerRadius = 12;
    static constexpr qreal kDisabledOpacity = 0.42;

    PdfConversionAction(QString sourceFormat, QString targetFormat, QString label, QString tooltip, bool compact,
                        std::function<void()> onTap, QWidget* parent = nullptr);

    [[nodiscard]] static Metrics metrics(bool compact);
    [[nodiscard]] static QColor formatColor(const QString& format);
    // One-letter formats ("W", "X") stand out larger in both sizes.
    [[nodiscard]] static int badgeTextSize(const QString& format, bool compact);
    // The page outline of a badge of w × h: top-right corner cut, bottom corners slightly rounded.
    [[nodiscard]] static QPainterPath pageOutline(qreal w, qreal h);
    // The fold of the cut corner.
    [[nodiscard]] static QPainterPath pageFold(qreal w);
    // Paints one badge (outline, fold and the format's text) into `area`.
    static void paintBadge(QPainter& painter, const QRectF& area, const QString& format, bool compact);

    [[nodiscard]] const QString& sourceFormat() const { return sourceFormat_; }
    [[nodiscard]] const QString& targetFormat() const { return targetFormat_; }
    [[nodiscard]] const QString& label() const { return label_; }
    [[nodiscard]] bool isCompact() const { return compact_; }
    [[nodiscard]] bool hasAction() const { return static_cast<bool>(onTap_); }
    // The opacity the tile is drawn with.
    [[nodiscard]] qreal paintOpacity() const { return hasAction() ? 1.0 : kDisabledOpacity; }

    void setCompact(bool compact);
    void setLabel(const QString& label);
    void setTooltipText(const QString& tooltip);
    // None disables the tile.
    void setOnTap(std::function<void()> onTap);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString sourceFormat_;
    QString targetFormat_;
    QString label_;
    bool compact_;
    std::function<void()> onTap_;
};

// The heading over a group of conversion tiles: upper case, centred, one line.
class PdfConversionSectionLabel : public QWidget {
    Q_OBJECT

public:
    explicit PdfConversionSectionLabel(QString label, QWidget* parent = nullptr);
    void setLabel(const QString& label);
    [[nodiscard]] const QString& label() const { return label_; }
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    [[nodiscard]] QFont labelFont() const;

    QString label_;
};

} // namespace app
