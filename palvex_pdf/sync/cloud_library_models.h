#pragma once

#include "palvex_pdf/core/date_time.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/strict_json.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace app {

// Why a call of the cloud library failed, as the engine tells the cases apart.
enum class CloudLibraryIssue {
    accountChanged,
    signedOut,
    network,
    remoteUnavailable,
    conflict,
    deleted,
    notFound,
    invalidRemoteData,
    localFileUnavailable,
    localDestinationExists,
    uploadLimit,
};

// The issue's name as written above ("remoteUnavailable").
QString cloudLibraryIssueName(CloudLibraryIssue issue);

// Every failure of the cloud library the engine acts on. Its text is
// "CloudLibraryException(" + the issue's name + ")": no row, path or token reaches it.
class CloudLibraryException : public AppException {
public:
    explicit CloudLibraryException(CloudLibraryIssue issue);
    [[nodiscard]] CloudLibraryIssue issue() const { return issue_; }

private:
    CloudLibraryIssue issue_;
};

// Why a library document cannot be uploaded as it stands.
enum class LibraryUploadIssue { notInLibrary, invalidName, missingOriginal, changedOriginal, tooLarge };

QString libraryUploadIssueName(LibraryUploadIssue issue);

// Text: "LibraryUploadException(" + the issue's name + ")".
class LibraryUploadException : public AppException {
public:
    explicit LibraryUploadException(LibraryUploadIssue issue);
    [[nodiscard]] LibraryUploadIssue issue() const { return issue_; }

private:
    LibraryUploadIssue issue_;
};

// 32 lower-case hex digits; upper case is refused.
bool validCloudFolderId(const QString& id);
// 64 lower-case hex digits; upper case is refused.
bool validCloudDocumentId(const QString& id);

// One folder row of the owner's cloud library; an immutable value.
class CloudLibraryFolder {
public:
    CloudLibraryFolder(QString id, QString name, std::optional<QString> parentId, std::int64_t revision, std::optional<DateTime> deletedAt)
        : id_(std::move(id)), name_(std::move(name)), parentId_(std::move(parentId)), revision_(revision), deletedAt_(deletedAt)
    {
    }

    // A row of "library_folders" as the database interface returns it; any fault of it throws
    // CloudLibraryException(invalidRemoteData). "updated_at" must be a date-time but is not kept.
    static CloudLibraryFolder fromRow(const OrderedJson& row);

    [[nodiscard]] const QString& id() const { return id_; }
    [[nodiscard]] const QString& name() const { return name_; }
    // Nothing at the library root.
    [[nodiscard]] const std::optional<QString>& parentId() const { return parentId_; }
    // At least 1; the backend raises it on every update.
    [[nodiscard]] std::int64_t revision() const { return revision_; }
    // Set when the row is soft-deleted.
    [[nodiscard]] const std::optional<DateTime>& deletedAt() const { return deletedAt_; }
    [[nodiscard]] bool isDeleted() const { return deletedAt_.has_value(); }

    friend bool operator==(const CloudLibraryFolder&, const CloudLibraryFolder&) = default;

private:
    QString id_;
    QString name_;
    std::optional<QString> parentId_;
    std::int64_t revision_;
    std::optional<DateTime> deletedAt_;
};

// One document row of the owner's cloud library (of "library_documents", or of
// "library_document_copies" for an independent copy); an immutable value.
class CloudLibraryDocument {
public:
    CloudLibraryDocument(QString id, QString contentHash, QString name, std::optional<QString> folderId, std::int64_t sizeBytes,
                         DateTime importedAt, bool isFavorite, std::int64_t revision, std::optional<DateTime> deletedAt)
        : id_(std::move(id)), contentHash_(std::move(contentHash)), name_(std::move(name)), folderId_(std::move(folderId)),
          sizeBytes_(sizeBytes), importedAt_(importedAt), isFavorite_(isFavorite), revision_(revision), deletedAt_(deletedAt)
    {
    }

    // A row as the database interface returns it; any fault throws
    // CloudLibraryException(invalidRemoteData). A row without "content_hash" (or with null) is a
    // plain document, whose content hash is its id.
    static CloudLibraryDocument fromRow(const OrderedJson& row);

    [[nodiscard]] const QString& id() const { return id_; }
    [[nodiscard]] const QString& contentHash() const { return contentHash_; }
    // Ends in ".pdf" in any letter case.
    [[nodiscard]] const QString& name() const { return name_; }
    [[nodiscard]] const std::optional<QString>& folderId() const { return folderId_; }
    [[nodiscard]] std::int64_t sizeBytes() const { return sizeBytes_; }
    [[nodiscard]] const DateTime& importedAt() const { return importedAt_; }
    [[nodiscard]] bool isFavorite() const { return isFavorite_; }
    [[nodiscard]] std::int64_t revision() const { return revision_; }
    [[nodiscard]] const std::optional<DateTime>& deletedAt() const { return deletedAt_; }
    [[nodiscard]] bool isDeleted() const { return deletedAt_.has_value(); }
    // A document with an id of its own, stored beside the content it copies.
    [[nodiscard]] bool isIndependentCopy() const { return contentHash_ != id_; }

    friend bool operator==(const CloudLibraryDocument&, const CloudLibraryDocument&) = default;

private:
    QString id_;
    QString contentHash_;
    QString name_;
    std::optional<QString> folderId_;
    std::int64_t sizeBytes_;
    DateTime importedAt_;
    bool isFavorite_;
    std::int64_t revision_;
    std::optional<DateTime> deletedAt_;
};

} // namespace app
