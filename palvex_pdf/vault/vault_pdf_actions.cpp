/*
 * Hands decrypted PDFs to the host's share, mail and print services, or saves them as a private
 * file. Each action first copies the caller's bytes into an `ActionCopy` held in its coroutine
 * frame, passes that copy on and waits for the answer, so the copy lives as long as the hand-off
 * and is zeroed when the frame ends. Share and mail answers go through `handOver`, which maps them
 * to a status. Saving goes through `saveNewPrivateFile`, which writes a partial file and publishes
 * it on workers, asking between the steps whether the session still allows it.
 */
#include "palvex_pdf/vault/vault_pdf_actions.h"

#include "palvex_pdf/core/background_task.h"
#include "palvex_pdf/core/durable_file.h"
#include "palvex_pdf/core/posix_file.h"
#include "palvex_pdf/core/secure_bytes.h"
#include "palvex_pdf/pdf/pdf_output_file.h"
#include "palvex_pdf/pdf/safe_pdf_filename.h"

#include <channels/method_channel.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace app {
namespace {

const QString notPdfName = QStringLiteral("Elegí un nombre terminado en .pdf.");

// The action's own copy, zero-filled when the action ends on any path.
class ActionCopy {
public:
    ActionCopy(QByteArrayView bytes, const VaultPdfActions::WipeObserver& observer)
        : bytes_(std::make_shared<SecureBytes>(bytes)), observer_(observer)
    {
    }
    ~ActionCopy()
    {
        // Zeroed before the observer is called, so that it is shown the cleared buffer and not the
        // document.
        std::fill(bytes_->span().begin(), bytes_->span().end(), std::uint8_t{0});
        if (observer_) {
            observer_(bytes_->span());
        }
        bytes_->wipe();
    }
    ActionCopy(const ActionCopy&) = delete;
    ActionCopy& operator=(const ActionCopy&) = delete;

    [[nodiscard]] const SecureBytes& bytes() const { return *bytes_; }
    // For a worker: the buffer stays allocated while the worker holds it.
    [[nodiscard]] std::shared_ptr<const SecureBytes> shared() const { return bytes_; }

private:
    std::shared_ptr<SecureBytes> bytes_;
    // A copy: the action may outlive the object that started it.
    VaultPdfActions::WipeObserver observer_;
};

void writeCopy(const std::shared_ptr<PdfOutputFile::Partial>& partial, const std::shared_ptr<const SecureBytes>& bytes)
{
    // Both pointers are shared with the worker, so the open partial file and the bytes outlast the
    // write.
    DurableFile::writeAll(partial->fd(), bytes->view(), partial->path());
}

// Empty when the name was taken meanwhile.
QString publishCopy(const std::shared_ptr<PdfOutputFile::Partial>& partial)
{
    try {
        return partial->publish(QString(), PdfOutputFile::Recheck::strict);
    } catch (const FileSystemException& e) {
        // Only EEXIST becomes the empty answer, which `saveNewPrivateFile` turns into its
        // `takenError`; other failures, such as a full disk, pass as they are.
        if (e.osErrno() == EEXIST) {
            return QString();
        }
        throw;
    }
}

// A copy published just as the session ended goes again; a file-system error on the way is
// left at that, since the file is the user's chosen one and nothing more can be done.
void removePublished(const QString& path)
{
    try {
        posix::removeFile(path);
    } catch (const FileSystemException&) {
    }
}

} // namespace

VaultPdfActions::VaultPdfActions(PdfExporter::Steps steps, PdfPrinter printer) : steps_(std::move(steps)), printer_(std::move(printer)) {}

VaultPdfActions::VaultPdfActions(channels::BinaryMessenger& messenger, FilePanels& panels, QWidget* window)
    : VaultPdfActions(PdfExporter::defaultSteps(messenger, panels, window), PdfPrinter(messenger))
{
}

QCoro::Task<ShareResultStatus> VaultPdfActions::handOver(QCoro::Task<bool> call) const
{
    bool taken = false;
    try {
        taken = co_await std::move(call);
    } catch (const channels::PlatformException& e) {
        // This one host code gets its own type, because here a decrypted copy may remain on the
        // host's side; other codes are rethrown unchanged.
        if (e.code() == QLatin1String("vaultShareCleanupFailed")) {
            throw VaultShareCleanupException();
        }
        throw;
    }
    co_return taken ? ShareResultStatus::success : ShareResultStatus::dismissed;
}

QCoro::Task<ShareResultStatus> VaultPdfActions::sharePdf(QByteArrayView bytes, QString name, std::optional<QRectF> anchor) const
{
    // Taken before the first wait, so the caller's view need not stay valid while the share menu
    // is open.
    const ActionCopy copy(bytes, wiped_);
    QCoro::Task<ShareResultStatus> sharing = handOver(steps_.shareWithHost(copy.bytes(), safePdfFilename(name), anchor));
    co_return co_await std::move(sharing);
}

QCoro::Task<ShareResultStatus> VaultPdfActions::emailPdf(QByteArrayView bytes, QString name) const
{
    const ActionCopy copy(bytes, wiped_);
    QCoro::Task<ShareResultStatus> mailing = handOver(steps_.emailWithHost(copy.bytes(), safePdfFilename(name)));
    co_return co_await std::move(mailing);
}

QCoro::Task<bool> VaultPdfActions::printPdf(QByteArrayView bytes, bool landscape, QString name, bool a4) const
{
    const ActionCopy copy(bytes, wiped_);
    QCoro::Task<bool> printing = printer_.print(copy.bytes().view(), landscape, std::move(name), a4);
    co_return co_await std::move(printing);
}

QCoro::Task<std::optional<QString>> saveNewPrivateFile(std::shared_ptr<const SecureBytes> bytes, QString path,
                                                     std::function<bool()> isStillAllowed,
                                                     std::function<std::exception_ptr()> takenError)
{
    // Refuses a taken name before anything is written. It does not reserve the name: one taken
    // during the write is caught by `publishCopy`.
    if (PdfOutputFile::existsStrict(path)) {
        std::rethrow_exception(takenError());
    }
    const auto partial = std::make_shared<PdfOutputFile::Partial>(path, PdfOutputFile::Access::owner);
    if (!isStillAllowed()) {
        co_return std::nullopt;
    }
    QCoro::Task<void> writing = runInBackground(&writeCopy, partial, bytes);
    co_await std::move(writing);
    // The session may have ended during the write. Returning here drops the last hold on the
    // partial file before it ever gets its final name.
    if (!isStillAllowed()) {
        co_return std::nullopt;
    }
    QCoro::Task<QString> publishing = runInBackground(&publishCopy, partial);
    const QString saved = co_await std::move(publishing);
    if (saved.isEmpty()) {
        std::rethrow_exception(takenError());
    }
    // By now the file has its final name and dropping the partial no longer undoes it, so it is
    // removed by path.
    if (!isStillAllowed()) {
        removePublished(saved);
        co_return std::nullopt;
    }
    co_return saved;
}

QCoro::Task<std::optional<QString>> VaultPdfActions::saveCopy(QByteArrayView bytes, IsStillAllowed isStillAllowed, QString name) const
{
    const ActionCopy copy(bytes, wiped_);
    QCoro::Task<std::optional<QString>> picking = steps_.pickSaveLocation(safePdfFilename(name));
    const std::optional<QString> chosen = co_await std::move(picking);
    // Tested before the name, so a cancelled panel or an ended session gives nothing rather than a
    // complaint about the extension.
    if (!chosen || !isStillAllowed()) {
        co_return std::nullopt;
    }
    // The chosen name is refused, not completed: "informe.PDF" passes, "informe" does not.
    if (!chosen->toLower().endsWith(QLatin1String(".pdf"))) {
        throw FormatException(notPdfName);
    }
    // `copy` stays in this frame until the save ends, so the bytes are zeroed only after the
    // worker has finished with them.
    QCoro::Task<std::optional<QString>> saving = saveNewPrivateFile(copy.shared(), *chosen, std::move(isStillAllowed),
                                                                    [] { return std::make_exception_ptr(VaultCopyAlreadyExistsException()); });
    co_return co_await std::move(saving);
}

} // namespace app
