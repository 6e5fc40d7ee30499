// Operations on single documents and on the folder tree.
#include "palvex_pdf/data/document_repository.h"

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/posix_file.h"
#include "palvex_pdf/core/secure_random.h"
#include "palvex_pdf/data/library_folder_transfer_changed_exception.h"
#include "palvex_pdf/data/library_messages.h"
#include "palvex_pdf/data/library_name_rules.h"


namespace app {
namespace {

// Gives an aborted removal's file its name back, unless something took the name meanwhile.
void restoreStaged(const QString& staged, const QString& file)
{
    // Both conditions matter: a missing staged file leaves nothing to restore, and an existing
    // `file` must not be replaced by the rename, so in that case the staged copy stays where it
    // is.
    if (posix::exists(staged) && !posix::exists(file)) {
        posix::renameSynced(staged, file);
    }
}

} // namespace

// Looks in the lists callers see, so a record whose edit is still waiting is found too. The result
// is a copy, which a coroutine may keep across a suspension while the list changes. `argument` is
// the name of the caller's own parameter and goes into the error.
LibraryDocument DocumentRepository::listedDocument(const QString& id, const char* argument) const
{
    const qsizetype at = indexOfDocument(id);
    if (at < 0) {
        throw ArgumentError(QString::fromLatin1(argument), library_messages::documentNotFound(), id);
    }
    return lists_.documents[at];
}

LibraryFolder DocumentRepository::listedFolder(const QString& id) const
{
    const qsizetype at = indexOfFolder(id);
    if (at < 0) {
        throw ArgumentError(QStringLiteral("id"), library_messages::folderNotFound(), id);
    }
    return lists_.folders[at];
}

QCoro::Task<> DocumentRepository::renameDocument(QString id, QString name, LibraryChangeOrigin origin)
{
    requireAccountAccess();
    // Taken before the first suspension, so the change goes to the hook installed when the
    // operation began, even if another is installed while the write waits.
    const auto journal = journalHook_;
    const QString normalized = library_names::normalizedDocumentName(name);
    // Compares the normalized name, so input that differs only in what normalization removes ends
    // here without a write or an event.
    if (listedDocument(id, "id").name() == normalized) {
        co_return;
    }
    // The edit captures only the new name and works on whatever record it is given when it runs,
    // so changes that other operations made to the remaining fields meanwhile are kept.
    const LibraryEdit edit = library_edits::updateDocument(id, "id", [normalized](const LibraryDocument& d) { return d.copyWith(normalized); });
    co_await save(edit);
    co_await publish(LibraryChangeKind::documentChanged, id, origin, journal);
}

QCoro::Task<> DocumentRepository::toggleFavorite(QString id)
{
    requireAccountAccess();
    const auto journal = journalHook_;
    const qsizetype at = indexOfDocument(id);
    if (at < 0) {
        co_return;
    }
    // Fixed here instead of being inverted inside the edit, because an edit is applied more than
    // once: to the shown lists and again to the lists being written. Two quick calls on a
    // non-favorite still cancel out: the first shows true at once, so the second reads true and
    // saves false.
    const bool favorite = !lists_.documents[at].isFavorite();
    const LibraryEdit edit = library_edits::updateDocument(id, "id", [favorite](const LibraryDocument& d) { return d.copyWith(std::nullopt, std::nullopt, favorite); });
    co_await save(edit);
    co_await publish(LibraryChangeKind::documentChanged, id, LibraryChangeOrigin::user, journal);
}

QCoro::Task<> DocumentRepository::markOpened(QString id)
{
    requireAccountAccess();
    if (indexOfDocument(id) < 0) {
        co_return;
    }
    // Read once outside the edit, so the shown and the written record carry the same time.
    const DateTime now = DateTime::nowLocal();
    const LibraryEdit edit = library_edits::updateDocument(id, "id", [now](const LibraryDocument& d) { return d.copyWith(std::nullopt, now); });
    co_await save(edit);
    emit changed();
}

QCoro::Task<> DocumentRepository::assignDocumentFolder(QString documentId, std::optional<QString> folderId)
{
    requireFolder(folderId);
    const auto journal = journalHook_;
    // Two empty optionals compare equal, so taking a document without a folder out of its folder
    // is also a no-op.
    if (listedDocument(documentId, "documentId").folderId() == folderId) {
        co_return;
    }
    const LibraryEdit edit = library_edits::updateDocument(documentId, "documentId", [folderId](const LibraryDocument& d) { return d.withFolderId(folderId); });
    co_await save(edit);
    co_await publish(LibraryChangeKind::documentChanged, documentId, LibraryChangeOrigin::user, journal);
}

QCoro::Task<> DocumentRepository::remove(QString id, LibraryChangeOrigin origin, BeforeCommit beforeCommit)
{
    requireAccountAccess();
    // Remembered so that `check` can tell, after a suspension, whether the transfer generation has
    // moved on since this removal started.
    const std::int64_t generation = transferGeneration_;
    const auto journal = journalHook_;
    if (indexOfDocument(id) < 0) {
        co_return;
    }
    const QString file = pathOfDocumentId(id);
    const QString staged = stagedRemovalPath(id);
    const bool fileExisted = co_await work_.run(LibraryFileStep::removeStage, posix::exists, file);
    // Run again after suspensions, because the gate, the transfer generation and the caller's own
    // condition can all change while file work is on the worker. The caller's condition comes
    // last, once the repository's own checks have passed.
    const auto check = [&] {
        requireAccountAccess();
        if (transferGeneration_ != generation) {
            throw LibraryFolderTransferChangedException();
        }
        if (beforeCommit) {
            beforeCommit();
        }
    };

    // Still before the file is touched, so a refusal here needs no undoing.
    check();
    if (fileExisted) {
        co_await work_.run(LibraryFileStep::removeStage, posix::renameSynced, file, staged);
    }
    // A handler cannot contain co_await, so the exception is kept and the rollback runs after the
    // try block.
    std::exception_ptr failure;
    try {
        // Repeated because the rename suspended; inside the try block, a refusal now gives the
        // file its name back.
        check();
        const LibraryEdit edit = library_edits::removeDocument(id);
        co_await save(edit);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A record whose file was already missing can be removed too; then nothing was staged and
        // nothing is restored.
        if (fileExisted) {
            co_await work_.run(LibraryFileStep::removeStage, restoreStaged, staged, file);
        }
        std::rethrow_exception(failure);
    }

    // The removal is committed; a left-over staged file is deleted by the next load, and a
    // failure to delete it now is reported only after the change is announced.
    std::exception_ptr cleanupFailure;
    try {
        if (fileExisted) {
            co_await work_.run(LibraryFileStep::removeDelete, posix::removeFile, staged);
        }
    } catch (...) {
        cleanupFailure = std::current_exception();
    }
    co_await publish(LibraryChangeKind::documentRemoved, id, origin, journal);
    if (cleanupFailure) {
        std::rethrow_exception(cleanupFailure);
    }
}

QCoro::Task<LibraryFolder> DocumentRepository::createFolder(QString name, std::optional<QString> parentId)
{
    const QString normalized = library_names::normalizedFolderName(name);
    requireFolder(parentId);
    const auto journal = journalHook_;
    QString id;
    // Draws again while the id belongs to a listed folder, including one whose write is still
    // waiting.
    do {
        id = secureRandomHex(16);
    } while (indexOfFolder(id) >= 0);
    const LibraryFolder folder(id, normalized, parentId);
    const LibraryEdit edit = library_edits::appendFolder(folder);
    co_await save(edit);
    co_await publish(LibraryChangeKind::folderCreated, id, LibraryChangeOrigin::user, journal);
    co_return folder;
}

QCoro::Task<> DocumentRepository::renameFolder(QString id, QString name, LibraryChangeOrigin origin)
{
    requireAccountAccess();
    const auto journal = journalHook_;
    const QString normalized = library_names::normalizedFolderName(name);
    if (listedFolder(id).name() == normalized) {
        co_return;
    }
    const LibraryEdit edit = library_edits::updateFolder(id, [normalized](const LibraryFolder& f) { return f.copyWith(normalized); });
    co_await save(edit);
    co_await publish(LibraryChangeKind::folderChanged, id, origin, journal);
}

QCoro::Task<> DocumentRepository::moveFolder(QString id, std::optional<QString> parentId, LibraryChangeOrigin origin)
{
    requireAccountAccess();
    const auto journal = journalHook_;
    const LibraryFolder before = listedFolder(id);
    requireFolder(parentId);
    // An empty parent never equals an id, so the dereference below is valid. Without this test the
    // walk further down would catch the case on its first step, but report it as a cycle.
    if (parentId == id) {
        throw ArgumentError(QStringLiteral("parentId"), library_messages::folderInsideItself(), *parentId);
    }
    if (before.parentId() == parentId) {
        co_return;
    }
    // The index reader refuses cycles, so the walk ends; the step bound guards a damaged tree.
    std::optional<QString> ancestor = parentId;
    // Climbs from the new parent towards the root, looking for the folder being moved. With A
    // holding B and B holding C, moving A into C visits C, B, then A and throws; moving C into A
    // visits only A and ends. A parent that is not listed ends the walk as the root does.
    for (qsizetype steps = 0; ancestor && steps <= lists_.folders.size(); ++steps) {
        if (*ancestor == id) {
            throw ArgumentError(QStringLiteral("parentId"), library_messages::folderCycle(), *parentId);
        }
        const qsizetype ancestorAt = indexOfFolder(*ancestor);
        ancestor = ancestorAt < 0 ? std::nullopt : lists_.folders[ancestorAt].parentId();
    }
    const LibraryEdit edit = library_edits::updateFolder(id, [parentId](const LibraryFolder& f) { return f.withParentId(parentId); });
    co_await save(edit);
    co_await publish(LibraryChangeKind::folderChanged, id, origin, journal);
}

QCoro::Task<> DocumentRepository::deleteFolder(QString id, LibraryChangeOrigin origin)
{
    requireAccountAccess();
    const auto journal = journalHook_;
    (void)listedFolder(id);
    const LibraryEdit edit = library_edits::removeFolderKeepingChildren(id);
    // The lists before and after this one write are compared below instead of `lists_`, which may
    // already show other operations' waiting edits; those would be announced here as if this
    // deletion had caused them.
    const CommittedWrite write = co_await save(edit);

    co_await publish(LibraryChangeKind::folderRemoved, id, origin, journal);
    // Events for the children that moved up in this write, each in list order.
    QStringList movedFolders;
    for (const LibraryFolder& folder : write.after.folders) {
        const qsizetype old = write.before.indexOfFolder(folder.id());
        // An entry counts as moved when it was listed before the write and its parent differs
        // after it.
        if (old >= 0 && write.before.folders[old].parentId() != folder.parentId()) {
            movedFolders.append(folder.id());
        }
    }
    QStringList movedDocuments;
    for (const LibraryDocument& document : write.after.documents) {
        const qsizetype old = write.before.indexOfDocument(document.id());
        if (old >= 0 && write.before.documents[old].folderId() != document.folderId()) {
            movedDocuments.append(document.id());
        }
    }
    // The ids were collected beforehand because each publish may suspend, and by then the
    // library's lists can have changed.
    for (const QString& folderId : movedFolders) {
        co_await publish(LibraryChangeKind::folderChanged, folderId, origin, journal);
    }
    for (const QString& documentId : movedDocuments) {
        co_await publish(LibraryChangeKind::documentChanged, documentId, origin, journal);
    }
}

QCoro::Task<> DocumentRepository::applyCloudDocumentMetadata(LibraryDocument document)
{
    requireAccountAccess();
    const qsizetype at = indexOfDocument(document.id());
    if (at < 0) {
        throw FormatException(library_messages::invalidRemoteDocument());
    }
    // A remote name must already be in normalized form; it is refused, not corrected, so the local
    // name cannot silently differ from the cloud's.
    if (library_names::normalizedDocumentName(document.name()) != document.name()) {
        throw FormatException(library_messages::invalidRemoteDocument());
    }
    requireFolder(document.folderId());
    // Metadata may only describe the content already stored here. `at` is still valid because
    // nothing has suspended since the lookup.
    if (lists_.documents[at].contentHash() != document.contentHash()) {
        throw FormatException(library_messages::invalidRemoteDocument());
    }
    const QString id = document.id();
    const LibraryEdit edit = library_edits::updateDocument(id, "id", [document](const LibraryDocument& listed) {
        // Id, content hash and last-opened time stay local; name, import time, favorite mark and
        // folder come from the cloud. The final argument marks the record as eligible for the
        // cloud.
        return LibraryDocument(listed.id(), listed.contentHash(), document.name(), document.importedAt(), listed.lastOpenedAt(), document.isFavorite(),
                               document.folderId(), true);
    });
    co_await save(edit);
    // No journal hook is passed, since this change came from the cloud and is not a local one to
    // be recorded for it.
    co_await publish(LibraryChangeKind::documentChanged, id, LibraryChangeOrigin::velmoraCloud, nullptr);
}

QCoro::Task<> DocumentRepository::importCloudFolder(LibraryFolder folder)
{
    // Only creates: an id that is already listed is refused, not updated. The folder keeps the id
    // it was given, unlike one made by `createFolder`, so its form is checked first.
    if (!library_names::isFolderId(folder.id()) || !library_names::isValidFolderName(folder.name()) || indexOfFolder(folder.id()) >= 0) {
        throw FormatException(library_messages::invalidRemoteFolder());
    }
    requireFolder(folder.parentId());
    const QString id = folder.id();
    const LibraryEdit edit = library_edits::appendFolder(folder);
    co_await save(edit);
    co_await publish(LibraryChangeKind::folderCreated, id, LibraryChangeOrigin::velmoraCloud, nullptr);
}

} // namespace app
