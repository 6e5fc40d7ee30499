/*
 * Checks that every page of a PDF is an A4 sheet, then prints the pages a printer's range selects.
 * The constructor copies the bytes, takes the orientation from the first page and measures each
 * page against it, so a job that exists has passed. configure() must come before print(), which
 * reads the resolution and sheet size back from the printer. After release() there are no bytes
 * left to print.
 */
#include "print/a4_print_job.h"

#include <palvex_pdf/core/memory_pdf_document.h>

#include <pdf_document/pdf_document.h>
#include <pdf_document/pdf_page.h>

#include <QPageLayout>
#include <QPainter>
#include <QPdfDocumentRenderOptions>
#include <QPrinter>

#include <algorithm>
#include <cmath>

namespace host {
namespace {

// Enough for print; a page rendered at a printer's full resolution would take gigabytes.
constexpr double maxRenderDpi = 300.0;

// NaN and infinite sizes fail. A rounded 595 × 842 page is off by about 0.28 and 0.11 points and
// passes.
bool nearly(double value, double expected) { return std::isfinite(value) && std::abs(value - expected) <= A4PrintJob::tolerance; }

// The pages the printer's range selects, 0-based; all pages when it selects none.
std::vector<int> selectedPages(const QPrinter& printer, int pageCount)
{
    // Five pages with the range 2-3 give 1 and 2.
    std::vector<int> pages;
    const QPageRanges ranges = printer.pageRanges();
    for (int page = 1; page <= pageCount; ++page) {
        if (ranges.isEmpty() || ranges.contains(page)) {
            pages.push_back(page - 1);
        }
    }
    return pages;
}

} // namespace

A4PrintJob::A4PrintJob(const channels::Uint8List& bytes, QString name) : bytes_(bytes.data(), bytes.size()), name_(std::move(name))
{
    try {
        // Read in place: no second copy of the document to wipe.
        const auto document = pdf::PdfDocument::open(pdf::CosBytes(nullptr, bytes_.span()));
        const std::int64_t count = document->pageCount();
        // The upper bound keeps the cast to int below exact.
        if (count < 1 || count > std::numeric_limits<int>::max()) {
            throw NotPrintable();
        }
        const pdf::PdfRect first = document->page(0)->mediaBox();
        // The size starts as portrait. A first page of 842 × 595 swaps it, and a portrait page
        // later on then fails.
        if (first.width() > first.height()) {
            paperSize_.transpose();
        }
        for (std::int64_t i = 0; i < count; ++i) {
            const pdf::PdfRect box = document->page(i)->mediaBox();
            if (!nearly(box.width(), paperSize_.width()) || !nearly(box.height(), paperSize_.height())) {
                throw NotPrintable();
            }
        }
        pageCount_ = static_cast<int>(count);
    } catch (...) {
        // The destructor does not run when a constructor throws, so the copy is wiped here.
        release();
        throw NotPrintable();
    }
}

A4PrintJob::~A4PrintJob() { release(); }

void A4PrintJob::release() { bytes_.wipe(); }

bool A4PrintJob::configure(QPrinter& printer) const
{
    printer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), landscape() ? QPageLayout::Landscape : QPageLayout::Portrait,
                                      QMarginsF(0, 0, 0, 0), QPageLayout::Point));
    printer.setFullPage(true);
    printer.setDocName(name_);
    printer.setDuplex(QPrinter::DuplexNone);
    // The setter returns nothing; reading the value back shows whether it took.
    return printer.duplex() == QPrinter::DuplexNone;
}

bool A4PrintJob::print(QPrinter& printer) const
{
    const app::MemoryPdfDocument source(bytes_.view());
    if (source.pageCount() != pageCount_) {
        return false;
    }
    QPainter painter;
    if (!painter.begin(&printer)) {
        return false;
    }
    const QRectF sheet = printer.pageLayout().fullRectPixels(printer.resolution());
    const double devicePerPoint = printer.resolution() / 72.0;
    const double renderPerPoint = std::min(printer.resolution(), static_cast<int>(maxRenderDpi)) / 72.0;
    bool firstSheet = true;
    for (const int index : selectedPages(printer, pageCount_)) {
        // begin() has already opened the first sheet.
        if (!firstSheet && !printer.newPage()) {
            break;
        }
        // Set before the size check, so a page without a usable size still uses up its sheet.
        firstSheet = false;
        // QtPdf reports the size as displayed, after the page's own /Rotate.
        const QSizeF page = source.document().pagePointSize(index);
        if (!(page.width() > 0 && page.height() > 0)) {
            continue;
        }
        // A portrait A4 page shown turned by 90 degrees is 841.89 points wide on a 595.28 sheet,
        // so it is drawn at about 0.71.
        const double scale = std::min({1.0, sheet.width() / devicePerPoint / page.width(), sheet.height() / devicePerPoint / page.height()});
        const QSizeF drawn = page * scale * devicePerPoint;
        const QRectF target(sheet.center().x() - drawn.width() / 2, sheet.center().y() - drawn.height() / 2, drawn.width(), drawn.height());
        // At 600 dpi an A4 width covers about 4961 device pixels, but the bitmap is 2480 wide and
        // drawImage() stretches it.
        const QSize pixels((page * scale * renderPerPoint).toSize().expandedTo(QSize(1, 1)));
        QImage rendering = source.document().render(index, pixels);
        QImage paper = app::onWhite(rendering);
        painter.drawImage(target, paper);
        app::wipeImage(paper);
    }
    return painter.end();
}

} // namespace host
