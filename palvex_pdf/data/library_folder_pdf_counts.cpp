/*
 * Adapts library records to the generic folderPdfCounts by passing three accessors: a folder's id,
 * a folder's parent and a document's folder; the counting itself happens there.
 */
#include "palvex_pdf/data/library_folder_pdf_counts.h"

#include "palvex_pdf/core/folder_pdf_counts.h"

namespace app {

QHash<QString, int> libraryFolderPdfCounts(const QList<LibraryFolder>& folders, const QList<LibraryDocument>& documents)
{
    return folderPdfCounts(
        folders, documents, [](const LibraryFolder& folder) { return folder.id(); },
        [](const LibraryFolder& folder) -> std::optional<QString> { return folder.parentId(); },
        [](const LibraryDocument& document) -> std::optional<QString> { return document.folderId(); });
}

} // namespace app
