// Guards the cloud library engine's runs against the devserver's real row rules: changes are
// gathered into one run after the last of them, requests during a run add exactly one more, the
// push goes folders first, a change made while its item's upload runs is sent in the same run,
// an item back while its deletion runs goes up again, a vanished document is soft-deleted, an
// e-mail name is repaired before it goes up, item issues skip only their item while other
// failures stop the run, and only a run that wrote something rings the other devices.
#include "sync/library_engine_support.h"
#include "sync/peer/library_device.h"
#include "support/manual_timer_source.h"
#include "palvex_pdf/core/sha256.h"
#include "palvex_pdf/vault/vault_idle_settings.h"

#include <QJsonArray>
#include <QJsonObject>

namespace app::testing {
namespace {

using backend::testing::DevServerControl;

class LibraryAccountSyncPushTest : public BackendTest {
protected:
    void SetUp() override
    {
        BackendTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        email = DevServerControl::uniqueEmail(QStringLiteral("library-push"));
        server->createUser(email, devicePassword);
        useDevice();
    }
    // A signed-in device with an engine of its own; `seed` lays out its library before it opens.
    void useDevice(const std::function<void(const LibraryRoot&)>& seed = {})
    {
        if (engine) {
            engine->dispose();
            engine.reset();
        }
        device = std::make_unique<LibraryDevice>(*config, *transport, email, grace, QList<LibraryFolder>{}, seed);
        engine = device->engine(std::make_unique<CountingSignal>(signal), timers);
        QObject::connect(engine.get(), &LibraryAccountSync::changed, engine.get(), [this] {
            runs += engine->syncing() && !wasSyncing;
            wasSyncing = engine->syncing();
        });
    }
    void TearDown() override
    {
        // The faults a test arms are scoped to its own account, so they are left to the server:
        // clearing the server's faults would also clear those of the tests running beside this one.
        if (engine) {
            engine->dispose();
        }
    }

    void startEngine()
    {
        run(engine->start());
        ASSERT_TRUE(engine->started());
        ASSERT_FALSE(engine->lastError()) << failure().toStdString();
    }
    void awaitIdle() { eventually([&] { return !engine->syncing(); }, "the run ends"); }
    // A run from start to end, the engine idle before.
    void syncOnce()
    {
        run(engine->syncNow());
        awaitIdle();
    }
    QString failure() const { return lastErrorText(*engine); }
    // The cloud row of a document: [name, revision, deleted].
    QJsonArray documentRow(const QString& id)
    {
        const QJsonArray rows = server->sql(QStringLiteral("select name, revision, deleted_at is not null from public.library_documents"
                                                           " where owner_id = ?::uuid and id = ?"),
                                            {device->ownerId, id});
        return rows.isEmpty() ? QJsonArray() : rows.at(0).toArray();
    }
    // The cloud row of a folder: [revision, deleted].
    QJsonArray folderRow(const QString& id)
    {
        const QJsonArray rows = server->sql(
            QStringLiteral("select revision, deleted_at is not null from public.library_folders where owner_id = ?::uuid and id = ?"), {device->ownerId, id});
        return rows.isEmpty() ? QJsonArray() : rows.at(0).toArray();
    }
    bool hasFolderRow(const QString& id) { return !folderRow(id).isEmpty(); }
    int requestsTo(const QString& part, const QString& method = {})
    {
        return server->countRequests(email, part, DevServerControl::PathMatch::contains, method);
    }
    // Holds the next answer to a request whose path begins with `path` until released.
    void holdNext(const QString& path, const QString& method)
    {
        server->addFault({{QStringLiteral("kind"), QStringLiteral("delay")}, {QStringLiteral("delay_ms"), 60000}, {QStringLiteral("method"), method},
                          {QStringLiteral("path"), path}, {QStringLiteral("scope"), email}});
    }
    void release() { server->call("POST", QStringLiteral("/faults/release"), {{QStringLiteral("scope"), email}}); }

    TempFolder support;
    VaultIdleSettings idle{[this] { return support.path(); }};
    VaultRouteGrace grace{idle};
    QString email;
    std::unique_ptr<LibraryDevice> device;
    ManualTimerSource timers;
    std::shared_ptr<CountingSignal::Counts> signal = std::make_shared<CountingSignal::Counts>();
    std::shared_ptr<LibraryAccountSync> engine;
    int runs = 0;
    bool wasSyncing = false;
};

TEST_F(LibraryAccountSyncPushTest, ChangesCloseTogetherGoUpInOneRunAfterTheLast)
{
    startEngine();
    runs = 0;
    const LibraryFolder first = run(device->repository->createFolder(QStringLiteral("Uno")));
    timers.advance(std::chrono::milliseconds(300));
    const LibraryFolder second = run(device->repository->createFolder(QStringLiteral("Dos")));
    timers.advance(std::chrono::milliseconds(599));
    EXPECT_EQ(runs, 0);
    timers.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(runs, 1);
    awaitIdle();
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(hasFolderRow(first.id()));
    EXPECT_TRUE(hasFolderRow(second.id()));
    EXPECT_EQ(engine->pendingCount(), 0);
}

TEST_F(LibraryAccountSyncPushTest, RequestsDuringARunAddExactlyOneMore)
{
    startEngine();
    runs = 0;
    const QString folders = QStringLiteral("/rest/v1/library_folders");
    const int asked = requestsTo(folders, QStringLiteral("GET"));
    holdNext(folders, QStringLiteral("GET"));
    QCoro::Task<> first = engine->syncNow();
    ASSERT_TRUE(eventually([&] { return requestsTo(folders, QStringLiteral("GET")) > asked; }, "the run lists the folders"));
    for (int i = 0; i < 3; ++i) {
        run(engine->syncNow());
    }
    release();
    run(std::move(first));
    awaitIdle();
    EXPECT_EQ(runs, 2);
}

TEST_F(LibraryAccountSyncPushTest, ANewFolderGoesUpBeforeTheNewDocumentInIt)
{
    startEngine();
    const LibraryFolder folder = run(device->repository->createFolder(QStringLiteral("Contratos")));
    const LibraryDocument document = device->import(onePagePdf("in-folder"), QStringLiteral("Contrato.pdf"), folder.id());
    syncOnce();
    ASSERT_FALSE(engine->lastError()) << failure().toStdString();
    EXPECT_EQ(engine->state().folderRevisions.count(folder.id()), 1U);
    EXPECT_EQ(engine->state().documentRevisions.count(document.id()), 1U);
    int folderInsert = -1;
    int documentInsert = -1;
    const QJsonArray log = server->requestLog();
    for (int i = 0; i < log.size(); ++i) {
        const QJsonObject entry = log.at(i).toObject();
        if (entry[QStringLiteral("scope")].toString() != email || entry[QStringLiteral("method")].toString() != QLatin1String("POST")) {
            continue;
        }
        const QString path = entry[QStringLiteral("path")].toString();
        if (folderInsert < 0 && path.startsWith(QStringLiteral("/rest/v1/library_folders"))) {
            folderInsert = i;
        } else if (documentInsert < 0 && path.startsWith(QStringLiteral("/rest/v1/library_documents"))) {
            documentInsert = i;
        }
    }
    ASSERT_GE(folderInsert, 0);
    EXPECT_LT(folderInsert, documentInsert);
}

TEST_F(LibraryAccountSyncPushTest, AChangeDuringTheFirstUploadIsSentInTheSameRun)
{
    startEngine();
    const QString objects = QStringLiteral("/storage/v1/object/") + VelmoraLibrarySyncService::bucket;
    const struct {
        const char* what;
        bool remove;
    } cases[] = {{"renamed", false}, {"removed", true}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const LibraryDocument document = device->import(onePagePdf(QByteArray("during-") + c.what), QStringLiteral("Antes.pdf"));
        const int uploads = requestsTo(objects, QStringLiteral("POST"));
        holdNext(objects, QStringLiteral("POST"));
        QCoro::Task<> running = engine->syncNow();
        ASSERT_TRUE(eventually([&] { return requestsTo(objects, QStringLiteral("POST")) > uploads; }, "the upload is under way"));
        if (c.remove) {
            run(device->repository->remove(document.id()));
        } else {
            run(device->repository->renameDocument(document.id(), QStringLiteral("Después %1.pdf").arg(++n)));
        }
        release();
        run(std::move(running));
        awaitIdle();
        ASSERT_FALSE(engine->lastError()) << failure().toStdString();
        const QJsonArray row = documentRow(document.id());
        ASSERT_EQ(row.size(), 3);
        // Inserted under the name the upload read, then updated or soft-deleted: revision 2.
        EXPECT_EQ(row.at(1).toInteger(), 2);
        EXPECT_EQ(row.at(2).toBool(), c.remove);
        if (!c.remove) {
            EXPECT_EQ(row.at(0).toString(), QStringLiteral("Después %1.pdf").arg(n));
        }
        EXPECT_EQ(engine->pendingCount(), 0);
    }
}

TEST_F(LibraryAccountSyncPushTest, AFolderRemovedDuringItsFirstUploadIsSoftDeletedInTheSameRun)
{
    startEngine();
    const LibraryFolder folder = run(device->repository->createFolder(QStringLiteral("Efímera")));
    const QString folders = QStringLiteral("/rest/v1/library_folders");
    const int inserts = requestsTo(folders, QStringLiteral("POST"));
    holdNext(folders, QStringLiteral("POST"));
    QCoro::Task<> running = engine->syncNow();
    ASSERT_TRUE(eventually([&] { return requestsTo(folders, QStringLiteral("POST")) > inserts; }, "the folder goes up"));
    run(device->repository->deleteFolder(folder.id()));
    release();
    run(std::move(running));
    awaitIdle();
    ASSERT_FALSE(engine->lastError()) << failure().toStdString();
    // Inserted, then soft-deleted: revision 2.
    EXPECT_EQ(folderRow(folder.id()), QJsonArray({2, true}));
    EXPECT_EQ(engine->pendingCount(), 0);
}

TEST_F(LibraryAccountSyncPushTest, AnItemBackWhileItsDeletionRunsGoesUpAgain)
{
    startEngine();
    const QByteArray bytes = onePagePdf("comes back");
    const LibraryDocument document = device->import(bytes, QStringLiteral("Vuelve.pdf"));
    const LibraryFolder folder = run(device->repository->createFolder(QStringLiteral("Vuelve")));
    syncOnce();
    ASSERT_FALSE(engine->lastError()) << failure().toStdString();
    const struct {
        const char* what;
        QString table;
        std::function<void()> remove, bringBack;
        std::function<QJsonArray()> row;
    } cases[] = {
        {"a document imported again", QStringLiteral("/rest/v1/library_documents"), [&] { run(device->repository->remove(document.id())); },
         [&] { (void)device->import(bytes, QStringLiteral("Vuelve.pdf")); },
         [&] {
             const QJsonArray row = documentRow(document.id());
             return QJsonArray({row.at(1), row.at(2)});
         }},
        {"a folder created again", QStringLiteral("/rest/v1/library_folders"), [&] { run(device->repository->deleteFolder(folder.id())); },
         [&] {
             // The library gives a folder it creates a fresh id, so only a change heard from
             // elsewhere brings one back: the folder as it was, and its creation as the hook hears it.
             run(device->repository->importCloudFolder(folder));
             run((*device->repository->journalHook())(LibraryChange(LibraryChangeKind::folderCreated, folder.id(), LibraryChangeOrigin::user)));
         },
         [&] { return folderRow(folder.id()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.remove();
        const int writes = requestsTo(c.table, QStringLiteral("PATCH"));
        holdNext(c.table, QStringLiteral("PATCH"));
        QCoro::Task<> running = engine->syncNow();
        ASSERT_TRUE(eventually([&] { return requestsTo(c.table, QStringLiteral("PATCH")) > writes; }, "the deletion is under way"));
        c.bringBack();
        release();
        run(std::move(running));
        awaitIdle();
        ASSERT_FALSE(engine->lastError()) << failure().toStdString();
        // The run its change asked for brings the row back to life: deleted at 2, live at 3.
        syncOnce();
        ASSERT_FALSE(engine->lastError()) << failure().toStdString();
        EXPECT_EQ(c.row(), QJsonArray({3, false}));
        EXPECT_EQ(engine->pendingCount(), 0);
    }
}

TEST_F(LibraryAccountSyncPushTest, AChangedDocumentThatLeftTheLibraryIsSoftDeleted)
{
    startEngine();
    const LibraryDocument document = device->import(onePagePdf("leaves"), QStringLiteral("Se va.pdf"));
    syncOnce();
    run(device->repository->renameDocument(document.id(), QStringLiteral("Renombrado.pdf")));
    ASSERT_TRUE(engine->state().changedDocuments.contains(document.id()));
    // Gone without the engine hearing of it.
    run(device->repository->remove(document.id(), LibraryChangeOrigin::tool));
    syncOnce();
    ASSERT_FALSE(engine->lastError()) << failure().toStdString();
    EXPECT_TRUE(documentRow(document.id()).at(2).toBool());
    EXPECT_EQ(engine->pendingCount(), 0);
}

TEST_F(LibraryAccountSyncPushTest, AMailSubjectNameIsRepairedBeforeItGoesUp)
{
    // Names with mail punctuation come from libraries older than today's name rules.
    const QByteArray bytes = onePagePdf("subject");
    const QString id = Sha256::hexOf(bytes);
    useDevice([&](const LibraryRoot& root) {
        root.putPdf(id, bytes);
        root.putIndex(QStringLiteral("library.json"),
                      {LibraryDocument(id, id, QStringLiteral("RE: ¿firmado?.pdf"), at(1'700'000'000), at(1'700'000'000), false, std::nullopt, true)});
    });
    startEngine();
    ASSERT_EQ(documentRow(id).size(), 3);
    EXPECT_EQ(documentRow(id).at(0).toString(), QStringLiteral("RE- ¿firmado-.pdf"));
    EXPECT_EQ(namesOf(device->repository->documents()), QStringList{QStringLiteral("RE- ¿firmado-.pdf")});
    // The repair is the engine's own: it queues nothing.
    EXPECT_EQ(engine->pendingCount(), 0);
}

TEST_F(LibraryAccountSyncPushTest, ItemIssuesSkipTheirItemOtherFailuresStopTheRun)
{
    startEngine();
    signal->publishes = 0;
    // A stored PDF whose bytes no longer match: only that document stays behind.
    const LibraryDocument changed = device->import(onePagePdf("changed"), QStringLiteral("Cambiado.pdf"));
    const LibraryDocument fine = device->import(onePagePdf("fine"), QStringLiteral("Bien.pdf"));
    writeFile(device->root.pdf(changed.id()), onePagePdf("other bytes"));
    syncOnce();
    const std::optional<LibraryUploadException> issue = lastErrorAs<LibraryUploadException>(*engine);
    ASSERT_TRUE(issue) << failure().toStdString();
    EXPECT_EQ(issue->issue(), LibraryUploadIssue::changedOriginal);
    EXPECT_EQ(engine->lastIssueName(), QStringLiteral("Cambiado.pdf"));
    EXPECT_EQ(documentRow(fine.id()).size(), 3);
    EXPECT_TRUE(engine->state().newDocuments.contains(changed.id()));
    EXPECT_EQ(signal->publishes, 1);

    // An unavailable backend stops the run before anything is written, and nothing is announced.
    const LibraryFolder folder = run(device->repository->createFolder(QStringLiteral("Detenida")));
    const LibraryDocument waiting = device->import(onePagePdf("waiting"), QStringLiteral("Espera.pdf"));
    server->addFault({{QStringLiteral("kind"), QStringLiteral("status")}, {QStringLiteral("status"), 503}, {QStringLiteral("method"), QStringLiteral("POST")},
                      {QStringLiteral("path"), QStringLiteral("/rest/v1/library_folders")}, {QStringLiteral("scope"), email}});
    syncOnce();
    const std::optional<CloudLibraryException> stopped = lastErrorAs<CloudLibraryException>(*engine);
    ASSERT_TRUE(stopped) << failure().toStdString();
    EXPECT_EQ(stopped->issue(), CloudLibraryIssue::remoteUnavailable);
    EXPECT_FALSE(engine->lastIssueName());
    EXPECT_TRUE(engine->state().newFolders.contains(folder.id()));
    EXPECT_TRUE(documentRow(waiting.id()).isEmpty());
    EXPECT_EQ(signal->publishes, 1);
}

} // namespace
} // namespace app::testing
