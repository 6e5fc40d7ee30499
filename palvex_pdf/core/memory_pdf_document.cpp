#include "palvex_pdf/core/memory_pdf_document.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QPdfDocumentRenderOptions>

#include <algorithm>

#include <cstring>

namespace app {
namespace {

constexpr int loadWaitMs = 30000;
constexpr qsizetype bandPixels = 1'000'000;

} // namespace

MemoryPdfDocument::MemoryPdfDocument(QByteArrayView bytes)
    : raw_(QByteArray::fromRawData(bytes.data(), bytes.size())), document_(std::make_unique<QPdfDocument>())
{
    buffer_.setBuffer(&raw_);
    buffer_.open(QIODevice::ReadOnly);
    document_->load(&buffer_);
    // A buffer is read at once; a loading state would only come from a source that trickles in.
    QElapsedTimer waited;
    waited.start();
    while (document_->status() == QPdfDocument::Status::Loading && waited.elapsed() < loadWaitMs) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
    }
}

MemoryPdfDocument::~MemoryPdfDocument()
{
    document_->close();
    document_.reset();
    buffer_.close();
}

QImage onWhite(QImage& rendering)
{
    QImage paper(rendering.size(), QImage::Format_RGB32);
    paper.fill(Qt::white);
    {
        QPainter painter(&paper);
        painter.drawImage(0, 0, rendering);
    }
    wipeImage(rendering);
    return paper;
}

QImage renderOnWhite(QPdfDocument& document, int pageIndex, QSize pixels)
{
    return renderOnWhite(document, pageIndex, pixels, QRect(QPoint(0, 0), pixels));
}

QImage renderOnWhite(QPdfDocument& document, int pageIndex, QSize pageSize, QRect region)
{
    // Opaque paper without an alpha channel: drawing the bands over it is a plain blend, where
    // a straight-alpha image has every pixel converted and divided back.
    QImage paper(region.size(), QImage::Format_RGB32);
    if (paper.isNull()) {
        return {};
    }
    paper.fill(Qt::white);
    const QRect drawn = region.intersected(QRect(QPoint(0, 0), pageSize));
    if (drawn.isEmpty()) {
        return paper;
    }
    const int band = static_cast<int>(std::max<qsizetype>(16, bandPixels / drawn.width()));
    QPainter painter(&paper);
    for (int y = drawn.top(); y <= drawn.bottom(); y += band) {
        const QRect clip(drawn.left(), y, drawn.width(), std::min(band, drawn.bottom() + 1 - y));
        QPdfDocumentRenderOptions options;
        options.setRenderFlags(QPdfDocumentRenderOptions::RenderFlag::Annotations);
        options.setScaledSize(pageSize);
        // QtPdf scales a clipped rendering by (clip width - 1) / image width (and likewise
        // vertically), so a clip the size of the image shrinks the page by one pixel per clip
        // width: every band would sit a little higher and further left than the one before it. A
        // clip one pixel larger than the image renders at exactly the scale asked for.
        options.setScaledClipRect(QRect(clip.topLeft(), clip.size() + QSize(1, 1)));
        QImage part = document.render(pageIndex, clip.size(), options);
        if (part.isNull()) {
            painter.end();
            wipeImage(paper);
            return {};
        }
        painter.drawImage(clip.topLeft() - region.topLeft(), part);
        wipeImage(part);
    }
    painter.end();
    return paper;
}

void wipeImage(QImage& image)
{
    if (!image.isNull() && image.isDetached()) {
        std::memset(image.bits(), 0, static_cast<std::size_t>(image.sizeInBytes()));
    }
    image = QImage();
}

} // namespace app
