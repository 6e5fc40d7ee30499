#pragma once

#include "palvex_pdf/data/library_document.h"
#include "palvex_pdf/data/library_folder.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace app {

// The two record lists of the library, in stored order.
struct LibraryLists {
    QList<LibraryDocument> documents;
    QList<LibraryFolder> folders;

    // Positions by id; -1 when the id is not listed.
    [[nodiscard]] qsizetype indexOfDocument(const QString& id) const;
    [[nodiscard]] qsizetype indexOfFolder(const QString& id) const;

    // The invariants the index reader enforces, so a write can never put an index on disk that
    // the next start refuses: unique ids, every folderId and parentId naming a listed folder, no
    // cycle. Throws ArgumentError ("Carpeta no encontrada" for folderId or parentId, "No se
    // puede crear un ciclo de carpetas" for parentId) or StateError for a repeated id.
    void requireConsistent() const;
};

// One operation's change, applied by id to whichever lists it is given: the lists callers see
// when the operation runs, and the lists last written when its write's turn comes. Throws when
// it no longer applies (its record or folder is gone).
using LibraryEdit = std::function<void(LibraryLists&)>;

namespace library_edits {

// Replaces the listed document `id` by change(current); a missing one throws
// ArgumentError(argument, "Documento no encontrado").
LibraryEdit updateDocument(QString id, const char* argument, std::function<LibraryDocument(const LibraryDocument&)> change);
LibraryEdit updateFolder(QString id, std::function<LibraryFolder(const LibraryFolder&)> change);
// Appends a record; an id that is listed already throws LibraryFolderTransferChangedException.
LibraryEdit appendDocument(LibraryDocument document);
LibraryEdit appendFolder(LibraryFolder folder);
// Takes the document out; one that is already gone is fine.
LibraryEdit removeDocument(QString id);
// Takes the folder out and moves its sub-folders and documents up to its parent.
LibraryEdit removeFolderKeepingChildren(QString id);

} // namespace library_edits

} // namespace app
