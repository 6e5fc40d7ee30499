#pragma once

#include "palvex_pdf/ui/reader/pdf_inline_placement.h"

#include <QImage>

#include <optional>

namespace app {

// The on-page editor in which the user places and sizes a picture before it is stamped: the box
// takes the picture's aspect ratio once the picture is read (in a worker) and is bounded to the
// page. Confirm waits until then, and stays off for good when the picture cannot be read. The
// reader tab and the vault editor host it with the same texts; the image path is its key.
class PdfInlineImagePlacement final : public PdfInlinePlacement {
    Q_OBJECT

public:
    // The fixed texts both hosts pass.
    static QString openErrorText();
    static QString errorText();

    // `imageErrorText` shows in the box when the picture cannot be read.
    PdfInlineImagePlacement(QString imagePath, QSizeF page, std::optional<QRectF> initialRect, QString imageErrorText,
                            PdfInlinePlacementHost host, QWidget* parent = nullptr);

    [[nodiscard]] const QString& imagePath() const { return imagePath_; }
    [[nodiscard]] std::optional<double> aspectRatio() const { return aspectRatio_; }
    [[nodiscard]] bool loadingImage() const { return loadingImage_; }
    [[nodiscard]] bool imageFailed() const { return imageFailed_; }
    // The picture's size in pixels, once read.
    [[nodiscard]] QSize pictureSize() const { return pictureSize_; }
    // Where the picture is drawn inside the box: centred, scaled down to fit, never enlarged.
    [[nodiscard]] QRectF pictureRect(QSizeF boxSize) const;

    // The host rebuilt with new arguments: another picture starts afresh; for the same picture a
    // new initial box that differs from the previous one and from the current box is taken, and
    // a new page size bounds the box again (telling the host when it moved).
    void update(QString imagePath, QSizeF page, std::optional<QRectF> initialRect);

protected:
    [[nodiscard]] QRectF keepOnPage(const QRectF& box) const override;
    [[nodiscard]] QRectF moved(const QRectF& box, QPointF delta) const override;
    [[nodiscard]] double ratio() const override { return aspectRatio_.value_or(1.0); }
    [[nodiscard]] bool canEdit() const override;
    [[nodiscard]] bool canConfirm() const override { return canEdit(); }
    void paintBox(QPainter& painter, QSizeF size) override;

private:
    void start(std::optional<QRectF> initialRect);
    QCoro::Task<> loadImageAspectRatio();

    QString imagePath_;
    QString imageErrorText_;
    std::optional<QRectF> initialRect_;
    std::optional<double> aspectRatio_;
    bool loadingImage_ = true;
    bool imageFailed_ = false;
    QImage picture_;
    QSize pictureSize_;
};

} // namespace app
