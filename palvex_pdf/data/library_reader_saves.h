#pragma once

#include "palvex_pdf/data/library_document.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace app {

class DocumentRepository;

// How the reader stores a file it produced into the library: always as an independent copy, and
// only under the gate state in which the save began. A sign-out, another account's sign-in or
// any other gate change before the commit stores nothing and fails with
// LibraryFolderTransferChangedException (or the gate's own state error when the library became
// inaccessible).

// The edited copy of a library document. Without a chosen destination it goes to the source
// document's folder; `folderId` absent with a chosen destination is the library root. Fails with
// LibraryFolderTransferChangedException, before reading the file, when the source document is no
// longer in the library.
QCoro::Task<LibraryDocument> saveLibraryEditCopy(DocumentRepository& repository, QString sourceDocumentId, QString editedFilePath, QString name,
                                                 bool destinationChosen, std::optional<QString> folderId);

// A PDF that was open only as a view-only preview.
QCoro::Task<LibraryDocument> saveLibraryPreview(DocumentRepository& repository, QString previewFilePath, QString name,
                                                std::optional<QString> folderId);

} // namespace app
