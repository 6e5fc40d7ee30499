/*
 * Turns a PDF into a DOCX by one of two routes and publishes the result under a name that must be
 * free. convert extracts the pages in the application and builds the package in the background;
 * convertWithOcr first makes sure that extraction finds no text, then lets the host recognise a
 * private copy. Both run preflight, readSource, validateDocx and publish in that order. Both also
 * catch what is thrown, let safeFailure reduce it to a code, release their buffers and only then
 * throw. openDocxInWord stands apart: it checks a path and hands it to the host.
 */
#include "palvex_pdf/conversion/pdf_to_docx.h"

#include "palvex_pdf/conversion/pdf_to_docx_layout_converter.h"
#include "palvex_pdf/conversion/pdf_word_layout.h"
#include "palvex_pdf/core/background_task.h"
#include "palvex_pdf/core/durable_file.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/posix_file.h"
#include "palvex_pdf/core/private_temp.h"
#include "palvex_pdf/core/unique_fd.h"
#include "palvex_pdf/pdf/pdf_output_file.h"

#include <channels/method_channel.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <zip.h>

#include <cerrno>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app {

namespace {

using Failure = PdfToDocxConversionException;

// Absolute paths. Both members are strings and preflight fills them by position, output first, so
// reordering them would compile and swap source and destination.
struct Endpoints {
    QString output;
    QString source;
};

[[noreturn]] void fail(const char* code) { throw Failure(QString::fromLatin1(code)); }

// An empty function means that the operation cannot be cancelled.
void ensureContinue(const std::function<bool()>& canContinue)
{
    if (canContinue && !canContinue()) {
        fail("cancelled");
    }
}

QByteArray encodedPath(const QString& path) { return QFile::encodeName(path); }

// Anything at all at the path, a dangling link included, means the destination is taken.
void ensureMissing(const QString& path)
{
    if (posix::exists(path)) {
        fail("destination_exists");
    }
}

// Follows links, so a link to a PDF or to a folder is accepted. The type bits are compared as a
// whole because the codes overlap: a block device (060000) contains the bit of a directory
// (040000).
bool followsTo(const QString& path, mode_t type)
{
    struct stat status {};
    return ::stat(encodedPath(path).constData(), &status) == 0 && (status.st_mode & S_IFMT) == type;
}

// A zero character is refused because it would end the path early once it is passed to the system
// as a C string. The extension is compared in lower case, so "A.PDF" passes for ".pdf".
bool acceptablePath(const QString& path, QLatin1String extension)
{
    return !path.trimmed().isEmpty() && !path.contains(QChar(0)) && path.toLower().endsWith(extension);
}

// Goes from the cheapest test to the file system and reads no content. The answers can be outdated
// by the time the files are used, which is why readSource and publish check again.
Endpoints preflight(const QString& sourcePath, const QString& outputPath, const std::function<bool()>& canContinue)
{
    ensureContinue(canContinue);
    if (!acceptablePath(sourcePath, QLatin1String(".pdf"))) {
        fail("invalid_source");
    }
    if (!acceptablePath(outputPath, QLatin1String(".docx"))) {
        fail("invalid_destination");
    }
    const Endpoints endpoints{QDir::current().absoluteFilePath(outputPath), QDir::current().absoluteFilePath(sourcePath)};
    ensureMissing(endpoints.output);
    if (!followsTo(endpoints.source, S_IFREG)) {
        fail("invalid_source");
    }
    if (!followsTo(QFileInfo(endpoints.output).absolutePath(), S_IFDIR)) {
        fail("invalid_destination");
    }
    return endpoints;
}

// Reads the whole file of an open descriptor into one buffer of its exact length. A source that
// shrinks, grows or is empty is refused, as is one beyond `maxBytes`.
SecureBytes readBounded(int fd, bool output, qint64 maxBytes)
{
    // The same reading serves the source and the host's output; the flag only chooses which codes
    // a failure gets.
    const char* invalid = output ? "invalid_output" : "invalid_source";
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        fail(output ? "invalid_output" : "source_unavailable");
    }
    if (status.st_size > maxBytes) {
        fail(output ? "invalid_output" : "source_too_large");
    }
    if (status.st_size < 1) {
        fail(invalid);
    }
    SecureBytes bytes(static_cast<std::size_t>(status.st_size));
    std::size_t filled = 0;
    // read may return fewer bytes than asked for, so the loop goes on until the buffer is full. A
    // signal's interruption is retried, and an end of file before that means the file shrank after
    // fstat.
    while (filled < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            fail(output ? "invalid_output" : "source_unavailable");
        }
        if (got == 0) {
            fail(invalid);
        }
        filled += static_cast<std::size_t>(got);
    }
    // The loop stops at the expected length and would not notice bytes added meanwhile, so the
    // size is asked for once more.
    if (::fstat(fd, &status) != 0 || status.st_size != static_cast<off_t>(bytes.size())) {
        fail(invalid);
    }
    return bytes;
}

std::shared_ptr<SecureBytes> readSource(const QString& path, qint64 maxBytes)
{
    // O_NONBLOCK keeps the open from waiting for a writer should the path have become a FIFO since
    // preflight.
    UniqueFd fd(::open(encodedPath(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        fail("source_unavailable");
    }
    return std::make_shared<SecureBytes>(readBounded(fd.get(), false, maxBytes));
}

// Closes the archive without writing anything back. Discarding also releases the source that
// zip_open_from_source took over.
struct ZipReader {
    zip_t* archive = nullptr;
    ~ZipReader()
    {
        if (archive != nullptr) {
            zip_discard(archive);
        }
    }
};

// One entry whose stated size lies in 1..maxBytes; its bytes when `read`.
std::optional<QByteArray> zipEntry(zip_t* archive, const char* name, zip_uint64_t maxBytes, bool read)
{
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat(archive, name, 0, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0) {
        return std::nullopt;
    }
    // Without read, presence is all that counts: the size is not compared with maxBytes, so
    // validateDocx can pass 0 for the relationships entry.
    if (!read) {
        return QByteArray();
    }
    // Checked before the allocation, so an entry that states a huge unpacked size costs no memory.
    if (stat.size < 1 || stat.size > maxBytes) {
        return std::nullopt;
    }
    zip_file_t* file = zip_fopen_index(archive, stat.index, 0);
    if (file == nullptr) {
        return std::nullopt;
    }
    QByteArray bytes(static_cast<qsizetype>(stat.size), Qt::Uninitialized);
    // A short read counts as failure, and the part already unpacked is document text, so it is
    // wiped before the buffer is released.
    const zip_int64_t got = zip_fread(file, bytes.data(), stat.size);
    zip_fclose(file);
    if (got < 0 || static_cast<zip_uint64_t>(got) != stat.size) {
        SecureBytes::wipe(bytes);
        return std::nullopt;
    }
    return bytes;
}

// What must hold before a package is published: a ZIP with a Word main document.
void validateDocx(const SecureBytes& bytes)
{
    // Tests the size limit and the signature of a ZIP local file header, "PK" 3 4, before libzip
    // is involved. An empty archive starts with another signature and is refused here.
    if (bytes.size() < 4 || bytes.size() > 268'435'456 || bytes[0] != 'P' || bytes[1] != 'K' || bytes[2] != 3 || bytes[3] != 4) {
        fail("invalid_output");
    }
    zip_error_t error;
    zip_error_init(&error);
    // The 0 leaves the memory with the caller: libzip reads straight from bytes, which must stay
    // alive and unchanged until the reader is gone.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_error_fini(&error);
    if (source == nullptr) {
        fail("invalid_output");
    }
    ZipReader reader;
    // Only a successful open takes over the source; after a failure it is still ours and has to be
    // freed by hand.
    reader.archive = zip_open_from_source(source, ZIP_RDONLY, nullptr);
    if (reader.archive == nullptr) {
        zip_source_free(source);
        fail("invalid_output");
    }
    std::optional<QByteArray> document = zipEntry(reader.archive, "word/document.xml", 33'554'432, true);
    std::optional<QByteArray> types = zipEntry(reader.archive, "[Content_Types].xml", 1'048'576, true);
    // These are searches for marker text, not an XML parse. They show that the package declares a
    // Word main document with a body, not that its markup is well formed.
    const bool valid = document && types && zipEntry(reader.archive, "_rels/.rels", 0, false)
        && document->contains("wordprocessingml/2006/main") && document->contains("<w:body")
        && types->contains("wordprocessingml.document.main+xml");
    // Wiped before the verdict is acted on, because fail throws and would skip it.
    for (std::optional<QByteArray>* part : {&document, &types}) {
        if (*part) {
            SecureBytes::wipe(**part);
        }
    }
    if (!valid) {
        fail("invalid_output");
    }
}

// Written into a partial file beside the destination, private from creation (mode 0600), and
// published under its name only when complete and still wanted: nothing is ever replaced, the
// document's text is never open to others meanwhile, and a crash leaves no torn document there.
QString publish(const QString& output, const SecureBytes& bytes, const std::function<bool()>& canContinue)
{
    // Repeats the check from preflight, since the conversion in between can take long enough for
    // another file to appear. The publishing step below still reports a name taken after this
    // point.
    ensureContinue(canContinue);
    ensureMissing(output);
    try {
        PdfOutputFile::Partial partial(output, PdfOutputFile::Access::owner);
        DurableFile::writeAll(partial.fd(), bytes.view(), partial.path());
        // The last chance to cancel, after the slow write and before the name appears. The Failure
        // it throws is not a FileSystemException, so it passes the handler below as "cancelled".
        ensureContinue(canContinue);
        return partial.publish(QString());
    } catch (const FileSystemException& e) {
        // EEXIST means a taken destination only when it concerns the output path itself; on
        // another path it is a failed write like the rest.
        if (e.osErrno() == EEXIST && e.path() == output) {
            fail("destination_exists");
        }
        fail("output_write_failed");
    }
}

// Every failure as one of the conversion's codes.
Failure safeFailure(const std::exception_ptr& error)
{
    // Two codes hang on the exact message text: the "no extractable editable text" error from
    // PdfToDocxLayoutConverter::extract and the cancellation error from its checkContinue.
    // Rewording either there without changing it here would turn "no_editable_text" into
    // "unsupported_document", which convertWithOcr no longer accepts, or "cancelled" into
    // "conversion_failed".
    try {
        std::rethrow_exception(error);
    } catch (const Failure& failure) {
        return failure;
    } catch (const UnsupportedError& e) {
        return Failure(e.message() == QLatin1String("The PDF contains no extractable editable text") ? QStringLiteral("no_editable_text")
                                                                                                   : QStringLiteral("unsupported_document"));
    } catch (const StateError& e) {
        return Failure(e.message() == QLatin1String("The Word conversion was cancelled") ? QStringLiteral("cancelled")
                                                                                         : QStringLiteral("conversion_failed"));
    } catch (const FormatException&) {
        return Failure(QStringLiteral("invalid_document"));
    } catch (const FileSystemException&) {
        return Failure(QStringLiteral("source_unavailable"));
    } catch (...) {
        return Failure(QStringLiteral("conversion_failed"));
    }
}

// Runs in a worker; the shared pointer keeps the pages alive for as long as the build needs them.
std::shared_ptr<SecureBytes> buildDocx(const std::shared_ptr<const std::vector<PdfWordLayoutPage>>& pages)
{
    return std::make_shared<SecureBytes>(buildPdfWordLayoutDocx(*pages));
}

// Removes the private folder the host's recognition works in; false when something of it stays.
bool removed(std::unique_ptr<PrivateTempDir>& folder)
{
    // No folder counts as removed. The pointer is kept after a success, and convertWithOcr asks
    // again at its end, so remove() has to accept a folder that is already gone.
    try {
        if (folder) {
            folder->remove();
        }
        return true;
    } catch (const FileSystemException&) {
        return false;
    }
}

std::shared_ptr<SecureBytes> readRecognized(const QString& path)
{
    if (!posix::status(path).isRegular()) {
        fail("invalid_output");
    }
    // The path was tested before, but only the descriptor shows what was really opened, so the
    // type is checked again on it. O_NOFOLLOW refuses a link put in place of the file.
    UniqueFd fd(::open(encodedPath(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat status {};
    if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        fail("invalid_output");
    }
    // The host wrote it with its own mode; the folder is private, and the file becomes so too.
    if (::fchmod(fd.get(), 0600) != 0) {
        fail("cleanup_failed");
    }
    return std::make_shared<SecureBytes>(readBounded(fd.get(), true, PdfToDocxConverter::kMaxRecognizedBytes));
}

// The channel's arguments, built outside the coroutines: GCC 12 cannot keep the array behind an
// initializer list in a coroutine frame.
channels::EncodableValue pathArguments(const QString& sourcePath, const QString& outputPath)
{
    // An empty output path leaves the key out altogether, as openDocxInWord needs it.
    if (outputPath.isEmpty()) {
        return channels::makeMap({{QStringLiteral("sourcePath"), sourcePath}});
    }
    return channels::makeMap({{QStringLiteral("sourcePath"), sourcePath}, {QStringLiteral("outputPath"), outputPath}});
}

} // namespace

QCoro::Task<QString> PdfToDocxConverter::convert(QString sourcePath, QString outputPath, std::function<bool()> canContinue) const
{
    // Declared outside the try so that they can be released below before the failure is thrown on.
    std::shared_ptr<SecureBytes> source;
    std::shared_ptr<SecureBytes> docx;
    std::shared_ptr<const std::vector<PdfWordLayoutPage>> pages;
    std::optional<Failure> failure;
    QString published;
    try {
        const Endpoints endpoints = preflight(sourcePath, outputPath, canContinue);
        source = readSource(endpoints.source, kMaxSourceBytes);
        ensureContinue(canContinue);
        // extract receives a reference, and source keeps the bytes alive in this frame while it is
        // awaited.
        QCoro::Task<std::vector<PdfWordLayoutPage>> extraction = PdfToDocxLayoutConverter::extract(*source, canContinue);
        pages = std::make_shared<const std::vector<PdfWordLayoutPage>>(co_await std::move(extraction));
        ensureContinue(canContinue);
        QCoro::Task<std::shared_ptr<SecureBytes>> building = runInBackground(buildDocx, pages);
        docx = co_await std::move(building);
        // Our own package goes through the same check as the host's, so a broken build ends as
        // "invalid_output" before anything is written beside the destination.
        validateDocx(*docx);
        ensureContinue(canContinue);
        published = publish(endpoints.output, *docx, canContinue);
    } catch (...) {
        failure = safeFailure(std::current_exception());
    }
    // The buffers wipe themselves as they go; the pages' pictures with the pages.
    source.reset();
    docx.reset();
    pages.reset();
    if (failure) {
        throw *failure;
    }
    co_return published;
}

QCoro::Task<QString> PdfToDocxConverter::convertWithOcr(QString sourcePath, QString outputPath, std::function<bool()> canContinue) const
{
    std::shared_ptr<SecureBytes> source;
    std::shared_ptr<SecureBytes> docx;
    std::unique_ptr<PrivateTempDir> folder;
    std::optional<Failure> failure;
    QString published;
    try {
        const Endpoints endpoints = preflight(sourcePath, outputPath, canContinue);
        source = readSource(endpoints.source, kMaxSourceBytes);
        // The outcome is kept in a variable because the steps after it use co_await, which C++
        // does not allow inside a catch handler.
        std::optional<Failure> extraction;
        try {
            QCoro::Task<std::vector<PdfWordLayoutPage>> reading = PdfToDocxLayoutConverter::extract(*source, canContinue);
            (void)co_await std::move(reading);
        } catch (...) {
            extraction = safeFailure(std::current_exception());
        }
        // Recognition is meant for PDFs without text, so here a successful extraction is the
        // failure. Other errors, such as "cancelled" or "unsupported_document", are passed on and
        // do not lead to recognition.
        if (!extraction) {
            fail("ocr_not_needed");
        }
        if (extraction->code() != QLatin1String("no_editable_text")) {
            throw *extraction;
        }
        ensureContinue(canContinue);
        folder = std::make_unique<PrivateTempDir>(QStringLiteral("velmora-word-ocr-"));
        // The host works on these two paths alone and never learns the user's source or
        // destination. The copy is written from the bytes already read, so it matches what
        // extraction has judged even if the source file changes.
        const QString sourceCopy = folder->filePath(QStringLiteral("source.pdf"));
        const QString recognized = folder->filePath(QStringLiteral("recognized.docx"));
        writePrivateCopy(sourceCopy, source->view());
        ensureContinue(canContinue);
        const channels::MethodChannel channel(messenger_, QString::fromUtf16(channelName));
        QCoro::Task<channels::EncodableValue> recognition = channel.invokeMethod(
            QStringLiteral("pdfToDocx"),
            pathArguments(sourceCopy, recognized));
        (void)co_await std::move(recognition);
        ensureContinue(canContinue);
        docx = readRecognized(recognized);
        validateDocx(*docx);
        ensureContinue(canContinue);
        // The folder goes before the output is published: if part of the document's copy stays
        // behind, the operation fails with no DOCX at the destination. docx is already in memory
        // and does not need the folder.
        if (!removed(folder)) {
            fail("cleanup_failed");
        }
        published = publish(endpoints.output, *docx, canContinue);
    } catch (...) {
        failure = safeFailure(std::current_exception());
    }
    source.reset();
    docx.reset();
    // Reached after a failure too, when the folder may still be there. A folder that cannot be
    // removed outweighs the earlier reason: a cancelled run that leaves files behind reports
    // "cleanup_failed".
    if (!removed(folder)) {
        failure = Failure(QStringLiteral("cleanup_failed"));
    }
    if (failure) {
        throw *failure;
    }
    co_return published;
}

QCoro::Task<> PdfToDocxConverter::openDocxInWord(QString sourcePath) const
{
    if (!sourcePath.toLower().endsWith(QLatin1String(".docx"))) {
        throw ArgumentError(QStringLiteral("sourcePath"), QStringLiteral("Debe ser un DOCX"));
    }
    const QString absolute = QDir::current().absoluteFilePath(sourcePath);
    struct stat status {};
    if (::stat(encodedPath(absolute).constData(), &status) != 0) {
        throw FileSystemException(QStringLiteral("No se encuentra el Word"), absolute, errno);
    }
    const channels::MethodChannel channel(messenger_, QString::fromUtf16(channelName));
    // The empty second path makes pathArguments send the source alone.
    QCoro::Task<channels::EncodableValue> opening =
        channel.invokeMethod(QStringLiteral("openDocxInWord"), pathArguments(absolute, {}));
    (void)co_await std::move(opening);
}

} // namespace app
