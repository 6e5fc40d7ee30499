#include "palvex_pdf/core/memory_pdf_document.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <cstring>

namespace app {
namespace {

constexpr int loadWaitMs = 30000;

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

void wipeImage(QImage& image)
{
    if (!image.isNull() && image.isDetached()) {
        std::memset(image.bits(), 0, static_cast<std::size_t>(image.sizeInBytes()));
    }
    image = QImage();
}

} // namespace app
