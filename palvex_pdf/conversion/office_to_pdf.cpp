/*
 * Checks the two paths of an office-to-PDF conversion, sends them over a method channel and
 * inspects what the host left at the destination. convert and renderPreview both run
 * convertThroughHost and differ in one flag, which picks the channel method and narrows the
 * accepted sources to DOCX. Wrong extensions are refused before the file system is touched, and a
 * taken destination before the host is called. The channel name is the one PdfToDocxConverter
 * declares, so changing it there changes it here too.
 */
#include "palvex_pdf/conversion/office_to_pdf.h"

#include "palvex_pdf/conversion/pdf_to_docx.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/pdf/pdf_output_file.h"

#include <channels/method_channel.h>

#include <QDir>
#include <QFile>

#include <cerrno>

#include <sys/stat.h>

namespace app {

namespace {

// The size of the regular file at the path, links followed; none when there is none.
std::optional<qint64> regularFileSize(const QString& path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    return static_cast<qint64>(status.st_size);
}

} // namespace

QCoro::Task<QString> OfficeToPdfConverter::convert(QString sourcePath, QString outputPath) const
{
    QCoro::Task<QString> conversion = convertThroughHost(std::move(sourcePath), std::move(outputPath), false);
    co_return co_await std::move(conversion);
}

QCoro::Task<QString> OfficeToPdfConverter::renderPreview(QString sourcePath, QString outputPath) const
{
    QCoro::Task<QString> conversion = convertThroughHost(std::move(sourcePath), std::move(outputPath), true);
    co_return co_await std::move(conversion);
}

QCoro::Task<QString> OfficeToPdfConverter::convertThroughHost(QString sourcePath, QString outputPath, bool preview) const
{
    // Used for the extension tests alone; the host and the error messages get the path in its
    // original spelling.
    const QString lowerSource = sourcePath.toLower();
    if (preview && !lowerSource.endsWith(QLatin1String(".docx"))) {
        throw ArgumentError(QStringLiteral("sourcePath"), QStringLiteral("Debe ser DOCX"), sourcePath);
    }
    // The text after the last dot: "A.B.XLSX" gives "xlsx".
    const QString extension = lowerSource.mid(lowerSource.lastIndexOf(QLatin1Char('.')) + 1);
    if (extension != QLatin1String("docx") && extension != QLatin1String("xlsx") && extension != QLatin1String("pptx")) {
        throw ArgumentError(QStringLiteral("sourcePath"), QStringLiteral("Debe ser DOCX, XLSX o PPTX"), sourcePath);
    }
    if (!outputPath.toLower().endsWith(QLatin1String(".pdf"))) {
        throw ArgumentError(QStringLiteral("outputPath"), QStringLiteral("Debe terminar en .pdf"), outputPath);
    }
    // Made absolute here because the host need not share this process's working directory.
    const QString source = QDir::current().absoluteFilePath(sourcePath);
    const QString output = QDir::current().absoluteFilePath(outputPath);
    if (!PdfOutputFile::isRegularFile(source)) {
        throw FileSystemException(QStringLiteral("No se encuentra el documento de origen"), source, ENOENT);
    }
    // Only presence and size are looked at after the call, so an older PDF left here would pass
    // for a fresh result.
    if (PdfOutputFile::isRegularFile(output)) {
        throw FileSystemException(QStringLiteral("El PDF de destino ya existe"), output, EEXIST);
    }
    const channels::MethodChannel channel(messenger_, QString::fromUtf16(PdfToDocxConverter::channelName));
    const channels::EncodableValue arguments =
        channels::makeMap({{QStringLiteral("sourcePath"), source}, {QStringLiteral("outputPath"), output}});
    const QString method = preview ? QStringLiteral("officeToPdfPreview") : QStringLiteral("officeToPdf");
    // The reply's value is ignored, since the file itself is the evidence. A channel error leaves
    // the coroutine here, before the size check.
    QCoro::Task<channels::EncodableValue> converting = channel.invokeMethod(method, arguments);
    (void)co_await std::move(converting);
    const std::optional<qint64> size = regularFileSize(output);
    // A missing file is reported with ENOENT, an empty one with 0, as no system call failed.
    if (!size || *size <= 0) {
        throw FileSystemException(QStringLiteral("No se pudo generar el PDF"), output, size ? 0 : ENOENT);
    }
    co_return output;
}

} // namespace app
