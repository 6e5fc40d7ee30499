#pragma once

#include "palvex_pdf/core/secure_bytes.h"
#include "palvex_pdf/pdf/pdf_viewer_page.h"

#include <QImage>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

class QBuffer;
class QPdfDocument;
class QThreadPool;

namespace pdf {
class PdfDocument;
}

namespace app {

// One opened document of the page viewer, shared by the view and its background work: the
// bytes, QtPdf's document over them (rendering, text and search) and our own engine's reading of
// the same bytes (page geometry, rotation, crop boxes, copy permission, text boxes).
//
// QtPdf keeps reading the buffer it was opened from, so the bytes live as long as its document
// and are wiped only after it is closed. Every QtPdf call takes QtPdf's one global lock: call
// them from background work only, never from the UI thread.
class PdfViewSource {
public:
    // Read and open on the calling thread (a worker). None when QtPdf cannot open the document
    // (missing, damaged, or encrypted with a password other than the empty one). The source may
    // be dropped on any thread.
    [[nodiscard]] static std::shared_ptr<PdfViewSource> openFile(const QString& path);
    [[nodiscard]] static std::shared_ptr<PdfViewSource> openBytes(SecureBytes bytes);

    ~PdfViewSource();

    // Where the viewers' QtPdf calls run. QtPdf's lock lets one call in at a time; a second
    // thread composes the finished page meanwhile.
    [[nodiscard]] static QThreadPool& workPool();
    PdfViewSource(const PdfViewSource&) = delete;
    PdfViewSource& operator=(const PdfViewSource&) = delete;

    [[nodiscard]] int pageCount() const { return static_cast<int>(pages_.size()); }
    // Zero-based. The text frame is our engine's reading of the displayed height; `textPage` has
    // QtPdf's.
    [[nodiscard]] const PdfViewerPage& page(int pageIndex) const { return pages_.at(static_cast<std::size_t>(pageIndex)); }
    // The page with QtPdf's text frame, for converting its text boxes. Asks QtPdf for the page's
    // height on the page's first use: from background work only.
    [[nodiscard]] PdfViewerPage textPage(int pageIndex) const;
    [[nodiscard]] const std::vector<PdfViewerPage>& pages() const { return pages_; }
    // False only when the document is encrypted and its permissions withhold copying.
    [[nodiscard]] bool allowsCopying() const { return allowsCopying_; }
    // False when our engine could not read the document that QtPdf shows: page sizes are then
    // QtPdf's, with no rotation and the crop box at the origin, and no page has text boxes.
    [[nodiscard]] bool geometryFromEngine() const { return geometryFromEngine_; }

    // The page drawn with its annotations at `pageSize` device pixels, onto white; only the part
    // `clip` of it (in the same pixels) when `clip` is not empty.
    [[nodiscard]] QImage render(int pageIndex, QSize pageSize, QRect clip = {}) const;
    // QtPdf's document, for the text calls of selection and search.
    [[nodiscard]] QPdfDocument& qtDocument() const { return *qt_; }

    // The boxes of the page's text runs in PDF points (our engine's reading of the content;
    // text inside forms is not entered); read once per page, from any thread.
    [[nodiscard]] std::vector<PdfMarkRect> textBoxes(int pageIndex) const;
    // The boxes when they were read already.
    [[nodiscard]] std::optional<std::vector<PdfMarkRect>> knownTextBoxes(int pageIndex) const;

private:
    PdfViewSource();
    [[nodiscard]] static std::shared_ptr<PdfViewSource> open(std::unique_ptr<PdfViewSource> source);
    void readGeometry();

    SecureBytes bytes_;
    std::unique_ptr<QBuffer> device_;
    std::unique_ptr<QPdfDocument> qt_;
    std::vector<PdfViewerPage> pages_;
    bool allowsCopying_ = true;
    bool geometryFromEngine_ = false;

    // Our engine's document is not thread-safe: one reader at a time.
    mutable std::mutex engineMutex_;
    std::shared_ptr<pdf::PdfDocument> engine_;
    // QtPdf's displayed page heights, 0 until asked for: reading them means QtPdf's loading
    // every page, which opening a long document cannot wait for.
    mutable std::mutex textFrameMutex_;
    mutable std::vector<double> textFrameHeights_;
    mutable std::mutex textBoxesMutex_;
    mutable std::unordered_map<int, std::vector<PdfMarkRect>> textBoxes_;
};

} // namespace app
