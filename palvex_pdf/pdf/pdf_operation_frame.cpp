#include "palvex_pdf/pdf/pdf_operation_frame.h"

#include "palvex_pdf/core/durable_file.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/posix_file.h"
#include "palvex_pdf/data/library_name_rules.h"
#include "palvex_pdf/core/unique_fd.h"
#include "palvex_pdf/pdf/pdf_output_file.h"

#include <pdf_document/pdf_document.h>

#include <QFile>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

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

namespace {

// The partial file just written, mapped: a check reads only what it needs of it (the
// cross-reference data and the page tree for a page count), never a second copy of the file.
pdf::CosBytes mapWrittenFile(const QString& path)
{
    UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!fd.valid() || ::fstat(fd.get(), &status) != 0) {
        throwErrno(QStringLiteral("open"), path);
    }
    const auto size = static_cast<std::size_t>(status.st_size);
    if (size == 0) {
        return {};
    }
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (data == MAP_FAILED) {
        throwErrno(QStringLiteral("map"), path);
    }
    std::shared_ptr<const void> owner(data, [size](const void* mapped) { ::munmap(const_cast<void*>(mapped), size); });
    return pdf::CosBytes(std::move(owner), pdf::ByteView(static_cast<const std::uint8_t*>(data), size));
}

} // namespace

QString saveNewFileStreamed(const QString& outputPath, const std::function<void(const pdf::CosByteSink&)>& write,
                            const std::function<void(const pdf::CosBytes&)>& check, const QString& existsMessage)
{
    return PdfOutputFile::publishNew(
        outputPath,
        [&](int fd, const QString& partialPath) {
            write([&](pdf::ByteView piece) {
                DurableFile::writeAll(fd, QByteArrayView(reinterpret_cast<const char*>(piece.data()), static_cast<qsizetype>(piece.size())),
                                      partialPath);
            });
            if (check) {
                check(mapWrittenFile(partialPath));
            }
        },
        existsMessage);
}

} // namespace app::operation_frame
