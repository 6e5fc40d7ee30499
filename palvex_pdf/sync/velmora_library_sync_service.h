#pragma once

#include "palvex_pdf/core/strict_json.h"
#include "palvex_pdf/sync/cloud_library_models.h"
#include "palvex_pdf/sync/library_upload_candidate.h"

#include <QCoroTask>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace app {

class BackendClient;
class DocumentRepository;
class LibraryDocument;
class LibraryFolder;
class VelmoraAccountService;
struct LibraryUploadCandidate;

// The cloud library's access to the backend for one owner: the owner's folder and document rows
// (listed, inserted, updated and soft-deleted with revision checks), the PDF objects of the
// library bucket (uploaded without ever overwriting, or verified by their bytes), and downloads
// into new local files that appear only once complete and verified.
//
// Before every request, and before every received piece of an object is used, the backend
// client's signed-in user and the account service's current account must both still be the
// owner: an operation started for one account never touches the backend after the account
// changed, it fails with accountChanged at its next step. Every failure reaches the caller as a
// CloudLibraryException or LibraryUploadException, except those no rule maps, which pass on.
class VelmoraLibrarySyncService {
public:
    static const QString bucket;
    static constexpr std::int64_t maximumPdfBytes = LibraryUploadCandidate::maximumBytes;
    static constexpr int pageRows = 200;
    // A table listing that reaches this many rows fails, and so do more document and copy rows
    // than this together.
    static constexpr int maximumRows = 10000;

    VelmoraLibrarySyncService(BackendClient& client, VelmoraAccountService& accountService, DocumentRepository& repository, QString ownerId);

    [[nodiscard]] const QString& ownerId() const { return ownerId_; }

    // Every folder row of the owner, live and soft-deleted.
    QCoro::Task<QList<CloudLibraryFolder>> listFolders();
    // Every document and copy row of the owner.
    QCoro::Task<QList<CloudLibraryDocument>> listDocuments();
    // The row of the library folder, inserted after its ancestors, or the matching existing one.
    QCoro::Task<CloudLibraryFolder> publishSavedFolder(QString folderId);
    // A soft-deleted row comes back to life under the expected revision.
    QCoro::Task<CloudLibraryFolder> updateSavedFolderMetadata(QString folderId, std::int64_t expectedRevision);
    // Only a folder that holds no live folder, document or copy in the cloud.
    QCoro::Task<CloudLibraryFolder> markEmptyFolderDeleted(QString folderId, std::int64_t expectedRevision);
    // The row of the library document, inserted once its PDF is stored or verified, or the
    // matching existing one (its object stored again when it went missing). A soft-deleted row
    // of the same content comes back to life under the revision just read.
    QCoro::Task<CloudLibraryDocument> publishSavedDocument(QString documentId);
    // A soft-deleted row of the same content comes back to life under the expected revision.
    QCoro::Task<CloudLibraryDocument> updateSavedDocumentMetadata(QString documentId, std::int64_t expectedRevision);
    // The object stays in the bucket.
    QCoro::Task<CloudLibraryDocument> markDocumentDeleted(QString documentId, std::int64_t expectedRevision);
    // Writes the live document's PDF to `destination`, which must not exist, through a 0600 part
    // file beside it that is published only when its size and SHA-256 match the row, and removed
    // on every other path.
    QCoro::Task<CloudLibraryDocument> downloadPdfToFile(QString documentId, QString destination);

private:
    // The owner after the account service verified the session's access token.
    QCoro::Task<> verifyOwner();
    void assertOwner() const;
    [[nodiscard]] QString objectPath(const QString& documentId) const;

    QCoro::Task<std::vector<OrderedJson>> listRows(QString table, QString columns);
    QCoro::Task<std::vector<OrderedJson>> copyRows();
    QCoro::Task<std::optional<CloudLibraryDocument>> documentRow(QString documentId);
    QCoro::Task<std::optional<CloudLibraryFolder>> folderRow(QString folderId);
    // The row of a valid document id for the verified owner, else invalidRemoteData or notFound.
    QCoro::Task<CloudLibraryDocument> remoteDocument(QString documentId);
    // Whether a live row of the table has `column` equal to the folder.
    QCoro::Task<bool> holdsLiveRow(QString table, QString column, QString folderId);
    [[nodiscard]] LibraryFolder savedFolder(const QString& folderId) const;
    [[nodiscard]] LibraryDocument savedDocument(const QString& documentId) const;

    QCoro::Task<CloudLibraryFolder> publishFolder(QString folderId, QSet<QString>& visited);
    QCoro::Task<> publishFolderChainOf(std::optional<QString> folderId);
    QCoro::Task<CloudLibraryDocument> insertDocument(LibraryUploadCandidate candidate);
    QCoro::Task<> uploadOrVerifyBlob(LibraryUploadCandidate candidate);
    // The object of a row is in the bucket with `expectedSize`; a missing one is uploaded again
    // from the candidate (prepared now when none is given).
    QCoro::Task<> ensureObject(QString documentId, std::int64_t expectedSize, std::optional<LibraryUploadCandidate> candidate);
    QCoro::Task<CloudLibraryDocument> revive(LibraryDocument document, CloudLibraryDocument row, std::int64_t revision,
                                             std::optional<LibraryUploadCandidate> candidate);
    // Sets the values in the live row of that revision; no row back is a conflict. `deletedRow`
    // writes a soft-deleted row instead (a revive, which sets deleted_at back to null).
    QCoro::Task<CloudLibraryFolder> writeFolderRow(QString folderId, std::int64_t revision, bool deletedRow, OrderedJson values);
    // The same for a document or copy row; `deletedRow` writes a soft-deleted row instead (a
    // revive, which sets deleted_at back to null).
    QCoro::Task<CloudLibraryDocument> writeDocumentRow(bool copy, QString documentId, std::int64_t revision, bool deletedRow, OrderedJson values);

    QCoro::Task<QList<CloudLibraryFolder>> listFoldersNow();
    QCoro::Task<QList<CloudLibraryDocument>> listDocumentsNow();
    QCoro::Task<CloudLibraryFolder> publishFolderNow(QString folderId);
    QCoro::Task<CloudLibraryFolder> updateFolderNow(QString folderId, std::int64_t expectedRevision);
    QCoro::Task<CloudLibraryFolder> deleteFolderNow(QString folderId, std::int64_t expectedRevision);
    QCoro::Task<CloudLibraryDocument> publishDocumentNow(QString documentId);
    QCoro::Task<CloudLibraryDocument> updateDocumentNow(QString documentId, std::int64_t expectedRevision);
    QCoro::Task<CloudLibraryDocument> deleteDocumentNow(QString documentId, std::int64_t expectedRevision);
    QCoro::Task<CloudLibraryDocument> downloadNow(QString documentId, QString destination);

    BackendClient& client_;
    VelmoraAccountService& accountService_;
    DocumentRepository& repository_;
    QString ownerId_;
};

// The one object through which the cloud library engine reaches the backend.
class VelmoraLibraryCloudGateway {
public:
    explicit VelmoraLibraryCloudGateway(VelmoraLibrarySyncService& service) : service_(service) {}

    [[nodiscard]] VelmoraLibrarySyncService& service() const { return service_; }

    QCoro::Task<QList<CloudLibraryFolder>> listFolders() { return service_.listFolders(); }
    QCoro::Task<QList<CloudLibraryDocument>> listDocuments() { return service_.listDocuments(); }
    QCoro::Task<CloudLibraryFolder> publishSavedFolder(QString id) { return service_.publishSavedFolder(std::move(id)); }
    QCoro::Task<CloudLibraryFolder> updateSavedFolderMetadata(QString id, std::int64_t expectedRevision)
    {
        return service_.updateSavedFolderMetadata(std::move(id), expectedRevision);
    }
    QCoro::Task<CloudLibraryFolder> markEmptyFolderDeleted(QString id, std::int64_t expectedRevision)
    {
        return service_.markEmptyFolderDeleted(std::move(id), expectedRevision);
    }
    QCoro::Task<CloudLibraryDocument> publishSavedDocument(QString id) { return service_.publishSavedDocument(std::move(id)); }
    QCoro::Task<CloudLibraryDocument> updateSavedDocumentMetadata(QString id, std::int64_t expectedRevision)
    {
        return service_.updateSavedDocumentMetadata(std::move(id), expectedRevision);
    }
    QCoro::Task<CloudLibraryDocument> markDocumentDeleted(QString id, std::int64_t expectedRevision)
    {
        return service_.markDocumentDeleted(std::move(id), expectedRevision);
    }

private:
    VelmoraLibrarySyncService& service_;
};

} // namespace app
