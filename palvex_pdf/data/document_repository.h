#pragma once

#include "palvex_pdf/core/date_time.h"
#include "palvex_pdf/core/unique_fd.h"
#include "palvex_pdf/data/byte_chunk_stream.h"
#include "palvex_pdf/data/library_change.h"
#include "palvex_pdf/data/library_document.h"
#include "palvex_pdf/data/library_file_work.h"
#include "palvex_pdf/data/library_folder.h"
#include "palvex_pdf/data/library_index_file.h"
#include "palvex_pdf/data/library_lists.h"
#include "palvex_pdf/data/library_transfer.h"
#include "palvex_pdf/core/serial_queue.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>

namespace app {

// How an import is stored; see DocumentRepository::importStream.
struct LibraryImportOptions {
    std::optional<QString> folderId;
    // A record of its own even when the content is already in the library.
    bool createIndependentCopy = false;
    std::function<void()> beforeCommit;
    LibraryChangeOrigin origin = LibraryChangeOrigin::user;
};

// Why the owner recorded for this library could not be read; the home screen tells the user.
enum class OwnerUnreadableReason {
    // No keyring to ask, although the library marks that an owner was recorded.
    keyringUnavailable,
    // The keyring failed, or answered nothing for an owner the library marks as recorded.
    keyringFailed,
};

// A PDF downloaded from the cloud, imported under its cloud id and promised hash.
struct LibraryCloudImport {
    QString id;
    QString contentHash;
    std::optional<QString> folderId;
    DateTime importedAt;
    bool isFavorite = false;
    std::function<void()> beforeCommit;
};

// The local document library: the index "library.json", the content-addressed PDF store
// "documents/<id>.pdf", the folder tree, the account gate that hides the library from every
// account but its owner, and the change events. One instance per process, living as long as it.
//
// Every change follows one pattern: check the gate, describe the change as an edit by id, show it
// in the lists at once, write it through the serialised index-write queue, and only then publish
// it (journal hook first, then `changed` and `changes`). Each write puts on disk the lists last
// written with its own edit applied, built when its turn comes; an edit whose write fails is
// withdrawn and no other operation's entries move.
class DocumentRepository : public QObject {
    Q_OBJECT

public:
    // Accepts a staged PDF by completing, refuses it by throwing.
    using Validator = std::function<QCoro::Task<>(QString path)>;
    // Makes a change durable for the cloud library engine before anyone else hears of it.
    using JournalHook = std::function<QCoro::Task<>(LibraryChange change)>;
    // Runs inside every commit check of an operation; throws to abort it.
    using BeforeCommit = std::function<void()>;
    // Identity of the gate state a proof was captured under; renewed on every gate change.
    using AccessToken = std::uint64_t;

    using ImportOptions = LibraryImportOptions;
    using CloudImport = LibraryCloudImport;

    DocumentRepository(QString rootDirectory, Validator validator, QObject* parent = nullptr);
    ~DocumentRepository() override;

    // Takes the library for this process: an exclusive lock on "library.lock" in the root, held
    // until the repository goes (LibraryInUseException when another process holds it). Start-up
    // takes it before anything writes into the root; load takes it when nobody did.
    QCoro::Task<> takeLibraryLock();
    // Takes the library (see above), reads the best surviving index, repairs the store, adopts PDFs
    // the index lost and publishes the lists. Runs once, before anything else uses the repository.
    QCoro::Task<> load();

    [[nodiscard]] const QString& rootDirectory() const { return indexFile_.rootDirectory(); }
    [[nodiscard]] bool isAccessible() const;
    // Newest first by last-opened time; empty while the library is not accessible.
    [[nodiscard]] QList<LibraryDocument> documents() const;
    // Stored order; empty while the library is not accessible.
    [[nodiscard]] QList<LibraryFolder> folders() const;
    // The listed record with this id, without copying or sorting the lists; nothing when no record
    // has it or the library is not accessible.
    [[nodiscard]] std::optional<LibraryDocument> findDocument(const QString& id) const;
    [[nodiscard]] std::optional<LibraryFolder> findFolder(const QString& id) const;
    // Some document or folder is listed and the library is accessible; costs no copy or sort.
    [[nodiscard]] bool hasContent() const;
    [[nodiscard]] std::int64_t accountGeneration() const { return accountGeneration_; }
    [[nodiscard]] AccessToken accessToken() const { return accessToken_; }
    // Names this repository in captured proofs; never changes.
    [[nodiscard]] AccessToken repositoryToken() const { return repositoryToken_; }
    [[nodiscard]] bool canSyncFor(const QString& ownerId) const;
    // The root's "documents" folder, where the stored files are named by their ids.
    [[nodiscard]] QString documentDirectory() const { return indexFile_.documentDirectory(); }
    // "documents/<id>.pdf" under the root; throws the gate's state errors.
    [[nodiscard]] QString documentPath(const LibraryDocument& document) const;
    [[nodiscard]] const std::optional<QString>& recoveryNotice() const { return recoveryNotice_; }

    [[nodiscard]] std::shared_ptr<const JournalHook> journalHook() const { return journalHook_; }
    // The cloud library engine installs its hook and clears it only while it is its own, which
    // it tells by the pointer.
    void setJournalHook(std::shared_ptr<const JournalHook> hook) { journalHook_ = std::move(hook); }

    void configureAccountAccess(bool requiresAccount, std::optional<QString> ownerId, bool ownerUnreadable);
    void setActiveAccountId(std::optional<QString> id);
    // Why `ownerUnreadable` holds, for the home screen; nothing when it does not.
    void setOwnerUnreadableReason(std::optional<OwnerUnreadableReason> reason) { ownerUnreadableReason_ = reason; }
    [[nodiscard]] std::optional<OwnerUnreadableReason> ownerUnreadableReason() const
    {
        return ownerUnreadable_ ? ownerUnreadableReason_ : std::nullopt;
    }
    // Whether "library.owner-recorded" (mode 0600, beside the index) says that an owner was
    // recorded in the keyring for this library; read at load. It never holds the owner's id. The
    // repository writes it as soon as it knows of an owner, so a later start without a keyring
    // keeps the library locked instead of opening it to anyone.
    [[nodiscard]] bool ownerMarked() const { return ownerMarked_; }
    // Writes that marker now (the owner guard's binding waits for it); throws FileSystemException
    // when it cannot, and a later call tries again.
    QCoro::Task<> recordOwner();

    // Imports a PDF given as a stream of chunks; returns the record now in the library (new, or
    // the existing one of the same content).
    QCoro::Task<LibraryDocument> importStream(ByteChunkStream bytes, QString name, ImportOptions options = {});
    // The same for a file on disk, copied and hashed in one pass off the UI thread; a file that
    // cannot be opened or read throws FileSystemException and leaves nothing behind.
    QCoro::Task<LibraryDocument> importFile(QString path, QString name, ImportOptions options = {});
    // Imports a PDF downloaded from the cloud under its cloud id and promised hash.
    QCoro::Task<LibraryDocument> importCloudStream(ByteChunkStream bytes, QString name, CloudImport cloud);

    QCoro::Task<> renameDocument(QString id, QString name, LibraryChangeOrigin origin = LibraryChangeOrigin::user);
    QCoro::Task<> toggleFavorite(QString id);
    // Saves the new last-opened time and notifies listeners, but publishes no LibraryChange.
    QCoro::Task<> markOpened(QString id);
    QCoro::Task<> assignDocumentFolder(QString documentId, std::optional<QString> folderId);
    // Two-phase: the file moves to ".delete-<id>.pdf", the index is saved, then the file goes;
    // a crash between the steps is resolved by the next load.
    QCoro::Task<> remove(QString id, LibraryChangeOrigin origin = LibraryChangeOrigin::user, BeforeCommit beforeCommit = {});
    QCoro::Task<LibraryFolder> createFolder(QString name, std::optional<QString> parentId = std::nullopt);
    QCoro::Task<> renameFolder(QString id, QString name, LibraryChangeOrigin origin = LibraryChangeOrigin::user);
    QCoro::Task<> moveFolder(QString id, std::optional<QString> parentId, LibraryChangeOrigin origin = LibraryChangeOrigin::user);
    QCoro::Task<> deleteFolder(QString id, LibraryChangeOrigin origin = LibraryChangeOrigin::user);
    QCoro::Task<> applyCloudDocumentMetadata(LibraryDocument document);
    QCoro::Task<> importCloudFolder(LibraryFolder folder);

    // Moves between library and vault. Every mismatch raises LibraryFolderTransferChangedException
    // and leaves the library as it was.
    //
    // A folder into the vault: capture it, let the vault copy the snapshot's documents (reading
    // them through documentPath and validating around its own commit), then remove it here.
    [[nodiscard]] LibraryFolderTransferSnapshot captureFolderTransfer(const QString& folderId) const;
    void validateFolderTransfer(const LibraryFolderTransferSnapshot& snapshot) const;
    // Removes the captured subtree and its files once the vault holds them. `beforeCommit` is the
    // caller's own check (the vault still unlocked under the same unlock). Until its index write
    // commits, every failure puts each PDF back under its name; after it, the removal completes
    // and reports what it could not finish instead of throwing. While it runs every other change,
    // import and documentPath fails with "Se está terminando el traslado de una carpeta.".
    QCoro::Task<LibraryFolderTransferRemovalResult> removeTransferredFolder(LibraryFolderTransferSnapshot snapshot, BeforeCommit beforeCommit);
    // A document into the library: capture the access, import under a beforeCommit that
    // requires it, verify the saved document, and require it right before deleting the source.
    [[nodiscard]] LibraryDocumentTransferAccess captureDocumentTransferAccess() const;
    void requireDocumentTransferAccess(const LibraryDocumentTransferAccess& access, const std::optional<QString>& folderId) const;
    QCoro::Task<LibrarySavedDocumentTransfer> verifySavedDocumentTransfer(QString documentId, LibraryDocumentTransferAccess access,
                                                                         std::optional<QString> folderId);
    void requireSavedDocumentTransfer(const LibrarySavedDocumentTransfer& saved) const;

    // Test seams: interrupt or slow the store before any file-system step, or run the steps on
    // the calling thread.
    void setFileStepHook(LibraryFileWork::StepHook hook) { work_.setStepHook(std::move(hook)); }
    void setFileWorkInline(bool runInline) { work_.setInline(runInline); }

signals:
    // The lists or the account gate changed.
    void changed();
    // One committed change, delivered synchronously after it is on disk.
    void changes(const app::LibraryChange& change);

private:
    struct ImportRequest;
    class ImportAttempt;
    friend class ImportAttempt;

    using OnCommitted = LibraryIndexFile::OnCommitted;
    using OnJournalError = std::function<void(std::exception_ptr)>;

    // The lists before and after one committed write.
    struct CommittedWrite {
        LibraryLists before;
        LibraryLists after;
    };

    void requireAccountAccess() const;
    void requireFolder(const std::optional<QString>& folderId) const;
    void renewAccessToken();
    // Writes the owner marker once an owner is known (in the background; a failure is logged and
    // left to the owner guard's next binding).
    void markOwnerRecorded();
    static QCoro::Task<> recordOwnerInBackground(QPointer<DocumentRepository> self);
    [[nodiscard]] QString ownerMarkerPath() const { return rootDirectory() + QStringLiteral("/library.owner-recorded"); }

    // Shows `edit` in the lists at once and writes it when its turn on the index-write queue
    // comes; fails at once while a folder transfer finishes. On failure before the commit the
    // edit is withdrawn from the lists callers see and the failure propagates.
    QCoro::Task<CommittedWrite> save(LibraryEdit edit, BeforeCommit beforeCommit = {}, OnCommitted onCommitted = {});
    // The write itself. `showNow` false keeps the edit out of the lists callers see until it is
    // committed (a finishing folder transfer keeps the old lists readable meanwhile).
    QCoro::Task<CommittedWrite> writeEdit(LibraryEdit edit, bool showNow, BeforeCommit beforeCommit, OnCommitted onCommitted);
    // Completes once every write queued before the call has finished.
    QCoro::Task<> waitForQueuedWrites();
    // The lists last written with every edit still waiting applied, skipping edits that no
    // longer apply (their own writes will fail).
    void rebuildShownLists();
    QCoro::Task<> publish(LibraryChangeKind kind, QString id, LibraryChangeOrigin origin, std::shared_ptr<const JournalHook> journal,
                          OnJournalError onJournalError = {});

    QCoro::Task<LibraryDocument> runImport(ByteChunkStream bytes, QString name, ImportRequest request);

    // The listed record, or ArgumentError(argument, "Documento no encontrado" / "Carpeta no encontrada").
    [[nodiscard]] LibraryDocument listedDocument(const QString& id, const char* argument) const;
    [[nodiscard]] LibraryFolder listedFolder(const QString& id) const;
    [[nodiscard]] qsizetype indexOfDocument(const QString& id) const { return lists_.indexOfDocument(id); }
    [[nodiscard]] qsizetype indexOfFolder(const QString& id) const { return lists_.indexOfFolder(id); }
    [[nodiscard]] QString pathOfDocumentId(const QString& id) const;
    [[nodiscard]] QString stagedRemovalPath(const QString& id) const;

    // Parts of the transfers.
    [[nodiscard]] LibraryFolderTransferSnapshot snapshotOf(const QString& folderId) const;
    // The snapshot still describes the library: accessible, same tokens and generation, same
    // fingerprint. Unlike the public form it does not refuse while a transfer finishes.
    void requireUnchanged(const LibraryFolderTransferSnapshot& snapshot) const;

    // Parts of `load`.
    QCoro::Task<LibraryLists> adoptOrphans(LibraryLists lists, bool* adopted);

    LibraryFileWork work_;
    // Holds the exclusive lock on the library root from load on.
    UniqueFd rootLock_;
    LibraryIndexFile indexFile_;
    Validator validator_;
    // What callers see: the lists last written with every waiting edit applied.
    LibraryLists lists_;
    // The lists of the last committed write (or of the index read at load).
    LibraryLists written_;
    struct WaitingEdit {
        std::uint64_t serial;
        LibraryEdit edit;
        bool shown;
    };
    std::list<WaitingEdit> waitingEdits_;
    std::uint64_t nextEditSerial_ = 0;
    bool requiresAccount_ = false;
    bool ownerUnreadable_ = false;
    std::optional<QString> ownerId_;
    std::optional<QString> activeAccountId_;
    std::int64_t accountGeneration_ = 0;
    SerialQueue indexWrites_;
    SerialQueue importCommits_;
    AccessToken repositoryToken_;
    AccessToken accessToken_;
    bool transferFinishing_ = false;
    std::int64_t transferGeneration_ = 0;
    std::shared_ptr<const JournalHook> journalHook_;
    std::optional<QString> recoveryNotice_;
    std::optional<OwnerUnreadableReason> ownerUnreadableReason_;
    bool ownerMarked_ = false;
};

} // namespace app
