/*
 * Publishes, updates, soft-deletes and downloads one owner's folders and PDFs, using cloud tables
 * for the metadata and object storage for the files. The entry points run a private coroutine
 * inside guarded, which turns backend, network and file failures into the issues the engine knows.
 * Ownership is checked with the account service, then asserted again right before each request,
 * since the account can change at any suspension. Writes to existing rows name the revision they
 * expect, so a row that moved on gives a conflict and is not overwritten. Parent folders go up
 * before what they hold, and a new document's object before its row.
 */
#include "palvex_pdf/sync/velmora_library_sync_service.h"

#include "palvex_pdf/account/platform/backend/backend_auth_error.h"
#include "palvex_pdf/account/platform/backend/backend_client.h"
#include "palvex_pdf/account/platform/backend/backend_database_error.h"
#include "palvex_pdf/account/platform/backend/backend_storage_error.h"
#include "palvex_pdf/account/velmora_account_exception.h"
#include "palvex_pdf/account/velmora_account_service.h"
#include "palvex_pdf/core/background_task.h"
#include "palvex_pdf/core/durable_file.h"
#include "palvex_pdf/core/network_exception.h"
#include "palvex_pdf/core/posix_file.h"
#include "palvex_pdf/core/secure_random.h"
#include "palvex_pdf/core/sha256.h"
#include "palvex_pdf/data/document_repository.h"
#include "palvex_pdf/sync/library_upload_candidate.h"

#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <exception>

namespace app {

const QString VelmoraLibrarySyncService::bucket = QStringLiteral("pdf-velmora-library");

namespace {

const QString foldersTable = QStringLiteral("library_folders");
const QString documentsTable = QStringLiteral("library_documents");
const QString copiesTable = QStringLiteral("library_document_copies");
const QString folderColumns = QStringLiteral("id,name,parent_id,revision,deleted_at,updated_at");
const QString documentColumns = QStringLiteral("id,name,folder_id,size_bytes,imported_at,is_favorite,revision,deleted_at,updated_at");
// A row in the documents table has its content hash as its id; a copy has an id of its own and so
// needs the hash in a separate column.
const QString copyColumns = documentColumns + QStringLiteral(",content_hash");

[[noreturn]] void fail(CloudLibraryIssue issue) { throw CloudLibraryException(issue); }

// Both codes say that the table does not exist, the first from PostgreSQL and the second from
// PostgREST. Readers of the copies table take this as "no copies" and not as a failure.
bool copiesNotEnabled(const BackendDatabaseError& error) { return error.code() == QLatin1String("42P01") || error.code() == QLatin1String("PGRST205"); }

// The failures of the backend, the network and the file system as the engine tells them apart;
// anything else passes on as it is.
[[noreturn]] void rethrowMapped(const std::exception_ptr& failure)
{
    // Rethrowing the stored exception inside a try lets the handlers choose by its type. What fail
    // throws from one handler leaves the function and is not caught by the handlers beside it.
    try {
        std::rethrow_exception(failure);
    } catch (const CloudLibraryException&) {
        throw;
    } catch (const LibraryUploadException&) {
        throw;
    } catch (const NetworkException& error) {
        // Only a failed connection counts as a network issue; the other kinds of this exception
        // pass on unchanged.
        if (error.kind() == NetworkException::Kind::connection) {
            fail(CloudLibraryIssue::network);
        }
        throw;
    } catch (const BackendAuthError& error) {
        if (error.isTransportFailure()) {
            fail(CloudLibraryIssue::network);
        }
        throw;
    } catch (const BackendStorageError& error) {
        // 413 means the object is too large and 409 that it exists already; any other storage
        // status is reported as the remote being unavailable.
        fail(error.status() == 413   ? CloudLibraryIssue::uploadLimit
             : error.status() == 409 ? CloudLibraryIssue::conflict
                                     : CloudLibraryIssue::remoteUnavailable);
    } catch (const FileSystemException&) {
        fail(CloudLibraryIssue::localFileUnavailable);
    } catch (const BackendDatabaseError& error) {
        const QString& code = error.code();
        // In PostgreSQL 23503 is a foreign key violation, 23505 a unique violation and P0001 an
        // exception raised by a database function. These mean that the data disagrees, so they
        // become a conflict; other codes become remoteUnavailable.
        fail(code == QLatin1String("23503") || code == QLatin1String("23505") || code == QLatin1String("P0001") ? CloudLibraryIssue::conflict
                                                                                                                : CloudLibraryIssue::remoteUnavailable);
    }
}

// A QCoro task starts running when it is created and keeps its exception until it is awaited, so
// even a failure before the first suspension of `body` arrives at this await. Operations that go
// round this wrapper would let raw backend errors reach the caller.
template <typename T> QCoro::Task<T> guarded(QCoro::Task<T> body)
{
    std::exception_ptr failure;
    try {
        co_return co_await std::move(body);
    } catch (...) {
        failure = std::current_exception();
    }
    rethrowMapped(failure);
}

// The one row a request for exactly one returned; anything else is no answer the interface
// gives for it.
const OrderedJson& onlyRow(const OrderedJson& rows)
{
    if (!rows.is_array() || rows.size() != 1) {
        fail(CloudLibraryIssue::remoteUnavailable);
    }
    // The reference points into `rows`, so the caller must keep that value alive while it reads
    // the row.
    return rows.front();
}

// The row of an update that names its revision: none means the row moved on (or went) since it
// was read.
const OrderedJson& updatedRow(const OrderedJson& rows)
{
    if (!rows.is_array() || rows.size() > 1) {
        fail(CloudLibraryIssue::remoteUnavailable);
    }
    // Example: the update asks for revision 5 but the row is at 6, so the filter matches nothing
    // and the backend answers with an empty array.
    if (rows.empty()) {
        fail(CloudLibraryIssue::conflict);
    }
    return rows.front();
}

// Null is written out and not left out, so moving an item to the top level clears the folder
// stored in its row.
OrderedJson textOrNull(const std::optional<QString>& text) { return text ? OrderedJson(text->toStdString()) : OrderedJson(); }

// The row already holds this document as the candidate would publish it.
bool sameDocument(const CloudLibraryDocument& row, const LibraryUploadCandidate& candidate)
{
    const LibraryDocument& document = candidate.document;
    // The import and last-opened times are not compared, so a row that differs only there still
    // counts as the same document.
    return row.contentHash() == document.contentHash() && row.sizeBytes() == candidate.length && row.name() == document.name() &&
           row.folderId() == document.folderId() && row.isFavorite() == document.isFavorite();
}

// The fields an update may change. Hash and size are absent, since an update never replaces the
// content.
OrderedJson documentMetadata(const LibraryDocument& document)
{
    OrderedJson values = OrderedJson::object();
    values["name"] = document.name().toStdString();
    values["folder_id"] = textOrNull(document.folderId());
    values["is_favorite"] = document.isFavorite();
    return values;
}

// A soft delete: the row stays, marked now.
OrderedJson deletion()
{
    OrderedJson values = OrderedJson::object();
    // The time comes from this device's clock, in UTC.
    values["deleted_at"] = backendTimeJson(DateTime::nowUtc());
    return values;
}

} // namespace

// The owner is fixed here. Queries filter on this id and inserts write it, and assertOwner
// compares the signed-in account with it.
VelmoraLibrarySyncService::VelmoraLibrarySyncService(BackendClient& client, VelmoraAccountService& accountService, DocumentRepository& repository,
                                                     QString ownerId)
    : client_(client), accountService_(accountService), repository_(repository), ownerId_(std::move(ownerId))
{
}

// The ids of these calls are taken by value and moved on: a coroutine goes on after its caller's
// expression has ended, when a reference to a temporary would dangle.
QCoro::Task<QList<CloudLibraryFolder>> VelmoraLibrarySyncService::listFolders() { return guarded(listFoldersNow()); }
QCoro::Task<QList<CloudLibraryDocument>> VelmoraLibrarySyncService::listDocuments() { return guarded(listDocumentsNow()); }
QCoro::Task<CloudLibraryFolder> VelmoraLibrarySyncService::publishSavedFolder(QString folderId) { return guarded(publishFolderNow(std::move(folderId))); }

QCoro::Task<CloudLibraryFolder> VelmoraLibrarySyncService::updateSavedFolderMetadata(QString folderId, std::int64_t expectedRevision)
{
    return guarded(updateFolderNow(std::move(folderId), expectedRevision));
}

QCoro::Task<CloudLibraryFolder> VelmoraLibrarySyncService::markEmptyFolderDeleted(QString folderId, std::int64_t expectedRevision)
{
    return guarded(deleteFolderNow(std::move(folderId), expectedRevision));
}

QCoro::Task<CloudLibraryDocument> VelmoraLibrarySyncService::publishSavedDocument(QString documentId)
{
    return guarded(publishDocumentNow(std::move(documentId)));
}

QCoro::Task<CloudLibraryDocument> VelmoraLibrarySyncService::updateSavedDocumentMetadata(QString documentId, std::int64_t expectedRevision)
{
    return guarded(updateDocumentNow(std::move(documentId), expectedRevision));
}

QCoro::Task<CloudLibraryDocument> VelmoraLibrarySyncService::markDocumentDeleted(QString documentId, std::int64_t expectedRevision)
{
    return guarded(deleteDocumentNow(std::move(documentId), expectedRevision));
}

QCoro::Task<CloudLibraryDocument> VelmoraLibrarySyncService::downloadPdfToFile(QString documentId, QString destination)
{
    return guarded(downloadNow(std::move(documentId), std::move(destination)));
}

// The token itself is not used; asking for it makes the account service confirm the session. Its
// errors are mapped here, because rethrowMapped has no case for VelmoraAccountException.
QCoro::Task<> VelmoraLibrarySyncService::verifyOwner()
{
    try {
        (void)co_await accountService_.verifiedAccessToken();
    } catch (const VelmoraAccountException& error) {
        switch (error.code()) {
        case VelmoraAccountErrorCode::signedOut:
        // An account whose e-mail address is not verified yet is reported like a signed-out one.
        case VelmoraAccountErrorCode::emailVerificationRequired: fail(CloudLibraryIssue::signedOut);
        case VelmoraAccountErrorCode::network: fail(CloudLibraryIssue::network);
        default: fail(CloudLibraryIssue::remoteUnavailable);
        }
    }
    // A valid session is not enough: it may belong to another account than the one this service
    // was made for.
    assertOwner();
}

// Does not suspend, so nothing can run between this check and a request started right after it.
// The backend client and the account service must both name the owner; if only one of them has
// switched accounts, the call fails too.
void VelmoraLibrarySyncService::assertOwner() const
{
    const std::optional<VelmoraAccount> account = accountService_.currentAccount();
    if (client_.auth().currentUserId() != ownerId_ || !account || account->id != ownerId_) {
        fail(CloudLibraryIssue::accountChanged);
    }
}

// For owner "u1" and document "d1" this gives "u1/d1.pdf". Upload, check and download all build
// the path here, so they agree on the object.
QString VelmoraLibrarySyncService::objectPath(const QString& documentId) const { return ownerId_ + QLatin1Char('/') + documentId + QStringLiteral(".pdf"); }

// Reads page after page, ordered by id, because offsets only fit together when each page is cut
// from the same order. With a page size of 100 and 250 rows, offsets 0, 100 and 200 return 100,
// 100 and 50 rows, and the short page ends the loop.
QCoro::Task<std::vector<OrderedJson>> VelmoraLibrarySyncService::listRows(QString table, QString columns)
{
    std::vector<OrderedJson> rows;
    for (int offset = 0;; offset += pageRows) {
        // Fails when the pages are still full at the limit, so a cut-off listing is never returned
        // as if it were complete.
        if (offset >= maximumRows) {
            fail(CloudLibraryIssue::remoteUnavailable);
        }
        assertOwner();
        OrderedJson page = co_await client_.rest().select(
            BackendQuery(table).select(columns).eq(QStringLiteral("owner_id"), ownerId_).order(QStringLiteral("id"), false, false).limit(pageRows).offset(offset));
        const std::size_t count = page.size();
        for (OrderedJson& row : page) {
            rows.push_back(std::move(row));
        }
        // A total that is an exact multiple of the page size takes one more request, which comes
        // back empty and ends the loop.
        if (count < static_cast<std::size_t>(pageRows)) {
            co_return rows;
        }
    }
}

// A missing copies table gives an empty list, so listing still works on a backend without it.
// Other database errors pass on.
QCoro::Task<std::vector<OrderedJson>> VelmoraLibrarySyncService::copyRows()
{
    try {
        co_return co_await listRows(copiesTable, copyColumns);
    } catch (const BackendDatabaseError& error) {
        if (!copiesNotEnabled(error)) {
            throw;
        }
    }
    co_return std::vector<OrderedJson>{};
}

QCoro::Task<QList<CloudLibraryFolder>> VelmoraLibrarySyncService::listFoldersNow()
{
    co_await verifyOwner();
    const std::vector<OrderedJson> rows = co_await listRows(foldersTable, folderColumns);
    QList<CloudLibraryFolder> folders;
    folders.reserve(static_cast<qsizetype>(rows.size()));
    for (const OrderedJson& row : rows) {
        folders.append(CloudLibraryFolder::fromRow(row));
    }
    co_return folders;
}

QCoro::Task<QList<CloudLibraryDocument>> VelmoraLibrarySyncService::listDocumentsNow()
{
    co_await verifyOwner();
    const std::vector<OrderedJson> documentRows = co_await listRows(documentsTable, documentColumns);
    const std::vector<OrderedJson> copies = co_await copyRows();
    // Each listing keeps to the limit by itself; this holds their sum to it as well.
    if (documentRows.size() + copies.size() > static_cast<std::size_t>(maximumRows)) {
        fail(CloudLibraryIssue::remoteUnavailable);
    }
    QList<CloudLibraryDocument> documents;
    documents.reserve(static_cast<qsizetype>(documentRows.size() + copies.size()));
    QSet<QString> ids;
    for (const std::vector<OrderedJson>* rows : {&documentRows, &copies}) {
        for (const OrderedJson& row : *rows) {
            documents.append(CloudLibraryDocument::fromRow(row));
            // The two tables share one space of ids. An id found in both would make it unclear
            // which row a later update or deletion means, so the whole listing is refused.
            if (ids.contains(documents.back().id())) {
                fail(CloudLibraryIssue::invalidRemoteData);
            }
            ids.insert(documents.back().id());
        }
    }
    co_return documents;
}

// Looks in the documents table and, only when the id is not there, in the copies table.
// Soft-deleted rows are returned too, so callers must check isDeleted themselves.
QCoro::Task<std::optional<CloudLibraryDocument>> VelmoraLibrarySyncService::documentRow(QString documentId)
{
    assertOwner();
    const std::optional<OrderedJson> row = co_await client_.rest().selectAtMostOne(
        BackendQuery(documentsTable).select(documentColumns).eq(QStringLiteral("owner_id"), ownerId_).eq(QStringLiteral("id"), documentId));
    if (row) {
        co_return CloudLibraryDocument::fromRow(*row);
    }
    assertOwner();
    // Stays null when the table is missing, and the array check below then leads to an empty
    // result.
    OrderedJson copies;
    try {
        copies = co_await client_.rest().select(BackendQuery(copiesTable)
                                                    .select(copyColumns)
                                                    .eq(QStringLiteral("owner_id"), ownerId_)
                                                    .eq(QStringLiteral("id"), documentId)
                                                    .limit(1));
    } catch (const BackendDatabaseError& error) {
        if (!copiesNotEnabled(error)) {
            throw;
        }
    }
    if (copies.is_array() && !copies.empty()) {
        co_return CloudLibraryDocument::fromRow(copies.front());
    }
    co_return std::nullopt;
}

// As with documentRow, a soft-deleted row is returned and not hidden.
QCoro::Task<std::optional<CloudLibraryFolder>> VelmoraLibrarySyncService::folderRow(QString folderId)
{
    assertOwner();
    const std::optional<OrderedJson> row = co_await client_.rest().selectAtMostOne(
        BackendQuery(foldersTable).select(folderColumns).eq(QStringLiteral("owner_id"), ownerId_).eq(QStringLiteral("id"), folderId));
    if (!row) {
        co_return std::nullopt;
    }
    co_return CloudLibraryFolder::fromRow(*row);
}

// Asks for one id at most, since only its presence matters. Soft-deleted rows do not count. A
// missing table is not handled here; deleteFolderNow does that for the copies table.
QCoro::Task<bool> VelmoraLibrarySyncService::holdsLiveRow(QString table, QString column, QString folderId)
{
    assertOwner();
    const OrderedJson rows = co_await client_.rest().select(BackendQuery(table)
                                                                .select(QStringLiteral("id"))
                                                                .eq(QStringLiteral("owner_id"), ownerId_)
                                                                .eq(column, folderId)
                                                                .isNull(QStringLiteral("deleted_at"))
                                                                .limit(1));
    co_return !rows.empty();
}

// Returns a copy, which stays valid across the caller's suspensions even if the repository
// changes.
LibraryFolder VelmoraLibrarySyncService::savedFolder(const QString& folderId) const
{
    const QList<LibraryFolder> folders = repository_.folders();
    const auto found = std::find_if(folders.begin(), folders.end(), [&](const LibraryFolder& f) { return f.id() == folderId; });
    if (found == folders.end()) {
        fail(CloudLibraryIssue::notFound);
    }
    return *found;
}

LibraryDocument VelmoraLibrarySyncService::savedDocument(const QString& documentId) const
{
    const QList<LibraryDocument> documents = repository_.documents();
    const auto found = std::find_if(documents.begin(), documents.end(), [&](const LibraryDocument& d) { return d.id() == documentId; });
    if (found == documents.end()) {
        // An upload exception and not a cloud one, unlike savedFolder; rethrowMapped lets it
        // through unchanged.
        throw LibraryUploadException(LibraryUploadIssue::notInLibrary);
    }
    return *found;
}

QCoro::Task<CloudLibraryFolder> VelmoraLibrarySyncService::publishFolderNow(QString folderId)
{
    co_await verifyOwner();
    // Lives in this coroutine's frame until the whole chain is published, as the recursion below
    // holds it by reference.
    QSet<QString> visited;
    co_return co_await publishFolder(std::move(folderId), visited);
}

// Publishes the ancestors first and then the folder: for C inside B inside A, the order is A, B,
// C. A live row that already matches is returned without a write, so running it again after an
// interruption is harmless.
QCoro::Task<CloudLibraryFolder> VelmoraLibrarySyncService::publishFolder(QString folderId, QSet<QString>& visited)
{
    // Guards against a cycle: if A's parent is B and B's parent is A, the second visit to A ends
    // here and the recursion does not go on forever.
    if (visited.contains(folderId)) {
        fail(CloudLibraryIssue::invalidRemoteData);
    }
    visited.insert(folderId);
    const LibraryFolder folder = savedFolder(folderId);
    // The parent's row has to exist before this row names it in parent_id.
    if (folder.parentId()) {
        (void)co_await publishFolder(*folder.parentId(), visited);
    }
    const auto matches = [&](const CloudLibraryFolder& row) { return row.name() == folder.name() && row.parentId() == folder.parentId(); };
    // An existing row is never changed here: a deleted one is reported as deleted, and one with
    // another name or parent as a conflict.
    if (const std::optional<CloudLibraryFolder> existing = co_await folderRow(folderId)) {
        if (existing->isDeleted()) {
            fail(CloudLibraryIssue::deleted);
        }
        if (!matches(*existing)) {
            fail(CloudLibraryIssue::conflict);
        }
        co_return *existing;
    }
    // Built outside the awaited call: GCC 12 miscompiles initializer lists inside co_await.
    OrderedJson values = OrderedJson::object();
    values["owner_id"] = ownerId_.toStdString();
    values["id"] = folderId.toStdString();
    values["parent_id"] = textOrNull(folder.parentId());
    values["name"] = folder.name().toStdString();
    assertOwner();
    try {
        const OrderedJson rows = co_await client_.rest().insert(foldersTable, std::move(values), folderColumns);
        co_return CloudLibraryFolder::fromRow(onlyRow(rows));
    } catch (const BackendDatabaseError& error) {
        // Only a unique violation goes on to the second lookup. That lookup stands after the
        // handler because C++ does not allow co_await inside a catch block.
        if (error.code() != QLatin1String("23505")) {
            throw;
        }
    }
    // Another device inserted the row first: the same folder is as good as ours.
    const std::optional<CloudLibraryFolder> inserted = co_await folderRow(folderId);
    // An empty lookup means that the violation was not about this id as a row of this owner, so
    // there is no row to accept.
    if (!inserted || inserted->isDeleted() || !matches(*inserted)) {
        fail(CloudLibraryIssue::conflict);
    }
    co_return *inserted;
}

// An item at the top level has no folder, and then there is nothing to publish.
QCoro::Task<> VelmoraLibrarySyncService::publishFolderChainOf(std::optional<QString> folderId)
{
    if (folderId) {
        QSet<QString> visited;
        (void)co_await publishFolder(*folderId, visited);
    }
}

QCoro::Task<CloudLibraryFolder> VelmoraLibrarySyncService::updateFolderNow(QString folderId, std::int64_t expectedRevision)
{
    co_await verifyOwner();
    const LibraryFolder folder = savedFolder(folderId);
    // Moving a folder can put it under a parent the cloud has not seen, so the new parent chain
    // goes up before the row points to it.
    co_await publishFolderChainOf(folder.parentId());
    // Soft-deleted here while the folder came back: without coming back to life the row would
    // refuse this update on every run. A deletion by another device carries a newer revision
    // than the expected one, so it is still a conflict.
    const std::optional<CloudLibraryFolder> row = co_await folderRow(folderId);
    OrderedJson values = OrderedJson::object();
    values["name"] = folder.name().toStdString();
    values["parent_id"] = textOrNull(folder.parentId());
    // A missing row passes false here; the update then matches nothing and ends as a conflict. A
    // deleted row is brought back only while it still has the expected revision.
    co_return co_await writeFolderRow(std::move(folderId), expectedRevision, row && row->isDeleted(), std::move(values));
}

QCoro::Task<CloudLibraryFolder> VelmoraLibrarySyncService::deleteFolderNow(QString folderId, std::int64_t expectedRevision)
{
    // Checked before any request, so a malformed id never reaches a query.
    if (!validCloudFolderId(folderId)) {
        fail(CloudLibraryIssue::invalidRemoteData);
    }
    co_await verifyOwner();
    // Deleted already, by another device: the deletion asked for holds, and refusing it as a
    // conflict would keep it pending for good.
    if (const std::optional<CloudLibraryFolder> row = co_await folderRow(folderId); row && row->isDeleted()) {
        co_return *row;
    }
    // Subfolders, documents and copies are looked for separately, as they live in three tables.
    // Soft-deleted contents do not keep the folder alive.
    const bool holdsFolder = co_await holdsLiveRow(foldersTable, QStringLiteral("parent_id"), folderId);
    const bool holdsDocument = co_await holdsLiveRow(documentsTable, QStringLiteral("folder_id"), folderId);
    // Stays false when the copies table does not exist, since then no copy can be in the folder.
    bool holdsCopy = false;
    try {
        holdsCopy = co_await holdsLiveRow(copiesTable, QStringLiteral("folder_id"), folderId);
    } catch (const BackendDatabaseError& error) {
        if (!copiesNotEnabled(error)) {
            throw;
        }
    }
    // A folder goes in the cloud only once it is empty there.
    if (holdsFolder || holdsDocument || holdsCopy) {
        fail(CloudLibraryIssue::conflict);
    }
    // False asks for a row that is still live, at the expected revision; a change that arrived
    // since the lookup gives a conflict.
    co_return co_await writeFolderRow(std::move(folderId), expectedRevision, false, deletion());
}

// Handles four cases: no row is a first upload, a deleted row with the same content is revived, a
// matching live row only has its object checked, and any other row is refused. prepare may rename
// the document, so the work goes on with candidate.document and not with an earlier copy.
QCoro::Task<CloudLibraryDocument> VelmoraLibrarySyncService::publishDocumentNow(QString documentId)
{
    const LibraryUploadCandidate candidate = co_await LibraryUploadCandidate::prepare(repository_, documentId);
    co_await verifyOwner();
    const LibraryDocument& document = candidate.document;
    const std::optional<CloudLibraryDocument> existing = co_await documentRow(documentId);
    if (!existing) {
        // Folder, object, row, in this order: the row makes the document visible to other devices,
        // so what it refers to must be there first. If the run stops after the upload, the next
        // one finds the object in place, compares its bytes and goes on to the insert.
        co_await publishFolderChainOf(document.folderId());
        co_await uploadOrVerifyBlob(candidate);
        co_return co_await insertDocument(candidate);
    }
    if (existing->isDeleted()) {
        // Deleted here or on another device and imported again since: the same content lives
        // again under the revision just read.
        if (existing->contentHash() != document.contentHash()) {
            fail(CloudLibraryIssue::deleted);
        }
        // Uses the revision just read, as publishing has no expected revision from its caller.
        co_return co_await revive(document, *existing, existing->revision(), candidate);
    }
    // A live row with another name, folder, favorite mark or content is not overwritten by a
    // publish; changing metadata goes through updateDocumentNow, which names a revision.
    if (!sameDocument(*existing, candidate)) {
        fail(CloudLibraryIssue::conflict);
    }
    // The state an interrupted earlier publish leaves, or one whose object went missing since.
    co_await ensureObject(documentId, candidate.length, candidate);
    co_return *existing;
}

// Must run after the object is in place. If the insert meets a unique violation, the row is read
// again and accepted when it describes the same document, so two devices publishing the same file
// both succeed.
QCoro::Task<CloudLibraryDocument> VelmoraLibrarySyncService::insertDocument(LibraryUploadCandidate candidate)
{
    const LibraryDocument& document = candidate.document;
    // Chooses the table: a document whose id equals its content hash goes to the documents table,
    // one with a different id to the copies table along with its hash.
    const bool copy = document.id() != document.contentHash();
    OrderedJson values{{"owner_id", ownerId_.toStdString()}, {"id", document.id().toStdString()}};
    if (copy) {
        values["content_hash"] = document.contentHash().toStdString();
    }
    values["folder_id"] = textOrNull(document.folderId());
    values["name"] = document.name().toStdString();
    values["size_bytes"] = candidate.length;
    values["imported_at"] = backendTimeJson(document.importedAt());
    values["last_opened_at"] = backendTimeJson(document.lastOpenedAt());
    values["is_favorite"] = document.isFavorite();
    assertOwner();
    try {
        const OrderedJson rows = co_await client_.rest().insert(copy ? copiesTable : documentsTable, std::move(values), copy ? copyColumns : documentColumns);
        co_return CloudLibraryDocument::fromRow(onlyRow(rows));
    } catch (const BackendDatabaseError& error) {
        // Other database errors leave at once. A unique violation falls through to the lookup
        // below, outside the handler, where awaiting is allowed.
        if (error.code() != QLatin1String("23505")) {
            throw;
        }
    }
    const std::optional<CloudLibraryDocument> inserted = co_await documentRow(document.id());
    // The row that was in the way must be live and equal in content, size, name, folder and
    // favorite mark; otherwise it is someone else's version.
    if (!inserted || inserted->isDeleted() || !sameDocument(*inserted, candidate)) {
        fail(CloudLibraryIssue::conflict);
    }
    co_return *inserted;
}

// Leaves the object holding exactly the candidate's bytes, or throws. An object already there is
// never replaced.
QCoro::Task<> VelmoraLibrarySyncService::uploadOrVerifyBlob(LibraryUploadCandidate candidate)
{
    const QString path = objectPath(candidate.document.id());
    assertOwner();
    try {
        BackendUploadOptions options;
        options.contentType = QByteArrayLiteral("application/pdf");
        options.cacheControl = QStringLiteral("3600");
        // Without upsert an object already at this path answers 409, which leads to the comparison
        // below.
        options.upsert = false;
        co_await client_.storage().uploadFile(bucket, path, candidate.file, options);
        co_return;
    } catch (const BackendStorageError& error) {
        if (error.status() != 409) {
            throw;
        }
    }
    // The object is there already (an interrupted publish, another device): accepted only when
    // it holds exactly these bytes.
    assertOwner();
    // The existing object is hashed chunk by chunk as it arrives, so neither memory nor a
    // temporary file has to hold it.
    Sha256 digest;
    std::int64_t received = 0;
    const std::int64_t expected = candidate.length;
    (void)co_await client_.storage().download(bucket, path, [&](QByteArrayView chunk) {
        // Repeated for each chunk, because a long download leaves time for the account to change.
        assertOwner();
        received += chunk.size();
        // Stops as soon as the object proves longer than the candidate, without waiting for its
        // end.
        if (received > expected) {
            fail(CloudLibraryIssue::conflict);
        }
        digest.update(chunk);
    });
    // The length catches an object that is too short, the hash one of equal length with other
    // bytes.
    if (received != expected || Sha256::hex(digest.finish()) != candidate.document.contentHash()) {
        fail(CloudLibraryIssue::conflict);
    }
}

// Asks only for the object's metadata, so an object that is present costs no download. Its hash is
// not compared here; the bytes are compared only in uploadOrVerifyBlob.
QCoro::Task<> VelmoraLibrarySyncService::ensureObject(QString documentId, std::int64_t expectedSize, std::optional<LibraryUploadCandidate> candidate)
{
    assertOwner();
    try {
        const BackendObjectInfo info = co_await client_.storage().info(bucket, objectPath(documentId));
        // A size the storage does not report is accepted; only a reported size that differs is a
        // conflict.
        if (info.size && *info.size != expectedSize) {
            fail(CloudLibraryIssue::conflict);
        }
        co_return;
    } catch (const BackendStorageError& error) {
        // Only a missing object leads to an upload; other storage errors pass on.
        if (error.status() != 404) {
            throw;
        }
    }
    // A caller without a candidate pays for checking and hashing the local file only when an
    // upload turns out to be needed.
    if (!candidate) {
        candidate = co_await LibraryUploadCandidate::prepare(repository_, documentId);
    }
    co_await uploadOrVerifyBlob(*candidate);
}

// Brings a soft-deleted row back with the document's present name, folder and favorite mark.
// Folders and object are restored before the row is written, so the document does not become live
// while its PDF is missing.
QCoro::Task<CloudLibraryDocument> VelmoraLibrarySyncService::revive(LibraryDocument document, CloudLibraryDocument row, std::int64_t revision,
                                                                    std::optional<LibraryUploadCandidate> candidate)
{
    co_await publishFolderChainOf(document.folderId());
    co_await ensureObject(document.id(), row.sizeBytes(), candidate);
    // True makes the update match only a deleted row and clears its deletion time.
    co_return co_await writeDocumentRow(row.isIndependentCopy(), document.id(), revision, true, documentMetadata(document));
}

// The revision is part of the filter, so checking and writing are one step in the database and no
// other device can get in between. deletedRow states which condition the row must be in: true
// matches a deleted row and revives it, false matches a live one.
QCoro::Task<CloudLibraryFolder> VelmoraLibrarySyncService::writeFolderRow(QString folderId, std::int64_t revision, bool deletedRow, OrderedJson values)
{
    BackendQuery query(foldersTable);
    query.select(folderColumns).eq(QStringLiteral("owner_id"), ownerId_).eq(QStringLiteral("id"), folderId).eq(QStringLiteral("revision"), revision);
    if (deletedRow) {
        query.notNull(QStringLiteral("deleted_at"));
        // An explicit null clears the column. The other branch leaves `values` alone, so a
        // deletion time put there by deletion() is kept and marks the row.
        values["deleted_at"] = nullptr;
    } else {
        query.isNull(QStringLiteral("deleted_at"));
    }
    assertOwner();
    const OrderedJson rows = co_await client_.rest().update(std::move(query), std::move(values));
    co_return CloudLibraryFolder::fromRow(updatedRow(rows));
}

// Follows the same scheme as writeFolderRow, with `copy` choosing the table. The columns must be
// chosen along with it, since only the copies are read with content_hash.
QCoro::Task<CloudLibraryDocument> VelmoraLibrarySyncService::writeDocumentRow(bool copy, QString documentId, std::int64_t revision, bool deletedRow,
                                                                              OrderedJson values)
{
    BackendQuery query(copy ? copiesTable : documentsTable);
    query.select(copy ? copyColumns : documentColumns)
        .eq(QStringLiteral("owner_id"), ownerId_)
        .eq(QStringLiteral("id"), documentId)
        .eq(QStringLiteral("revision"), revision);
    if (deletedRow) {
        query.notNull(QStringLiteral("deleted_at"));
        values["deleted_at"] = nullptr;
    } else {
        query.isNull(QStringLiteral("deleted_at"));
    }
    assertOwner();
    const OrderedJson rows = co_await client_.rest().update(std::move(query), std::move(values));
    co_return CloudLibraryDocument::fromRow(updatedRow(rows));
}

// Changes metadata only. A missing row is a conflict here, not a reason to insert one; that is
// left to publishDocumentNow.
QCoro::Task<CloudLibraryDocument> VelmoraLibrarySyncService::updateDocumentNow(QString documentId, std::int64_t expectedRevision)
{
    co_await verifyOwner();
    const LibraryDocument document = savedDocument(documentId);
    const bool copy = document.id() != document.contentHash();
    const std::optional<CloudLibraryDocument> row = co_await documentRow(documentId);
    // A row with other content is not the document this update is about, so its metadata is left
    // alone.
    if (!row || row->contentHash() != document.contentHash()) {
        fail(CloudLibraryIssue::conflict);
    }
    if (row->isDeleted()) {
        // Pushed, deleted, then imported again (same content, so the same id): without coming
        // back to life the row would refuse this update on every run.
        co_return co_await revive(document, *row, expectedRevision, std::nullopt);
    }
    // The document may have moved to a folder the cloud does not have yet; its row must not name
    // that folder before it exists.
    co_await publishFolderChainOf(document.folderId());
    co_return co_await writeDocumentRow(copy, documentId, expectedRevision, false, documentMetadata(document));
}

// The shared start of deletion and download. Needs no local document, and returns a deleted row as
// it is, because the two callers treat it differently: for deletion it is a success, for download
// a failure.
QCoro::Task<CloudLibraryDocument> VelmoraLibrarySyncService::remoteDocument(QString documentId)
{
    if (!validCloudDocumentId(documentId)) {
        fail(CloudLibraryIssue::invalidRemoteData);
    }
    co_await verifyOwner();
    const std::optional<CloudLibraryDocument> row = co_await documentRow(documentId);
    if (!row) {
        fail(CloudLibraryIssue::notFound);
    }
    co_return *row;
}

QCoro::Task<CloudLibraryDocument> VelmoraLibrarySyncService::deleteDocumentNow(QString documentId, std::int64_t expectedRevision)
{
    const CloudLibraryDocument row = co_await remoteDocument(documentId);
    if (row.isDeleted()) {
        // Deleted already, by another device: as for a folder, the deletion holds.
        co_return row;
    }
    // The local document may be gone by now, so the row itself tells which table it belongs to.
    // The stored object is not removed.
    co_return co_await writeDocumentRow(row.isIndependentCopy(), documentId, expectedRevision, false, deletion());
}

// Writes to a part file beside the destination and publishes it only after length and hash agree
// with the row, so a broken download never appears under the final name.
QCoro::Task<CloudLibraryDocument> VelmoraLibrarySyncService::downloadNow(QString documentId, QString destination)
{
    const CloudLibraryDocument row = co_await remoteDocument(documentId);
    if (row.isDeleted()) {
        fail(CloudLibraryIssue::deleted);
    }
    // Refused by the row's size before a folder or file is created.
    if (row.sizeBytes() > maximumPdfBytes) {
        fail(CloudLibraryIssue::uploadLimit);
    }
    // An early check that saves a useless download; the publish at the end checks again, since a
    // file can appear in between.
    if (posix::exists(destination)) {
        fail(CloudLibraryIssue::localDestinationExists);
    }
    posix::makeFolders(QFileInfo(destination).absolutePath());
    // Created exclusively with mode 0600; removed when it goes out of scope unpublished, on every
    // path out of here.
    DurableFile::Staged part(destination + QStringLiteral(".part-") + QString::number(secureRandomBelow(std::uint64_t{1} << 32), 16), 0600);
    // The size was checked against the limit above, so the row's size is the bound.
    std::int64_t received = 0;
    // Hashed as it arrives, so the part file is not read again for it.
    Sha256 digest;
    assertOwner();
    (void)co_await client_.storage().download(bucket, objectPath(documentId), [&](QByteArrayView chunk) {
        // A change of account during the transfer ends it at the next chunk.
        assertOwner();
        received += chunk.size();
        // Checked before the write, so the part file never grows beyond the size in the row.
        if (received > row.sizeBytes()) {
            fail(CloudLibraryIssue::invalidRemoteData);
        }
        part.write(chunk);
        digest.update(chunk);
    });
    part.finish();
    // A short download fails on the length and a changed one on the hash. In both cases the
    // function leaves before publishing.
    if (received != row.sizeBytes() || Sha256::hex(digest.finish()) != row.contentHash()) {
        fail(CloudLibraryIssue::invalidRemoteData);
    }
    // A destination that appeared meanwhile is refused by the publish itself (EEXIST below).
    assertOwner();
    try {
        part.publish(destination, DurableFile::Existing::refuse);
    } catch (const FileSystemException& error) {
        // Only an existing destination gets its own issue; other file errors go on to
        // rethrowMapped and become localFileUnavailable.
        if (error.osErrno() == EEXIST) {
            fail(CloudLibraryIssue::localDestinationExists);
        }
        throw;
    }
    co_return row;
}

} // namespace app
