/*
 * Finds which drawn text element a tap means and counts what else the page holds. `lookup` sends
 * the work to a background worker, which opens the file, checks the page index and passes the
 * page's elements and crop box to `findTextElementAt`. That function makes one backward pass,
 * counting and choosing together, and touches no file, so it can be called on a plain list of
 * elements. Points enter and bounds leave relative to the crop box, while the comparison itself
 * uses the elements' own coordinates.
 */
#include "palvex_pdf/pdf/pdf_text_hit_test.h"

#include "palvex_pdf/core/background_task.h"
#include "palvex_pdf/pdf/pdf_operation_frame.h"

#include <pdf_cos/cos_exceptions.h>
#include <pdf_document/content_elements.h>
#include <pdf_document/pdf_document.h>

#include <cmath>
#include <limits>

namespace app {
namespace {
namespace texthit {

// An empty text counts as blank. " A" is settled at the "A"; a space followed by a no-break space
// meets a byte above 0x7F, so the whole text goes through QString, whose trimming also removes
// Unicode spaces.
bool isBlankText(const std::string& text)
{
    // Most elements hold some ASCII letter; only the rest pay for a Unicode check.
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return QString::fromStdString(text).trimmed().isEmpty();
        }
        if (c != ' ' && (c < '\t' || c > '\r')) {
            return false;
        }
    }
    return true;
}

// How far the value lies outside [low, high]; 0 inside.
double outside(double value, double low, double high)
{
    // With the range 10 to 20, the value 7 gives 3, 25 gives 5 and 15 gives 0.
    if (value < low) {
        return low - value;
    }
    return value > high ? value - high : 0;
}

PdfTextHitLookup lookupWork(QString sourcePath, qint64 pageIndex, double x, double y, bool onText)
{
    const pdf::CosBytes bytes = operation_frame::readWholeFile(sourcePath);
    const auto document = pdf::PdfDocument::open(bytes);
    const std::int64_t pageCount = document->pageCount();
    // Tested before the page is fetched, since the calls below need a valid index.
    if (pageIndex < 0 || pageIndex >= pageCount) {
        throw pdf::RangeError::index(pageIndex, pageCount, "pageIndex");
    }
    const pdf::PdfRect cropBox = document->page(pageIndex)->cropBox();
    const pdf::PdfPageElements page = pdf::PdfPageElements::of(*document, pageIndex);
    return findTextElementAt(page.elements(), cropBox, x, y, onText ? PdfTextHitReach::onText() : PdfTextHitReach::nearText());
}

} // namespace texthit
} // namespace

PdfTextHitLookup findTextElementAt(const std::vector<pdf::PdfContentElement>& elements, const pdf::PdfRect& cropBox, double x, double y,
                                   PdfTextHitReach reach)
{
    // With a crop box starting at 20, a tap at x 100 is compared at 120, and a left bound of 118
    // is returned as 98.
    const double pageX = x + cropBox.left;
    const double pageY = y + cropBox.bottom;
    // A NaN distance passes every "too far" test, so such a point would reach the first element.
    const bool reachable = std::isfinite(pageX) && std::isfinite(pageY);
    PdfTextHitLookup lookup;
    // Points into `elements`, which must stay unchanged until the hit has been copied out below.
    const pdf::PdfContentElement* best = nullptr;
    double bestScore = std::numeric_limits<double>::infinity();
    for (auto it = elements.rbegin(); it != elements.rend(); ++it) {
        const pdf::PdfContentElement& element = *it;
        switch (element.kind) {
        case pdf::PdfElementKind::image:
        case pdf::PdfElementKind::inlineImage:
            ++lookup.imageCount;
            continue;
        case pdf::PdfElementKind::form:
            ++lookup.formCount;
            continue;
        case pdf::PdfElementKind::text:
            break;
        // Elements of other kinds are neither counted nor matched.
        default:
            continue;
        }
        if (!element.bounds || !element.text || texthit::isBlankText(*element.text)) {
            continue;
        }
        // Counted before the point is looked at, so a miss still reports the text on the page.
        ++lookup.textCount;
        if (!reachable) {
            continue;
        }
        const pdf::PdfRect& bounds = *element.bounds;
        const double dx = texthit::outside(pageX, bounds.left, bounds.right);
        const double dy = texthit::outside(pageY, bounds.bottom, bounds.top);
        // Each axis has its own limit, and the limit itself is within reach. With `nearText`, 3
        // across and 4 up passes with score 25, while 3.5 across and 0 up is refused although it
        // is nearer.
        if (dx > reach.horizontal || dy > reach.vertical) {
            continue;
        }
        // Walking from the last drawn, only a strictly nearer element replaces the one kept, so of
        // equally near elements the one on top wins.
        const double score = dx * dx + dy * dy;
        if (score < bestScore) {
            bestScore = score;
            best = &element;
        }
    }
    if (best != nullptr) {
        const pdf::PdfRect& bounds = *best->bounds;
        PdfInlineTextHit hit;
        // `PdfTextEditor::replaceIn` uses this number as a position in the page's element list and
        // compares the untrimmed text below with the element there.
        hit.elementIndex = static_cast<qint64>(best->index);
        hit.text = QString::fromStdString(*best->text);
        hit.left = bounds.left - cropBox.left;
        hit.bottom = bounds.bottom - cropBox.bottom;
        hit.right = bounds.right - cropBox.left;
        hit.top = bounds.top - cropBox.bottom;
        if (best->placement) {
            hit.fontSize = best->placement->fontSize;
        }
        lookup.hit = std::move(hit);
    }
    return lookup;
}

QCoro::Task<PdfTextHitLookup> PdfTextHitTest::lookup(QString sourcePath, qint64 pageIndex, double x, double y, bool onText) const
{
    QCoro::Task<PdfTextHitLookup> work = runInBackground(&texthit::lookupWork, sourcePath, pageIndex, x, y, onText);
    co_return co_await std::move(work);
}

} // namespace app
