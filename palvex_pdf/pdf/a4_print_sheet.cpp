/*
 * Rebuilds a PDF for printing: it creates a blank document with as many A4 pages as the source and
 * pastes each source page, as a vector snapshot, onto the sheet with the same index. `build`
 * copies the bytes and hands the copy to a background worker, which runs `assemble`. That fixes
 * sheet size and margins once, then scales, centres and flattens page by page. The source copy and
 * the engine's saved bytes are zero-filled once they have been used.
 */
#include "palvex_pdf/pdf/a4_print_sheet.h"

#include "palvex_pdf/core/background_task.h"
#include "palvex_pdf/core/errors.h"

#include <pdf_cos/cos_document.h>
#include <pdf_cos/cos_object.h>
#include <pdf_document/pdf_blank_document.h>
#include <pdf_document/pdf_document.h>
#include <pdf_document/pdf_editor.h>
#include <pdf_document/pdf_page.h>
#include <pdf_document/pdf_vector_snapshot.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>

namespace app {
namespace {

const QString sheetFailure = QStringLiteral("No se pudo preparar el PDF para imprimir en A4.");

// The quarter of the side only matters on very small sheets, where it keeps half of the side free:
// 595.28 gives min(28.35, 148.82) = 28.35, while a side of 40 gives 10 and leaves 20 between the
// margins.
double safeMargin(double side) { return std::min(A4PrintSheet::tenMillimetres, side / 4); }

std::shared_ptr<SecureBytes> assembleA4Shared(std::shared_ptr<SecureBytes> source, bool landscape)
{
    auto sheet = std::make_shared<SecureBytes>(A4PrintSheet::assemble(*source, landscape));
    // Skipped when `assemble` throws; the last owner's release covers that case.
    source->wipe();
    return sheet;
}

QCoro::Task<SecureBytes> buildA4From(std::shared_ptr<SecureBytes> copy, bool landscape)
{
    // The worker shares the copy; whoever lets go of it last wipes it (SecureBytes), so it is
    // zero-filled on failure too.
    QCoro::Task<std::shared_ptr<SecureBytes>> assemble = runInBackground(&assembleA4Shared, copy, landscape);
    // Without this the coroutine's own reference would keep the document's bytes alive until the
    // sheet has been delivered.
    copy.reset();
    std::shared_ptr<SecureBytes> sheet = co_await std::move(assemble);
    co_return std::move(*sheet);
}

} // namespace

pdf::PdfPageSize A4PrintSheet::pageSize(bool landscape)
{
    const pdf::PdfPageSize a4 = pdf::PdfPageSize::a4;
    return landscape ? pdf::PdfPageSize{a4.height, a4.width} : a4;
}

A4PrintMargins A4PrintSheet::margins(const pdf::PdfPageSize& sheet)
{
    const double horizontal = safeMargin(sheet.width);
    const double vertical = safeMargin(sheet.height);
    return {vertical, horizontal, horizontal, vertical};
}

double A4PrintSheet::userUnit(pdf::CosDocument& document, const pdf::PdfPage& page)
{
    const pdf::CosObjectPtr entry = page.dictionary()->get("UserUnit");
    if (!entry) {
        return 1.0;
    }
    const pdf::CosObjectPtr value = document.resolve(entry);
    // NaN stands for "not a number object": a name or a string under the key fails the test below
    // instead of passing as 1.
    double unit = std::nan("");
    if (const auto integer = pdf::cosCast<pdf::CosInteger>(value)) {
        unit = static_cast<double>(integer->value());
    } else if (const auto real = pdf::cosCast<pdf::CosReal>(value)) {
        unit = real->value();
    }
    if (!(std::isfinite(unit) && unit > 0 && unit <= maxUserUnit)) {
        throw FormatException(sheetFailure);
    }
    return unit;
}

pdf::PdfRect A4PrintSheet::placement(double width, double height, const pdf::PdfPageSize& sheet, const A4PrintMargins& margins)
{
    // Written as a negated "all is well", so NaN is refused along with zero, negative and infinite
    // sizes.
    if (!(std::isfinite(width) && std::isfinite(height) && width > 0 && height > 0)) {
        throw FormatException(sheetFailure);
    }
    const double roomWidth = sheet.width - margins.left - margins.right;
    const double roomHeight = sheet.height - margins.top - margins.bottom;
    // A 612 × 792 page on portrait A4 has a room of 538.59 × 785.20, so the ratios are 0.880 and
    // 0.991 and the width decides. It lands 538.59 wide and 697.00 high, with left at 28.35 and
    // bottom at 28.35 + 88.20 / 2 = 72.45.
    const double scale = std::min({roomWidth / width, roomHeight / height, 1.0});
    const double left = margins.left + (roomWidth - width * scale) / 2;
    const double bottom = margins.bottom + (roomHeight - height * scale) / 2;
    return {left, bottom, left + width * scale, bottom + height * scale};
}

QCoro::Task<SecureBytes> A4PrintSheet::build(QByteArrayView bytes, bool landscape)
{
    // Copied before the coroutine starts, so the caller's buffer may change or go at once.
    return buildA4From(std::make_shared<SecureBytes>(bytes), landscape);
}

SecureBytes A4PrintSheet::assemble(const SecureBytes& source, bool landscape)
{
    try {
        const pdf::PdfPageSize sheet = pageSize(landscape);
        const A4PrintMargins sheetMargins = margins(sheet);
        // A view of the copy, not another copy: the caller wipes it.
        pdf::PdfEditor from(pdf::PdfDocument::open(pdf::CosBytes(nullptr, source.span())));
        const std::int64_t count = from.document().pageCount();
        if (count <= 0) {
            throw FormatException(sheetFailure);
        }
        pdf::PdfEditor to(pdf::PdfDocument::open(pdf::PdfBlankDocument::create(sheet, count)));
        for (std::int64_t i = 0; i < count; ++i) {
            const auto page = from.document().page(i);
            const pdf::PdfVectorSnapshot snapshot = from.captureVectorSnapshot(i, page->cropBox());
            const double unit = userUnit(from.document().cos(), *page);
            // The unit enlarges the page before it is fitted: a snapshot 300 wide with a unit of 2
            // counts as 600 points and has to shrink.
            const pdf::PdfRect target = placement(snapshot.width * unit, snapshot.height * unit, sheet, sheetMargins);
            // A negative answer ends the whole job, so no print goes out with one sheet lacking
            // its page.
            if (to.pasteVectorSnapshot(i, target, snapshot) < 0) {
                throw FormatException(sheetFailure);
            }
            // Has to follow the paste, because it works on the annotations of the sheet, not on
            // those of the source.
            to.flattenAnnotations(i);
        }
        pdf::Bytes saved = to.save();
        SecureBytes result(saved.data(), saved.size());
        // The engine returns a plain buffer that does not wipe itself, so it is cleared by hand
        // after the copy.
        SecureBytes::wipe(saved);
        return result;
    } catch (const std::exception&) {
        // Whatever the engine says about the file, the user learns one thing.
        throw FormatException(sheetFailure);
    }
}

} // namespace app
