// Guards the race between two devices of one account over an empty folder: one deletes it while
// the other puts a new document into it. Whichever reaches the cloud first, and also when the
// cloud refuses the late one (the schema keeps a live document out of a deleted folder, and a
// folder holding a live document from being deleted), both devices end with the document live,
// in the folder brought back to life, and nothing left pending or failing. Two devices deleting
// the same items end quiet too.
#include "sync/peer/library_two_devices.h"

#include <QJsonArray>

namespace app::testing {
namespace {

using backend::testing::DevServerControl;

class LibraryFolderRaceTest : public TwoDeviceSyncTest {
protected:
    // Both devices hold the empty folder, synchronised.
    void SetUp() override
    {
        TwoDeviceSyncTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        deleting = startedDevice();
        adding = startedDevice();
        folder = run(deleting->library().createFolder(QStringLiteral("Vacía")));
        deleting->sync();
        adding->sync();
        ASSERT_TRUE(adding->folder(folder.id()));
    }
    void TearDown() override
    {
        deleting.reset();
        adding.reset();
        TwoDeviceSyncTest::TearDown();
    }

    LibraryDocument addDocument() { return adding->device->import(onePagePdf("race"), QStringLiteral("Recién llegado.pdf"), folder.id()); }
    int requests(const QString& path, const QString& method) { return server->countRequests(email, path, DevServerControl::PathMatch::contains, method); }
    void hold(const QString& method, const QString& path)
    {
        server->addFault({{QStringLiteral("kind"), QStringLiteral("delay")}, {QStringLiteral("delay_ms"), 60000}, {QStringLiteral("method"), method},
                          {QStringLiteral("path"), path}, {QStringLiteral("scope"), email}});
    }
    void release() { server->call("POST", QStringLiteral("/faults/release"), {{QStringLiteral("scope"), email}}); }
    static std::optional<CloudLibraryIssue> issueOf(const SyncedDevice& d)
    {
        const std::optional<CloudLibraryException> failure = lastErrorAs<CloudLibraryException>(*d.engine);
        return failure ? std::optional<CloudLibraryIssue>(failure->issue()) : std::nullopt;
    }

    // After syncs to quiet: the document is live in the cloud and on both devices, in the same
    // live folder, and neither engine has anything left to send or to report.
    void expectSettled(const LibraryDocument& document)
    {
        ASSERT_TRUE(syncToQuiet({deleting.get(), adding.get()}));
        const std::optional<LibraryDocument> there = deleting->document(document.id());
        const std::optional<LibraryDocument> here = adding->document(document.id());
        ASSERT_TRUE(there) << "the document reached the deleting device";
        ASSERT_TRUE(here) << "the document stayed on the adding device";
        EXPECT_EQ(there->folderId(), here->folderId());
        if (here->folderId()) {
            EXPECT_TRUE(deleting->folder(*here->folderId()));
            EXPECT_TRUE(adding->folder(*here->folderId()));
        }
        EXPECT_EQ(deleting->storedBytes(*there), onePagePdf("race"));
        for (const SyncedDevice* d : {deleting.get(), adding.get()}) {
            EXPECT_EQ(d->engine->pendingCount(), 0);
            EXPECT_FALSE(d->engine->lastError()) << lastErrorText(*d->engine).toStdString();
        }
        const QJsonArray row = server->sql(QStringLiteral("select d.deleted_at is null, f.deleted_at is null from public.library_documents d "
                                                          "left join public.library_folders f on f.owner_id = d.owner_id and f.id = d.folder_id "
                                                          "where d.owner_id = ?::uuid and d.id = ?"),
                                           {adding->device->ownerId, document.id()});
        ASSERT_EQ(row.size(), 1);
        EXPECT_TRUE(row.at(0).toArray().at(0).toBool()) << "the document's row is live";
        EXPECT_TRUE(row.at(0).toArray().at(1).isNull() || row.at(0).toArray().at(1).toBool()) << "its folder's row is live";
    }

    std::unique_ptr<SyncedDevice> deleting;
    std::unique_ptr<SyncedDevice> adding;
    LibraryFolder folder{QString(), QString()};
};

TEST_F(LibraryFolderRaceTest, TheDeletionFirstBringsTheFolderBackForTheDocument)
{
    // The deletion is in the cloud before the other device sends its document.
    run(deleting->library().deleteFolder(folder.id()));
    deleting->sync();
    ASSERT_FALSE(deleting->engine->lastError()) << lastErrorText(*deleting->engine).toStdString();
    const LibraryDocument document = addDocument();
    adding->sync();
    EXPECT_FALSE(adding->engine->lastError()) << lastErrorText(*adding->engine).toStdString();
    expectSettled(document);
    EXPECT_TRUE(deleting->folder(folder.id())) << "the folder came back with the document in it";
}

TEST_F(LibraryFolderRaceTest, AChildInsertedAfterTheDeletionIsRefusedThenSettles)
{
    // The adding device has read the folder live and uploaded the PDF; the deletion lands before
    // its row insert, which the schema then refuses.
    const LibraryDocument document = addDocument();
    run(deleting->library().deleteFolder(folder.id()));
    const QString uploads = QStringLiteral("/storage/v1/object/");
    const int uploaded = requests(uploads, QStringLiteral("POST"));
    hold(QStringLiteral("POST"), uploads);
    (void)adding->engine->syncNow();
    ASSERT_TRUE(eventually([&] { return requests(uploads, QStringLiteral("POST")) > uploaded; }, "the upload arrives"));
    deleting->sync();
    ASSERT_FALSE(deleting->engine->lastError()) << lastErrorText(*deleting->engine).toStdString();
    const int inserts = requests(QStringLiteral("/rest/v1/library_documents"), QStringLiteral("POST"));
    release();
    ASSERT_TRUE(eventually([&] { return !adding->engine->syncing(); }, "the adding run ends"));
    EXPECT_EQ(requests(QStringLiteral("/rest/v1/library_documents"), QStringLiteral("POST")), inserts + 1);
    EXPECT_EQ(issueOf(*adding), CloudLibraryIssue::conflict) << lastErrorText(*adding->engine).toStdString();
    EXPECT_EQ(adding->engine->lastIssueName(), QStringLiteral("Recién llegado.pdf"));
    expectSettled(document);
}

TEST_F(LibraryFolderRaceTest, TheDocumentFirstKeepsTheFolderOnTheDeletingDevice)
{
    const LibraryDocument document = addDocument();
    adding->sync();
    ASSERT_FALSE(adding->engine->lastError()) << lastErrorText(*adding->engine).toStdString();
    run(deleting->library().deleteFolder(folder.id()));
    deleting->sync();
    expectSettled(document);
    EXPECT_EQ(deleting->document(document.id())->folderId(), folder.id());
}

TEST_F(LibraryFolderRaceTest, ADeletionCheckedBeforeTheChildArrivedIsRefusedThenSettles)
{
    // The deleting device's run has listed the cloud (its last listing answer held) when the
    // other device's document goes up; its deletion then meets a folder that is not empty.
    run(deleting->library().deleteFolder(folder.id()));
    const QString copies = QStringLiteral("/rest/v1/library_document_copies");
    const int listed = requests(copies, QStringLiteral("GET"));
    hold(QStringLiteral("GET"), copies);
    (void)deleting->engine->syncNow();
    ASSERT_TRUE(eventually([&] { return requests(copies, QStringLiteral("GET")) > listed; }, "the deleting run lists the cloud"));
    const LibraryDocument document = addDocument();
    adding->sync();
    ASSERT_FALSE(adding->engine->lastError()) << lastErrorText(*adding->engine).toStdString();
    release();
    ASSERT_TRUE(eventually([&] { return !deleting->engine->syncing(); }, "the deleting run ends"));
    EXPECT_EQ(issueOf(*deleting), CloudLibraryIssue::conflict) << lastErrorText(*deleting->engine).toStdString();
    expectSettled(document);
    EXPECT_EQ(deleting->document(document.id())->folderId(), folder.id());
}

TEST_F(LibraryFolderRaceTest, BothDevicesDeletingTheSameItemsEndQuiet)
{
    const LibraryDocument document = addDocument();
    adding->sync();
    deleting->sync();
    ASSERT_TRUE(deleting->document(document.id()));
    for (SyncedDevice* d : {deleting.get(), adding.get()}) {
        run(d->library().remove(document.id()));
        run(d->library().deleteFolder(folder.id()));
    }
    ASSERT_TRUE(syncToQuiet({deleting.get(), adding.get()}));
    for (const SyncedDevice* d : {deleting.get(), adding.get()}) {
        EXPECT_FALSE(d->document(document.id()));
        EXPECT_FALSE(d->folder(folder.id()));
        EXPECT_EQ(d->engine->pendingCount(), 0);
        EXPECT_FALSE(d->engine->lastError()) << lastErrorText(*d->engine).toStdString();
    }
}

} // namespace
} // namespace app::testing
