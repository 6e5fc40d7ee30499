/*
 * Replaces the text of one drawn element and writes the edited document to a new file. The public
 * coroutine tests the request and the output path first, then hands the slow part to `replaceWork`
 * in the background, which reads the source, runs `replaceIn` and publishes the bytes. Nothing is
 * written until the edit has succeeded, so a failed test or edit leaves no output. `replaceIn`
 * relies on `checkRequest` having passed, because it does not repeat those tests.
 */
#include "palvex_pdf/pdf/pdf_text_editor.h"

#include "palvex_pdf/core/background_task.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/pdf/pdf_operation_frame.h"
#include "palvex_pdf/pdf/pdf_output_file.h"

#include <pdf_cos/cos_exceptions.h>
#include <pdf_document/content_elements.h>
#include <pdf_document/pdf_document.h>
#include <pdf_document/pdf_editor.h>
#include <pdf_document/pdf_signature.h>
#include <pdf_document/pdf_text_style.h>

#include <cmath>

namespace app {
namespace {
namespace textedit {

const QString differentTextMessage = QStringLiteral("Escribí un texto nuevo diferente.");
const QString oneLineMessage = QStringLiteral("Editá una sola línea de texto a la vez.");
const QString fontSizeMessage = QStringLiteral("El tamaño de letra debe estar entre 6 y 72.");
// Used by the early test and again by the publishing step, so both failures read alike to the
// user.
const QString destinationExistsMessage = QStringLiteral("El destino ya existe");
const QString signedMessage = QStringLiteral("Este PDF tiene una firma digital. Editarlo podría invalidarla.");
const QString textChangedMessage = QStringLiteral("El texto cambió. Volvé a seleccionarlo en la página.");
const QString notEditableMessage =
    QStringLiteral("No se pudo editar este texto en el PDF. Puede ser una imagen o usar una fuente que no admite los caracteres nuevos.");

// Takes its arguments by value and no editor object, so the worker uses its own copies while it
// runs.
QString replaceWork(QString sourcePath, QString outputPath, PdfTextReplacement request, PdfTextEditor::BeforePublish beforePublish)
{
    const pdf::CosBytes source = operation_frame::readWholeFile(sourcePath);
    const pdf::Bytes saved = PdfTextEditor::replaceIn(pdf::PdfDocument::open(source), request);
    if (beforePublish) {
        beforePublish(outputPath);
    }
    // The view only borrows the bytes of `saved`, which must stay alive until `publishNew`
    // returns.
    const QByteArrayView view(reinterpret_cast<const char*>(saved.data()), static_cast<qsizetype>(saved.size()));
    return PdfOutputFile::publishNew(outputPath, view, destinationExistsMessage);
}

} // namespace textedit
} // namespace

void PdfTextEditor::checkRequest(const PdfTextReplacement& request)
{
    // An unchanged text is accepted when a font, size or weight is given: "Total" to "Total" with
    // size 14 is a real edit, without a style it is refused.
    if (operation_frame::isBlank(request.currentText) || operation_frame::isBlank(request.newText) ||
        (request.newText == request.currentText && request.keepsStyle())) {
        throw ArgumentError(QString(), textedit::differentTextMessage);
    }
    // Only a line feed starts another line; a carriage return alone is let through.
    if (request.currentText.contains(QLatin1Char('\n')) || request.newText.contains(QLatin1Char('\n'))) {
        throw ArgumentError(QString(), textedit::oneLineMessage);
    }
    // No size means the element keeps its own. Both ends are allowed: 6 and 72 pass, 5.9 and 72.5
    // do not, and neither does NaN.
    if (request.fontSize && !(std::isfinite(*request.fontSize) && *request.fontSize >= 6 && *request.fontSize <= 72)) {
        throw ArgumentError(QString(), textedit::fontSizeMessage);
    }
}

pdf::Bytes PdfTextEditor::replaceIn(const std::shared_ptr<pdf::PdfDocument>& document, const PdfTextReplacement& request)
{
    const std::int64_t pageCount = document->pageCount();
    if (request.pageIndex < 0 || request.pageIndex >= pageCount) {
        throw pdf::RangeError::index(request.pageIndex, pageCount, "pageIndex");
    }
    if (!pdf::PdfSignature::of(*document).empty()) {
        throw UnsupportedError(textedit::signedMessage);
    }
    pdf::PdfPageElements page = pdf::PdfPageElements::of(*document, request.pageIndex);
    const std::vector<pdf::PdfContentElement>& elements = page.elements();
    const std::string find = request.currentText.toStdString();
    // The index comes from an earlier hit test, so one past the end is reported as changed text,
    // not as a range error like the page index.
    if (request.elementIndex < 0 || static_cast<std::size_t>(request.elementIndex) >= elements.size()) {
        throw StateError(textedit::textChangedMessage);
    }
    const pdf::PdfContentElement& element = elements[static_cast<std::size_t>(request.elementIndex)];
    // An element without text also fails here, since an empty optional never equals a string. The
    // comparison is exact, so surrounding spaces count: "Total " does not match "Total".
    if (element.kind != pdf::PdfElementKind::text || element.text != find) {
        throw StateError(textedit::textChangedMessage);
    }
    std::optional<pdf::PdfTextStyle> style;
    if (!request.keepsStyle()) {
        // Members left unset stay unset in the style. Only the family is taken from the face; the
        // weight travels separately in `bold`.
        style = pdf::PdfTextStyle {request.fontSize,
                                   request.font ? std::optional(overlay_geometry::face(*request.font, false).family()) : std::nullopt, request.bold};
    }
    pdf::PdfEditor editor(document);
    // Anything but exactly one replacement is an error, thrown before `save`, so a partial edit
    // never reaches the output.
    if (editor.replaceElementText(page, element, find, request.newText.toStdString(), style) != 1) {
        throw StateError(textedit::notEditableMessage);
    }
    return editor.save();
}

QCoro::Task<QString> PdfTextEditor::replaceTextElement(QString sourcePath, QString outputPath, qint64 pageIndex, qint64 elementIndex,
                                                       QString currentText, QString newText, std::optional<PdfOverlayFont> font,
                                                       std::optional<double> fontSize, std::optional<bool> bold) const
{
    const PdfTextReplacement request {pageIndex, elementIndex, currentText, newText, font, fontSize, bold};
    checkRequest(request);
    // Refuses early, before the source is read. `publishNew` still has to guard the path, because
    // a file can appear there while the worker runs.
    if (PdfOutputFile::existsStrict(outputPath)) {
        throw FileSystemException(textedit::destinationExistsMessage, outputPath, EEXIST);
    }
    QCoro::Task<QString> work = runInBackground(&textedit::replaceWork, sourcePath, outputPath, request, beforePublish_);
    co_return co_await std::move(work);
}

} // namespace app
