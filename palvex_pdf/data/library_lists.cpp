/*
 * Looks up library records by id, checks that the two lists agree with each other, and builds the
 * edits that change them. The edit builders touch no list themselves: they return a closure that
 * holds an id or a record and looks up the position afresh when it runs, so one edit can be
 * applied to several copies of the lists whose positions differ. The edits do not run
 * requireConsistent, so whoever applies one has to call it separately.
 */
#include "palvex_pdf/data/library_lists.h"

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/data/library_folder_transfer_changed_exception.h"
#include "palvex_pdf/data/library_messages.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace app {

qsizetype LibraryLists::indexOfDocument(const QString& id) const
{
    const auto it = std::find_if(documents.cbegin(), documents.cend(), [&](const LibraryDocument& d) { return d.id() == id; });
    return it == documents.cend() ? -1 : it - documents.cbegin();
}

qsizetype LibraryLists::indexOfFolder(const QString& id) const
{
    const auto it = std::find_if(folders.cbegin(), folders.cend(), [&](const LibraryFolder& f) { return f.id() == id; });
    return it == folders.cend() ? -1 : it - folders.cbegin();
}

void LibraryLists::requireConsistent() const
{
    // The parent map is filled completely before any chain is walked, because a folder may be
    // listed ahead of its parent.
    QHash<QString, std::optional<QString>> parentOf;
    for (const LibraryFolder& folder : folders) {
        if (parentOf.contains(folder.id())) {
            throw StateError(QStringLiteral("repeated folder id ") + folder.id());
        }
        parentOf.insert(folder.id(), folder.parentId());
    }
    for (const LibraryFolder& folder : folders) {
        QSet<QString> seen{folder.id()};
        // Climbs from the folder to its root, where the parent is empty and the loop ends. With A
        // under B and B under A, starting at A sees B, then meets A again and reports the cycle.
        for (std::optional<QString> parent = folder.parentId(); parent; parent = parentOf.value(*parent)) {
            // This test has to come before the loop's next value() call, which returns an empty
            // optional for an unknown id and would make a dangling parent look like a root.
            if (!parentOf.contains(*parent)) {
                throw ArgumentError(QStringLiteral("parentId"), library_messages::folderNotFound(), *parent);
            }
            if (seen.contains(*parent)) {
                throw ArgumentError(QStringLiteral("parentId"), library_messages::folderCycle(), *parent);
            }
            seen.insert(*parent);
        }
    }
    QSet<QString> documentIds;
    for (const LibraryDocument& document : documents) {
        if (documentIds.contains(document.id())) {
            throw StateError(QStringLiteral("repeated document id ") + document.id());
        }
        documentIds.insert(document.id());
        if (document.folderId() && !parentOf.contains(*document.folderId())) {
            throw ArgumentError(QStringLiteral("folderId"), library_messages::folderNotFound(), *document.folderId());
        }
    }
}

namespace library_edits {

LibraryEdit updateDocument(QString id, const char* argument, std::function<LibraryDocument(const LibraryDocument&)> change)
{
    // The argument name is captured as a bare pointer, so it must outlive the edit, as a string
    // literal does.
    return [id = std::move(id), argument, change = std::move(change)](LibraryLists& lists) {
        const qsizetype at = lists.indexOfDocument(id);
        if (at < 0) {
            throw ArgumentError(QString::fromLatin1(argument), library_messages::documentNotFound(), id);
        }
        lists.documents[at] = change(lists.documents[at]);
    };
}

LibraryEdit updateFolder(QString id, std::function<LibraryFolder(const LibraryFolder&)> change)
{
    return [id = std::move(id), change = std::move(change)](LibraryLists& lists) {
        const qsizetype at = lists.indexOfFolder(id);
        if (at < 0) {
            throw ArgumentError(QStringLiteral("id"), library_messages::folderNotFound(), id);
        }
        lists.folders[at] = change(lists.folders[at]);
    };
}

LibraryEdit appendDocument(LibraryDocument document)
{
    // The record is copied into the list rather than moved, so the same edit can be applied again
    // to another set of lists.
    return [document = std::move(document)](LibraryLists& lists) {
        if (lists.indexOfDocument(document.id()) >= 0) {
            throw LibraryFolderTransferChangedException();
        }
        lists.documents.append(document);
    };
}

LibraryEdit appendFolder(LibraryFolder folder)
{
    return [folder = std::move(folder)](LibraryLists& lists) {
        if (lists.indexOfFolder(folder.id()) >= 0) {
            throw LibraryFolderTransferChangedException();
        }
        lists.folders.append(folder);
    };
}

LibraryEdit removeDocument(QString id)
{
    return [id = std::move(id)](LibraryLists& lists) {
        if (const qsizetype at = lists.indexOfDocument(id); at >= 0) {
            lists.documents.removeAt(at);
        }
    };
}

LibraryEdit removeFolderKeepingChildren(QString id)
{
    return [id = std::move(id)](LibraryLists& lists) {
        const qsizetype at = lists.indexOfFolder(id);
        if (at < 0) {
            throw ArgumentError(QStringLiteral("id"), library_messages::folderNotFound(), id);
        }
        // The parent is taken from the removed record before the loops need it. Removing B, which
        // lies under A, puts B's sub-folders and documents under A; when B is at the root the
        // value is empty and they move to the root.
        const std::optional<QString> parent = lists.folders.takeAt(at).parentId();
        for (LibraryFolder& folder : lists.folders) {
            // An empty parentId does not compare equal to an id, so root folders are left alone.
            if (folder.parentId() == id) {
                folder = folder.withParentId(parent);
            }
        }
        for (LibraryDocument& document : lists.documents) {
            if (document.folderId() == id) {
                document = document.withFolderId(parent);
            }
        }
    };
}

} // namespace library_edits

} // namespace app
