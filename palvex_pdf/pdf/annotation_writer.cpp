/*
 * Adds highlights, notes and ink strokes to a PDF and publishes the result as a new file. The
 * three single-mark methods wrap their arguments in a one-element list and go through
 * `createCopy`, which reads the source in a worker, applies the marks to one editor and lets a
 * second worker write the opened bytes followed by the editor's update. Marks are measured from
 * the lower-left corner of the page's crop box and shifted to page coordinates just before they
 * reach the editor.
 */
#include "palvex_pdf/pdf/annotation_writer.h"

#include "palvex_pdf/core/background_task.h"
#include "palvex_pdf/core/durable_file.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/pdf/pdf_operation_frame.h"
#include "palvex_pdf/pdf/pdf_output_file.h"

#include <pdf_cos/cos_exceptions.h>
#include <pdf_document/pdf_document.h>
#include <pdf_document/pdf_editor.h>
#include <pdf_document/pdf_page.h>

#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <utility>

namespace app {
namespace {
// Helpers of this file only; the folder is compiled in batches, so they live apart by name.
namespace annotwriter {

bool allFinite(std::initializer_list<double> values)
{
    return std::all_of(values.begin(), values.end(), [](double value) { return std::isfinite(value); });
}

// 17 significant digits identify a double exactly, so an error shows the very value that was
// refused: 0.1 appears as 0.10000000000000001.
QString number(double value) { return QString::number(value, 'g', 17); }

QString rectsText(const std::vector<pdf::PdfRect>& rects)
{
    QStringList parts;
    for (const pdf::PdfRect& rect : rects) {
        parts.append(QString::fromStdString(rect.toString()));
    }
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// The note's text stays out: it is the user's writing, and errors end up in logs.
QString noteText(const PdfNoteMark& mark)
{
    return QStringLiteral("PdfNoteMark(pageIndex: %1, x: %2, y: %3)").arg(mark.pageIndex).arg(number(mark.x), number(mark.y));
}

QString signatureText(const PdfVisualSignatureMark& mark)
{
    // Gives only the number of strokes, not their points, so the drawn signature does not end up
    // in an error text.
    return QStringLiteral("PdfVisualSignatureMark(pageIndex: %1, strokes: %2)").arg(mark.pageIndex).arg(mark.strokes.size());
}

// Tested in this order so that an existing destination is reported only for a real source.
pdf::CosBytes readSource(QString sourcePath, QString destinationPath)
{
    if (!PdfOutputFile::isRegularFile(sourcePath)) {
        throw FileSystemException(QStringLiteral("PDF source not found"), sourcePath, ENOENT);
    }
    // An early test that spares the reading and marking when the destination is already taken.
    if (PdfOutputFile::isRegularFile(destinationPath)) {
        throw FileSystemException(QString::fromUtf16(operation_frame::outputExistsMessage), destinationPath, EEXIST);
    }
    return operation_frame::readWholeFile(sourcePath);
}

// The opened bytes and then the update: the copy is never assembled in memory.
QString publishCopy(QString destinationPath, pdf::CosBytes opened, std::shared_ptr<const pdf::Bytes> update)
{
    const auto write = [&](int fd, const QString& partial) {
        // The order is fixed: an incremental update belongs directly behind the bytes it extends,
        // and its offsets count from the start of the file.
        DurableFile::writeAll(fd, QByteArrayView(opened.asStringView()), partial);
        DurableFile::writeAll(fd, QByteArrayView(reinterpret_cast<const char*>(update->data()), static_cast<qsizetype>(update->size())),
                              partial);
    };
    // The destination is tested again at this point, because a file may have appeared there while
    // the marks were being applied.
    return PdfOutputFile::publishNew(destinationPath, write, QString::fromUtf16(operation_frame::outputExistsMessage),
                                     PdfOutputFile::Recheck::regularFile);
}

pdf::PdfRect shifted(const pdf::PdfRect& rect, const pdf::PdfRect& crop)
{
    // Both corners move by the same amount, so the size stays: with a crop box starting at (10,
    // 20), the rectangle (5, 5, 50, 15) becomes (15, 25, 60, 35).
    return {rect.left + crop.left, rect.bottom + crop.bottom, rect.right + crop.left, rect.top + crop.bottom};
}

void apply(pdf::PdfEditor& editor, const PdfHighlightMark& mark, const pdf::PdfRect& crop)
{
    // The whole list is checked before the editor is touched. Comparing the corners is not enough,
    // since an infinite right edge is greater than any finite left one; the strict comparisons
    // also refuse rectangles of zero width or height.
    const bool valid = !mark.rects.empty() && std::all_of(mark.rects.begin(), mark.rects.end(), [](const pdf::PdfRect& r) {
        return allFinite({r.left, r.bottom, r.right, r.top}) && r.right > r.left && r.top > r.bottom;
    });
    if (!valid) {
        throw ArgumentError(QStringLiteral("quads"), QStringLiteral("must hold rectangles with finite corners and an area"),
                            rectsText(mark.rects));
    }
    std::vector<pdf::PdfRect> rects;
    rects.reserve(mark.rects.size());
    for (const pdf::PdfRect& rect : mark.rects) {
        rects.push_back(shifted(rect, crop));
    }
    // A missing text stays missing, while an empty one is passed on as an empty string.
    const std::optional<std::string> contents = mark.text ? std::optional<std::string>(mark.text->toStdString()) : std::nullopt;
    editor.addHighlight(mark.pageIndex, rects, contents);
}

void apply(pdf::PdfEditor& editor, const PdfNoteMark& mark, const pdf::PdfRect& crop)
{
    // Blank text is refused just like a bad coordinate, and both give the same error, which shows
    // the position but not the text.
    if (!allFinite({mark.x, mark.y}) || operation_frame::isBlank(mark.text)) {
        throw ArgumentError(QStringLiteral("note"), QStringLiteral("needs finite coordinates and text"), noteText(mark));
    }
    editor.addNote(mark.pageIndex, mark.text.toStdString(), mark.x + crop.left, mark.y + crop.bottom);
}

void apply(pdf::PdfEditor& editor, const PdfVisualSignatureMark& mark, const pdf::PdfRect& crop)
{
    // One point is enough for a stroke; a stroke without points makes the whole mark invalid, even
    // when the others are good.
    const auto validStroke = [](const std::vector<pdf::PdfPoint>& stroke) {
        return !stroke.empty() &&
               std::all_of(stroke.begin(), stroke.end(), [](const pdf::PdfPoint& p) { return allFinite({p.x, p.y}); });
    };
    if (mark.strokes.empty() || !std::all_of(mark.strokes.begin(), mark.strokes.end(), validStroke)) {
        throw ArgumentError(QStringLiteral("signature"), QStringLiteral("needs strokes of finite points"), signatureText(mark));
    }
    std::vector<std::vector<pdf::PdfPoint>> strokes;
    strokes.reserve(mark.strokes.size());
    for (const auto& stroke : mark.strokes) {
        auto& moved = strokes.emplace_back();
        moved.reserve(stroke.size());
        for (const pdf::PdfPoint& point : stroke) {
            // Strokes are rebuilt point by point because the mark is const and its points still
            // count from the crop box.
            moved.push_back({point.x + crop.left, point.y + crop.bottom});
        }
    }
    editor.addInk(mark.pageIndex, strokes);
}

// The bytes the editor appends its update to, and the update.
struct MarkedCopy {
    pdf::CosBytes opened;
    // Shared and const, so the worker can hold it without copying.
    std::shared_ptr<const pdf::Bytes> update;
};

// Every mark checked and applied in list order; the first failure stops the call before
// anything is written.
MarkedCopy markedCopy(const pdf::CosBytes& source, const QList<PdfAnnotationMark>& marks)
{
    const auto document = pdf::PdfDocument::open(source);
    const std::int64_t pageCount = document->pageCount();
    // One editor collects all the marks, so they leave together in a single update.
    pdf::PdfEditor editor(document);
    for (const PdfAnnotationMark& mark : marks) {
        // Each kind of mark needs a `pageIndex` for this visit and an `apply` overload for the one
        // below; a new kind without either does not compile.
        const qint64 pageIndex = std::visit([](const auto& m) { return m.pageIndex; }, mark);
        // Comes before the page is fetched. In a document of 3 pages 0 to 2 pass; in one without
        // pages every index is refused.
        if (pageIndex < 0 || pageIndex >= pageCount) {
            throw pdf::RangeError::range(pageIndex, 0, pageCount - 1, "pageIndex");
        }
        const pdf::PdfRect crop = document->page(pageIndex)->cropBox();
        std::visit([&](const auto& m) { apply(editor, m, crop); }, mark);
    }
    // The two belong together: the update fits only behind the bytes of the document it was made
    // from, so both are taken from this one before it goes out of scope.
    return {document->cos().sharedBytes(), std::make_shared<const pdf::Bytes>(editor.saveTail())};
}

} // namespace annotwriter
} // namespace

QCoro::Task<QString> PdfAnnotationWriter::createCopy(QString sourcePath, QString destinationPath, QList<PdfAnnotationMark> marks) const
{
    // Without marks there is nothing to add, so the call fails before it reads the source instead
    // of publishing a plain duplicate.
    if (marks.isEmpty()) {
        throw ArgumentError(QStringLiteral("marks"), QStringLiteral("must not be empty"), QStringLiteral("[]"));
    }
    QCoro::Task<pdf::CosBytes> reading = runInBackground(&annotwriter::readSource, sourcePath, destinationPath);
    const pdf::CosBytes source = co_await std::move(reading);
    // Runs between the two worker steps. A bad mark throws here, before the publishing step
    // exists, so no file is left at the destination.
    annotwriter::MarkedCopy copy = annotwriter::markedCopy(source, marks);
    QCoro::Task<QString> publishing = runInBackground(&annotwriter::publishCopy, destinationPath, copy.opened, copy.update);
    co_return co_await std::move(publishing);
}

QCoro::Task<QString> PdfAnnotationWriter::addInk(QString sourcePath, QString outputPath, qint64 pageIndex,
                                                 std::vector<std::vector<pdf::PdfPoint>> strokes) const
{
    // Ink drawings travel as signature marks, so an empty or non-finite stroke is reported under
    // the argument name `signature`, and only after the source has been read.
    QList<PdfAnnotationMark> marks{PdfVisualSignatureMark{.pageIndex = pageIndex, .strokes = std::move(strokes)}};
    QCoro::Task<QString> work = createCopy(sourcePath, outputPath, std::move(marks));
    co_return co_await std::move(work);
}

QCoro::Task<QString> PdfAnnotationWriter::addNote(QString sourcePath, QString outputPath, qint64 pageIndex, QString text, double x,
                                                  double y) const
{
    // Position and text are checked when the mark is applied, not here, so a missing source is
    // reported before a blank note.
    QList<PdfAnnotationMark> marks{PdfNoteMark{.pageIndex = pageIndex, .x = x, .y = y, .text = std::move(text)}};
    QCoro::Task<QString> work = createCopy(sourcePath, outputPath, std::move(marks));
    co_return co_await std::move(work);
}

QCoro::Task<QString> PdfAnnotationWriter::addHighlight(QString sourcePath, QString outputPath, qint64 pageIndex,
                                                       std::vector<pdf::PdfRect> rects, std::optional<QString> text) const
{
    // Bad rectangles come back under the argument name `quads`, not `rects`.
    QList<PdfAnnotationMark> marks{PdfHighlightMark{.pageIndex = pageIndex, .rects = std::move(rects), .text = std::move(text)}};
    QCoro::Task<QString> work = createCopy(sourcePath, outputPath, std::move(marks));
    co_return co_await std::move(work);
}

} // namespace app
