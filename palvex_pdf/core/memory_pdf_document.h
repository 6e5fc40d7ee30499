#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QByteArrayView>
#include <QPdfDocument>

#include <memory>

namespace app {

// A QtPdf document read straight from bytes the caller owns, without a copy: QtPdf keeps reading
// the buffer while the document is open, so the document is closed here before the object goes,
// and only then may the caller wipe the bytes. The bytes must outlive this object.
class MemoryPdfDocument {
public:
    explicit MemoryPdfDocument(QByteArrayView bytes);
    ~MemoryPdfDocument();
    MemoryPdfDocument(const MemoryPdfDocument&) = delete;
    MemoryPdfDocument& operator=(const MemoryPdfDocument&) = delete;

    // Ready, or the reason it is not.
    [[nodiscard]] bool ready() const { return document_->status() == QPdfDocument::Status::Ready; }
    [[nodiscard]] QPdfDocument& document() const { return *document_; }
    [[nodiscard]] int pageCount() const { return ready() ? document_->pageCount() : 0; }

private:
    QByteArray raw_;
    QBuffer buffer_;
    std::unique_ptr<QPdfDocument> document_;
};

// Draws a rendering (which QtPdf makes on transparency) onto white, as paper shows it, and wipes
// the rendering: both hold document content.
[[nodiscard]] QImage onWhite(QImage& rendering);

// Renders a whole page at exactly `pixels` on opaque white (annotations drawn), in bands of
// about a million pixels: QtPdf serialises all its work behind one lock, so the viewer gets its
// turn between them. A null image when QtPdf could not render it.
[[nodiscard]] QImage renderOnWhite(QPdfDocument& document, int pageIndex, QSize pixels);
// The part `region` of the page rendered at `pageSize` pixels, the same way: a picture cut out of
// the page, which QtPdf draws without rendering the rest. Where the region reaches past the page
// it stays white.
[[nodiscard]] QImage renderOnWhite(QPdfDocument& document, int pageIndex, QSize pageSize, QRect region);

// Overwrites an image's pixels with zeros where this is the only reference to them.
void wipeImage(QImage& image);

} // namespace app
