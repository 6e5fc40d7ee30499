// Guards the cloud library gateway against the devserver's real row rules: listings stop at their
// row limits and refuse duplicate ids, the optional copies table may be missing, publishing never
// overwrites an object and accepts one only for identical bytes, a row whose object went missing
// gets it back, revision-checked updates and soft deletes lose to any change made since, a folder
// is deleted only once empty (copies included), a download appears only complete and verified,
// a document deleted and imported again comes back to life, and a sign-out stops an operation at
// its next request.
#include "sync/peer/library_device.h"
#include "palvex_pdf/core/posix_file.h"
#include "palvex_pdf/sync/velmora_library_sync_service.h"
#include "palvex_pdf/vault/vault_idle_settings.h"
#include "palvex_pdf/vault/vault_route_grace.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <sys/stat.h>

namespace app {
namespace {

using backend::testing::DevServerControl;
using testing::LibraryDevice;
using testing::run;

// Bound to the service's own constant, so the SQL on storage.objects, the direct uploads and the
// fault paths below address the same bucket the service uses.
const QString& bucket = VelmoraLibrarySyncService::bucket;

// Takes the task by value, so a coroutine already under way can be moved in as well as a fresh
// one. Reducing the exception to its issue lets a test compare one enum value, whatever the type
// the task would have returned.
template <typename T> CloudLibraryIssue issueOf(QCoro::Task<T> task) { return testing::failureOfTask<CloudLibraryException>(std::move(task)).issue(); }

// Each test gets its own account with one signed-in device. Members are destroyed in reverse
// order, so `device` goes before the `grace` it was built with, and `grace` before `idle`; keep
// that order when adding members.
class VelmoraLibrarySyncServiceTest : public testing::BackendTest {
protected:
    void SetUp() override
    {
        // A skip inside the base set-up returns from that function alone, so it has to be looked
        // for here before the server is used.
        BackendTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        // Faults, switches and request counts are keyed by this address, so a fresh one keeps them
        // and the account's rows apart from those of other tests.
        email = DevServerControl::uniqueEmail(QStringLiteral("library-gateway"));
        server->createUser(email, testing::devicePassword);
        device = newDevice();
    }

    // Every call uses the same email, so a second device shares the account and its cloud rows.
    // `folders` lets two devices begin with the same folder ids.
    std::unique_ptr<LibraryDevice> newDevice(const QList<LibraryFolder>& folders = {})
    {
        return std::make_unique<LibraryDevice>(*config, *transport, email, grace, folders);
    }
    // Looks through `device` at each call, so it follows the replacement when a test assigns a new
    // device.
    VelmoraLibrarySyncService& sync() { return *device->sync; }
    const QString& ownerId() const { return device->ownerId; }

    // `count` rows of a table added behind the service's back, with ids derived from `seed`.
    void addDocumentRows(const QString& table, int count, const QString& seed)
    {
        // The copies table has a content_hash column that the documents table lacks. %2 adds the
        // column and %3 its value, and both are filled or both empty, so the two lists keep the
        // same length.
        const bool copies = table == QStringLiteral("library_document_copies");
        // An id is the SHA-256 of the seed followed by the row number: seed "d" and row 1 hash
        // "d1". The same seed gives the same ids again, so a second batch for the same table and
        // account needs another seed. The table name goes in through arg because an identifier
        // cannot be a bound parameter.
        server->sql(QStringLiteral("insert into public.%1 (owner_id, id, %2 name, size_bytes, imported_at)"
                                   " select ?::uuid, encode(sha256(convert_to(? || g::text, 'UTF8')), 'hex'), %3 'd.pdf', 1, now()"
                                   " from generate_series(1, ?::int) g")
                        .arg(table, copies ? QStringLiteral("content_hash,") : QString(),
                             copies ? QStringLiteral("encode(sha256(convert_to('c' || g::text, 'UTF8')), 'hex'),") : QString()),
                    {ownerId(), seed, QString::number(count)});
    }
    // The account's requests so far whose path holds `part`, with the method when one is given.
    int requestsTo(const QString& part, const QString& method = {})
    {
        // The total keeps growing during a test, so callers take it before a step and compare the
        // difference. Matching by part does not mix the two tables: "library_documents" does not
        // occur in "library_document_copies".
        return server->countRequests(email, part, backend::testing::DevServerControl::PathMatch::contains, method);
    }
    void removeObject(const QString& id)
    {
        // Takes away the storage entry and leaves the table row, which is the state a publish or
        // an update has to repair.
        server->sql(QStringLiteral("delete from storage.objects where bucket_id = ? and name = ?"), {bucket, device->objectPath(id)});
    }
    bool hasObject(const QString& id)
    {
        // Asks the database whether the entry exists; the object's bytes are not read.
        return !server->sql(QStringLiteral("select 1 from storage.objects where bucket_id = ? and name = ?"), {bucket, device->objectPath(id)}).isEmpty();
    }

    testing::TempFolder support;
    // The lambda reads `support` when it is called, so the folder has to outlive these settings,
    // which its earlier declaration ensures.
    VaultIdleSettings idle{[this] { return support.path(); }};
    VaultRouteGrace grace{idle};
    QString email;
    std::unique_ptr<LibraryDevice> device;
};

// Pages hold 200 rows. 9,999 rows make 49 full pages and one of 199, and that short page shows the
// end was reached. With 10,000 rows the 50th page is full too, so the listing cannot tell whether
// more follow and fails rather than return a list that may be cut short.
TEST_F(VelmoraLibrarySyncServiceTest, ListingsStopAtTheirRowLimits)
{
    // One row below the limit, so this must still list. Adding two copies then makes 10,001
    // together.
    addDocumentRows(QStringLiteral("library_documents"), 9999, QStringLiteral("d"));
    EXPECT_EQ(run(sync().listDocuments()).size(), 9999);
    // Each table below its limit, but more than 10,000 together.
    addDocumentRows(QStringLiteral("library_document_copies"), 2, QStringLiteral("c"));
    EXPECT_EQ(issueOf(sync().listDocuments()), CloudLibraryIssue::remoteUnavailable);
    // Without the copies gone, the next failure could still come from the sum of both tables
    // instead of the documents' own page limit.
    server->sql(QStringLiteral("delete from public.library_document_copies where owner_id = ?::uuid"), {ownerId()});
    // The 50th page is full.
    addDocumentRows(QStringLiteral("library_documents"), 1, QStringLiteral("e"));
    // The listings above have already asked for pages, so the count starts here. A difference of
    // 50 shows that no 51st page is requested.
    const int pages = requestsTo(QStringLiteral("/rest/v1/library_documents"));
    EXPECT_EQ(issueOf(sync().listDocuments()), CloudLibraryIssue::remoteUnavailable);
    EXPECT_EQ(requestsTo(QStringLiteral("/rest/v1/library_documents")) - pages, 50);
}

// The two tables do not exclude each other's ids, so the database accepts this pair and the
// listing has to notice it. Returning both would leave two different documents under one id.
TEST_F(VelmoraLibrarySyncServiceTest, ADocumentAndACopyWithOneIdAreInvalid)
{
    const LibraryDocument document = device->import(testing::onePagePdf("twice"));
    run(sync().publishSavedDocument(document.id()));
    server->sql(QStringLiteral("insert into public.library_document_copies (owner_id, id, content_hash, name, size_bytes, imported_at)"
                               " values (?::uuid, ?, ?, 'b.pdf', 5, now())"),
                {ownerId(), document.id(), testing::docId(7)});
    EXPECT_EQ(issueOf(sync().listDocuments()), CloudLibraryIssue::invalidRemoteData);
}

TEST_F(VelmoraLibrarySyncServiceTest, WithoutTheCopiesTableDocumentsListAndEmptyFoldersDelete)
{
    const LibraryDocument document = device->import(testing::onePagePdf("plain"));
    run(sync().publishSavedDocument(document.id()));
    // Taken away after the publish, so the listing has one ordinary document to return while the
    // copies are missing.
    server->setSchemaPart(QStringLiteral("copies"), false, email);
    // A missing table is reported in two ways: PGRST205 when PostgREST does not find it in its
    // schema cache, 42P01 when PostgreSQL itself does not know the relation. Both have to count as
    // "no copies".
    for (const QString& form : {QStringLiteral("PGRST205"), QStringLiteral("42P01")}) {
        SCOPED_TRACE(form.toStdString());
        server->setSwitches({{QStringLiteral("copies_missing_form"), form}}, email);
        const QList<CloudLibraryDocument> listed = run(sync().listDocuments());
        ASSERT_EQ(listed.size(), 1);
        EXPECT_EQ(listed.front().id(), document.id());
        // The copy look-up finds nothing instead of failing.
        EXPECT_EQ(issueOf(sync().markDocumentDeleted(testing::docId(8), 1)), CloudLibraryIssue::notFound);
        // The form is part of the name, so each round works on a folder of its own. Deleting it
        // looks for copies inside, and that look-up must come back empty instead of blocking the
        // delete.
        const LibraryFolder folder = run(device->repository->createFolder(QStringLiteral("Vacía ") + form));
        const CloudLibraryFolder published = run(sync().publishSavedFolder(folder.id()));
        EXPECT_TRUE(run(sync().markEmptyFolderDeleted(folder.id(), published.revision())).isDeleted());
    }
}

// 201 rows are one more than a page of 200, so a listing left alone would need a second request.
// The sign-out falls while the first answer is held back, which makes the missing second request
// the proof that the account is checked between pages.
TEST_F(VelmoraLibrarySyncServiceTest, ASignOutBetweenPagesStopsTheListing)
{
    addDocumentRows(QStringLiteral("library_documents"), 201, QStringLiteral("p"));
    const QString table = QStringLiteral("/rest/v1/library_documents");
    server->addFault({{QStringLiteral("kind"), QStringLiteral("delay")}, {QStringLiteral("delay_ms"), 60000},
                      {QStringLiteral("path"), table}, {QStringLiteral("scope"), email}});
    const int asked = requestsTo(table);
    // A QCoro task starts running when it is created, so the first request goes out now, without
    // being awaited.
    QCoro::Task<QList<CloudLibraryDocument>> listing = sync().listDocuments();
    // Waits until the server has counted the request. Signing out earlier could stop the listing
    // before its first page and test something else.
    ASSERT_TRUE(QTest::qWaitFor([&] { return requestsTo(table) > asked; }, 60000));
    run(device->service->signOut());
    // Lets the held answer go at once instead of after its 60 seconds. It arrives when the account
    // is already signed out.
    server->call("POST", QStringLiteral("/faults/release"), {{QStringLiteral("scope"), email}});
    EXPECT_EQ(issueOf(std::move(listing)), CloudLibraryIssue::accountChanged);
    EXPECT_EQ(requestsTo(table), asked + 1);
}

TEST_F(VelmoraLibrarySyncServiceTest, BackendFailuresMapToTheirIssues)
{
    const LibraryDocument document = device->import(testing::onePagePdf("faults"));
    const QString rows = QStringLiteral("/rest/v1/library_folders");
    const QString objects = QStringLiteral("/storage/v1/object/") + bucket;
    // `upload` picks the operation that meets the fault: false lists folders and hits the table's
    // GET, true publishes the document and hits the storage POST.
    const struct {
        const char* what;
        QJsonObject fault;
        bool upload;
        CloudLibraryIssue issue;
    } cases[] = {
        {"unique violation", {{QStringLiteral("status"), 409}, {QStringLiteral("code"), QStringLiteral("23505")}}, false, CloudLibraryIssue::conflict},
        {"foreign key violation", {{QStringLiteral("status"), 409}, {QStringLiteral("code"), QStringLiteral("23503")}}, false, CloudLibraryIssue::conflict},
        {"raised by a rule", {{QStringLiteral("status"), 400}, {QStringLiteral("code"), QStringLiteral("P0001")}}, false, CloudLibraryIssue::conflict},
        {"other database code", {{QStringLiteral("status"), 500}, {QStringLiteral("code"), QStringLiteral("XX000")}}, false, CloudLibraryIssue::remoteUnavailable},
        {"no code", {{QStringLiteral("status"), 503}}, false, CloudLibraryIssue::remoteUnavailable},
        // Armed for every try: the HTTP layer sends a read again on a fresh connection by itself.
        {"connection closed", {{QStringLiteral("kind"), QStringLiteral("close")}, {QStringLiteral("times"), 4}}, false, CloudLibraryIssue::network},
        {"object too large", {{QStringLiteral("status"), 413}}, true, CloudLibraryIssue::uploadLimit},
        {"storage down", {{QStringLiteral("status"), 500}}, true, CloudLibraryIssue::remoteUnavailable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QJsonObject fault = c.fault;
        // Cases that name no kind become "status" faults, while "close" keeps its own. The fault
        // is a copy, so the table of cases stays untouched.
        fault.insert(QStringLiteral("kind"), fault.value(QStringLiteral("kind")).toString(QStringLiteral("status")));
        fault.insert(QStringLiteral("path"), c.upload ? objects : rows);
        fault.insert(QStringLiteral("method"), c.upload ? QStringLiteral("POST") : QStringLiteral("GET"));
        fault.insert(QStringLiteral("scope"), email);
        server->addFault(fault);
        EXPECT_EQ(c.upload ? issueOf(sync().publishSavedDocument(document.id())) : issueOf(sync().listFolders()), c.issue);
    }
    // Two uploads failed above, and neither may leave a document row behind: a row without its
    // object would offer other devices something they cannot download.
    EXPECT_TRUE(run(sync().listDocuments()).isEmpty());
}

// The device signed in while the address was still confirmed, so the session alone is not enough.
// The address is lower-cased to match the form kept in auth.users.
TEST_F(VelmoraLibrarySyncServiceTest, AnUnconfirmedEmailIsSignedOut)
{
    server->sql(QStringLiteral("update auth.users set email_confirmed_at = null where email = ?"), {email.toLower()});
    EXPECT_EQ(issueOf(sync().listFolders()), CloudLibraryIssue::signedOut);
}

TEST_F(VelmoraLibrarySyncServiceTest, FoldersPublishParentsFirstAndUpdateByRevision)
{
    const LibraryFolder parent = run(device->repository->createFolder(QStringLiteral("Trabajo")));
    const LibraryFolder child = run(device->repository->createFolder(QStringLiteral("Facturas"), parent.id()));
    // Only the child is asked for, yet two rows are listed afterwards: the parent goes up with it,
    // so the child's parentId refers to a row that exists.
    const CloudLibraryFolder published = run(sync().publishSavedFolder(child.id()));
    EXPECT_EQ(published.parentId(), parent.id());
    EXPECT_EQ(published.revision(), 1);
    EXPECT_EQ(run(sync().listFolders()).size(), 2);
    // Publishing an unchanged folder again returns the row as it is, still at revision 1, so a
    // repeat after a lost answer does no harm.
    EXPECT_EQ(run(sync().publishSavedFolder(child.id())), published);

    // The local name now differs from the row, and publish does not overwrite a differing row. The
    // change has to go through the update, which names the revision it was based on: 1 is accepted
    // and becomes 2, and a second attempt with 1 is then refused, for updating and for deleting
    // alike.
    run(device->repository->renameFolder(child.id(), QStringLiteral("Recibos")));
    EXPECT_EQ(issueOf(sync().publishSavedFolder(child.id())), CloudLibraryIssue::conflict);
    const CloudLibraryFolder updated = run(sync().updateSavedFolderMetadata(child.id(), published.revision()));
    EXPECT_EQ(updated.name(), QStringLiteral("Recibos"));
    EXPECT_EQ(updated.revision(), published.revision() + 1);
    EXPECT_EQ(issueOf(sync().updateSavedFolderMetadata(child.id(), published.revision())), CloudLibraryIssue::conflict);
    EXPECT_EQ(issueOf(sync().markEmptyFolderDeleted(child.id(), published.revision())), CloudLibraryIssue::conflict);
    // A folder that still holds a live folder stays.
    EXPECT_EQ(issueOf(sync().markEmptyFolderDeleted(parent.id(), 1)), CloudLibraryIssue::conflict);
    // This id is not in the device's library, so there is nothing to publish.
    EXPECT_EQ(issueOf(sync().publishSavedFolder(testing::folderId(9))), CloudLibraryIssue::notFound);
    EXPECT_EQ(issueOf(sync().markEmptyFolderDeleted(parent.id().toUpper(), 1)), CloudLibraryIssue::invalidRemoteData);
}

// Forces the race in which both devices find no row and both insert. One insert has to lose, and
// its device must take the winner's row as its own result instead of reporting a conflict, because
// the content is the same.
TEST_F(VelmoraLibrarySyncServiceTest, TwoDevicesPublishingOneFolderShareOneRow)
{
    const QList<LibraryFolder> folders = {LibraryFolder(testing::folderId(1), QStringLiteral("Compartida"))};
    device = newDevice(folders);
    auto other = newDevice(folders);
    // Both look the row up before either inserts it.
    const QString table = QStringLiteral("/rest/v1/library_folders");
    // Two held GETs, one for each device. Without the delay the second look-up could already see
    // the first device's row, and the race would not happen.
    server->addFault({{QStringLiteral("kind"), QStringLiteral("delay")}, {QStringLiteral("delay_ms"), 60000}, {QStringLiteral("method"), QStringLiteral("GET")},
                      {QStringLiteral("path"), table}, {QStringLiteral("scope"), email}, {QStringLiteral("times"), 2}});
    const int asked = requestsTo(table, QStringLiteral("GET"));
    QCoro::Task<CloudLibraryFolder> first = sync().publishSavedFolder(testing::folderId(1));
    QCoro::Task<CloudLibraryFolder> second = other->sync->publishSavedFolder(testing::folderId(1));
    // Released only when both look-ups have reached the server, so neither answer can include the
    // other device's insert.
    ASSERT_TRUE(QTest::qWaitFor([&] { return requestsTo(table, QStringLiteral("GET")) >= asked + 2; }, 60000));
    server->call("POST", QStringLiteral("/faults/release"), {{QStringLiteral("scope"), email}});
    const CloudLibraryFolder a = run(std::move(first));
    const CloudLibraryFolder b = run(std::move(second));
    EXPECT_EQ(a, b);
    EXPECT_EQ(run(sync().listFolders()).size(), 1);
    // Two POSTs with one resulting row show that both devices really tried to insert.
    EXPECT_EQ(requestsTo(table, QStringLiteral("POST")), 2);
}

TEST_F(VelmoraLibrarySyncServiceTest, DocumentsPublishWithTheirObjectAndNeverOverwriteOne)
{
    const LibraryFolder folder = run(device->repository->createFolder(QStringLiteral("Bancos")));
    const QByteArray bytes = testing::onePagePdf("published");
    const LibraryDocument document = device->import(bytes, QStringLiteral("Extracto.pdf"), folder.id());
    // The document's folder has not been published before; the folder listing below finds it, so
    // publishing a document takes its folder along.
    const CloudLibraryDocument row = run(sync().publishSavedDocument(document.id()));
    EXPECT_EQ(row.folderId(), folder.id());
    EXPECT_EQ(row.sizeBytes(), bytes.size());
    EXPECT_EQ(row.revision(), 1);
    EXPECT_EQ(device->object(document.id()), bytes);
    EXPECT_EQ(run(sync().listFolders()).size(), 1);
    const QJsonArray opened = server->sql(QStringLiteral("select last_opened_at is not null from public.library_documents where owner_id = ?::uuid and id = ?"), {ownerId(), document.id()});
    EXPECT_EQ(opened, QJsonArray({QJsonArray({true})}));

    // A matching row whose object went missing gets it back, also when the storage tells the
    // absence only in its body.
    removeObject(document.id());
    server->setSwitches({{QStringLiteral("storage_absent_form"), QStringLiteral("400")}}, email);
    // An equal row means that restoring the object leaves the revision alone, so other devices see
    // no change.
    EXPECT_EQ(run(sync().publishSavedDocument(document.id())), row);
    EXPECT_EQ(device->object(document.id()), bytes);

    // Other bytes already at the object's path: no row, and the object stays as it was.
    const QByteArray otherBytes = testing::onePagePdf("squatter");
    const LibraryDocument blocked = device->import(testing::onePagePdf("blocked"));
    // Uploaded through the plain storage client, past the service, so the path is taken before the
    // document is published.
    run(device->backend.client->storage().upload(bucket, device->objectPath(blocked.id()), otherBytes, {QByteArrayLiteral("application/pdf")}));
    EXPECT_EQ(issueOf(sync().publishSavedDocument(blocked.id())), CloudLibraryIssue::conflict);
    // The one row is the first document's; the blocked one must not get a row that promises
    // content its object does not have.
    EXPECT_EQ(run(sync().listDocuments()).size(), 1);
    EXPECT_EQ(device->object(blocked.id()), otherBytes);

    // Metadata by revision.
    run(device->repository->toggleFavorite(document.id()));
    // The favourite flag now differs from the row, so publish refuses as it does for a renamed
    // folder. The update with revision 1 gives 2, after which 1 is out of date for updates and
    // deletes.
    EXPECT_EQ(issueOf(sync().publishSavedDocument(document.id())), CloudLibraryIssue::conflict);
    const CloudLibraryDocument favourite = run(sync().updateSavedDocumentMetadata(document.id(), row.revision()));
    EXPECT_TRUE(favourite.isFavorite());
    EXPECT_EQ(favourite.revision(), row.revision() + 1);
    EXPECT_EQ(issueOf(sync().updateSavedDocumentMetadata(document.id(), row.revision())), CloudLibraryIssue::conflict);
    EXPECT_EQ(issueOf(sync().markDocumentDeleted(document.id(), row.revision())), CloudLibraryIssue::conflict);
}

TEST_F(VelmoraLibrarySyncServiceTest, AFolderWithALiveCopyIsNotDeleted)
{
    const LibraryFolder folder = run(device->repository->createFolder(QStringLiteral("Copias")));
    const QByteArray bytes = testing::onePagePdf("copied");
    (void)device->import(bytes);
    // The same bytes are already in the library, so the last argument asks for an independent
    // copy. An ordinary document's id is its content hash; the copy needs an id of its own, which
    // the assertion below makes sure of.
    const LibraryDocument copy = device->import(bytes, QStringLiteral("Copia.pdf"), folder.id(), true);
    ASSERT_NE(copy.id(), copy.contentHash());
    const CloudLibraryFolder folderRow = run(sync().publishSavedFolder(folder.id()));
    const CloudLibraryDocument copyRow = run(sync().publishSavedDocument(copy.id()));
    EXPECT_TRUE(copyRow.isIndependentCopy());
    // Refused by the probes, before any write is asked of the backend.
    const int writes = requestsTo(QStringLiteral("/rest/v1/library_folders"), QStringLiteral("PATCH"));
    EXPECT_EQ(issueOf(sync().markEmptyFolderDeleted(folder.id(), folderRow.revision())), CloudLibraryIssue::conflict);
    // An unchanged PATCH count proves that the refusal came from looking for contents first, not
    // from the backend rejecting the write.
    EXPECT_EQ(requestsTo(QStringLiteral("/rest/v1/library_folders"), QStringLiteral("PATCH")), writes);

    const CloudLibraryDocument deleted = run(sync().markDocumentDeleted(copy.id(), copyRow.revision()));
    EXPECT_TRUE(deleted.isDeleted());
    EXPECT_TRUE(deleted.isIndependentCopy());
    // The folder revision read at the start still holds, since deleting the copy did not touch the
    // folder's row. With the copy soft-deleted, the folder counts as empty.
    EXPECT_TRUE(run(sync().markEmptyFolderDeleted(folder.id(), folderRow.revision())).isDeleted());
    // The soft delete leaves the object in place.
    EXPECT_TRUE(hasObject(copy.id()));
}

TEST_F(VelmoraLibrarySyncServiceTest, DownloadsAppearOnlyCompleteAndVerified)
{
    const QByteArray bytes = testing::onePagePdf("download");
    const LibraryDocument document = device->import(bytes);
    const CloudLibraryDocument row = run(sync().publishSavedDocument(document.id()));
    testing::TempFolder target;
    // Neither level of this folder exists yet, so the download has to create both.
    const QString folder = target.file(QStringLiteral("new/folder"));
    const QString destination = folder + QStringLiteral("/a.pdf");
    EXPECT_EQ(run(sync().downloadPdfToFile(document.id(), destination)), row);
    EXPECT_EQ(testing::readFile(destination), bytes);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(destination).constData(), &info), 0);
    // The finished file can be read and written by its owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    // An existing destination is refused even though it holds the very same document, and its
    // bytes stay as they are.
    EXPECT_EQ(issueOf(sync().downloadPdfToFile(document.id(), destination)), CloudLibraryIssue::localDestinationExists);
    EXPECT_EQ(testing::readFile(destination), bytes);

    // Same size, other bytes: a row for content the object does not hold.
    const QByteArray promised = testing::onePagePdf("promise");
    const QByteArray delivered = testing::onePagePdf("deliver");
    // "promise" and "deliver" have the same length, so the two PDFs do too. The size check then
    // passes and only the hash can reveal the wrong content.
    ASSERT_EQ(promised.size(), delivered.size());
    const QString promisedId = Sha256::hexOf(promised);
    run(device->backend.client->storage().upload(bucket, device->objectPath(promisedId), delivered, {QByteArrayLiteral("application/pdf")}));
    server->sql(QStringLiteral("insert into public.library_documents (owner_id, id, name, size_bytes, imported_at) values (?::uuid, ?, 'p.pdf', ?::bigint, now())"),
                {ownerId(), promisedId, QString::number(promised.size())});

    // Cases run in this order on shared rows. "Other bytes" needs the promised row alive, so the
    // soft delete of that row comes last.
    const struct {
        const char* what;
        std::function<void()> arrange;
        QString id;
        CloudLibraryIssue issue;
    } failures[] = {
        {"one byte more than the row's size",
         [&] { server->sql(QStringLiteral("update public.library_documents set size_bytes = size_bytes - 1 where owner_id = ?::uuid and id = ?"), {ownerId(), document.id()}); },
         document.id(), CloudLibraryIssue::invalidRemoteData},
        {"other bytes", [] {}, promisedId, CloudLibraryIssue::invalidRemoteData},
        {"no such row", [] {}, testing::docId(5), CloudLibraryIssue::notFound},
        {"upper-case id", [] {}, document.id().toUpper(), CloudLibraryIssue::invalidRemoteData},
        {"soft-deleted row",
         [&] { server->sql(QStringLiteral("update public.library_documents set deleted_at = now() where owner_id = ?::uuid and id = ?"), {ownerId(), promisedId}); },
         promisedId, CloudLibraryIssue::deleted},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.what);
        c.arrange();
        // A name that is not taken, so no case can fail merely because its destination exists.
        const QString other = folder + QStringLiteral("/b.pdf");
        EXPECT_EQ(issueOf(sync().downloadPdfToFile(c.id, other)), c.issue);
        EXPECT_FALSE(posix::exists(other));
        // Hidden files are listed as well, so a partial or temporary file left by a failed
        // download would show up beside the a.pdf from the first part.
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("a.pdf")});
    }
}

// Pushed, deleted, then imported again (same content, so the same id): the row comes back to
// life under its revision instead of refusing every later update.
TEST_F(VelmoraLibrarySyncServiceTest, ADocumentImportedAgainComesBackToLife)
{
    auto other = newDevice();
    const struct {
        const char* what;
        bool objectRemoved;
        bool deletedElsewhere;
    } cases[] = {
        {"deleted here", false, false},
        {"deleted here, object gone since", true, false},
        {"deleted on another device, revived through publish", false, true},
    };
    // Goes into the PDF, so each case has its own content and therefore its own id, and meets no
    // row from the case before.
    int tag = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray bytes = testing::onePagePdf("revive-" + QByteArray::number(++tag));
        const LibraryDocument document = device->import(bytes, QStringLiteral("Vuelve.pdf"));
        const CloudLibraryDocument row = run(sync().publishSavedDocument(document.id()));
        VelmoraLibrarySyncService& deleter = c.deletedElsewhere ? *other->sync : sync();
        const CloudLibraryDocument deleted = run(deleter.markDocumentDeleted(document.id(), row.revision()));
        ASSERT_TRUE(deleted.isDeleted());
        // Removed and imported under a new name, the document keeps its id because the bytes are
        // the same. When the other device deletes it, this library still holds it and nothing
        // needs importing.
        if (!c.deletedElsewhere) {
            run(device->repository->remove(document.id()));
            (void)device->import(bytes, QStringLiteral("Vuelve otra vez.pdf"));
        }
        if (c.objectRemoved) {
            removeObject(document.id());
        }
        // Never without the revision it was read under.
        EXPECT_EQ(issueOf(sync().updateSavedDocumentMetadata(document.id(), row.revision())), CloudLibraryIssue::conflict);
        // Publish takes no revision and finds the deleted row by itself; the update must name the
        // revision the delete produced. Either way the row ends exactly one revision above the
        // deleted one.
        const CloudLibraryDocument revived = c.deletedElsewhere ? run(sync().publishSavedDocument(document.id()))
                                                                : run(sync().updateSavedDocumentMetadata(document.id(), deleted.revision()));
        EXPECT_FALSE(revived.isDeleted());
        EXPECT_EQ(revived.revision(), deleted.revision() + 1);
        // Earlier cases stay in the library, so this relies on the latest import standing first.
        // In the first two cases the name is the new one, which shows that reviving also carries
        // the current metadata.
        EXPECT_EQ(revived.name(), device->repository->documents().front().name());
        // Covers the case whose object was removed: a live row needs its bytes back too.
        EXPECT_EQ(device->object(document.id()), bytes);
    }

    // A soft-deleted copy row of other content stays a conflict.
    const QByteArray bytes = testing::onePagePdf("original");
    (void)device->import(bytes);
    const LibraryDocument copy = device->import(bytes, QStringLiteral("Copia.pdf"), std::nullopt, true);
    // The row has the copy's id but another content hash, so reviving it would tie this copy to
    // content it does not have.
    server->sql(QStringLiteral("insert into public.library_document_copies (owner_id, id, content_hash, name, size_bytes, imported_at, deleted_at)"
                               " values (?::uuid, ?, ?, 'Copia.pdf', ?::bigint, now(), now())"),
                {ownerId(), copy.id(), testing::docId(3), QString::number(bytes.size())});
    // Revision 1 is the row's current one, as the query below confirms, so the conflict comes from
    // the differing content and not from an outdated revision.
    EXPECT_EQ(issueOf(sync().updateSavedDocumentMetadata(copy.id(), 1)), CloudLibraryIssue::conflict);
    // Reads the row directly to show that the refused update wrote nothing: it is still deleted
    // and still at revision 1.
    const QJsonArray still = server->sql(QStringLiteral("select deleted_at is not null, revision from public.library_document_copies where owner_id = ?::uuid and id = ?"), {ownerId(), copy.id()});
    EXPECT_EQ(still, QJsonArray({QJsonArray({true, 1})}));
}

} // namespace
} // namespace app
