/*
 * Lists, reads and changes the PDFs and folders of an unlocked vault. A change takes a turn on
 * queue_, checks the vault's state, edits copies of folders_ and documents_ and hands both maps to
 * commit; the live maps are not edited in place here. Import and replacement write the sealed file
 * before the commit that lists it, while deletion commits a tombstone before removing the file, so
 * a failure in between leaves a spare file rather than a listed document without one. Listing and
 * reading take no turn; reading compares session_ before and after its wait instead.
 */
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/unique_fd.h"
#include "palvex_pdf/core/background_task.h"
#include "palvex_pdf/vault/vault_exceptions.h"
#include "palvex_pdf/vault/vault_repository.h"

#include <QFile>
#include <QLoggingCategory>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace app {
namespace {

Q_LOGGING_CATEGORY(lcVaultDocuments, "velmora.vault.documents")

using detail::VaultDocumentRecord;
using detail::VaultFolderRecord;
using detail::VaultKeyScheme;

using detail::startsAsPdf;

// Checks size and header only, so bytes that pass may still be a broken PDF. Exactly maxPdfBytes
// is accepted.
void requirePdfBytes(const SecureBytes& bytes)
{
    if (static_cast<qsizetype>(bytes.size()) > VaultRepository::maxPdfBytes) {
        throw FormatException(QStringLiteral("El PDF es demasiado grande."));
    }
    if (!startsAsPdf(bytes)) {
        throw FormatException(QStringLiteral("El archivo seleccionado no es un PDF."));
    }
}

// Drops the revision and the deleted flag, so callers must filter out tombstones first.
VaultDocument toDocument(const VaultDocumentRecord& record) { return {record.id, record.name, record.createdAt, record.folderId}; }

VaultFolder toFolder(const VaultFolderRecord& record) { return {record.id, record.name, record.parentId}; }

[[noreturn]] void invalidFile() { throw FormatException(QStringLiteral("El PDF no es válido o es demasiado grande.")); }

// A regular file of 5 bytes to 30 MiB, read whole into a buffer that wipes itself.
std::shared_ptr<SecureBytes> readImportFile(QString path)
{
    UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    // The size is taken from the open descriptor, not the path, so it describes the very file that
    // is read below. Four bytes or fewer cannot hold the five-byte header "%PDF-".
    if (!fd.valid() || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 4 ||
        status.st_size > VaultRepository::maxPdfBytes) {
        invalidFile();
    }
    // One byte more than allowed tells a file that grew after it was measured.
    auto bytes = std::make_shared<SecureBytes>(static_cast<std::size_t>(VaultRepository::maxPdfBytes) + 1);
    std::size_t filled = 0;
    for (;;) {
        const ssize_t n = ::read(fd.get(), bytes->data() + filled, bytes->size() - filled);
        // A signal interrupted the read before it delivered anything; filled is unchanged, so the
        // same read is repeated.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throwErrno(QStringLiteral("read"), path);
        }
        // Ends at end of file or when the buffer is full. The sum is evaluated only for n > 0, and
        // stopping at a full buffer avoids a further read of length zero.
        if (n == 0 || (filled += static_cast<std::size_t>(n)) == bytes->size()) {
            break;
        }
    }
    // The size is checked again because the file may have shrunk or grown since fstat. A full
    // buffer means filled is maxPdfBytes + 1, which is rejected here instead of being cut off
    // silently.
    if (filled <= 4 || filled > static_cast<std::size_t>(VaultRepository::maxPdfBytes)) {
        invalidFile();
    }
    bytes->resize(filled);
    return bytes;
}

} // namespace

bool detail::startsAsPdf(const SecureBytes& bytes) { return bytes.size() >= 5 && bytes.view().startsWith(QByteArrayView("%PDF-")); }

// Case is ignored, so a name ending in ".PDF" gets no second suffix. Otherwise the lengthened name
// goes through vaultSafeName again, because the first pass did not see the suffix.
QString detail::vaultDocumentName(const QString& name)
{
    QString safe = vaultSafeName(name);
    if (!safe.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive)) {
        safe = vaultSafeName(safe + QStringLiteral(".pdf"));
    }
    return safe;
}

QList<VaultFolder> VaultRepository::folders() const
{
    requireUnlocked();
    QList<VaultFolder> list;
    for (const VaultFolderRecord& record : folders_) {
        if (!record.deleted) {
            list.append(toFolder(record));
        }
    }
    // QString's operator< compares code units, not by locale, so "Z" sorts before "a". Folders
    // with equal names keep their map order.
    std::stable_sort(list.begin(), list.end(), [](const VaultFolder& a, const VaultFolder& b) { return a.name < b.name; });
    return list;
}

QList<VaultDocument> VaultRepository::documents() const
{
    requireUnlocked();
    QList<VaultDocument> list;
    for (const VaultDocumentRecord& record : documents_) {
        if (!record.deleted) {
            list.append(toDocument(record));
        }
    }
    // Newest first; documents created in the same microsecond keep their map order.
    std::stable_sort(list.begin(), list.end(),
                     [](const VaultDocument& a, const VaultDocument& b) { return a.createdAt.microsecondsSinceEpoch() > b.createdAt.microsecondsSinceEpoch(); });
    return list;
}

// An unknown id and a tombstone give the same error. The reference points into documents_, so a
// coroutine must take what it needs from it before an await during which the map may be replaced
// or wiped.
const VaultDocumentRecord& VaultRepository::activeDocument(const QString& id) const
{
    const VaultDocumentRecord* record = documents_.find(id);
    if (record == nullptr || record->deleted) {
        throw ArgumentError(QStringLiteral("documentId"), QStringLiteral("PDF no encontrado."), id);
    }
    return *record;
}

const VaultFolderRecord& VaultRepository::activeFolder(const QString& id) const
{
    const VaultFolderRecord* record = folders_.find(id);
    if (record == nullptr || record->deleted) {
        throw ArgumentError(QStringLiteral("folderId"), QStringLiteral("Carpeta no encontrada."), id);
    }
    return *record;
}

// No folder id means the top level and passes; a given one must name a live folder.
void VaultRepository::requireFolder(const std::optional<QString>& folderId) const
{
    if (folderId) {
        (void)activeFolder(*folderId);
    }
}

// Stricter than requireUnlocked: import and replacement call it before they write a new document
// file, so a pending restore stops them with nothing written.
void VaultRepository::requireLocalChanges() const
{
    requireUnlocked();
    if (needsRestore_) {
        throw VaultRestoreRequiredException();
    }
}

// Moves the plaintext out of the caller's buffer, so the caller must not use its contents
// afterwards. The vault must be unlocked on entry, because masterKey_ is dereferenced without a
// check.
QCoro::Task<> VaultRepository::writeDocumentFile(QString store, QString documentId, SecureBytes& plaintext)
{
    // The worker gets its own holders: a lock on the UI thread may wipe the vault's key and the
    // caller's buffers meanwhile.
    auto input = std::make_shared<SecureBytes>(std::move(plaintext));
    auto key = std::make_shared<SecureBytes>(masterKey_->clone());
    auto nonce = std::make_shared<SecureBytes>(VaultKeyScheme::randomBytes(random_, VaultKeyScheme::nonceBytes));
    // Ties the sealed file to this vault and this document id, so it does not open under another
    // id. It must be computed before documentId is moved into the call below.
    const QString aad = VaultKeyScheme::documentAad(vaultId_, documentId);
    std::exception_ptr failure;
    try {
        co_await files_.sealDocument(std::move(store), std::move(documentId), input, std::move(key), aad, std::move(nonce));
    } catch (...) {
        failure = std::current_exception();
    }
    // Reached on success and on failure alike, which is why the exception is held back until the
    // plaintext is wiped.
    wipeSecret(*input);
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Owns the plaintext for the whole import and wipes it on both outcomes. This matters when a check
// fails before writeDocumentFile has taken the bytes over.
QCoro::Task<VaultDocument> VaultRepository::importPdfBytes(SecureBytes bytes, std::optional<QString> folderId, QString name)
{
    std::optional<VaultDocument> imported;
    std::exception_ptr failure;
    try {
        imported = co_await importPdfBytesQueued(bytes, std::move(folderId), std::move(name));
    } catch (...) {
        failure = std::current_exception();
    }
    wipeSecret(bytes);
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return *imported;
}

QCoro::Task<VaultDocument> VaultRepository::importPdf(QString path, std::optional<QString> folderId, QString name)
{
    // The file is read before a turn in the queue is taken, so a slow disk does not hold up other
    // changes to the vault.
    const std::shared_ptr<SecureBytes> bytes = co_await runInBackground(readImportFile, std::move(path));
    co_return co_await importPdfBytes(std::move(*bytes), std::move(folderId), std::move(name));
}

QCoro::Task<VaultDocument> VaultRepository::importPdfBytesQueued(SecureBytes& bytes, std::optional<QString> folderId, QString name)
{
    const SerialQueue::Turn turn = co_await queue_.enter();
    requireLocalChanges();
    requireFolder(folderId);
    requirePdfBytes(bytes);
    VaultDocumentRecord record;
    record.name = detail::vaultDocumentName(name);
    record.id = VaultKeyScheme::randomHex(random_);
    record.revision = VaultKeyScheme::randomHex(random_);
    record.folderId = std::move(folderId);
    record.createdAt = clock_().toUtc();
    // Kept for the clean-up below, which must look in the store the file was written to even if
    // documentStore_ changes during the awaits.
    const QString store = documentStore_;
    co_await writeDocumentFile(store, record.id, bytes);

    detail::VaultDocumentMap documents = documents_;
    documents.put(record);
    // C++ does not allow co_await inside a catch handler, so the failure is stored and the
    // clean-up runs after the handler.
    std::exception_ptr failure;
    try {
        co_await commit(folders_, std::move(documents));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Without a commit no manifest lists this file. A failed removal is only logged, so the
        // caller still gets the error that made the import fail.
        try {
            co_await files_.removeDocument(store, record.id);
        } catch (const std::exception& cleanup) {
            qCWarning(lcVaultDocuments) << "could not remove the file of a failed import:" << cleanup.what();
        }
        std::rethrow_exception(failure);
    }
    co_return toDocument(record);
}

// Takes no turn in the queue, so a read does not wait for running changes. The session number,
// store, key copy and associated data are all gathered before the wait.
QCoro::Task<SecureBytes> VaultRepository::readPdf(QString documentId)
{
    requireUnlocked();
    const quint64 session = session_;
    const VaultDocumentRecord& record = activeDocument(documentId);
    const QString store = documentStore_;
    if (!files_.documentExists(store, record.id)) {
        throw VaultCorruptException();
    }
    auto key = std::make_shared<SecureBytes>(masterKey_->clone());
    const QString aad = VaultKeyScheme::documentAad(vaultId_, record.id);
    std::shared_ptr<SecureBytes> plaintext;
    try {
        // A file system error leaves plaintext null and is reported as corruption just below;
        // other exceptions reach the caller unchanged.
        plaintext = co_await files_.openDocument(store, documentId, key, aad);
    } catch (const FileSystemException&) {
    }
    if (!plaintext) {
        throw VaultCorruptException();
    }
    // The session the read began in has ended, so its plaintext is wiped and not handed out.
    if (session_ != session) {
        wipeSecret(*plaintext);
        throw StateError(QStringLiteral("La Bóveda se bloqueó durante la lectura."));
    }
    if (plaintext->size() <= 4 || !startsAsPdf(*plaintext)) {
        wipeSecret(*plaintext);
        throw VaultCorruptException();
    }
    co_return std::move(*plaintext);
}

// Does not overwrite: the new content gets a new id, and the old record becomes a tombstone.
// Replacing A in folder F leaves A deleted and a new B in F with A's name and a fresh creation
// time, so callers must go on with the returned id.
QCoro::Task<VaultDocument> VaultRepository::replacePdfBytes(QString documentId, SecureBytes bytes)
{
    const SerialQueue::Turn turn = co_await queue_.enter();
    std::exception_ptr failure;
    std::optional<VaultDocument> replaced;
    std::optional<QString> writtenStore;
    VaultDocumentRecord record;
    QString oldId;
    try {
        requireLocalChanges();
        // A copy, not a reference, because old is still used after the wait for the file to be
        // written.
        const VaultDocumentRecord old = activeDocument(documentId);
        requirePdfBytes(bytes);
        oldId = old.id;
        record.id = VaultKeyScheme::randomHex(random_);
        record.name = old.name;
        record.folderId = old.folderId;
        record.createdAt = clock_().toUtc();
        record.revision = VaultKeyScheme::randomHex(random_);
        const QString store = documentStore_;
        co_await writeDocumentFile(store, record.id, bytes);
        // Set only once the file is completely written; it tells the failure path below whether
        // there is a file to remove.
        writtenStore = store;
        detail::VaultDocumentMap documents = documents_;
        // The tombstone and the new record go into the same commit, so the stored vault does not
        // show both documents or neither.
        documents.put(old.changed(random_, std::nullopt, std::nullopt, false, true));
        documents.put(record);
        co_await commit(folders_, std::move(documents));
        replaced = toDocument(record);
    } catch (...) {
        failure = std::current_exception();
    }
    wipeSecret(bytes);
    if (failure) {
        if (writtenStore) {
            try {
                co_await files_.removeDocument(*writtenStore, record.id);
            } catch (const std::exception& cleanup) {
                qCWarning(lcVaultDocuments) << "could not remove the file of a failed replacement:" << cleanup.what();
            }
        }
        std::rethrow_exception(failure);
    }
    try {
        // Unreferenced now; a leftover only costs space.
        co_await files_.removeDocument(*writtenStore, oldId);
    } catch (const std::exception& cleanup) {
        qCWarning(lcVaultDocuments) << "could not remove a replaced document file:" << cleanup.what();
    }
    co_return *replaced;
}

QCoro::Task<> VaultRepository::renameDocument(QString documentId, QString name)
{
    const SerialQueue::Turn turn = co_await queue_.enter();
    requireUnlocked();
    const VaultDocumentRecord& record = activeDocument(documentId);
    const QString newName = detail::vaultDocumentName(name);
    // Compares the normalised name, so a request that changes nothing creates no new revision and
    // no commit.
    if (newName == record.name) {
        co_return;
    }
    detail::VaultDocumentMap documents = documents_;
    documents.put(record.changed(random_, newName));
    co_await commit(folders_, std::move(documents));
}

QCoro::Task<> VaultRepository::moveDocument(QString documentId, std::optional<QString> folderId)
{
    const SerialQueue::Turn turn = co_await queue_.enter();
    requireUnlocked();
    const VaultDocumentRecord& record = activeDocument(documentId);
    requireFolder(folderId);
    // Also true when both are empty, that is, when a top-level document is moved to the top level.
    if (folderId == record.folderId) {
        co_return;
    }
    detail::VaultDocumentMap documents = documents_;
    // The final true marks the folder as part of the change; an empty folderId then means the top
    // level, not "leave as it is".
    documents.put(record.changed(random_, std::nullopt, folderId, true));
    co_await commit(folders_, std::move(documents));
}

QCoro::Task<> VaultRepository::deleteDocument(QString documentId)
{
    const SerialQueue::Turn turn = co_await queue_.enter();
    requireUnlocked();
    const VaultDocumentRecord& record = activeDocument(documentId);
    const QString store = documentStore_;
    detail::VaultDocumentMap documents = documents_;
    documents.put(record.changed(random_, std::nullopt, std::nullopt, false, true));
    // The tombstone must be stored first: if the file went first and the commit failed, the vault
    // would still list a document whose content is lost.
    co_await commit(folders_, std::move(documents));
    try {
        // The document is gone for good once its tombstone is stored: a retry could only meet
        // "PDF no encontrado.". A file left here is removed at the next unlock.
        co_await files_.removeDocument(store, documentId);
    } catch (const std::exception& leftover) {
        qCWarning(lcVaultDocuments) << "the file of a deleted document stays until the next unlock:" << leftover.what();
    }
}

// Names need not be unique, since folders are told apart by their random id.
QCoro::Task<VaultFolder> VaultRepository::createFolder(QString name, std::optional<QString> parentId)
{
    const SerialQueue::Turn turn = co_await queue_.enter();
    requireUnlocked();
    VaultFolderRecord record;
    record.name = detail::vaultSafeName(name);
    requireFolder(parentId);
    record.id = VaultKeyScheme::randomHex(random_);
    record.revision = VaultKeyScheme::randomHex(random_);
    record.parentId = std::move(parentId);
    detail::VaultFolderMap folders = folders_;
    folders.put(record);
    co_await commit(std::move(folders), documents_);
    co_return toFolder(record);
}

QCoro::Task<> VaultRepository::renameFolder(QString folderId, QString name)
{
    const SerialQueue::Turn turn = co_await queue_.enter();
    requireUnlocked();
    const VaultFolderRecord& record = activeFolder(folderId);
    const QString newName = detail::vaultSafeName(name);
    if (newName == record.name) {
        co_return;
    }
    detail::VaultFolderMap folders = folders_;
    folders.put(record.changed(random_, newName));
    co_await commit(std::move(folders), documents_);
}

// Deletes only the folder itself; its direct contents move up to its parent. With A/B/C and a PDF
// in B, deleting B puts C and the PDF into A. Deleting a top-level folder moves its contents to
// the top level, as parent is then empty.
QCoro::Task<> VaultRepository::deleteFolder(QString folderId)
{
    const SerialQueue::Turn turn = co_await queue_.enter();
    requireUnlocked();
    const VaultFolderRecord& record = activeFolder(folderId);
    const std::optional<QString> parent = record.parentId;
    detail::VaultFolderMap folders = folders_;
    folders.put(record.changed(random_, std::nullopt, std::nullopt, false, true));
    // Walks the live map while changing the copy, so the iteration is not disturbed. Deeper
    // descendants keep their own parent and need no new revision.
    for (const VaultFolderRecord& child : folders_) {
        if (!child.deleted && child.parentId == folderId) {
            folders.put(child.changed(random_, std::nullopt, parent, true));
        }
    }
    detail::VaultDocumentMap documents = documents_;
    for (const VaultDocumentRecord& document : documents_) {
        if (!document.deleted && document.folderId == folderId) {
            documents.put(document.changed(random_, std::nullopt, parent, true));
        }
    }
    // Both maps go into one commit, so no stored state has a live item that still names the
    // deleted folder.
    co_await commit(std::move(folders), std::move(documents));
}

} // namespace app
