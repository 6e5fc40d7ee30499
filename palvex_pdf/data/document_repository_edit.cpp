// Operations on single documents and on the folder tree.
#include "palvex_pdf/data/document_repository.h"

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/secure_random.h"
#include "palvex_pdf/data/library_folder_transfer_changed_exception.h"
#include "palvex_pdf/data/library_messages.h"
#include "palvex_pdf/data/library_name_rules.h"

#include <QFile>
#include <QFileInfo>

namespace app {
LibraryDocument DocumentRepository::listedDocument(const QString& id, const char* argument) const
{
    const qsizetype at = indexOfDocument(id);
    if (at < 0) {
        throw ArgumentError(QString::fromLatin1(argument), library_messages::documentNotFound(), id);
    }
    return documents_[at];
}

LibraryFolder DocumentRepository::listedFolder(const QString& id) const
{
    const qsizetype at = indexOfFolder(id);
    if (at < 0) {
        throw ArgumentError(QStringLiteral("id"), library_messages::folderNotFound(), id);
    }
    return folders_[at];
}

QCoro::Task<> DocumentRepository::renameDocument(QString id, QString name, LibraryChangeOrigin origin)
{
    requireAccountAccess();
    const auto journal = journalHook_;
    const QString normalized = library_names::normalizedDocumentName(name);
    const LibraryDocument before = listedDocument(id, "id");
    if (before.name() == normalized) {
        co_return;
    }
    co_await saveReplacing(before, before.copyWith(normalized));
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
    const LibraryDocument before = documents_[at];
    co_await saveReplacing(before, before.copyWith(std::nullopt, std::nullopt, !before.isFavorite()));
    co_await publish(LibraryChangeKind::documentChanged, id, LibraryChangeOrigin::user, journal);
}

QCoro::Task<> DocumentRepository::markOpened(QString id)
{
    requireAccountAccess();
    const qsizetype at = indexOfDocument(id);
    if (at < 0) {
        co_return;
    }
    const LibraryDocument before = documents_[at];
    co_await saveReplacing(before, before.copyWith(std::nullopt, DateTime::nowLocal()));
    emit changed();
}

QCoro::Task<> DocumentRepository::assignDocumentFolder(QString documentId, std::optional<QString> folderId)
{
    requireFolder(folderId);
    const auto journal = journalHook_;
    const LibraryDocument before = listedDocument(documentId, "documentId");
    if (before.folderId() == folderId) {
        co_return;
    }
    co_await saveReplacing(before, before.withFolderId(folderId));
    co_await publish(LibraryChangeKind::documentChanged, documentId, LibraryChangeOrigin::user, journal);
}

QCoro::Task<> DocumentRepository::remove(QString id, LibraryChangeOrigin origin, BeforeCommit beforeCommit)
{
    requireAccountAccess();
    const std::int64_t generation = transferGeneration_;
    const auto journal = journalHook_;
    if (indexOfDocument(id) < 0) {
        co_return;
    }
    const QString file = pathOfDocumentId(id);
    const QString staged = indexFile_.documentDirectory() + QStringLiteral("/.delete-") + id + QStringLiteral(".pdf");
    const bool fileExisted = QFileInfo::exists(file);
    const auto check = [&] {
        requireAccountAccess();
        if (transferGeneration_ != generation) {
            throw LibraryFolderTransferChangedException();
        }
        if (beforeCommit) {
            beforeCommit();
        }
    };
    const auto putFileBack = [&] {
        if (QFileInfo::exists(staged)) {
            renameSynced(staged, file);
        }
    };

    check();
    if (fileExisted) {
        co_await work_.run(LibraryFileStep::removeStage, renameSynced, file, staged);
    }
    try {
        check();
    } catch (...) {
        putFileBack();
        throw;
    }

    const qsizetype at = indexOfDocument(id);
    if (at < 0) {
        putFileBack();
        co_return;
    }
    const LibraryDocument document = documents_.takeAt(at);
    const auto undo = [this, at, document, &putFileBack] {
        documents_.insert(std::min(at, documents_.size()), document);
        putFileBack();
    };
    co_await saveOrUndo(undo);

    // The removal is committed; a left-over staged file is deleted by the next load, and a
    // failure to delete it now is reported only after the change is announced.
    std::exception_ptr cleanupFailure;
    try {
        if (QFileInfo::exists(staged)) {
            co_await work_.run(LibraryFileStep::removeDelete, removeFile, staged);
        }
    } catch (...) {
        cleanupFailure = std::current_exception();
    }
    co_await publish(LibraryChangeKind::documentRemoved, id, origin, journal);
    if (cleanupFailure) {
        std::rethrow_exception(cleanupFailure);
    }
}

QCoro::Task<> DocumentRepository::saveAppended(LibraryFolder folder)
{
    const QString id = folder.id();
    folders_.append(folder);
    const auto undo = [this, id] {
        if (const qsizetype at = indexOfFolder(id); at >= 0) {
            folders_.removeAt(at);
        }
    };
    co_await saveOrUndo(undo);
}

QCoro::Task<LibraryFolder> DocumentRepository::createFolder(QString name, std::optional<QString> parentId)
{
    const QString normalized = library_names::normalizedFolderName(name);
    requireFolder(parentId);
    const auto journal = journalHook_;
    QString id;
    do {
        id = secureRandomHex(16);
    } while (indexOfFolder(id) >= 0);
    const LibraryFolder folder(id, normalized, parentId);
    co_await saveAppended(folder);
    co_await publish(LibraryChangeKind::folderCreated, id, LibraryChangeOrigin::user, journal);
    co_return folder;
}

QCoro::Task<> DocumentRepository::renameFolder(QString id, QString name, LibraryChangeOrigin origin)
{
    requireAccountAccess();
    const auto journal = journalHook_;
    const QString normalized = library_names::normalizedFolderName(name);
    const LibraryFolder before = listedFolder(id);
    if (before.name() == normalized) {
        co_return;
    }
    co_await saveReplacing(before, before.copyWith(normalized));
    co_await publish(LibraryChangeKind::folderChanged, id, origin, journal);
}

QCoro::Task<> DocumentRepository::moveFolder(QString id, std::optional<QString> parentId, LibraryChangeOrigin origin)
{
    requireAccountAccess();
    const auto journal = journalHook_;
    const LibraryFolder before = listedFolder(id);
    requireFolder(parentId);
    if (parentId == id) {
        throw ArgumentError(QStringLiteral("parentId"), library_messages::folderInsideItself(), *parentId);
    }
    if (before.parentId() == parentId) {
        co_return;
    }
    // The index reader refuses cycles, so the walk ends; the step bound guards a damaged tree.
    std::optional<QString> ancestor = parentId;
    for (qsizetype steps = 0; ancestor && steps <= folders_.size(); ++steps) {
        if (*ancestor == id) {
            throw ArgumentError(QStringLiteral("parentId"), library_messages::folderCycle(), *parentId);
        }
        const qsizetype ancestorAt = indexOfFolder(*ancestor);
        ancestor = ancestorAt < 0 ? std::nullopt : folders_[ancestorAt].parentId();
    }
    co_await saveReplacing(before, before.withParentId(parentId));
    co_await publish(LibraryChangeKind::folderChanged, id, origin, journal);
}

QCoro::Task<> DocumentRepository::deleteFolder(QString id, LibraryChangeOrigin origin)
{
    requireAccountAccess();
    const auto journal = journalHook_;
    const std::optional<QString> parent = listedFolder(id).parentId();
    const QList<LibraryDocument> documentsBefore = documents_;
    const QList<LibraryFolder> foldersBefore = folders_;

    folders_.removeAt(indexOfFolder(id));
    for (LibraryFolder& folder : folders_) {
        if (folder.parentId() == id) {
            folder = folder.withParentId(parent);
        }
    }
    for (LibraryDocument& document : documents_) {
        if (document.folderId() == id) {
            document = document.withFolderId(parent);
        }
    }
    const auto undo = [this, documentsBefore, foldersBefore] {
        documents_ = documentsBefore;
        folders_ = foldersBefore;
    };
    co_await saveOrUndo(undo);

    co_await publish(LibraryChangeKind::folderRemoved, id, origin, journal);
    // Events for the children that moved up, each in list order.
    QStringList movedFolders;
    for (const LibraryFolder& folder : folders_) {
        const auto old = std::find_if(foldersBefore.begin(), foldersBefore.end(), [&](const LibraryFolder& f) { return f.id() == folder.id(); });
        if (old != foldersBefore.end() && old->parentId() != folder.parentId()) {
            movedFolders.append(folder.id());
        }
    }
    QStringList movedDocuments;
    for (const LibraryDocument& document : documents_) {
        const auto old =
            std::find_if(documentsBefore.begin(), documentsBefore.end(), [&](const LibraryDocument& d) { return d.id() == document.id(); });
        if (old != documentsBefore.end() && old->folderId() != document.folderId()) {
            movedDocuments.append(document.id());
        }
    }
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
    if (library_names::normalizedDocumentName(document.name()) != document.name()) {
        throw FormatException(library_messages::invalidRemoteDocument());
    }
    requireFolder(document.folderId());
    const LibraryDocument before = documents_[at];
    if (before.contentHash() != document.contentHash()) {
        throw FormatException(library_messages::invalidRemoteDocument());
    }
    co_await saveReplacing(before, LibraryDocument(before.id(), before.contentHash(), document.name(), document.importedAt(), before.lastOpenedAt(),
                                     document.isFavorite(), document.folderId(), true));
    co_await publish(LibraryChangeKind::documentChanged, before.id(), LibraryChangeOrigin::velmoraCloud, nullptr);
}

QCoro::Task<> DocumentRepository::importCloudFolder(LibraryFolder folder)
{
    if (!library_names::isFolderId(folder.id()) || !library_names::isValidFolderName(folder.name()) || indexOfFolder(folder.id()) >= 0) {
        throw FormatException(library_messages::invalidRemoteFolder());
    }
    requireFolder(folder.parentId());
    const QString id = folder.id();
    co_await saveAppended(folder);
    co_await publish(LibraryChangeKind::folderCreated, id, LibraryChangeOrigin::velmoraCloud, nullptr);
}

} // namespace app
