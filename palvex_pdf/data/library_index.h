#pragma once

#include "palvex_pdf/data/library_document.h"
#include "palvex_pdf/data/library_folder.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace app {

// The content of "library.json": its version and the two record lists in file order.
struct LibraryIndex {
    int version = 3;
    QList<LibraryDocument> documents;
    // Empty for version 1, which had no folders.
    QList<LibraryFolder> folders;

    // 4 when an independent copy exists (some id differs from its content hash), else 3.
    static int versionFor(const QList<LibraryDocument>& documents);

    // The compact UTF-8 text written for the lists as they are now.
    static QByteArray text(const QList<LibraryDocument>& documents, const QList<LibraryFolder>& folders);

    // Reads index text strictly. Failures come in three classes that loading treats apart:
    // UnsupportedError for a version above 4 (the file is left alone); FormatException for bad
    // syntax, dates or structure ("Índice de biblioteca dañado"); TypeError for wrong JSON types
    // or missing keys.
    static LibraryIndex read(QByteArrayView text);
};

} // namespace app
