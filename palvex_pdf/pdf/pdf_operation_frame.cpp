#include "palvex_pdf/pdf/pdf_operation_frame.h"

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/posix_file.h"
#include "palvex_pdf/data/library_name_rules.h"
#include "palvex_pdf/pdf/pdf_output_file.h"

#include <pdf_document/pdf_document.h>

#include <cerrno>
#include <limits>

namespace app::operation_frame {

bool isBlank(const QString& text) { return library_names::trimmed(text).isEmpty(); }

void requireOutputPath(const QString& outputPath)
{
    if (isBlank(outputPath)) {
        throw ArgumentError(QStringLiteral("outputPath"), QStringLiteral("must not be empty"), outputPath);
    }
}

void requireNewDestination(const QString& outputPath)
{
    if (PdfOutputFile::existsStrict(outputPath)) {
        throw FileSystemException(QString::fromUtf16(outputExistsMessage), outputPath, EEXIST);
    }
}

pdf::CosBytes readWholeFile(const QString& path)
{
    auto data = std::make_shared<const QByteArray>(posix::readWhole(path, std::numeric_limits<qsizetype>::max() - 1));
    const pdf::ByteView view(reinterpret_cast<const std::uint8_t*>(data->constData()), static_cast<std::size_t>(data->size()));
    return pdf::CosBytes(std::move(data), view);
}

pdf::CosBytes readSourcePdf(const QString& sourcePath)
{
    if (isBlank(sourcePath)) {
        throw ArgumentError(QStringLiteral("sourcePath"), QStringLiteral("must not be empty"), sourcePath);
    }
    if (!PdfOutputFile::isRegularFile(sourcePath)) {
        throw FileSystemException(QStringLiteral("PDF source not found"), sourcePath, ENOENT);
    }
    return readWholeFile(sourcePath);
}

std::shared_ptr<pdf::PdfDocument> openWithPages(const pdf::CosBytes& bytes)
{
    auto document = pdf::PdfDocument::open(bytes);
    if (document->pageCount() == 0) {
        throw FormatException(QStringLiteral("PDF has no pages"));
    }
    return document;
}

QString saveNewFile(const QString& outputPath, const pdf::Bytes& bytes)
{
    const QByteArrayView view(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    return PdfOutputFile::publishNew(outputPath, view, QString::fromUtf16(outputExistsMessage));
}

} // namespace app::operation_frame
