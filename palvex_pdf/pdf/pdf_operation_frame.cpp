#include "palvex_pdf/pdf/pdf_operation_frame.h"

#include "palvex_pdf/core/durable_file.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/posix_file.h"
#include "palvex_pdf/data/library_name_rules.h"
#include "palvex_pdf/core/unique_fd.h"
#include "palvex_pdf/pdf/pdf_output_file.h"

#include <pdf_cos/cos_sparse_source.h>
#include <pdf_document/pdf_document.h>

#include <QFile>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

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

namespace {

void requireSourceFile(const QString& sourcePath)
{
    if (isBlank(sourcePath)) {
        throw ArgumentError(QStringLiteral("sourcePath"), QStringLiteral("must not be empty"), sourcePath);
    }
    if (!PdfOutputFile::isRegularFile(sourcePath)) {
        throw FileSystemException(QStringLiteral("PDF source not found"), sourcePath, ENOENT);
    }
}

// The file's bytes at their offsets in a private anonymous mapping: untouched pages take no
// memory, filled ones are read with pread, given-back ones are dropped with MADV_DONTNEED. (A
// mapping of the file itself would not do: the kernel maps the cached pages around each touched
// one, so a page walk makes the whole file resident.) The file is read over time, so each read
// checks that it is still the file that was opened.
class SourceFileBacking final : public pdf::CosSparseSource::Backing {
public:
    explicit SourceFileBacking(const QString& path) : path_(path), fd_(posix::openRegularForReading(path))
    {
        if (::fstat(fd_.get(), &opened_) != 0) {
            throwErrno(QStringLiteral("stat"), path_);
        }
        size_ = static_cast<std::size_t>(opened_.st_size);
        pageSize_ = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        mappedSize_ = (size_ + pageSize_ - 1) / pageSize_ * pageSize_;
        if (mappedSize_ > 0) {
            void* mapped = ::mmap(nullptr, mappedSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (mapped == MAP_FAILED) {
                throwErrno(QStringLiteral("mmap"), path_);
            }
            buffer_ = static_cast<std::uint8_t*>(mapped);
            // A huge page would fill two megabytes for every page a read touches.
            (void)::madvise(mapped, mappedSize_, MADV_NOHUGEPAGE);
        }
    }
    ~SourceFileBacking() override
    {
        if (buffer_ != nullptr) {
            ::munmap(buffer_, mappedSize_);
        }
    }
    SourceFileBacking(const SourceFileBacking&) = delete;
    SourceFileBacking& operator=(const SourceFileBacking&) = delete;

    [[nodiscard]] std::size_t size() const override { return size_; }
    [[nodiscard]] std::size_t pageSize() const override { return pageSize_; }
    [[nodiscard]] std::uint8_t* buffer() override { return buffer_; }

    void fill(std::size_t offset, std::size_t length) override
    {
        const auto wanted = static_cast<qsizetype>(length);
        if (posix::readFullyAt(fd_.get(), reinterpret_cast<char*>(buffer_ + offset), wanted, static_cast<qint64>(offset), path_) != wanted) {
            changed();
        }
        struct stat now {};
        if (::fstat(fd_.get(), &now) != 0) {
            throwErrno(QStringLiteral("stat"), path_);
        }
        if (now.st_size != opened_.st_size || now.st_mtim.tv_sec != opened_.st_mtim.tv_sec
            || now.st_mtim.tv_nsec != opened_.st_mtim.tv_nsec) {
            changed();
        }
    }

    void discard(std::size_t offset, std::size_t length) override
    {
        // Should the kernel refuse, the pages keep the file's own bytes: nothing reads wrong.
        (void)::madvise(buffer_ + offset, length, MADV_DONTNEED);
    }

private:
    [[noreturn]] void changed() const { throw FileSystemException(QStringLiteral("PDF source changed while it was read"), path_, EIO); }

    QString path_;
    UniqueFd fd_;
    struct stat opened_ {};
    std::size_t size_ = 0;
    std::size_t pageSize_ = 0;
    std::size_t mappedSize_ = 0;
    std::uint8_t* buffer_ = nullptr;
};

} // namespace

pdf::CosBytes readSourcePdf(const QString& sourcePath)
{
    requireSourceFile(sourcePath);
    return readWholeFile(sourcePath);
}

std::shared_ptr<pdf::CosSparseSource> openSourcePdf(const QString& sourcePath)
{
    requireSourceFile(sourcePath);
    // Pages are given back a quarter of a mebibyte at a time: a page walk releases a page for
    // almost every one it reads.
    constexpr std::size_t releaseBatch = std::size_t{256} << 10;
    return pdf::CosSparseSource::create(std::make_unique<SourceFileBacking>(sourcePath), releaseBatch);
}

namespace {

std::shared_ptr<pdf::PdfDocument> requirePages(std::shared_ptr<pdf::PdfDocument> document)
{
    if (document->pageCount() == 0) {
        throw FormatException(QStringLiteral("PDF has no pages"));
    }
    return document;
}

} // namespace

std::shared_ptr<pdf::PdfDocument> openWithPages(const pdf::CosBytes& bytes) { return requirePages(pdf::PdfDocument::open(bytes)); }

std::shared_ptr<pdf::PdfDocument> openWithPages(const std::shared_ptr<pdf::CosSparseSource>& source)
{
    return requirePages(pdf::PdfDocument::open(source));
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
