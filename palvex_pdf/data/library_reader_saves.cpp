/*
 * Stores files produced by the reader through the repository's import, tied to the access state
 * captured when the save began. Both entry points capture that state before their first suspension
 * and hand it to importUnderAccess, whose hook asks the repository to check it again before the
 * commit.
 */
#include "palvex_pdf/data/library_reader_saves.h"

#include "palvex_pdf/data/byte_chunk_stream.h"
#include "palvex_pdf/data/document_repository.h"
#include "palvex_pdf/data/library_folder_transfer_changed_exception.h"

#include <algorithm>

namespace app {
namespace {

QCoro::Task<LibraryDocument> importUnderAccess(DocumentRepository& repository, LibraryDocumentTransferAccess access, QString path, QString name,
                                               std::optional<QString> folderId)
{
    LibraryImportOptions options;
    options.folderId = folderId;
    options.createIndependentCopy = true;
    // The hook runs after this line, so it owns copies of the access state and the folder. The
    // repository is held by reference and must outlive the whole import.
    options.beforeCommit = [&repository, access, folderId] { repository.requireDocumentTransferAccess(access, folderId); };
    LibraryDocument stored = co_await repository.importFile(std::move(path), std::move(name), std::move(options));
    co_return stored;
}

} // namespace

QCoro::Task<LibraryDocument> saveLibraryEditCopy(DocumentRepository& repository, QString sourceDocumentId, QString editedFilePath, QString name,
                                                 bool destinationChosen, std::optional<QString> folderId)
{
    const LibraryDocumentTransferAccess access = repository.captureDocumentTransferAccess();
    // The list is kept in a local because source points into it and is read again below.
    const QList<LibraryDocument> documents = repository.documents();
    const auto source =
        std::find_if(documents.cbegin(), documents.cend(), [&sourceDocumentId](const LibraryDocument& d) { return d.id() == sourceDocumentId; });
    if (source == documents.cend()) {
        throw LibraryFolderTransferChangedException();
    }
    // The flag, not an empty folderId, tells the cases apart: chosen with no folder means the
    // root, while not chosen ignores folderId and uses the source document's folder.
    const std::optional<QString> target = destinationChosen ? folderId : source->folderId();
    LibraryDocument stored = co_await importUnderAccess(repository, access, std::move(editedFilePath), std::move(name), target);
    co_return stored;
}

QCoro::Task<LibraryDocument> saveLibraryPreview(DocumentRepository& repository, QString previewFilePath, QString name,
                                                std::optional<QString> folderId)
{
    const LibraryDocumentTransferAccess access = repository.captureDocumentTransferAccess();
    LibraryDocument stored = co_await importUnderAccess(repository, access, std::move(previewFilePath), std::move(name), std::move(folderId));
    co_return stored;
}

} // namespace app
