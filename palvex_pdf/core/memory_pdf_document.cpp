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
    // Opaque paper without an alpha channel: drawing the bands over it is a plain blend, where
    // a straight-alpha image has every pixel converted and divided back.
    QImage paper(pixels, QImage::Format_RGB32);
    if (paper.isNull()) {
        return {};
    }
    paper.fill(Qt::white);
    const int band = static_cast<int>(std::max<qsizetype>(16, bandPixels / pixels.width()));
    QPainter painter(&paper);
    for (int y = 0; y < pixels.height(); y += band) {
        const QRect clip(0, y, pixels.width(), std::min(band, pixels.height() - y));
        QPdfDocumentRenderOptions options;
        options.setRenderFlags(QPdfDocumentRenderOptions::RenderFlag::Annotations);
        options.setScaledSize(pixels);
        options.setScaledClipRect(clip);
        QImage part = document.render(pageIndex, clip.size(), options);
        if (part.isNull()) {
            painter.end();
            wipeImage(paper);
            return {};
        }
        painter.drawImage(clip.topLeft(), part);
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
