#pragma once

#include "palvex_pdf/core/posix_file.h"
#include "palvex_pdf/data/library_document.h"
#include "palvex_pdf/data/library_folder.h"

#include <QList>
#include <QString>

#include <cstdint>

namespace app {

// The proofs a move between library and vault holds for the length of one move. Each is a plain
// value that goes stale by itself: a gate change renews the repository's access token, an account
// change its account generation, and any change inside a captured folder its fingerprint.

// A library folder captured for a move into the vault: the folder, all its descendants and all
// their documents, and the state of the repository it was captured under.
struct LibraryFolderTransferSnapshot {
    QString folderId;
    QString folderName;
    std::int64_t accountGeneration = 0;
    std::uint64_t repositoryToken = 0;
    std::uint64_t accessToken = 0;
    // SHA-256 (lower-case hex) of the compact JSON {"folders": [...], "documents": [...]} of the
    // two lists below, in their order.
    QString fingerprint;
    // The root and its descendants, depth first, root first, the children of each folder by id.
    QList<LibraryFolder> folders;
    // Every document in those folders, by id.
    QList<LibraryDocument> documents;
};

// What a committed removal of a captured folder could not finish; never thrown.
struct LibraryFolderTransferRemovalResult {
    // Deleting a staged file failed after the commit (the next load deletes it).
    bool cleanupIncomplete = false;
    // The journal hook failed for at least one of the published changes.
    bool journalFailed = false;
};

// The repository and gate state a document was brought into the library under.
struct LibraryDocumentTransferAccess {
    std::uint64_t repositoryToken = 0;
    std::uint64_t accessToken = 0;
};

// A document saved into the library, verified against its file and the index on disk; the vault
// deletes its own copy only while this still holds.
struct LibrarySavedDocumentTransfer {
    LibraryDocument document;
    LibraryDocumentTransferAccess access;
    // Type, size, modification and status-change time at verification: any touch of the file,
    // a chmod included, makes the proof stale.
    posix::FileStatus fileStat;
};

} // namespace app
