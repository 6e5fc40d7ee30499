/*
 * Adds a text box, a typed signature or an image to one page of a PDF and publishes the result as
 * a new file. Each public call checks its arguments and wraps the change in an Edit, which write
 * passes to writeWork on a background worker. There the source is opened, signed documents and bad
 * page indexes are refused, the edit runs and the result is streamed out. Positions are measured
 * from the lower-left corner of the crop box until shifted turns them into page coordinates, the
 * last step before the editor is called.
 */
#include "palvex_pdf/pdf/pdf_overlay_editor.h"

#include "palvex_pdf/core/background_task.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/posix_file.h"
#include "palvex_pdf/data/library_name_rules.h"
#include "palvex_pdf/pdf/pdf_operation_frame.h"
#include "palvex_pdf/pdf/pdf_output_file.h"
#include "palvex_pdf/pdf/upright_jpeg.h"

#include <pdf_cos/cos_exceptions.h>
#include <pdf_document/image.h>
#include <pdf_document/pdf_document.h>
#include <pdf_document/pdf_editor.h>
#include <pdf_document/pdf_page.h>
#include <pdf_document/pdf_signature.h>

#include <algorithm>
#include <utility>
#include <cerrno>
#include <cmath>
#include <limits>

namespace app {
namespace {
// Helpers of this file only; the folder is compiled in batches, so they live apart by name.
namespace overlayedit {

const QString destinationExistsMessage = QStringLiteral("El destino ya existe");
// The largest image file read whole for a stamp.
constexpr qsizetype maxImageBytes = qsizetype{1} << 30;

// The edit of one page, given that page's crop box.
using Edit = std::function<void(pdf::PdfEditor& editor, std::int64_t pageIndex, const pdf::PdfRect& crop)>;

bool finite(std::initializer_list<double> values)
{
    return std::all_of(values.begin(), values.end(), [](double value) { return std::isfinite(value); });
}

// Counts a character outside the basic plane, such as an emoji, once, where QString::size() would
// count its two UTF-16 units.
qsizetype codePoints(const QString& text) { return text.toUcs4().size(); }

// An early test that spares the background work when the path is taken; publishing tests again,
// since a file may appear in between.
void requireNewOutput(const QString& outputPath)
{
    if (PdfOutputFile::existsStrict(outputPath)) {
        throw FileSystemException(destinationExistsMessage, outputPath, EEXIST);
    }
}

// With a crop box whose left is 10 and bottom 20, {6, 100, 206, 132} becomes {16, 120, 216, 152};
// the size stays the same.
pdf::PdfRect shifted(const pdf::PdfRect& rect, const pdf::PdfRect& crop)
{
    return {rect.left + crop.left, rect.bottom + crop.bottom, rect.right + crop.left, rect.top + crop.bottom};
}

// Reads and edits in the worker, then publishes the saved bytes (the source followed by one
// incremental update) as a new file: created exclusively under a partial name, renamed into place
// without replacing anything, removed on any failure.
QString writeWork(QString sourcePath, QString outputPath, qint64 pageIndex, Edit edit, PdfOverlayEditor::BeforePublish beforePublish)
{
    const auto document = pdf::PdfDocument::open(operation_frame::readWholeFile(sourcePath));
    // This comes before the edit and before any output is created, so a refused document leaves
    // nothing behind.
    if (!pdf::PdfSignature::of(*document).empty()) {
        throw UnsupportedError(QStringLiteral("Este PDF tiene una firma digital. Editarlo podría invalidarla."));
    }
    const std::int64_t count = document->pageCount();
    if (pageIndex < 0 || pageIndex >= count) {
        throw pdf::RangeError::index(pageIndex, count, "pageIndex");
    }
    pdf::PdfEditor editor(document);
    // The edit only changes the document held by the editor; a throw from it, such as an
    // unreadable image, ends the work before a partial file exists.
    edit(editor, pageIndex, document->page(pageIndex)->cropBox());
    return operation_frame::saveNewFileStreamed(
        outputPath,
        [&](const pdf::CosByteSink& sink) {
            // The hook runs once all content is written but before the rename, so it can still
            // abandon the output by throwing. It is given the final path, where this call has put
            // nothing yet.
            editor.saveTo(sink);
            if (beforePublish) {
                beforePublish(outputPath);
            }
        },
        {}, destinationExistsMessage);
}

QCoro::Task<QString> write(QString sourcePath, QString outputPath, qint64 pageIndex, Edit edit, PdfOverlayEditor::BeforePublish beforePublish)
{
    requireNewOutput(outputPath);
    QCoro::Task<QString> work = runInBackground(&writeWork, sourcePath, outputPath, pageIndex, std::move(edit), std::move(beforePublish));
    co_return co_await std::move(work);
}

} // namespace overlayedit
} // namespace

QString toString(PdfOverlayFont font)
{
    switch (font) {
    case PdfOverlayFont::helvetica:
        return QStringLiteral("PdfOverlayFont.helvetica");
    case PdfOverlayFont::times:
        return QStringLiteral("PdfOverlayFont.times");
    case PdfOverlayFont::courier:
        return QStringLiteral("PdfOverlayFont.courier");
    }
    // Reached only by a value outside the enumerators.
    return QStringLiteral("PdfOverlayFont.helvetica");
}

namespace overlay_geometry {

// Estimates the box from an average character width of 0.56 of the font size; nothing is measured.
// On a 600 by 800 page at size 12 the width is 312, a line holds floor(306 / 6.72) = 45
// characters, and 100 characters on one line take 3 rows, so the height is 12 * 4 * 1.45 = 69.6.
// An empty line still counts as a row. The font size must be above zero, which addText ensures.
PdfOverlayBoxSize textBoxSize(const QString& text, double fontSize, double pageWidth, double pageHeight)
{
    const double width = std::min(std::max(0.52 * pageWidth, 80.0), pageWidth - 12);
    const double perLine = std::max(std::floor((width - 6) / (fontSize * 0.56)), 8.0);
    double rows = 0;
    for (const QString& line : library_names::trimmed(text).split(QLatin1Char('\n'))) {
        rows += std::max(1.0, std::ceil(static_cast<double>(overlayedit::codePoints(line)) / perLine));
    }
    const double height = std::min(std::max(fontSize * (rows + 1) * 1.45, 32.0), pageHeight - 12);
    return {width, height};
}

pdf::PdfRect placedTextBox(PdfOverlayBoxSize size, double pageWidth, double pageHeight, double x, double y)
{
    const double left = std::clamp(x, 6.0, std::max(pageWidth - size.width - 6, 6.0));
    const double top = std::clamp(y, size.height + 6, std::max(pageHeight - 6, size.height + 6));
    return {left, top - size.height, left + size.width, top};
}

pdf::PdfStandardFont face(PdfOverlayFont font, bool bold)
{
    switch (font) {
    case PdfOverlayFont::times:
        return bold ? pdf::PdfStandardFont::timesBold : pdf::PdfStandardFont::times;
    case PdfOverlayFont::courier:
        return bold ? pdf::PdfStandardFont::courierBold : pdf::PdfStandardFont::courier;
    // Helvetica leaves the switch to share the return below with values outside the enumerators.
    case PdfOverlayFont::helvetica:
        break;
    }
    return bold ? pdf::PdfStandardFont::helveticaBold : pdf::PdfStandardFont::helvetica;
}

// Takes the smaller of 64% of the height and the size at which the text fills the width less 12,
// at 0.55 of the size per character. In a 200 by 50 box, 10 characters give min(32, 34.2) = 32 and
// 20 give 17.1. The floor of 8 also covers boxes narrower than 12, where the width term turns
// negative.
double typedSignatureFontSize(const QString& text, double width, double height)
{
    const double length = static_cast<double>(std::max<qsizetype>(overlayedit::codePoints(library_names::trimmed(text)), 1));
    return std::max(8.0, std::min(height * 0.64, (width - 12) / (length * 0.55)));
}

// Scales the image, up or down, to the largest size with its proportions that fits both the page
// and the asked width and height, then moves it onto the page; x and y are the upper-left corner.
// 400 by 200 pixels in a 100 by 100 space give 100 by 50, and at (550, 20) on a 600 by 800 page
// the result is {500, 0, 600, 50}.
pdf::PdfRect fittedImage(double pixelWidth, double pixelHeight, double pageWidth, double pageHeight, double width, double height, double x,
                         double y, int pageRotation)
{
    // On a page turned by a quarter the image lies on its side in page coordinates, so its sides
    // trade places: the same 400 by 200 pixels then take 50 by 100.
    if (pageRotation % 180 != 0) {
        std::swap(pixelWidth, pixelHeight);
    }
    const double largestWidth = std::min(std::max(pageWidth, 1.0), width);
    const double largestHeight = std::min(std::max(pageHeight, 1.0), height);
    const double scale = std::min(largestWidth / pixelWidth, largestHeight / pixelHeight);
    const double drawnWidth = pixelWidth * scale;
    const double drawnHeight = pixelHeight * scale;
    const double left = std::clamp(x, 0.0, std::max(pageWidth - drawnWidth, 0.0));
    const double top = std::clamp(y, drawnHeight, std::max(pageHeight, drawnHeight));
    return {left, top - drawnHeight, left + drawnWidth, top};
}

} // namespace overlay_geometry

QCoro::Task<QString> PdfOverlayEditor::addText(PdfOverlayText text, QString sourcePath, QString outputPath, qint64 pageIndex,
                                               double pageWidth, double pageHeight, double x, double y) const
{
    const QString trimmed = library_names::trimmed(text.text);
    if (trimmed.isEmpty()) {
        throw ArgumentError(QString(), QStringLiteral("Escribí el texto que querés agregar."));
    }
    // The finite test is needed because NaN compares false with both limits and would pass them.
    if (!std::isfinite(text.fontSize) || text.fontSize < 6 || text.fontSize > 72) {
        throw ArgumentError(QString(), QStringLiteral("El tamaño de letra debe estar entre 6 y 72."));
    }
    // A box computed from a position that is no number would be written as garbage.
    if (!overlayedit::finite({pageWidth, pageHeight, x, y})) {
        throw ArgumentError(QString(), QStringLiteral("La posición del texto no es válida."));
    }
    const PdfOverlayBoxSize size = overlay_geometry::textBoxSize(trimmed, text.fontSize, pageWidth, pageHeight);
    const pdf::PdfRect box = overlay_geometry::placedTextBox(size, pageWidth, pageHeight, x, y);
    pdf::PdfFreeTextOptions options;
    options.font = overlay_geometry::face(text.font, text.bold);
    options.underline = text.underline;
    if (text.border) {
        options.borderColor = overlayColor;
    }
    const double borderWidth = text.border ? 1.2 : 0;
    // Everything is captured by value, since the edit runs later on the worker and must not depend
    // on this call's locals.
    overlayedit::Edit edit = [box, utf8 = trimmed.toStdString(), options, borderWidth, fontSize = text.fontSize](
                                 pdf::PdfEditor& editor, std::int64_t page, const pdf::PdfRect& crop) {
        editor.addFreeText(page, overlayedit::shifted(box, crop), utf8, overlayColor, borderWidth, fontSize, options);
    };
    QCoro::Task<QString> work = overlayedit::write(sourcePath, outputPath, pageIndex, std::move(edit), beforePublish_);
    co_return co_await std::move(work);
}

QCoro::Task<QString> PdfOverlayEditor::addTypedSignature(QString sourcePath, QString outputPath, qint64 pageIndex, QString text, double x,
                                                         double y, double width, double height) const
{
    const QString trimmed = library_names::trimmed(text);
    if (trimmed.isEmpty() || !overlayedit::finite({x, y, width, height}) || width <= 0 || height <= 0) {
        throw ArgumentError(QString(), QStringLiteral("La firma escrita o su posición no son válidas."));
    }
    // Where the user put it, even partly off the page: the signature is theirs to place.
    const pdf::PdfRect box{x, y, x + width, y + height};
    // The size follows from the box alone, so no page size is asked for; x and y are the
    // lower-left corner here, unlike in addText.
    const double fontSize = overlay_geometry::typedSignatureFontSize(trimmed, width, height);
    overlayedit::Edit edit = [box, utf8 = trimmed.toStdString(), fontSize](pdf::PdfEditor& editor, std::int64_t page, const pdf::PdfRect& crop) {
        pdf::PdfFreeTextOptions options;
        options.font = pdf::PdfStandardFont::timesItalic;
        editor.addFreeText(page, overlayedit::shifted(box, crop), utf8, overlayColor, 0, fontSize, options);
    };
    QCoro::Task<QString> work = overlayedit::write(sourcePath, outputPath, pageIndex, std::move(edit), beforePublish_);
    co_return co_await std::move(work);
}

QCoro::Task<QString> PdfOverlayEditor::addImage(QString imagePath, QString sourcePath, QString outputPath, qint64 pageIndex,
                                                double pageWidth, double pageHeight, double width, double height, double x, double y) const
{
    if (!overlayedit::finite({width, height}) || width <= 0 || height <= 0) {
        throw ArgumentError(QString(), QStringLiteral("El tamaño de la imagen debe ser mayor que cero."));
    }
    // A placement computed from a position that is no number would be written as garbage.
    if (!overlayedit::finite({pageWidth, pageHeight, x, y})) {
        throw ArgumentError(QString(), QStringLiteral("La imagen o su posición no son válidas."));
    }
    // The picture is read in the worker with the source: a large one must not hold up the screen.
    overlayedit::Edit edit = [imagePath, pageWidth, pageHeight, width, height, x, y](pdf::PdfEditor& editor, std::int64_t page,
                                                                                     const pdf::PdfRect& crop) {
        const pdf::PdfEmbeddableImage image = uprightEmbeddableImage(posix::readWhole(imagePath, overlayedit::maxImageBytes));
        // The pixel sizes are those of the prepared image, not of the file as read, and the
        // rotation comes from the opened page, so the placement can only be computed here and not
        // before the work starts.
        const pdf::PdfRect placed = overlay_geometry::fittedImage(static_cast<double>(image.width()), static_cast<double>(image.height()),
                                                                  pageWidth, pageHeight, width, height, x, y,
                                                                  editor.document().page(page)->rotation());
        editor.addImageStamp(page, overlayedit::shifted(placed, crop), image);
    };
    QCoro::Task<QString> work = overlayedit::write(sourcePath, outputPath, pageIndex, std::move(edit), beforePublish_);
    co_return co_await std::move(work);
}

} // namespace app
