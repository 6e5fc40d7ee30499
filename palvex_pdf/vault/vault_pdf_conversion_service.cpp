/*
 * Converts vault documents to other formats and outside files to PDF, with the work files in a
 * private temporary folder. `convertForPreview` and `renderWordPreview` go through
 * `convertBuffer`, which copies the bytes, and `convertInputToPdf` starts from file paths; both
 * routes meet in `inConversionFolder`, which sweeps left-overs, makes the folder, runs the work
 * and removes the folder. The result comes back in memory through `readResult`, and `savePreview`
 * writes such a result where the user chose. A register of folders in use, shared by the whole
 * process under one mutex, keeps a sweep from deleting a running conversion's folder. An ended
 * session is answered with nothing instead of an error.
 */
#include "palvex_pdf/vault/vault_pdf_conversion_service.h"

#include "palvex_pdf/conversion/office_to_pdf.h"
#include "palvex_pdf/conversion/pdf_to_docx.h"
#include "palvex_pdf/conversion/pdf_to_xlsx.h"
#include "palvex_pdf/core/background_task.h"
#include "palvex_pdf/core/folder_pdf_counts.h"
#include "palvex_pdf/core/posix_file.h"
#include "palvex_pdf/core/private_temp.h"
#include "palvex_pdf/platform/app_temporary_directory.h"
#include "palvex_pdf/vault/vault_pdf_actions.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <set>

#include <sys/stat.h>

namespace app {
namespace {

const QString wrongFiles = QStringLiteral("Selecciona archivos del formato indicado.");
const QString notPreviewPdf = QStringLiteral("No se pudo generar la vista previa PDF.");
const QString previewMissing = QStringLiteral("No se pudo generar el archivo convertido");
const QString inputPdfMissing = QStringLiteral("No se pudo generar el PDF");
const QString notProtected = QStringLiteral("No se pudo proteger el archivo temporal");
const QString destinationTaken = QStringLiteral("El archivo de destino ya existe; elegí otro nombre");

// The conversion folders of this process that are in use, from their creation until their
// removal (or its failure). Clean-ups and creations run on any thread.
struct ActiveFolders {
    std::mutex guard;
    std::set<QString> paths;
};

ActiveFolders& activeFolders()
{
    // Built on first use, which the language makes thread-safe, and shared from then on by the
    // folders and the sweeps.
    static ActiveFolders folders;
    return folders;
}

// A conversion folder of its own, registered while it exists.
class ConversionFolder {
public:
    explicit ConversionFolder(const QString& root)
    {
        ActiveFolders& active = activeFolders();
        // Held over both the creation and the registration. Released in between, a sweep on
        // another thread could list the new folder, miss it in the register and delete it under
        // the conversion.
        const std::lock_guard<std::mutex> lock(active.guard);
        folder_ = std::make_unique<PrivateTempDir>(root, QString::fromUtf16(VaultPdfConversionService::folderPrefix));
        path_ = folder_->path();
        active.paths.insert(path_);
    }
    ~ConversionFolder()
    {
        try {
            // Does nothing when `remove` was already called. The exception has to stop here
            // because a destructor must not throw.
            remove();
        } catch (const VaultConversionCleanupException&) {
            // Only reached when the conversion ends another way; the sweep of the next one retries.
        }
    }
    ConversionFolder(const ConversionFolder&) = delete;
    ConversionFolder& operator=(const ConversionFolder&) = delete;

    [[nodiscard]] const QString& path() const { return path_; }

    // The path leaves the register whether the removal succeeds or not.
    void remove()
    {
        if (!folder_) {
            return;
        }
        // Taken out of the member first, so a later call, the destructor's included, returns at
        // once and does not try again after a failure.
        const std::unique_ptr<PrivateTempDir> folder = std::move(folder_);
        const auto unregister = [this] {
            ActiveFolders& active = activeFolders();
            const std::lock_guard<std::mutex> lock(active.guard);
            active.paths.erase(path_);
        };
        try {
            folder->remove();
        } catch (const FileSystemException&) {
            // A path left in the register would be skipped by later sweeps for as long as the
            // process runs; taken out, the folder counts as a left-over and the next sweep tries
            // it again.
            unregister();
            throw VaultConversionCleanupException(path_);
        }
        // Only after the tree is gone: until then the entry keeps a sweep from deleting the same
        // tree at the same time.
        unregister();
    }

private:
    std::unique_ptr<PrivateTempDir> folder_;
    QString path_;
};

void removeStaleFolders(const QString& root)
{
    // Without a temporary root there is nothing to sweep, and listing it would be pointless.
    if (!posix::status(root).isDirectory()) {
        return;
    }
    const QString prefix = QString::fromUtf16(VaultPdfConversionService::folderPrefix);
    ActiveFolders& active = activeFolders();
    // Held for the whole sweep, so no folder can be created between the listing and the check of
    // the register. Creating one waits meanwhile.
    const std::lock_guard<std::mutex> lock(active.guard);
    for (const posix::FolderEntry& entry : posix::listFolder(root)) {
        // Compared with the register as text, so the root has to be spelled here as it was when
        // the folder was made; another spelling of the same folder would look unused.
        const QString path = root + QLatin1Char('/') + entry.name;
        // Only directories with the conversion prefix that are not in use are touched; the
        // temporary root may hold other things.
        if (entry.type != posix::FileType::directory || !entry.name.startsWith(prefix) || active.paths.count(path) != 0) {
            continue;
        }
        try {
            removeTree(path);
        } catch (const FileSystemException&) {
            // The first folder that resists ends the sweep, and the ones after it stay for a later
            // call. `inConversionFolder` waits for the sweep before making its folder, so this
            // failure also keeps a new conversion from starting.
            throw VaultConversionCleanupException(path);
        }
    }
}

// The vault content the converter reads, private from its exclusive creation.
void writeSource(const QString& path, const std::shared_ptr<const SecureBytes>& bytes) { writePrivateCopy(path, bytes->view()); }

// What the converter wrote (with a mode of its choosing: the host writes some) made private and
// read. `missing` is the failure for no output or an empty one.
std::shared_ptr<SecureBytes> readConverted(const QString& path, const QString& missing)
{
    const posix::FileStatus status = posix::status(path);
    if (!status.isRegular() || status.size <= 0) {
        // The error number tells the two cases apart: ENOENT when the converter wrote nothing, 0
        // when something is there but is empty or not a regular file.
        throw FileSystemException(missing, path, status.exists() ? 0 : ENOENT);
    }
    // The mode is narrowed before the content is read, and a failure here refuses the result
    // instead of reading a file others might open.
    if (::chmod(QFile::encodeName(path).constData(), 0600) != 0) {
        throw FileSystemException(notProtected, path, errno);
    }
    return std::make_shared<SecureBytes>(posix::readWholeSecure(path));
}

QCoro::Task<std::optional<SecureBytes>> readResult(QString path, QString missing, VaultPdfConversionService::IsStillActive isStillActive)
{
    // Asked before the file is looked at. This is what makes a stopped converter harmless: its
    // missing output is never reported as an error once the session is over.
    if (!isStillActive()) {
        co_return std::nullopt;
    }
    QCoro::Task<std::shared_ptr<SecureBytes>> reading = runInBackground(&readConverted, path, missing);
    const std::shared_ptr<SecureBytes> result = co_await std::move(reading);
    // The session may also end during the read; the bytes are then dropped and not handed on.
    if (!isStillActive()) {
        co_return std::nullopt;
    }
    co_return std::move(*result);
}

// The recognising conversion only for a PDF without editable text; any other failure passes,
// except the stop the converters make once the session has ended: the frame then answers
// nothing, as for any step after which the session is over.
QCoro::Task<QString> wordWithFallback(VaultPdfConversionService::Converters converters, QString source, QString output,
                                      std::function<bool()> isStillActive)
{
    // A scanned PDF runs twice: the plain pass throws "no_editable_text", then the recognising
    // pass starts. The same code from the second pass is rethrown, so there is no third attempt.
    for (const bool recognise : {false, true}) {
        try {
            QCoro::Task<QString> converting = recognise ? converters.pdfToDocxWithOcr(source, output, isStillActive)
                                                        : converters.pdfToDocx(source, output, isStillActive);
            co_return co_await std::move(converting);
        } catch (const PdfToDocxConversionException& e) {
            // Comes before the look at the code, so a stop caused by the ended session is neither
            // retried nor shown as a conversion failure.
            if (!isStillActive()) {
                break;
            }
            if (recognise || e.code() != QLatin1String("no_editable_text")) {
                throw;
            }
        }
    }
    // Reached only after such a stop, when the file may not exist. The caller ignores this path,
    // and `readResult` asks about the session before it looks for the file.
    co_return output;
}

// Runs a converter's operation with the converter kept alive in this frame until it is done.
template <typename Converter, typename Call> QCoro::Task<QString> withConverter(Converter converter, Call call)
{
    QCoro::Task<QString> converting = call(converter);
    co_return co_await std::move(converting);
}

// The source written privately, the converter run, the result read; the copy is zero-filled as
// soon as the source file holds it.
QCoro::Task<std::optional<SecureBytes>> convertInFolder(QString folder, std::shared_ptr<SecureBytes> copy,
                                                        VaultPdfConversionService::IsStillActive isStillActive,
                                                        std::function<QCoro::Task<QString>(QString, QString)> convert,
                                                        QString sourceExtension, QString targetExtension, bool requirePdf)
{
    const QString source = folder + QStringLiteral("/source.") + sourceExtension;
    const QString output = folder + QStringLiteral("/converted.") + targetExtension;
    QCoro::Task<void> writing = runInBackground(&writeSource, source, std::shared_ptr<const SecureBytes>(copy));
    co_await std::move(writing);
    // The buffer is shared with the lambda made in `convertBuffer`, so this clears it there too.
    // The work can therefore run only once: a second run would no longer find the document.
    copy->wipe();
    if (!isStillActive()) {
        co_return std::nullopt;
    }
    // The path the converter answers is ignored; the result is read from `output`, which lies
    // inside the folder that will be removed.
    QCoro::Task<QString> converting = convert(source, output);
    (void)co_await std::move(converting);
    QCoro::Task<std::optional<SecureBytes>> reading = readResult(output, previewMissing, isStillActive);
    std::optional<SecureBytes> result = co_await std::move(reading);
    // The signature has five characters, so four bytes or fewer cannot be a PDF. A converter that
    // wrote a ZIP, which starts with "PK", is refused here instead of reaching the viewer.
    if (result && requirePdf && (result->size() <= 4 || !result->view().startsWith("%PDF-"))) {
        throw FormatException(notPreviewPdf);
    }
    co_return result;
}

// Decides two things at once: which converter `convertInputInFolder` calls and, through
// `takesOneFile`, whether several files are accepted. The two have to agree, because the office
// converter is given only the first path.
bool isOffice(VaultInputConversionFormat format)
{
    return format == VaultInputConversionFormat::wordToPdf || format == VaultInputConversionFormat::excelToPdf ||
           format == VaultInputConversionFormat::pptToPdf;
}

QCoro::Task<std::optional<SecureBytes>> convertInputInFolder(QString folder, VaultPdfConversionService::Converters converters,
                                                             VaultPdfConversionService::IsStillActive isStillActive,
                                                             VaultInputConversionFormat format, QStringList paths)
{
    const QString output = folder + QStringLiteral("/converted.pdf");
    // `constFirst` needs a list that is not empty, which `convertInputToPdf` checks before this
    // runs. The sources are read where they lie; only the output goes into the folder.
    QCoro::Task<QString> converting = isOffice(format) ? converters.officeToPdf(paths.constFirst(), output) : converters.imagesToPdf(paths, output);
    (void)co_await std::move(converting);
    QCoro::Task<std::optional<SecureBytes>> reading = readResult(output, inputPdfMissing, isStillActive);
    co_return co_await std::move(reading);
}

} // namespace

QString resultExtension(VaultConversionFormat format)
{
    // No default case, so a compiler that warns about unhandled enumerators points here when a
    // format is added. Both image formats leave the switch for "zip", since their pages come back
    // packed in one archive.
    switch (format) {
    case VaultConversionFormat::pdfToWord:
        return QStringLiteral("docx");
    case VaultConversionFormat::pdfToExcel:
        return QStringLiteral("xlsx");
    case VaultConversionFormat::pdfToJpg:
    case VaultConversionFormat::pdfToPng:
        break;
    }
    return QStringLiteral("zip");
}

// Lower-case and without the dot, as `convertInputToPdf` lower-cases a suffix before looking it
// up. The order matters and a list may not be empty: the first entry is the one `pickerLabel`
// shows, "JPG" for jpg and jpeg, "TIF" for tif and tiff.
QStringList acceptedExtensions(VaultInputConversionFormat format)
{
    switch (format) {
    case VaultInputConversionFormat::wordToPdf:
        return {QStringLiteral("docx")};
    case VaultInputConversionFormat::excelToPdf:
        return {QStringLiteral("xlsx")};
    case VaultInputConversionFormat::pptToPdf:
        return {QStringLiteral("pptx")};
    case VaultInputConversionFormat::jpgToPdf:
        return {QStringLiteral("jpg"), QStringLiteral("jpeg")};
    case VaultInputConversionFormat::pngToPdf:
        return {QStringLiteral("png")};
    case VaultInputConversionFormat::tiffToPdf:
        break;
    }
    return {QStringLiteral("tif"), QStringLiteral("tiff")};
}

QString pickerLabel(VaultInputConversionFormat format) { return acceptedExtensions(format).constFirst().toUpper(); }

bool takesOneFile(VaultInputConversionFormat format) { return isOffice(format); }

VaultPdfConversionService::VaultPdfConversionService(Converters converters) : converters_(std::move(converters)) {}

VaultPdfConversionService::VaultPdfConversionService(channels::BinaryMessenger& messenger)
    : VaultPdfConversionService(defaultConverters(messenger))
{
}

VaultPdfConversionService::Converters VaultPdfConversionService::defaultConverters(channels::BinaryMessenger& messenger)
{
    // Captured as a pointer by the lambdas below, which outlive this call; the messenger itself
    // has to outlive the service and its running conversions.
    channels::BinaryMessenger* host = &messenger;
    Converters converters;
    // The lambda returns while the conversion may still be running, so a converter local to it
    // would be destroyed too early; `withConverter` moves it into its own frame instead.
    converters.pdfToDocx = [host](QString source, QString output, std::function<bool()> canContinue) {
        return withConverter(PdfToDocxConverter(*host), [=](const PdfToDocxConverter& c) { return c.convert(source, output, canContinue); });
    };
    converters.pdfToDocxWithOcr = [host](QString source, QString output, std::function<bool()> canContinue) {
        return withConverter(PdfToDocxConverter(*host), [=](const PdfToDocxConverter& c) { return c.convertWithOcr(source, output, canContinue); });
    };
    converters.pdfToXlsx = [](QString source, QString output) {
        return withConverter(PdfToXlsxConverter(), [=](const PdfToXlsxConverter& c) { return c.convert(source, output); });
    };
    converters.pdfToImagesZip = [](QString source, QString output, PdfRasterFormat format) {
        return withConverter(ImagePdfConverter(), [=](const ImagePdfConverter& c) { return c.pdfToImagesZip(source, output, format, 2.0); });
    };
    converters.renderWordPreview = [host](QString source, QString output) {
        return withConverter(OfficeToPdfConverter(*host), [=](const OfficeToPdfConverter& c) { return c.renderPreview(source, output); });
    };
    converters.officeToPdf = [host](QString source, QString output) {
        return withConverter(OfficeToPdfConverter(*host), [=](const OfficeToPdfConverter& c) { return c.convert(source, output); });
    };
    converters.imagesToPdf = [](QStringList sources, QString output) {
        return withConverter(ImagePdfConverter(), [=](const ImagePdfConverter& c) { return c.imagesToPdf(sources, output, 150); });
    };
    return converters;
}

// May run while conversions are under way, since their folders are in the register and are
// skipped.
QCoro::Task<> VaultPdfConversionService::cleanupStaleConversions() const
{
    QCoro::Task<QString> locating = getAppTemporaryDirectory();
    const QString root = co_await std::move(locating);
    // A listing and whole trees removed: off the window's thread (the register's lock keeps it
    // apart from folders being made).
    QCoro::Task<> removing = runInBackground(&removeStaleFolders, root);
    co_await std::move(removing);
}

// The common frame of every conversion: left-overs cleaned, a registered private folder made, the
// work run in it, and the folder removed whichever way the work ends. A removal that fails turns
// the outcome into VaultConversionCleanupException, after the result is zero-filled.
QCoro::Task<std::optional<SecureBytes>> VaultPdfConversionService::inConversionFolder(IsStillActive isStillActive, FolderWork work) const
{
    QCoro::Task<QString> locating = getAppTemporaryDirectory();
    const QString root = co_await std::move(locating);
    QCoro::Task<> cleaning = runInBackground(&removeStaleFolders, root);
    co_await std::move(cleaning);
    // Two waits have passed since the caller asked, so an ended session stops here before a folder
    // is made.
    if (!isStillActive()) {
        co_return std::nullopt;
    }
    ConversionFolder folder(root);
    std::optional<SecureBytes> result;
    std::exception_ptr failure;
    try {
        // Asked again because making the folder can block on the lock while a sweep runs.
        if (isStillActive()) {
            QCoro::Task<std::optional<SecureBytes>> working = work(folder.path());
            result = co_await std::move(working);
        }
    } catch (...) {
        // Kept rather than thrown on, since the folder has to go first. If the removal fails as
        // well, its exception is the one that leaves and this one is lost.
        failure = std::current_exception();
    }
    try {
        // Called explicitly because the destructor swallows a failed removal, and the caller has
        // to learn that decrypted files may remain on disk.
        folder.remove();
    } catch (const VaultConversionCleanupException&) {
        result.reset();
        throw;
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return result;
}

QCoro::Task<std::optional<SecureBytes>> VaultPdfConversionService::convertBuffer(QByteArrayView bytes, IsStillActive isStillActive,
                                                                                 BufferConverter convert, QString sourceExtension,
                                                                                 QString targetExtension, bool requirePdf) const
{
    // Comes before the copy, so an ended session makes no further decrypted buffer.
    if (!isStillActive()) {
        co_return std::nullopt;
    }
    // Copied before the first wait; after that the caller's view is not read again and its buffer
    // may go.
    auto copy = std::make_shared<SecureBytes>(bytes);
    // The lambda is not a coroutine itself: it passes its captures by value into the frame of
    // `convertInFolder`, so nothing that is suspended refers back to the lambda.
    FolderWork work = [=](QString folder) {
        return convertInFolder(std::move(folder), copy, isStillActive, convert, sourceExtension, targetExtension, requirePdf);
    };
    // `isStillActive` is moved from only here, after the lambda above has taken its own copy.
    // Moving it earlier would leave the work with an empty function.
    QCoro::Task<std::optional<SecureBytes>> converting = inConversionFolder(std::move(isStillActive), std::move(work));
    co_return co_await std::move(converting);
}

QCoro::Task<std::optional<SecureBytes>> VaultPdfConversionService::convertForPreview(QByteArrayView bytes, IsStillActive isStillActive,
                                                                                     VaultConversionFormat format) const
{
    BufferConverter convert;
    // Sets `convert` for each format; a format without a case would leave it empty, and calling it
    // would throw std::bad_function_call.
    switch (format) {
    case VaultConversionFormat::pdfToWord:
        // The Word route alone hands the session check to its converter, which can stop halfway.
        // The Excel and image converters run to their end, and the session is asked about
        // afterwards.
        convert = [converters = converters_, isStillActive](QString source, QString output) {
            return wordWithFallback(converters, std::move(source), std::move(output), isStillActive);
        };
        break;
    case VaultConversionFormat::pdfToExcel:
        convert = converters_.pdfToXlsx;
        break;
    case VaultConversionFormat::pdfToJpg:
    case VaultConversionFormat::pdfToPng:
        // Fits the three-argument image converter to the two-argument shape `convertBuffer`
        // expects by fixing the raster format here.
        convert = [toZip = converters_.pdfToImagesZip, format](QString source, QString output) {
            return toZip(std::move(source), std::move(output),
                         format == VaultConversionFormat::pdfToJpg ? PdfRasterFormat::jpeg : PdfRasterFormat::png);
        };
        break;
    }
    QCoro::Task<std::optional<SecureBytes>> converting =
        convertBuffer(bytes, std::move(isStillActive), std::move(convert), QStringLiteral("pdf"), resultExtension(format), false);
    co_return co_await std::move(converting);
}

QCoro::Task<std::optional<SecureBytes>> VaultPdfConversionService::renderWordPreview(QByteArrayView bytes, IsStillActive isStillActive) const
{
    // The one caller that asks for the PDF signature check, since its result is meant to be shown
    // as a PDF.
    QCoro::Task<std::optional<SecureBytes>> converting = convertBuffer(bytes, std::move(isStillActive), converters_.renderWordPreview,
                                                                       QStringLiteral("docx"), QStringLiteral("pdf"), true);
    co_return co_await std::move(converting);
}

QCoro::Task<std::optional<QString>> VaultPdfConversionService::savePreview(QByteArrayView bytes, IsStillActive isStillActive,
                                                                           VaultConversionFormat format, QString path) const
{
    const QString extension = QLatin1Char('.') + resultExtension(format);
    const QString trimmed = path.trimmed();
    // Compared with the dot on both sides: " Informe.DOCX " gives ".docx" and passes for Word,
    // while a name without a suffix gives "." and is refused. Image formats need ".zip", not
    // ".jpg" or ".png".
    if (trimmed.isEmpty() || QLatin1Char('.') + QFileInfo(trimmed).suffix().toLower() != extension) {
        throw FormatException(QStringLiteral("Elegí un nombre terminado en ") + extension + QLatin1Char('.'));
    }
    if (!isStillActive()) {
        co_return std::nullopt;
    }
    auto copy = std::make_shared<const SecureBytes>(bytes);
    // Made absolute before any wait, so a later change of the working directory cannot move the
    // destination; the error for a taken name carries the same path.
    const QString target = QFileInfo(trimmed).absoluteFilePath();
    QCoro::Task<std::optional<QString>> saving = saveNewPrivateFile(std::move(copy), target, std::move(isStillActive), [target] {
        return std::make_exception_ptr(FileSystemException(destinationTaken, target, EEXIST));
    });
    co_return co_await std::move(saving);
}

QCoro::Task<std::optional<SecureBytes>> VaultPdfConversionService::convertInputToPdf(IsStillActive isStillActive,
                                                                                     VaultInputConversionFormat format, QStringList paths) const
{
    const QStringList accepted = acceptedExtensions(format);
    // The empty list is refused explicitly because `all_of` is true for it. For jpgToPdf, "a.JPG"
    // with "b.jpeg" fits; two docx files for wordToPdf do not, and one wrong suffix refuses the
    // whole list.
    const bool fits = !paths.isEmpty() && (!takesOneFile(format) || paths.size() == 1) &&
                      std::all_of(paths.begin(), paths.end(), [&](const QString& path) {
                          return accepted.contains(QFileInfo(path).suffix().toLower());
                      });
    if (!fits) {
        throw FormatException(wrongFiles);
    }
    if (!isStillActive()) {
        co_return std::nullopt;
    }
    FolderWork work = [converters = converters_, isStillActive, format, paths](QString folder) {
        return convertInputInFolder(std::move(folder), converters, isStillActive, format, paths);
    };
    QCoro::Task<std::optional<SecureBytes>> converting = inConversionFolder(std::move(isStillActive), std::move(work));
    co_return co_await std::move(converting);
}

// Lends the vault's records to the shared `folderPdfCounts` through three accessors: a folder's
// id, its parent's id, and the folder a document lies in.
QHash<QString, int> vaultFolderPdfCounts(const QList<VaultFolder>& folders, const QList<VaultDocument>& documents)
{
    return folderPdfCounts(
        folders, documents, [](const VaultFolder& folder) { return folder.id; }, [](const VaultFolder& folder) { return folder.parentId; },
        [](const VaultDocument& document) { return document.folderId; });
}

} // namespace app
