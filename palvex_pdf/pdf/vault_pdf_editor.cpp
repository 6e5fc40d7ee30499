#include "palvex_pdf/pdf/vault_pdf_editor.h"

#include "palvex_pdf/core/background_task.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/data/library_name_rules.h"
#include "palvex_pdf/pdf/pdf_overlay_editor.h"
#include "palvex_pdf/pdf/pdf_text_editor.h"
#include "palvex_pdf/pdf/pdf_utility_operations.h"
#include "palvex_pdf/pdf/upright_jpeg.h"

#include <pdf_cos/cos_exceptions.h>
#include <pdf_document/content_elements.h>
#include <pdf_document/image.h>
#include <pdf_document/pdf_compressor.h>
#include <pdf_document/pdf_document.h>
#include <pdf_document/pdf_editor.h>
#include <pdf_document/pdf_page.h>
#include <pdf_document/pdf_signature.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace app {
namespace {
namespace vaultedit {

const QString noPagesMessage = QStringLiteral("El PDF no contiene páginas.");
const QString signedMessage = QStringLiteral("Este PDF tiene una firma digital. Editarlo podría invalidarla.");
const QString addTextMessage = QStringLiteral("Escribí el texto que querés agregar.");
const QString fontSizeMessage = QStringLiteral("El tamaño de letra debe estar entre 6 y 72.");
const QString textPositionMessage = QStringLiteral("La posición del texto no es válida.");
const QString watermarkMessage = QStringLiteral("La marca de agua debe tener entre 1 y 40 caracteres.");
const QString rotationMessage = QStringLiteral("Elegí un giro de 90, 180 o 270 grados.");
const QString signaturePositionMessage = QStringLiteral("La posición de la firma no es válida.");
const QString signatureMissingMessage = QStringLiteral("Dibujá o escribí una firma.");
const QString imageMessage = QStringLiteral("La imagen o su posición no son válidas.");

bool allFinite(std::initializer_list<double> values)
{
    return std::all_of(values.begin(), values.end(), [](double value) { return std::isfinite(value); });
}

// The caller's bytes, read in place: every call here ends before it returns, and nothing parsed
// from them outlives it.
std::shared_ptr<pdf::PdfDocument> open(QByteArrayView bytes)
{
    auto document = pdf::PdfDocument::open(
        pdf::CosBytes(nullptr, pdf::ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<std::size_t>(bytes.size()))));
    if (document->pageCount() == 0) {
        throw FormatException(noPagesMessage);
    }
    return document;
}

pdf::PdfRect checkedCropBox(pdf::PdfDocument& document, qint64 pageIndex)
{
    const std::int64_t count = document.pageCount();
    if (pageIndex < 0 || pageIndex >= count) {
        throw pdf::RangeError::index(pageIndex, count, "pageIndex");
    }
    return document.page(pageIndex)->cropBox();
}

void rejectSigned(pdf::PdfDocument& document)
{
    if (!pdf::PdfSignature::of(document).empty()) {
        throw UnsupportedError(signedMessage);
    }
}

SecureBytes secureCopy(pdf::Bytes&& bytes)
{
    SecureBytes copy(bytes.data(), bytes.size());
    SecureBytes::wipe(bytes);
    return copy;
}

SecureBytes saved(const pdf::PdfEditor& editor) { return secureCopy(editor.save()); }

// From the crop box's corner to default user space.
pdf::PdfRect onPage(const pdf::PdfRect& box, const pdf::PdfRect& crop)
{
    return {box.left + crop.left, box.bottom + crop.bottom, box.right + crop.left, box.top + crop.bottom};
}

// The copy is shared with the worker; whoever lets go of it last wipes it.
std::shared_ptr<SecureBytes> compressWork(std::shared_ptr<SecureBytes> copy)
{
    const auto document = open(copy->view());
    rejectSigned(*document);
    const pdf::PdfEditor editor(document);
    return std::make_shared<SecureBytes>(secureCopy(editor.compress(pdf::PdfCompressionOptions::normal()).bytes));
}

QCoro::Task<SecureBytes> awaitCompress(std::shared_ptr<SecureBytes> copy)
{
    QCoro::Task<std::shared_ptr<SecureBytes>> work = runInBackground(&compressWork, copy);
    copy.reset();
    std::shared_ptr<SecureBytes> result = co_await std::move(work);
    co_return std::move(*result);
}

// The edit of a text replacement on the worker's own copy.
std::shared_ptr<SecureBytes> replaceWork(std::shared_ptr<SecureBytes> copy, PdfTextReplacement request)
{
    return std::make_shared<SecureBytes>(secureCopy(PdfTextEditor::replaceIn(open(copy->view()), request)));
}

QCoro::Task<SecureBytes> awaitReplace(std::shared_ptr<SecureBytes> copy, PdfTextReplacement request)
{
    PdfTextEditor::checkRequest(request);
    QCoro::Task<std::shared_ptr<SecureBytes>> work = runInBackground(&replaceWork, copy, request);
    copy.reset();
    std::shared_ptr<SecureBytes> result = co_await std::move(work);
    co_return std::move(*result);
}

} // namespace vaultedit
} // namespace

qint64 VaultPdfEditor::pageCount(QByteArrayView bytes) const { return vaultedit::open(bytes)->pageCount(); }

QCoro::Task<SecureBytes> VaultPdfEditor::replaceTextElement(QByteArrayView bytes, qint64 pageIndex, qint64 elementIndex, QString currentText,
                                                            QString newText, std::optional<PdfOverlayFont> font, std::optional<double> fontSize,
                                                            std::optional<bool> bold) const
{
    // Copied before the coroutine starts, so the caller's draft may change or go at once.
    return vaultedit::awaitReplace(std::make_shared<SecureBytes>(bytes),
                                   {pageIndex, elementIndex, std::move(currentText), std::move(newText), font, fontSize, bold});
}

SecureBytes VaultPdfEditor::addText(QByteArrayView bytes, const PdfOverlayText& text, qint64 pageIndex, double pageWidth, double pageHeight,
                                    double x, double y) const
{
    const QString trimmed = library_names::trimmed(text.text);
    if (trimmed.isEmpty()) {
        throw ArgumentError(QString(), vaultedit::addTextMessage);
    }
    if (!(std::isfinite(text.fontSize) && text.fontSize >= 6 && text.fontSize <= 72)) {
        throw ArgumentError(QString(), vaultedit::fontSizeMessage);
    }
    if (!vaultedit::allFinite({x, y, pageWidth, pageHeight}) || pageWidth <= 12 || pageHeight <= 12) {
        throw ArgumentError(QString(), vaultedit::textPositionMessage);
    }
    const auto document = vaultedit::open(bytes);
    const pdf::PdfRect crop = vaultedit::checkedCropBox(*document, pageIndex);
    vaultedit::rejectSigned(*document);
    const PdfOverlayBoxSize size = overlay_geometry::textBoxSize(trimmed, text.fontSize, pageWidth, pageHeight);
    pdf::PdfFreeTextOptions options;
    options.font = overlay_geometry::face(text.font, text.bold);
    options.underline = text.underline;
    if (text.border) {
        options.borderColor = PdfOverlayEditor::overlayColor;
    }
    pdf::PdfEditor editor(document);
    editor.addFreeText(pageIndex, vaultedit::onPage(overlay_geometry::placedTextBox(size, pageWidth, pageHeight, x, y), crop),
                       trimmed.toStdString(), PdfOverlayEditor::overlayColor, text.border ? 1.2 : 0, text.fontSize, options);
    return vaultedit::saved(editor);
}

SecureBytes VaultPdfEditor::watermark(QByteArrayView bytes, const QString& text) const
{
    const QString trimmed = library_names::trimmed(text);
    const qsizetype length = trimmed.toUcs4().size();
    if (length < 1 || length > PdfUtilityOperations::watermarkMaxLength || trimmed.contains(QLatin1Char('\n')) || trimmed.contains(QLatin1Char('\r'))) {
        throw ArgumentError(QString(), vaultedit::watermarkMessage);
    }
    const auto document = vaultedit::open(bytes);
    vaultedit::rejectSigned(*document);
    pdf::PdfEditor editor(document);
    PdfUtilityOperations::stampWatermark(editor, trimmed);
    return vaultedit::saved(editor);
}

QCoro::Task<SecureBytes> VaultPdfEditor::compress(QByteArrayView bytes) const
{
    // Copied before the coroutine starts, so the caller's draft may change or go at once.
    return vaultedit::awaitCompress(std::make_shared<SecureBytes>(bytes));
}

SecureBytes VaultPdfEditor::rotate(QByteArrayView bytes, int degrees, qint64 pageIndex) const
{
    if (degrees != 90 && degrees != 180 && degrees != 270) {
        throw ArgumentError(QString(), vaultedit::rotationMessage);
    }
    const auto document = vaultedit::open(bytes);
    (void)vaultedit::checkedCropBox(*document, pageIndex);
    vaultedit::rejectSigned(*document);
    pdf::PdfEditor editor(document);
    editor.rotatePage(pageIndex, degrees);
    return vaultedit::saved(editor);
}

std::optional<PdfInlineTextHit> VaultPdfEditor::findTextAt(QByteArrayView bytes, qint64 pageIndex, double x, double y) const
{
    if (!vaultedit::allFinite({x, y})) {
        throw ArgumentError(QString(), vaultedit::textPositionMessage);
    }
    const auto document = vaultedit::open(bytes);
    const pdf::PdfRect crop = vaultedit::checkedCropBox(*document, pageIndex);
    const pdf::PdfPageElements page = pdf::PdfPageElements::of(*document, pageIndex);
    return findTextElementAt(page.elements(), crop, x, y, PdfTextHitReach::nearText()).hit;
}

SecureBytes VaultPdfEditor::addVisualSignature(QByteArrayView bytes, qint64 pageIndex, const std::vector<std::vector<pdf::PdfPoint>>& strokes,
                                               const QString& typedText, double x, double y, double width, double height) const
{
    if (!vaultedit::allFinite({x, y, width, height}) || width <= 0 || height <= 0) {
        throw ArgumentError(QString(), vaultedit::signaturePositionMessage);
    }
    const QString typed = library_names::trimmed(typedText);
    const bool drawn = !strokes.empty() && std::all_of(strokes.begin(), strokes.end(), [](const std::vector<pdf::PdfPoint>& stroke) {
        return !stroke.empty() && std::all_of(stroke.begin(), stroke.end(), [](const pdf::PdfPoint& p) { return vaultedit::allFinite({p.x, p.y}); });
    });
    if (typed.isEmpty() && !drawn) {
        throw ArgumentError(QString(), vaultedit::signatureMissingMessage);
    }
    const auto document = vaultedit::open(bytes);
    const pdf::PdfRect crop = vaultedit::checkedCropBox(*document, pageIndex);
    vaultedit::rejectSigned(*document);
    pdf::PdfEditor editor(document);
    if (!typed.isEmpty()) {
        pdf::PdfFreeTextOptions options;
        options.font = pdf::PdfStandardFont::timesItalic;
        editor.addFreeText(pageIndex, vaultedit::onPage({x, y, x + width, y + height}, crop), typed.toStdString(), PdfOverlayEditor::overlayColor, 0,
                           overlay_geometry::typedSignatureFontSize(typed, width, height), options);
    } else {
        std::vector<std::vector<pdf::PdfPoint>> shifted = strokes;
        for (auto& stroke : shifted) {
            for (pdf::PdfPoint& point : stroke) {
                point = {point.x + crop.left, point.y + crop.bottom};
            }
        }
        editor.addInk(pageIndex, shifted);
    }
    return vaultedit::saved(editor);
}

SecureBytes VaultPdfEditor::addImageStamp(QByteArrayView bytes, QByteArrayView imageBytes, qint64 pageIndex, double x, double y, double width,
                                          double height) const
{
    if (!vaultedit::allFinite({x, y, width, height}) || width <= 0 || height <= 0 || imageBytes.isEmpty()) {
        throw ArgumentError(QString(), vaultedit::imageMessage);
    }
    const auto document = vaultedit::open(bytes);
    const pdf::PdfRect crop = vaultedit::checkedCropBox(*document, pageIndex);
    vaultedit::rejectSigned(*document);
    // A phone photo lands as the user sees it, turned upright as the screen shows it.
    const SecureBytes copy(imageBytes);
    const pdf::PdfEmbeddableImage image =
        uprightEmbeddableImage(QByteArray::fromRawData(reinterpret_cast<const char*>(copy.data()), static_cast<qsizetype>(copy.size())));
    // The crop box is the page here: the image keeps its aspect ratio and stays inside it.
    const pdf::PdfRect fitted = overlay_geometry::fittedImage(image.width(), image.height(), crop.width(), crop.height(), width, height, x, y,
                                                              document->page(pageIndex)->rotation());
    pdf::PdfEditor editor(document);
    editor.addImageStamp(pageIndex, vaultedit::onPage(fitted, crop), image);
    return vaultedit::saved(editor);
}

} // namespace app
