// Moves between library and vault: captured proofs, their checks, and the removal of a folder the
// vault now holds.
#include "palvex_pdf/data/document_repository.h"

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/posix_file.h"
#include "palvex_pdf/core/sha256.h"
#include "palvex_pdf/core/strict_json.h"
#include "palvex_pdf/data/library_folder_transfer_changed_exception.h"
#include "palvex_pdf/data/library_index.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace app {
namespace {

// The mismatches found below end in this one exception without detail, so a caller learns that the
// proof no longer holds but not which check failed.
[[noreturn]] void transferChanged() { throw LibraryFolderTransferChangedException(); }

// Ids compare by UTF-16 code units, as QString's operator< does: no locale, no case folding.
template <typename Record> void sortById(QList<Record>& records)
{
    std::sort(records.begin(), records.end(), [](const Record& a, const Record& b) { return a.id() < b.id(); });
}

// The hash depends on the order of both lists, so callers must pass them in an order that follows
// from the records alone, as snapshotOf does.
QString fingerprintOf(const QList<LibraryFolder>& folders, const QList<LibraryDocument>& documents)
{
    OrderedJson folderArray = OrderedJson::array();
    for (const LibraryFolder& folder : folders) {
        folderArray.push_back(folder.toJson());
    }
    OrderedJson documentArray = OrderedJson::array();
    for (const LibraryDocument& document : documents) {
        documentArray.push_back(document.toJson());
    }
    OrderedJson canonical = OrderedJson::object();
    canonical["folders"] = std::move(folderArray);
    canonical["documents"] = std::move(documentArray);
    return Sha256::hexOf(toJsonText(canonical));
}

// A pair is recorded once its rename has returned; the list then tells a rollback what to rename
// back and a finished removal what to delete.
struct StagedPair {
    QString file;
    QString staged;
};

// A captured PDF must still be where the snapshot left it, with nothing staged in its place.
bool fileReadyToStage(const QString& file, const QString& staged) { return posix::status(file).isRegular() && !posix::exists(staged); }

// Gives every staged PDF its name back, the last staged first.
void restoreStagedFiles(const std::vector<StagedPair>& pairs)
{
    for (auto pair = pairs.rbegin(); pair != pairs.rend(); ++pair) {
        // Renaming only onto a free name means no existing PDF is overwritten, and a pair already
        // restored is skipped.
        if (posix::exists(pair->staged) && !posix::exists(pair->file)) {
            posix::renameSynced(pair->staged, pair->file);
        }
    }
}

// Deletes the staged PDFs of a committed removal; answers whether any could not be deleted.
bool deleteStagedFiles(const std::vector<StagedPair>& pairs)
{
    bool incomplete = false;
    for (const StagedPair& pair : pairs) {
        // The try sits inside the loop so that one file that cannot be deleted does not keep the
        // rest from being tried.
        try {
            posix::removeFile(pair.staged);
        } catch (const FileSystemException&) {
            incomplete = true;
        }
    }
    return incomplete;
}

} // namespace

// Walks the subtree parent first, siblings by id, so equal records give equal fingerprints
// whatever order the library lists have. A folder id that is not listed throws.
LibraryFolderTransferSnapshot DocumentRepository::snapshotOf(const QString& folderId) const
{
    QHash<QString, LibraryFolder> byId;
    QHash<QString, QList<LibraryFolder>> childrenOf;
    for (const LibraryFolder& folder : lists_.folders) {
        byId.insert(folder.id(), folder);
        if (folder.parentId()) {
            childrenOf[*folder.parentId()].append(folder);
        }
    }
    const auto root = byId.constFind(folderId);
    if (root == byId.cend()) {
        transferChanged();
    }
    LibraryFolderTransferSnapshot snapshot;
    QSet<QString> seen;
    // Depth first on an explicit stack, so a deep tree cannot exhaust the call stack.
    std::vector<LibraryFolder> stack{*root};
    while (!stack.empty()) {
        const LibraryFolder folder = stack.back();
        stack.pop_back();
        // A second visit means a duplicate id or a parent cycle. If A's parent is B and B's parent
        // is A, starting at A pops A, B, then A again and throws here instead of looping forever.
        if (seen.contains(folder.id())) {
            transferChanged();
        }
        seen.insert(folder.id());
        snapshot.folders.append(folder);
        QList<LibraryFolder> children = childrenOf.value(folder.id());
        sortById(children);
        // Pushed in reverse so the smallest id is on top: children a, b, c go in as c, b, a, and a
        // with its whole subtree comes out before b.
        for (auto child = children.crbegin(); child != children.crend(); ++child) {
            stack.push_back(*child);
        }
    }
    for (const LibraryDocument& document : lists_.documents) {
        if (document.folderId() && seen.contains(*document.folderId())) {
            snapshot.documents.append(document);
        }
    }
    sortById(snapshot.documents);
    snapshot.folderId = folderId;
    snapshot.folderName = root->name();
    // These three values stay outside the fingerprint; requireUnchanged compares them separately.
    snapshot.accountGeneration = accountGeneration_;
    snapshot.repositoryToken = repositoryToken_;
    snapshot.accessToken = accessToken_;
    snapshot.fingerprint = fingerprintOf(snapshot.folders, snapshot.documents);
    return snapshot;
}

void DocumentRepository::requireUnchanged(const LibraryFolderTransferSnapshot& snapshot) const
{
    // The cheap comparisons come first; the subtree is walked and hashed again only when they
    // hold. A folder that has vanished throws the same exception from inside snapshotOf.
    if (!isAccessible() || snapshot.repositoryToken != repositoryToken_ || snapshot.accessToken != accessToken_ ||
        snapshot.accountGeneration != accountGeneration_ || snapshotOf(snapshot.folderId).fingerprint != snapshot.fingerprint) {
        transferChanged();
    }
}

// Capturing locks nothing: the library may change afterwards, and a later comparison with the
// snapshot detects it.
LibraryFolderTransferSnapshot DocumentRepository::captureFolderTransfer(const QString& folderId) const
{
    requireAccountAccess();
    return snapshotOf(folderId);
}

void DocumentRepository::validateFolderTransfer(const LibraryFolderTransferSnapshot& snapshot) const
{
    requireAccountAccess();
    requireUnchanged(snapshot);
}

// Renames the PDFs aside, commits the index without the subtree, then publishes the changes and
// deletes the files. A failure before the commit undoes the renames and is rethrown. The snapshot
// is taken by value so that it lives in the coroutine frame across suspensions.
QCoro::Task<LibraryFolderTransferRemovalResult> DocumentRepository::removeTransferredFolder(LibraryFolderTransferSnapshot snapshot,
                                                                                          BeforeCommit beforeCommit)
{
    requireAccountAccess();
    requireUnchanged(snapshot);
    // Copied up front, so the changes published at the end use the hook that was set when the
    // removal began.
    const auto journal = journalHook_;
    // The callback runs only while the snapshot holds, and the comparison is repeated because the
    // callback itself may have changed the library.
    const auto check = [this, &snapshot, &beforeCommit] {
        requireUnchanged(snapshot);
        if (beforeCommit) {
            beforeCommit();
        }
        requireUnchanged(snapshot);
    };

    // Both are set before the first co_await, so code that runs while this coroutine is suspended
    // already sees them.
    transferFinishing_ = true;
    ++transferGeneration_;
    std::vector<StagedPair> staged;
    bool committed = false;
    std::exception_ptr failure;
    try {
        // Queued writes may still alter the subtree, so the first check has to follow them.
        co_await waitForQueuedWrites();
        check();
        for (const LibraryDocument& document : snapshot.documents) {
            const StagedPair pair{pathOfDocumentId(document.id()), stagedRemovalPath(document.id())};
            const bool ready = co_await work_.run(LibraryFileStep::transferStage, fileReadyToStage, pair.file, pair.staged);
            if (!ready) {
                transferChanged();
            }
            // The library can change during a co_await, so each one in this loop is followed by a
            // check before the next file operation.
            check();
            const QString hash = co_await work_.run(LibraryFileStep::transferHash, sha256HexOfFile, pair.file);
            check();
            // The fingerprint covers records, not file contents; this catches a PDF whose bytes no
            // longer match its record.
            if (hash != document.contentHash()) {
                transferChanged();
            }
            co_await work_.run(LibraryFileStep::transferStage, posix::renameSynced, pair.file, pair.staged);
            // Recorded before the check, which may throw; otherwise the rollback would not know of
            // this rename.
            staged.push_back(pair);
            check();
        }
        QSet<QString> folderIds;
        for (const LibraryFolder& folder : snapshot.folders) {
            folderIds.insert(folder.id());
        }
        QSet<QString> documentIds;
        for (const LibraryDocument& document : snapshot.documents) {
            documentIds.insert(document.id());
        }
        // Filters by id whatever lists it is handed, so records outside the subtree are kept. The
        // sets are captured by value, so the edit does not depend on the locals here.
        const LibraryEdit withoutSubtree = [folderIds, documentIds](LibraryLists& lists) {
            lists.folders.removeIf([&](const LibraryFolder& f) { return folderIds.contains(f.id()); });
            lists.documents.removeIf([&](const LibraryDocument& d) { return documentIds.contains(d.id()); });
        };
        check();
        // Marks the point of no return: a failure after it must not bring the files back.
        const OnCommitted markCommitted = [&committed] { committed = true; };
        co_await writeEdit(withoutSubtree, false, check, markCommitted);
    } catch (...) {
        // co_await is not allowed inside a catch handler, so the exception is kept and the
        // rollback runs after the block.
        failure = std::current_exception();
    }
    // With committed set, a failure is not rethrown: the records are gone, so the removal carries
    // on to publishing and cleanup.
    if (failure && !committed) {
        try {
            co_await work_.run(LibraryFileStep::transferRestore, restoreStagedFiles, staged);
        } catch (const std::exception&) {
            // What could not be renamed back is given its name by the next load.
        }
        transferFinishing_ = false;
        // The caller gets the original failure, even when the restore failed too.
        std::rethrow_exception(failure);
    }
    transferFinishing_ = false;

    LibraryFolderTransferRemovalResult result;
    // The removal already stands, so a journal error is only reported in the result.
    const OnJournalError noteJournalFailure = [&result](std::exception_ptr) { result.journalFailed = true; };
    for (const LibraryDocument& document : snapshot.documents) {
        co_await publish(LibraryChangeKind::documentRemoved, document.id(), LibraryChangeOrigin::user, journal, noteJournalFailure);
    }
    // The snapshot lists parents first; reversed, r, a, b is published as b, a, r, so no folder is
    // announced as removed before its descendants.
    for (auto folder = snapshot.folders.crbegin(); folder != snapshot.folders.crend(); ++folder) {
        co_await publish(LibraryChangeKind::folderRemoved, folder->id(), LibraryChangeOrigin::user, journal, noteJournalFailure);
    }
    try {
        result.cleanupIncomplete = co_await work_.run(LibraryFileStep::transferCleanup, deleteStagedFiles, staged);
    } catch (const FileSystemException&) {
        result.cleanupIncomplete = true;
    }
    co_return result;
}

LibraryDocumentTransferAccess DocumentRepository::captureDocumentTransferAccess() const
{
    requireAccountAccess();
    return {repositoryToken_, accessToken_};
}

// Compares tokens and the target folder but no records, so it can be repeated cheaply after each
// wait.
void DocumentRepository::requireDocumentTransferAccess(const LibraryDocumentTransferAccess& access, const std::optional<QString>& folderId) const
{
    requireAccountAccess();
    if (access.repositoryToken != repositoryToken_ || access.accessToken != accessToken_) {
        transferChanged();
    }
    requireFolder(folderId);
}

// Checks the record in memory, the PDF's hash and the index on disk in turn, then returns a proof
// that requireSavedDocumentTransfer can test again later.
QCoro::Task<LibrarySavedDocumentTransfer> DocumentRepository::verifySavedDocumentTransfer(QString documentId, LibraryDocumentTransferAccess access,
                                                                                        std::optional<QString> folderId)
{
    requireDocumentTransferAccess(access, folderId);
    co_await waitForQueuedWrites();
    requireDocumentTransferAccess(access, folderId);
    const qsizetype at = indexOfDocument(documentId);
    // An empty folderId matches only a document that lies in no folder.
    if (at < 0 || lists_.documents[at].folderId() != folderId) {
        transferChanged();
    }
    // A copy, since lists_ may change during the waits below.
    const LibraryDocument document = lists_.documents[at];
    const QString file = documentPath(document);
    // The status is taken before hashing, so a change to the file during or after the hash that
    // alters its status fails the final comparison.
    const posix::FileStatus fileStat = co_await work_.run(LibraryFileStep::transferHash, posix::status, file);
    const QString hash = co_await work_.run(LibraryFileStep::transferHash, sha256HexOfFile, file);
    requireDocumentTransferAccess(access, folderId);
    if (hash != document.contentHash()) {
        transferChanged();
    }
    // The index on disk must hold the record as the lists do: a write that failed or has not
    // come yet would leave the move with a document the next start does not know.
    const QString indexPath = indexFile_.indexPath();
    // The limit of 268,435,456 bytes equals the one used when the library loads.
    const QByteArray onDisk = co_await work_.run(LibraryFileStep::transferHash, posix::readWhole, indexPath, qsizetype{256} * 1024 * 1024);
    const LibraryIndex index = LibraryIndex::read(onDisk);
    const auto stored =
        std::find_if(index.documents.cbegin(), index.documents.cend(), [&documentId](const LibraryDocument& d) { return d.id() == documentId; });
    if (stored == index.documents.cend() || !stored->sameRecord(document)) {
        transferChanged();
    }
    LibrarySavedDocumentTransfer saved{document, access, fileStat};
    // No co_await follows this check, so nothing can suspend between it and the return.
    requireSavedDocumentTransfer(saved);
    co_return saved;
}

// Does not hash again: an unchanged file status stands in for unchanged contents, which keeps this
// check synchronous and short.
void DocumentRepository::requireSavedDocumentTransfer(const LibrarySavedDocumentTransfer& saved) const
{
    requireDocumentTransferAccess(saved.access, saved.document.folderId());
    const qsizetype at = indexOfDocument(saved.document.id());
    if (at < 0 || !lists_.documents[at].sameRecord(saved.document)) {
        transferChanged();
    }
    const posix::FileStatus now = posix::status(pathOfDocumentId(saved.document.id()));
    if (!now.isRegular() || now != saved.fileStat) {
        transferChanged();
    }
}

} // namespace app
