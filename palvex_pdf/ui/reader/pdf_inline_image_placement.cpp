/*
 * Reads a picture in a worker and fits the on-page box to its ratio. start() resets the state,
 * puts up a provisional box and launches the load; until that ends canEdit() is false, so drags
 * and confirm have no effect. The result is taken only if the widget still exists and still has
 * the same path; the box is then refitted and the host told. update() decides whether new
 * arguments restart this or only adjust the box.
 */
#include "palvex_pdf/ui/reader/pdf_inline_image_placement.h"

#include "palvex_pdf/core/background_task.h"
#include "palvex_pdf/ui/reader/pdf_inline_placement_geometry.h"
#include "palvex_pdf/ui/shell/app_theme.h"

#include <QImageReader>
#include <QPainter>
#include <QPointer>

namespace app {

namespace {

// Longest side of the copy the box paints: room for a page-wide box at a high zoom on a 2x
// screen, without keeping a camera's full frame in memory.
constexpr int largestPreviewSide = 2048;

struct PlacementPicture {
    // Scaled down when the picture is larger than the box will ever need.
    QImage image;
    // The picture's own size in pixels.
    QSize size;
};

// The picture's first frame, as the image stamp will show it: the stamp writer turns a JPEG
// upright by its EXIF orientation, so the box does too, and its ratio is the written one.
std::optional<PlacementPicture> readPlacementPicture(const QString& path)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    QImage frame = reader.read();
    if (frame.isNull() || frame.width() <= 0 || frame.height() <= 0) {
        return std::nullopt;
    }
    // Taken before scaling, so the ratio and pictureSize() come from the full frame: 4096x3000 is
    // kept as a 2048x1500 image but still reports 4096x3000.
    const QSize size = frame.size();
    if (std::max(size.width(), size.height()) > largestPreviewSide) {
        frame = frame.scaled(largestPreviewSide, largestPreviewSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    return PlacementPicture{std::move(frame), size};
}

} // namespace

QString PdfInlineImagePlacement::openErrorText() { return QStringLiteral("No se pudo abrir la imagen."); }
QString PdfInlineImagePlacement::errorText() { return QStringLiteral("No se pudo aplicar la imagen. Intentá otra vez."); }

PdfInlineImagePlacement::PdfInlineImagePlacement(QString imagePath, QSizeF page, std::optional<QRectF> initialRect,
                                                 QString imageErrorText, PdfInlinePlacementHost host, QWidget* parent)
    : PdfInlinePlacement(QStringLiteral("pdf-inline-image"), page, std::move(host), parent), imagePath_(std::move(imagePath)),
      imageErrorText_(std::move(imageErrorText))
{
    // The base is already built and this class is final, so the virtual calls made from start()
    // reach the overrides here.
    start(initialRect);
}

void PdfInlineImagePlacement::start(std::optional<QRectF> initialRect)
{
    initialRect_ = initialRect;
    aspectRatio_.reset();
    loadingImage_ = true;
    imageFailed_ = false;
    picture_ = QImage();
    pictureSize_ = QSize();
    // setBox() and not change(): this box does not have the picture's ratio yet, so the host is
    // not told of it.
    setBox(keepOnPage(initialRect ? *initialRect : placement_geometry::imageDefaultRect(pageSize())));
    refresh();
    loadImageAspectRatio();
}

void PdfInlineImagePlacement::update(QString imagePath, QSizeF page, std::optional<QRectF> initialRect)
{
    // The previous initial box tells a repeated argument from a new one; a repeat must not undo
    // what the user has dragged since.
    const std::optional<QRectF> previous = std::exchange(initialRect_, initialRect);
    if (imagePath != imagePath_) {
        imagePath_ = std::move(imagePath);
        setPageSize(page);
        start(initialRect);
        return;
    }
    if (page != pageSize()) {
        setPageSize(page);
        // change() redraws and tells the host only when the new bounds move the box. The refresh()
        // after it covers an unmoved box, whose screen position still depends on the page size.
        change(box());
        refresh();
        return;
    }
    if (initialRect && (!previous || !placement_geometry::sameBox(*initialRect, *previous)) &&
        !placement_geometry::sameBox(*initialRect, box())) {
        setBox(keepOnPage(*initialRect));
        refresh();
    }
}

QCoro::Task<> PdfInlineImagePlacement::loadImageAspectRatio()
{
    // The pointer and the path are copied before the first suspension, because the widget may be
    // destroyed or given another picture while the worker reads.
    const QPointer<PdfInlineImagePlacement> self(this);
    const QString path = imagePath_;
    std::optional<PlacementPicture> picture;
    try {
        QCoro::Task<std::optional<PlacementPicture>> reading = runInBackground(readPlacementPicture, path);
        picture = co_await std::move(reading);
    } catch (...) {
        picture.reset();
    }
    // self is tested first, as imagePath_ is gone with the widget. A result for a replaced path is
    // dropped without touching the flags, which now belong to the newer load.
    if (!self || imagePath_ != path) {
        co_return;
    }
    loadingImage_ = false;
    if (!picture) {
        imageFailed_ = true;
        refresh();
        co_return;
    }
    picture_ = std::move(picture->image);
    pictureSize_ = picture->size;
    aspectRatio_ = static_cast<double>(pictureSize_.width()) / pictureSize_.height();
    // Not change(), which stays silent when the box does not move: the host hears of the fitted
    // box in either case.
    setBox(placement_geometry::fitImageAspectRatio(box(), *aspectRatio_, pageSize()));
    refresh();
    tellHost();
}

QRectF PdfInlineImagePlacement::keepOnPage(const QRectF& box) const
{
    return placement_geometry::boundImageRect(box, pageSize());
}

QRectF PdfInlineImagePlacement::moved(const QRectF& box, QPointF delta) const
{
    return box.translated(delta);
}

bool PdfInlineImagePlacement::canEdit() const
{
    return aspectRatio_.has_value() && !imageFailed_ && !applying();
}

QRectF PdfInlineImagePlacement::pictureRect(QSizeF boxSize) const
{
    if (pictureSize_.isEmpty()) {
        return {};
    }
    // The 1.0 stops enlargement. In a 200x200 box a 1000x500 picture gets scale 0.2 and is drawn
    // 200x100 at (0, 50), while a 50x50 one keeps its size at (75, 75).
    const double scale = std::min({1.0, boxSize.width() / pictureSize_.width(), boxSize.height() / pictureSize_.height()});
    const QSizeF drawn(pictureSize_.width() * scale, pictureSize_.height() * scale);
    return {QPointF((boxSize.width() - drawn.width()) / 2, (boxSize.height() - drawn.height()) / 2), drawn};
}

void PdfInlineImagePlacement::paintBox(QPainter& painter, QSizeF size)
{
    const ColorScheme& colors = AppTheme::current().colors();
    const QRectF frame(QPointF(), size);
    // While the picture is loading neither branch runs and only the outline is drawn.
    if (imageFailed_ || (!loadingImage_ && picture_.isNull())) {
        painter.setPen(colors.onSurface);
        painter.setFont(AppTheme::font(TextRole::bodySmall));
        painter.drawText(frame.adjusted(4, 4, -4, -4), Qt::AlignCenter | Qt::TextWordWrap, imageErrorText_);
    } else if (!picture_.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(pictureRect(size), picture_);
    }
    painter.setPen(QPen(colors.primary, 2));
    painter.setBrush(Qt::NoBrush);
    // The inset is half the pen's width, so the outline is not cut at the widget's edge.
    painter.drawRect(frame.adjusted(1, 1, -1, -1));
}

} // namespace app
