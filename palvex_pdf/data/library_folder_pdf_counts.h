#pragma once

#include "palvex_pdf/data/library_document.h"
#include "palvex_pdf/data/library_folder.h"

#include <QHash>
#include <QList>

namespace app {

// The number of PDFs under each listed folder, sub-folders included. Documents at the root or
// in unlisted folders count nowhere; a cycle in a damaged tree contributes nothing.
QHash<QString, int> libraryFolderPdfCounts(const QList<LibraryFolder>& folders, const QList<LibraryDocument>& documents);

} // namespace app
