#include "palvex_pdf/pdf/pdf_utility_operations.h"

#include "palvex_pdf/core/background_task.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/data/library_name_rules.h"
#include "palvex_pdf/pdf/pdf_operation_frame.h"
#include "palvex_pdf/pdf/pdf_output_file.h"
#include "palvex_pdf/pdf/qt_jpeg_codec.h"

#include <pdf_cos/cos_exceptions.h>
#include <pdf_document/pdf_compressor.h>
#include <pdf_document/pdf_document.h>
#include <pdf_document/pdf_editor.h>
#include <pdf_document/pdf_page.h>
#include <pdf_document/pdf_signature.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <memory>
#include <set>
#include <vector>

namespace app {
namespace {
// Helpers of this file only; the folder is compiled in batches, so they live apart by name.
namespace utilityops {

using Indices = std::vector<std::int64_t>;

const QString rotationMessage = QStringLiteral("Elegí páginas y un giro de 90, 180 o 270 grados.");
const QString watermarkMessage = QStringLiteral("La marca de agua debe tener entre 1 y 40 caracteres en una línea.");
const QString noSelectedPagesMessage = QStringLiteral("El PDF no contiene las páginas seleccionadas.");
const QString newDestinationMessage = QStringLiteral("Elegí un archivo de destino nuevo");
const QString destinationExistsMessage = QStringLiteral("El destino ya existe");
constexpr char watermarkAuthor[] = "PDF VELMORA";

pdf::CosBytes readSource(const QString& sourcePath)
{
    // A blank path is simply a file that is not there.
    if (!PdfOutputFile::isRegularFile(sourcePath)) {
        throw FileSystemException(QStringLiteral("No se encuentra el PDF"), sourcePath, ENOENT);
    }
    return operation_frame::readWholeFile(sourcePath);
}

void checkPages(pdf::PdfDocument& document, const Indices& pageIndices)
{
    const std::int64_t count = document.pageCount();
    if (count == 0 || pageIndices.empty()) {
        throw ArgumentError(QString(), noSelectedPagesMessage);
    }
    for (const std::int64_t index : pageIndices) {
        if (index < 0 || index >= count) {
            throw pdf::RangeError::index(index, count, "pageIndices");
        }
    }
}

void rejectSigned(pdf::PdfDocument& document)
{
    if (!pdf::PdfSignature::of(document).empty()) {
        throw UnsupportedError(QStringLiteral("Este PDF tiene una firma digital. Modificarlo podría invalidarla."));
    }
}

// The destination is looked at only now, after the work: a taken path is refused before anything
// is written, and one taken meanwhile at the re-check or by the rename that never replaces.
QString save(const QString& outputPath, const std::function<void(const pdf::CosByteSink&)>& write,
             const PdfUtilityOperations::BeforePublish& beforePublish)
{
    if (operation_frame::isBlank(outputPath) || PdfOutputFile::existsStrict(outputPath)) {
        throw FileSystemException(newDestinationMessage, outputPath, EEXIST);
    }
    return operation_frame::saveNewFileStreamed(
        outputPath,
        [&](const pdf::CosByteSink& sink) {
            write(sink);
            if (beforePublish) {
                beforePublish(outputPath);
            }
        },
        {}, destinationExistsMessage);
}

QString rotateWork(QString sourcePath, QString outputPath, Indices pageIndices, int degrees, PdfUtilityOperations::BeforePublish beforePublish)
{
    const auto document = pdf::PdfDocument::open(readSource(sourcePath));
    checkPages(*document, pageIndices);
    rejectSigned(*document);
    pdf::PdfEditor editor(document);
    std::set<std::int64_t> turned;
    for (const std::int64_t index : pageIndices) {
        if (turned.insert(index).second) {
            editor.rotatePage(index, degrees);
        }
    }
    // Only the update section is built in memory; the source bytes go to the file as they are.
    return save(outputPath, [&](const pdf::CosByteSink& sink) { editor.saveTo(sink); }, beforePublish);
}

QString watermarkWork(QString sourcePath, QString outputPath, QString text, PdfUtilityOperations::BeforePublish beforePublish)
{
    const auto document = pdf::PdfDocument::open(readSource(sourcePath));
    const std::int64_t count = document->pageCount();
    Indices all(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
        all[static_cast<std::size_t>(i)] = i;
    }
    checkPages(*document, all);
    rejectSigned(*document);

    pdf::PdfEditor editor(document);
    PdfUtilityOperations::stampWatermark(editor, text);
    return save(outputPath, [&](const pdf::CosByteSink& sink) { editor.saveTo(sink); }, beforePublish);
}

PdfCompressionCopy compressWork(QString sourcePath, QString outputPath, bool strong, PdfUtilityOperations::BeforePublish beforePublish)
{
    const auto document = pdf::PdfDocument::open(readSource(sourcePath));
    if (document->pageCount() == 0) {
        throw FormatException(QStringLiteral("El PDF no contiene páginas."));
    }
    // Signed documents are refused by the optimiser itself, with its own message.
    const pdf::PdfEditor editor(document);
    const pdf::PdfCompressionResult result =
        editor.compress(strong ? pdf::PdfCompressionOptions::strong(std::make_shared<QtJpegCodec>()) : pdf::PdfCompressionOptions::normal());
    (void)save(outputPath, [&](const pdf::CosByteSink& sink) { sink(pdf::ByteView(result.bytes)); }, beforePublish);
    return PdfCompressionCopy{result.sourceSize, result.optimizedSize};
}

} // namespace utilityops
} // namespace

QCoro::Task<QString> PdfUtilityOperations::rotate(QString sourcePath, QString outputPath, QList<qint64> pageIndices, int degrees) const
{
    if (pageIndices.isEmpty() || degrees % 90 != 0 || degrees % 360 == 0) {
        throw ArgumentError(QString(), utilityops::rotationMessage);
    }
    QCoro::Task<QString> work = runInBackground(&utilityops::rotateWork, sourcePath, outputPath,
                                                utilityops::Indices(pageIndices.begin(), pageIndices.end()), degrees, beforePublish_);
    co_return co_await std::move(work);
}

void PdfUtilityOperations::stampWatermark(pdf::PdfEditor& editor, const QString& text)
{
    const std::string utf8 = text.toStdString();
    const double length = static_cast<double>(std::max<qsizetype>(text.toUcs4().size(), 1));
    pdf::PdfFreeTextOptions options;
    options.align = pdf::PdfTextAlign::center;
    options.opacity = watermarkOpacity;
    options.author = utilityops::watermarkAuthor;
    pdf::PdfDocument& document = editor.document();
    for (std::int64_t index = 0; index < document.pageCount(); ++index) {
        // The mark is sized in the page's displayed frame. The free text's appearance counters the
        // page's rotation about the box's centre, so on a page turned by a quarter the box's sides
        // lie across the unrotated frame and are swapped, as the image stamp's are; centred in the
        // crop box, the box is centred on the displayed page whatever the turn.
        const pdf::PdfPage& page = *document.page(index);
        const pdf::PdfRect crop = page.cropBox();
        const bool quarter = page.rotation() % 180 != 0;
        const double shownWidth = quarter ? crop.height() : crop.width();
        const double shownHeight = quarter ? crop.width() : crop.height();
        const double boxWidth = shownWidth * 0.8;
        const double boxHeight = std::min(shownHeight * 0.25, 120.0);
        const double fontSize = std::clamp(boxWidth / length * 1.5, 8.0, 42.0);
        const double width = quarter ? boxHeight : boxWidth;
        const double height = quarter ? boxWidth : boxHeight;
        const double left = crop.left + (crop.width() - width) / 2;
        const double bottom = crop.bottom + (crop.height() - height) / 2;
        editor.addFreeText(index, pdf::PdfRect{left, bottom, left + width, bottom + height}, utf8, watermarkColor, 0, fontSize, options);
    }
}

QCoro::Task<QString> PdfUtilityOperations::watermark(QString sourcePath, QString outputPath, QString text) const
{
    const QString trimmed = library_names::trimmed(text);
    const qsizetype length = trimmed.toUcs4().size();
    if (length < 1 || length > watermarkMaxLength || trimmed.contains(QLatin1Char('\n')) || trimmed.contains(QLatin1Char('\r'))) {
        throw ArgumentError(QString(), utilityops::watermarkMessage);
    }
    QCoro::Task<QString> work = runInBackground(&utilityops::watermarkWork, sourcePath, outputPath, trimmed, beforePublish_);
    co_return co_await std::move(work);
}

QCoro::Task<PdfCompressionCopy> PdfUtilityOperations::compress(QString sourcePath, QString outputPath, bool strong) const
{
    QCoro::Task<PdfCompressionCopy> work = runInBackground(&utilityops::compressWork, sourcePath, outputPath, strong, beforePublish_);
    co_return co_await std::move(work);
}

} // namespace app
