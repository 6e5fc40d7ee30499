/*
 * Runs every export as a chain: check the source, do the blocking file work in a background
 * worker, call a platform step from `Steps`, and turn the outcome into a `PdfExportResult`. The
 * two saving methods ask for a location first and pass the answer through `refuseProtectedTarget`
 * before any byte is written. Sharing and e-mailing read the whole file first and lend the bytes
 * to the step. A dismissed panel and a false answer from the host both end as `cancelled`, while
 * failures travel as exceptions through the awaited task. The methods use members after
 * suspending, so the exporter must outlive its running tasks.
 */
#include "palvex_pdf/pdf/pdf_exporter.h"

#include "palvex_pdf/core/background_task.h"
#include "palvex_pdf/core/durable_file.h"
#include "palvex_pdf/core/posix_file.h"
#include "palvex_pdf/core/private_temp.h"
#include "palvex_pdf/core/unique_fd.h"
#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/pdf/pdf_export_target_refused_exception.h"
#include "palvex_pdf/pdf/pdf_output_file.h"
#include "palvex_pdf/pdf/safe_pdf_filename.h"
#include "palvex_pdf/platform/host_call.h"
#include "palvex_pdf/ui/kit/file_panels.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace app {
namespace {

const QString exportMissing = QStringLiteral("No se encuentra el PDF para exportar");
const QString copySourceMissing = QStringLiteral("No se encuentra el PDF original");
const QString sendMissing = QStringLiteral("No se encuentra el PDF para enviar");
const QString notPdfName = QStringLiteral("Elegí un nombre terminado en .pdf.");

// The pointer taken from the result lasts only as long as the array, so callers use `constData()`
// within the same expression.
QByteArray native(const QString& path) { return QFile::encodeName(path); }

// Whatever `isRegularFile` rejects is reported as ENOENT, with the wording of the calling
// operation.
void requireSource(const QString& path, const QString& message)
{
    if (!PdfOutputFile::isRegularFile(path)) {
        throw FileSystemException(message, path, ENOENT);
    }
}

UniqueFd openForReading(const QString& path)
{
    UniqueFd fd(::open(native(path).constData(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        throwErrno(QStringLiteral("open"), path);
    }
    return fd;
}

// The same file-system object, not merely the same name: links and other spellings count.
bool sameFileObject(const QString& a, const QString& b)
{
    struct stat sa {};
    struct stat sb {};
    // Device and inode together identify a file. If either `stat` fails the answer is false, which
    // is the normal case for a target that does not exist yet.
    return ::stat(native(a).constData(), &sa) == 0 && ::stat(native(b).constData(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

std::optional<QString> realPath(const QString& path)
{
    // Given a null buffer, `realpath` allocates the result with `malloc`, hence the `free`
    // deleter. It fails when any part of the path does not exist.
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(native(path).constData(), nullptr), &std::free);
    if (!real) {
        return std::nullopt;
    }
    return QFile::decodeName(real.get());
}

// Where a chosen path leads once every link is followed: the file itself when it exists, else the
// resolved folder it would be created in, with its name.
QString resolvedTarget(const QString& path)
{
    if (std::optional<QString> real = realPath(path)) {
        return *real;
    }
    const QFileInfo info(path);
    // For a new file only the folder can be resolved: if /home/u/out links to /data/docs, then
    // /home/u/out/a.pdf becomes /data/docs/a.pdf. A folder that cannot be resolved either is
    // merely cleaned up as text.
    return realPath(info.absolutePath()).value_or(QDir::cleanPath(info.absolutePath())) + QLatin1Char('/') + info.fileName();
}

// Resolves `folder` but not `path`, so callers must pass a resolved path. The closing slash keeps
// /data/docs from matching /data/docs2/a.pdf.
bool liesInside(const QString& path, const QString& folder)
{
    const QString resolved = realPath(folder).value_or(QDir::cleanPath(folder));
    return path.startsWith(resolved.endsWith(QLatin1Char('/')) ? resolved : resolved + QLatin1Char('/'));
}

void replaceWithCopy(const QString& source, const QString& target)
{
    // Opened before the replacement begins, so an unreadable source fails without the target being
    // touched.
    const UniqueFd from = openForReading(source);
    PdfOutputFile::replace(target, [&](int to, const QString& partial) {
        PdfOutputFile::copyDescriptor(from.get(), to, source, partial);
    });
}

std::shared_ptr<SecureBytes> readWhole(const QString& path)
{
    return std::make_shared<SecureBytes>(posix::readWholeSecure(path));
}

// If the window was destroyed since the steps were built, the `QPointer` yields null instead of a
// dangling pointer. `panels` is a plain reference and must still exist.
QCoro::Task<std::optional<QString>> pickWithPanel(FilePanels& panels, QPointer<QWidget> window, QString suggestedName)
{
    QCoro::Task<std::optional<QString>> chosen = panels.saveFile(window.data(), std::move(suggestedName), FileTypeGroup::pdf());
    co_return co_await std::move(chosen);
}

// The host draws the share menu but has no texts of its own: they go with the call, in the
// language of the window the menu opens over.
channels::EncodableValue shareMenuLabels(const QWidget* window)
{
    return channels::makeMap({
        {QStringLiteral("email"), tr(window, QStringLiteral("global.email"))},
        {QStringLiteral("openWith"), tr(window, QStringLiteral("global.openWith"))},
        {QStringLiteral("showInFolder"), tr(window, QStringLiteral("global.showInFolder"))},
    });
}

QCoro::Task<bool> shareThroughChannel(channels::BinaryMessenger& messenger, const SecureBytes& bytes, QString name,
                                      std::optional<QRectF> anchor, channels::EncodableValue labels)
{
    // Without an anchor, the host gets a 1 × 1 rectangle at the origin, so the four coordinates
    // are present in every call.
    const QRectF rect = anchor.value_or(QRectF(0, 0, 1, 1));
    channels::EncodableValue arguments = channels::makeMap({
        {QStringLiteral("bytes"), channelBytes(bytes)},
        {QStringLiteral("name"), std::move(name)},
        {QStringLiteral("x"), rect.x()},
        {QStringLiteral("y"), rect.y()},
        {QStringLiteral("width"), rect.width()},
        {QStringLiteral("height"), rect.height()},
        {QStringLiteral("labels"), std::move(labels)},
    });
    QCoro::Task<bool> call = invokeHostForBool(messenger, QString::fromUtf16(PdfExporter::shareChannelName),
                                               QStringLiteral("sharePdf"), std::move(arguments));
    co_return co_await std::move(call);
}

// Uses the same channel as sharing but another method; no menu opens here, so neither an anchor
// nor labels are sent.
QCoro::Task<bool> emailThroughChannel(channels::BinaryMessenger& messenger, const SecureBytes& bytes, QString name)
{
    channels::EncodableValue arguments = channels::makeMap({
        {QStringLiteral("bytes"), channelBytes(bytes)},
        {QStringLiteral("name"), std::move(name)},
    });
    QCoro::Task<bool> call = invokeHostForBool(messenger, QString::fromUtf16(PdfExporter::shareChannelName),
                                               QStringLiteral("emailPdf"), std::move(arguments));
    co_return co_await std::move(call);
}

} // namespace

void PdfExporter::copyToNewFile(const QString& source, const QString& target)
{
    // An early answer for a name already taken, before the source is opened. It cannot cover a
    // file that appears later, which the EEXIST branch below handles.
    if (PdfOutputFile::existsStrict(target)) {
        throw PdfCopyAlreadyExistsException();
    }
    const UniqueFd from = openForReading(source);
    try {
        PdfOutputFile::publishNew(
            target, [&](int to, const QString& partial) { PdfOutputFile::copyDescriptor(from.get(), to, source, partial); },
            QString(), PdfOutputFile::Recheck::strict, PdfOutputFile::Access::userFile);
    } catch (const FileSystemException& e) {
        // Only a clash on the target itself becomes the "already exists" error. EEXIST for another
        // path says nothing about the chosen name, so it passes on unchanged.
        if (e.osErrno() == EEXIST && e.path() == target) {
            throw PdfCopyAlreadyExistsException();
        }
        throw;
    }
}

PdfExporter::PdfExporter(Steps steps) : steps_(std::move(steps)) {}

PdfExporter::PdfExporter(channels::BinaryMessenger& messenger, FilePanels& panels, QWidget* window)
    : steps_(defaultSteps(messenger, panels, window))
{
}

// The lambdas hold `messenger` and `panels` by reference, so both must outlive the returned steps;
// the window may go earlier because it is held in a `QPointer`.
PdfExporter::Steps PdfExporter::defaultSteps(channels::BinaryMessenger& messenger, FilePanels& panels, QWidget* window)
{
    Steps steps;
    steps.pickSaveLocation = [&panels, window = QPointer<QWidget>(window)](QString name) {
        return pickWithPanel(panels, window, std::move(name));
    };
    // Labels are looked up at each call, not when the steps are built, so they follow the window's
    // language at that moment.
    steps.shareWithHost = [&messenger, window = QPointer<QWidget>(window)](const SecureBytes& bytes, QString name,
                                                                           std::optional<QRectF> anchor) {
        return shareThroughChannel(messenger, bytes, std::move(name), anchor, shareMenuLabels(window.data()));
    };
    steps.emailWithHost = [&messenger](const SecureBytes& bytes, QString name) {
        return emailThroughChannel(messenger, bytes, std::move(name));
    };
    return steps;
}

// A copy over the source, or into a folder whose files others own (a stored library file is named
// by its content's hash; drafts and previews live in the private temporary root), is refused.
void PdfExporter::refuseProtectedTarget(const QString& target, const QString& sourcePath) const
{
    // Comparing file objects also catches a hard link to the source, whose resolved path differs
    // from the source's.
    if (sameFileObject(target, sourcePath)) {
        throw PdfExportTargetRefusedException(target);
    }
    // Works on a copy, so the temporary root is added for this check only and does not pile up in
    // `protectedFolders_`.
    std::vector<QString> folders = protectedFolders_;
    try {
        folders.push_back(privateTempRoot());
    } catch (const FileSystemException&) {
        // No usable private root: nothing of ours can lie in it.
    }
    // Resolved first because a chosen path can lead into a protected folder through a link. The
    // exception still carries the path as the user chose it.
    const QString resolved = resolvedTarget(target);
    for (const QString& folder : folders) {
        if (liesInside(resolved, folder)) {
            throw PdfExportTargetRefusedException(target);
        }
    }
}

QCoro::Task<PdfExportResult> PdfExporter::exportPdf(std::optional<QRectF> /*anchor: a save dialog has none here*/,
                                                    QString sourcePath, QString documentName) const
{
    requireSource(sourcePath, exportMissing);
    QCoro::Task<std::optional<QString>> pick = steps_.pickSaveLocation(safePdfFilename(documentName));
    const std::optional<QString> chosen = co_await std::move(pick);
    if (!chosen) {
        co_return PdfExportResult::cancelled();
    }
    // The target is known only after the panel closes, so the check belongs here, ahead of the
    // copy that would replace an existing file.
    refuseProtectedTarget(*chosen, sourcePath);
    QCoro::Task<void> copy = runInBackground(&replaceWithCopy, sourcePath, *chosen);
    co_await std::move(copy);
    co_return PdfExportResult::saved(*chosen);
}

QCoro::Task<PdfExportResult> PdfExporter::exportNewCopyPdf(QString sourcePath, QString documentName) const
{
    requireSource(sourcePath, copySourceMissing);
    QCoro::Task<std::optional<QString>> pick = steps_.pickSaveLocation(safePdfFilename(documentName));
    const std::optional<QString> chosen = co_await std::move(pick);
    if (!chosen) {
        co_return PdfExportResult::cancelled();
    }
    // The user can edit the suggested name, so the ending is checked on the answer. Case does not
    // matter: "Informe.PDF" passes, "informe" is refused.
    if (!chosen->toLower().endsWith(QLatin1String(".pdf"))) {
        throw FormatException(notPdfName);
    }
    // Runs before the copy, so choosing the source itself is reported as a refused target and not
    // as a name already taken.
    refuseProtectedTarget(*chosen, sourcePath);
    QCoro::Task<void> copy = runInBackground(&PdfExporter::copyToNewFile, sourcePath, *chosen);
    co_await std::move(copy);
    co_return PdfExportResult::saved(*chosen);
}

QCoro::Task<PdfExportResult> PdfExporter::sharePdf(std::optional<QRectF> anchor, QString sourcePath,
                                                   QString documentName) const
{
    requireSource(sourcePath, sendMissing);
    const QString name = safePdfFilename(documentName);
    QCoro::Task<std::shared_ptr<SecureBytes>> read = runInBackground(&readWhole, sourcePath);
    // The step receives the bytes by reference, so this local must hold them until the awaited
    // share has finished.
    const std::shared_ptr<SecureBytes> bytes = co_await std::move(read);
    // SecureBytes wipes itself when the last reference goes, on success and on failure alike.
    QCoro::Task<bool> share = steps_.shareWithHost(*bytes, name, anchor);
    const bool shared = co_await std::move(share);
    co_return shared ? PdfExportResult::shared() : PdfExportResult::cancelled();
}

QCoro::Task<PdfExportResult> PdfExporter::emailPdf(QString sourcePath, QString documentName) const
{
    requireSource(sourcePath, sendMissing);
    const QString name = safePdfFilename(documentName);
    QCoro::Task<std::shared_ptr<SecureBytes>> read = runInBackground(&readWhole, sourcePath);
    const std::shared_ptr<SecureBytes> bytes = co_await std::move(read);
    QCoro::Task<bool> email = steps_.emailWithHost(*bytes, name);
    const bool sent = co_await std::move(email);
    // `PdfExportStatus` has no value of its own for e-mail: a draft that was made counts as
    // `shared`, and a false answer as `cancelled`.
    co_return sent ? PdfExportResult::shared() : PdfExportResult::cancelled();
}

} // namespace app
