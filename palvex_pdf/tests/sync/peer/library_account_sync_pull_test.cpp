// Guards the cloud library pull against the devserver's real rows, with two devices of one account
// where one must change the cloud for the other: missing parents come first and cycles of parents
// import nothing; a document never lands in a folder the cloud deleted unless this device still
// has it; cloud renames arrive without being sent back, while changes made here win until the push
// meets the conflict; deletions remove only what was synchronised and never take a folder that
// still holds something; documents of another content, copies from before the account and wrong
// downloads are refused; a download cut short by a sign-out leaves no file; and a change whose
// journal line was lost still goes up.
#include "sync/library_engine_support.h"
#include "sync/peer/library_device.h"
#include "support/manual_timer_source.h"
#include "palvex_pdf/core/private_temp.h"
#include "palvex_pdf/core/sha256.h"
#include "palvex_pdf/vault/vault_idle_settings.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>

namespace app::testing {
namespace {

using backend::testing::DevServerControl;

// One device of the account with its engine.
struct Side {
    std::unique_ptr<LibraryDevice> device;
    std::shared_ptr<LibraryAccountSync> engine;

    DocumentRepository& library() const { return *device->repository; }
    ~Side()
    {
        if (engine) {
            engine->dispose();
        }
    }
};

class LibraryAccountSyncPullTest : public BackendTest {
protected:
    void SetUp() override
    {
        BackendTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        email = DevServerControl::uniqueEmail(QStringLiteral("library-pull"));
        server->createUser(email, devicePassword);
    }

    // A signed-in device whose library `seed` lays out before it opens; its engine not started.
    std::unique_ptr<Side> side(const std::function<void(const LibraryRoot&)>& seed = {})
    {
        auto made = std::make_unique<Side>();
        made->device = std::make_unique<LibraryDevice>(*config, *transport, email, grace, QList<LibraryFolder>{}, seed);
        made->engine = made->device->engine(std::make_unique<CountingSignal>(std::make_shared<CountingSignal::Counts>()), timers);
        return made;
    }
    static void start(Side& s)
    {
        run(s.engine->start());
        ASSERT_TRUE(s.engine->started()) << lastErrorText(*s.engine).toStdString();
    }
    static void syncOnce(Side& s)
    {
        run(s.engine->syncNow());
        eventually([&] { return !s.engine->syncing(); }, "the run ends");
    }
    // The issue the last run ended with; fails the test when it ended otherwise.
    static CloudLibraryIssue issueOf(const Side& s)
    {
        const std::optional<CloudLibraryException> failure = lastErrorAs<CloudLibraryException>(*s.engine);
        EXPECT_TRUE(failure) << lastErrorText(*s.engine).toStdString();
        return failure ? failure->issue() : CloudLibraryIssue::accountChanged;
    }
    static void expectClean(const Side& s) { EXPECT_FALSE(s.engine->lastError()) << lastErrorText(*s.engine).toStdString(); }

    QString ownerOf(const Side& s) const { return s.device->ownerId; }
    int downloads() { return server->countRequests(email, QStringLiteral("/storage/v1/object/"), DevServerControl::PathMatch::contains, QStringLiteral("GET")); }

    static std::optional<LibraryDocument> documentOf(const Side& s, const QString& id)
    {
        for (const LibraryDocument& d : s.library().documents()) {
            if (d.id() == id) {
                return d;
            }
        }
        return std::nullopt;
    }
    static std::optional<LibraryFolder> folderOf(const Side& s, const QString& id)
    {
        for (const LibraryFolder& f : s.library().folders()) {
            if (f.id() == id) {
                return f;
            }
        }
        return std::nullopt;
    }
    static std::optional<std::int64_t> knownRevision(const std::map<QString, std::int64_t>& revisions, const QString& id)
    {
        const auto found = revisions.find(id);
        return found == revisions.end() ? std::nullopt : std::optional<std::int64_t>(found->second);
    }
    // What a download left in the private temporary root.
    static QStringList downloadLeftovers()
    {
        QStringList left;
        QDirIterator it(privateTempRoot(), {QStringLiteral("velmora-library-*")}, QDir::Dirs | QDir::Hidden);
        while (it.hasNext()) {
            left.append(it.next());
        }
        return left;
    }

    TempFolder support;
    VaultIdleSettings idle{[this] { return support.path(); }};
    VaultRouteGrace grace{idle};
    ManualTimerSource timers;
    QString email;
};

TEST_F(LibraryAccountSyncPullTest, CloudFoldersArriveParentsFirstAndACycleImportsNothing)
{
    // Listed by id, newest first: the child comes before the parent it needs.
    QString parent = folderId(1);
    QString child = folderId(2);
    if (child < parent) {
        std::swap(parent, child);
    }
    const QList<LibraryFolder> tree{LibraryFolder(parent, QStringLiteral("Padre")), LibraryFolder(child, QStringLiteral("Hijo"), parent)};
    auto a = side([&](const LibraryRoot& root) { root.putIndex(QStringLiteral("library.json"), {}, tree); });
    start(*a);
    expectClean(*a);
    auto b = side();
    start(*b);
    expectClean(*b);
    EXPECT_EQ(folderOf(*b, child), tree.at(1));
    EXPECT_EQ(knownRevision(b->engine->state().folderRevisions, parent), 1);
    EXPECT_EQ(knownRevision(b->engine->state().folderRevisions, child), 1);
    EXPECT_EQ(b->engine->pendingCount(), 0);

    // Two more that name each other as parent: both refused, neither imported.
    const QString x = folderId(3);
    const QString y = folderId(4);
    server->sql(QStringLiteral("insert into public.library_folders (owner_id, id, name) values (?::uuid, ?, 'Equis')"), {ownerOf(*a), x});
    server->sql(QStringLiteral("insert into public.library_folders (owner_id, id, parent_id, name) values (?::uuid, ?, ?, 'Ye')"), {ownerOf(*a), y, x});
    server->sql(QStringLiteral("update public.library_folders set parent_id = ? where owner_id = ?::uuid and id = ?"), {y, ownerOf(*a), x});
    syncOnce(*b);
    EXPECT_EQ(issueOf(*b), CloudLibraryIssue::invalidRemoteData);
    EXPECT_EQ(b->library().folders().size(), 2);
    EXPECT_FALSE(knownRevision(b->engine->state().folderRevisions, x));
}

TEST_F(LibraryAccountSyncPullTest, ADocumentLandsInACloudDeletedFolderOnlyWhenThisDeviceHasIt)
{
    const LibraryFolder folder(folderId(1), QStringLiteral("Borrada"));
    auto a = side([&](const LibraryRoot& root) { root.putIndex(QStringLiteral("library.json"), {}, {folder}); });
    start(*a);
    const LibraryDocument inside = a->device->import(onePagePdf("in-deleted"), QStringLiteral("Dentro.pdf"), folder.id());
    syncOnce(*a);
    expectClean(*a);
    // No client can leave a live document in a deleted folder; the listing can show one all the
    // same when another device deletes both between this device's listing of the folders and
    // that of the documents, and brings them back in between.
    const auto setDeleted = [&](bool deleted) {
        const QString value = deleted ? QStringLiteral("now()") : QStringLiteral("null");
        const QString where = QStringLiteral(" where owner_id = ?::uuid and id = ?");
        if (deleted) {
            server->sql(QStringLiteral("update public.library_documents set deleted_at = now()") + where, {ownerOf(*a), inside.id()});
        }
        server->sql(QStringLiteral("update public.library_folders set deleted_at = %1").arg(value) + where, {ownerOf(*a), folder.id()});
        if (!deleted) {
            server->sql(QStringLiteral("update public.library_documents set deleted_at = null") + where, {ownerOf(*a), inside.id()});
        }
    };
    const QString folders = QStringLiteral("/rest/v1/library_folders");
    const struct {
        const char* what;
        bool hasFolder;
        CloudLibraryIssue issue;
    } cases[] = {
        {"absent here: refused before any download", false, CloudLibraryIssue::invalidRemoteData},
        // The folder row itself is a conflict (never synchronised here), its document still comes.
        {"still here: downloaded into it", true, CloudLibraryIssue::conflict},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto b = side([&](const LibraryRoot& root) {
            if (c.hasFolder) {
                root.putIndex(QStringLiteral("library.json"), {}, {folder});
            }
        });
        setDeleted(true);
        server->addFault({{QStringLiteral("kind"), QStringLiteral("delay")}, {QStringLiteral("delay_ms"), 60000}, {QStringLiteral("method"), QStringLiteral("GET")},
                          {QStringLiteral("path"), folders}, {QStringLiteral("scope"), email}});
        const int listed = server->countRequests(email, folders, DevServerControl::PathMatch::exact, QStringLiteral("GET"));
        const int before = downloads();
        QCoro::Task<> starting = b->engine->start();
        ASSERT_TRUE(eventually([&] { return server->countRequests(email, folders, DevServerControl::PathMatch::exact, QStringLiteral("GET")) > listed; },
                               "the folders are listed"));
        setDeleted(false);
        server->call("POST", QStringLiteral("/faults/release"), {{QStringLiteral("scope"), email}});
        run(std::move(starting));
        EXPECT_EQ(issueOf(*b), c.issue);
        const std::optional<LibraryDocument> arrived = documentOf(*b, inside.id());
        EXPECT_EQ(arrived.has_value(), c.hasFolder);
        if (arrived) {
            EXPECT_EQ(arrived->folderId(), folder.id());
        } else {
            EXPECT_EQ(downloads(), before);
        }
    }
}

TEST_F(LibraryAccountSyncPullTest, CloudChangesArriveUnlessThisDeviceChangedTheFolderToo)
{
    auto a = side();
    start(*a);
    const LibraryFolder moved = run(a->library().createFolder(QStringLiteral("Antes")));
    const LibraryFolder both = run(a->library().createFolder(QStringLiteral("Ambos")));
    syncOnce(*a);
    auto b = side();
    start(*b);
    expectClean(*b);

    const LibraryFolder parent = run(a->library().createFolder(QStringLiteral("Nuevo padre")));
    run(a->library().renameFolder(moved.id(), QStringLiteral("Después")));
    run(a->library().moveFolder(moved.id(), parent.id()));
    run(a->library().renameFolder(both.id(), QStringLiteral("Ambos en A")));
    syncOnce(*a);
    expectClean(*a);
    run(b->library().renameFolder(both.id(), QStringLiteral("Ambos en B")));

    ChangeRecorder changes(b->library());
    syncOnce(*b);
    // Applied here as the cloud's, so nothing goes back up.
    EXPECT_EQ(folderOf(*b, moved.id()), LibraryFolder(moved.id(), QStringLiteral("Después"), parent.id()));
    EXPECT_TRUE(std::all_of(changes.changes.begin(), changes.changes.end(),
                            [](const LibraryChange& c) { return c.origin() == LibraryChangeOrigin::velmoraCloud; }));
    // Renamed and moved in one update.
    EXPECT_EQ(knownRevision(b->engine->state().folderRevisions, moved.id()), 2);
    // Changed on both sides: skipped by the pull, refused to the push.
    EXPECT_EQ(issueOf(*b), CloudLibraryIssue::conflict);
    EXPECT_EQ(b->engine->lastIssueName(), QStringLiteral("Ambos en B"));
    EXPECT_EQ(folderOf(*b, both.id())->name(), QStringLiteral("Ambos en B"));
    EXPECT_TRUE(b->engine->state().changedFolders.contains(both.id()));
    EXPECT_EQ(b->engine->pendingCount(), 1);
}

TEST_F(LibraryAccountSyncPullTest, CloudFolderDeletionsTakeOnlyEmptyFoldersThisDeviceSynchronised)
{
    auto a = side();
    start(*a);
    const LibraryFolder empty = run(a->library().createFolder(QStringLiteral("Vacía")));
    const LibraryFolder holding = run(a->library().createFolder(QStringLiteral("Con algo")));
    syncOnce(*a);
    auto b = side();
    start(*b);
    // Not sent yet when the other device empties the folder in the cloud and deletes it there.
    const LibraryDocument local = b->device->import(onePagePdf("kept"), QStringLiteral("Local.pdf"), holding.id());
    run(a->library().deleteFolder(empty.id()));
    run(a->library().deleteFolder(holding.id()));
    syncOnce(*a);
    expectClean(*a);

    syncOnce(*b);
    EXPECT_FALSE(folderOf(*b, empty.id()));
    EXPECT_TRUE(folderOf(*b, holding.id()));
    EXPECT_EQ(documentOf(*b, local.id())->folderId(), holding.id());
    EXPECT_EQ(knownRevision(b->engine->state().folderRevisions, empty.id()), 2);
    // Kept for the document, then sent back in the same run: its row lives again (revision 3)
    // and the document went up into it.
    expectClean(*b);
    EXPECT_EQ(knownRevision(b->engine->state().folderRevisions, holding.id()), 3);
    EXPECT_TRUE(knownRevision(b->engine->state().documentRevisions, local.id()));

    // A folder of the same id this device never synchronised, under another name: a conflict
    // named after the cloud's folder, and the local one stays as it is.
    const QString twin = folderId(9);
    server->sql(QStringLiteral("insert into public.library_folders (owner_id, id, name) values (?::uuid, ?, 'De la nube')"), {ownerOf(*a), twin});
    auto c = side([&](const LibraryRoot& root) { root.putIndex(QStringLiteral("library.json"), {}, {LibraryFolder(twin, QStringLiteral("De aquí"))}); });
    start(*c);
    EXPECT_EQ(issueOf(*c), CloudLibraryIssue::conflict);
    EXPECT_EQ(c->engine->lastIssueName(), QStringLiteral("De la nube"));
    EXPECT_EQ(folderOf(*c, twin)->name(), QStringLiteral("De aquí"));
}

TEST_F(LibraryAccountSyncPullTest, CloudDocumentDeletionsRemoveWhatWasSynchronisedAndReviveWhatWasNot)
{
    auto a = side();
    start(*a);
    const QByteArray bytes = onePagePdf("deleted-elsewhere");
    const LibraryDocument first = a->device->import(onePagePdf("synced"), QStringLiteral("Sincronizado.pdf"));
    const LibraryDocument second = a->device->import(bytes, QStringLiteral("Otro.pdf"));
    syncOnce(*a);
    auto b = side();
    start(*b);
    ASSERT_TRUE(documentOf(*b, first.id()) && documentOf(*b, second.id()));
    run(a->library().remove(first.id()));
    run(a->library().remove(second.id()));
    syncOnce(*a);
    expectClean(*a);

    syncOnce(*b);
    expectClean(*b);
    EXPECT_TRUE(b->library().documents().isEmpty());

    // A device that has the second document without ever having synchronised it (it came another
    // way) keeps it, and its push brings the cloud's row back to life.
    auto c = side([&](const LibraryRoot& root) {
        root.putPdf(second.id(), bytes);
        root.putIndex(QStringLiteral("library.json"), {doc(second.id(), QStringLiteral("Otro.pdf"))});
    });
    start(*c);
    expectClean(*c);
    EXPECT_TRUE(documentOf(*c, second.id()));
    EXPECT_FALSE(documentOf(*c, first.id()));
    const QJsonArray row = server->sql(QStringLiteral("select deleted_at is null, revision from public.library_documents where owner_id = ?::uuid and id = ?"),
                                       {ownerOf(*c), second.id()});
    ASSERT_EQ(row.size(), 1);
    EXPECT_TRUE(row.at(0).toArray().at(0).toBool()) << "brought back to life by the push";
    EXPECT_EQ(knownRevision(c->engine->state().documentRevisions, second.id()), row.at(0).toArray().at(1).toInteger());
    EXPECT_EQ(c->engine->pendingCount(), 0);
}

TEST_F(LibraryAccountSyncPullTest, LocalCopiesJoinTheCloudDocumentOnlyWithItsBytes)
{
    const LibraryFolder folder(folderId(1), QStringLiteral("Nube"));
    auto a = side([&](const LibraryRoot& root) { root.putIndex(QStringLiteral("library.json"), {}, {folder}); });
    start(*a);
    const QByteArray bytes = onePagePdf("pre-account");
    const LibraryDocument cloud = a->device->import(bytes, QStringLiteral("Nombre de la nube.pdf"), folder.id());
    run(a->library().toggleFavorite(cloud.id()));
    syncOnce(*a);
    expectClean(*a);

    const struct {
        const char* what;
        QByteArray stored;
        std::optional<CloudLibraryIssue> issue;
    } cases[] = {
        {"the same bytes: takes the cloud's metadata", bytes, std::nullopt},
        {"other bytes under its name", onePagePdf("tampered"), CloudLibraryIssue::localFileUnavailable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // In the library since before any account: never allowed to reach the cloud.
        const LibraryDocument before(cloud.id(), cloud.id(), QStringLiteral("Local.pdf"), at(1'600'000'000), at(1'600'000'000), false, std::nullopt, false);
        auto b = side([&](const LibraryRoot& root) {
            root.putPdf(cloud.id(), c.stored);
            root.putIndex(QStringLiteral("library.json"), {before});
        });
        start(*b);
        const std::optional<LibraryDocument> after = documentOf(*b, cloud.id());
        ASSERT_TRUE(after);
        if (c.issue) {
            EXPECT_EQ(issueOf(*b), *c.issue);
            EXPECT_TRUE(after->sameRecord(before));
            EXPECT_FALSE(knownRevision(b->engine->state().documentRevisions, cloud.id()));
        } else {
            expectClean(*b);
            EXPECT_EQ(after->name(), QStringLiteral("Nombre de la nube.pdf"));
            EXPECT_EQ(after->folderId(), folder.id());
            EXPECT_TRUE(after->isFavorite());
            EXPECT_TRUE(after->cloudEligible());
            EXPECT_EQ(after->lastOpenedAt(), before.lastOpenedAt());
            EXPECT_EQ(knownRevision(b->engine->state().documentRevisions, cloud.id()), 1);
        }
    }

    // A cloud copy row whose id names a local document of other content.
    const LibraryDocument mine = doc(docId(7), QStringLiteral("Mío.pdf"));
    server->sql(QStringLiteral("insert into public.library_document_copies (owner_id, id, content_hash, name, size_bytes, imported_at)"
                               " values (?::uuid, ?, ?, 'Copia.pdf', 10, now())"),
                {ownerOf(*a), mine.id(), docId(8)});
    auto c = side([&](const LibraryRoot& root) { root.seed({mine}); });
    start(*c);
    EXPECT_EQ(issueOf(*c), CloudLibraryIssue::invalidRemoteData);
    EXPECT_EQ(c->engine->lastIssueName(), QStringLiteral("Copia.pdf"));
}

TEST_F(LibraryAccountSyncPullTest, AFailedDownloadLeavesNothingBehind)
{
    auto a = side();
    start(*a);
    const LibraryDocument document = a->device->import(onePagePdf("download", 4), QStringLiteral("Descarga.pdf"));
    syncOnce(*a);
    const QString object = QStringLiteral("/storage/v1/object/") + VelmoraLibrarySyncService::bucket + QLatin1Char('/');

    // The row promises one byte less than the object holds: the bytes are not the row's.
    server->sql(QStringLiteral("update public.library_documents set size_bytes = size_bytes - 1 where owner_id = ?::uuid and id = ?"),
                {ownerOf(*a), document.id()});
    auto b = side();
    start(*b);
    EXPECT_EQ(issueOf(*b), CloudLibraryIssue::invalidRemoteData);
    EXPECT_FALSE(documentOf(*b, document.id()));
    EXPECT_EQ(downloadLeftovers(), QStringList());
    server->sql(QStringLiteral("update public.library_documents set size_bytes = size_bytes + 1 where owner_id = ?::uuid and id = ?"),
                {ownerOf(*a), document.id()});

    // Signed out while the download hangs: the run stops, the part file and its folder go.
    server->addFault({{QStringLiteral("kind"), QStringLiteral("stall")}, {QStringLiteral("after_bytes"), 100}, {QStringLiteral("method"), QStringLiteral("GET")},
                      {QStringLiteral("path"), object}, {QStringLiteral("scope"), email}});
    auto c = side();
    const int before = downloads();
    QCoro::Task<> starting = c->engine->start();
    const auto partFile = [&] {
        if (downloads() == before) {
            return false;
        }
        for (const QString& folder : downloadLeftovers()) {
            if (!QDir(folder).entryList({QStringLiteral("*.part-*")}, QDir::Files | QDir::Hidden).isEmpty()) {
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(eventually(partFile, "the download is under way"));
    run(c->device->service->signOut());
    server->call("POST", QStringLiteral("/faults/release"), {{QStringLiteral("scope"), email}});
    run(std::move(starting));
    eventually([&] { return !c->engine->syncing(); }, "the run ends");
    EXPECT_EQ(issueOf(*c), CloudLibraryIssue::accountChanged);
    EXPECT_FALSE(documentOf(*c, document.id()));
    EXPECT_EQ(downloadLeftovers(), QStringList());
}

TEST_F(LibraryAccountSyncPullTest, AQuietRunWritesTheStateOnceHoweverManyDocumentsItMeets)
{
    auto a = side();
    start(*a);
    for (int i = 0; i < 3; ++i) {
        a->device->import(onePagePdf(QStringLiteral("quiet %1").arg(i).toUtf8()), QStringLiteral("Tranquilo %1.pdf").arg(i));
    }
    syncOnce(*a);
    expectClean(*a);
    auto b = side();
    start(*b);
    syncOnce(*b);
    expectClean(*b);
    ASSERT_EQ(b->library().documents().size(), 3);
    // Every live row is met again and is already recorded at its revision: only the run's
    // closing write remains.
    const std::int64_t before = b->engine->state().generation;
    syncOnce(*b);
    expectClean(*b);
    EXPECT_EQ(b->engine->state().generation - before, 1);
}

TEST_F(LibraryAccountSyncPullTest, ALowerCloudRevisionIsRecordedWithoutBeingApplied)
{
    auto a = side();
    start(*a);
    const QByteArray bytes = onePagePdf("lower");
    const LibraryDocument document = a->device->import(bytes, QStringLiteral("Nube.pdf"));
    syncOnce(*a);
    expectClean(*a);
    // This device remembers a revision the cloud's row never reached.
    auto b = side([&](const LibraryRoot& root) {
        root.putPdf(document.id(), bytes);
        root.putIndex(QStringLiteral("library.json"), {doc(document.id(), QStringLiteral("Aquí.pdf"))});
    });
    QDir().mkpath(QFileInfo(b->engine->stateFilePath()).absolutePath());
    writeFile(b->engine->stateFilePath(), stateText(ownerOf(*b), 1, OrderedJson{{document.id().toStdString(), 9}}));
    start(*b);
    expectClean(*b);
    EXPECT_EQ(documentOf(*b, document.id())->name(), QStringLiteral("Aquí.pdf"));
    EXPECT_EQ(knownRevision(b->engine->state().documentRevisions, document.id()), 1);
}

TEST_F(LibraryAccountSyncPullTest, AChangeWhoseJournalLineWasLostStillGoesUp)
{
    auto a = side();
    start(*a);
    const LibraryFolder folder = run(a->library().createFolder(QStringLiteral("Carpeta")));
    const LibraryDocument renamed = a->device->import(onePagePdf("lost-rename"), QStringLiteral("Antes.pdf"));
    const LibraryDocument removed = a->device->import(onePagePdf("lost-removal"), QStringLiteral("Borrado.pdf"));
    syncOnce(*a);
    expectClean(*a);

    // As after a crash between the library's index write and the journal line.
    const auto hook = a->library().journalHook();
    a->library().setJournalHook(nullptr);
    run(a->library().renameDocument(renamed.id(), QStringLiteral("Después.pdf")));
    run(a->library().toggleFavorite(renamed.id()));
    run(a->library().renameFolder(folder.id(), QStringLiteral("Carpeta nueva")));
    run(a->library().remove(removed.id()));
    a->library().setJournalHook(hook);
    ASSERT_EQ(a->engine->pendingCount(), 0);

    syncOnce(*a);
    expectClean(*a);
    const QJsonArray document = server->sql(QStringLiteral("select name, is_favorite from public.library_documents where owner_id = ?::uuid and id = ?"),
                                            {ownerOf(*a), renamed.id()});
    EXPECT_EQ(document.at(0).toArray().at(0).toString(), QStringLiteral("Después.pdf"));
    EXPECT_TRUE(document.at(0).toArray().at(1).toBool());
    const QJsonArray folderRow =
        server->sql(QStringLiteral("select name from public.library_folders where owner_id = ?::uuid and id = ?"), {ownerOf(*a), folder.id()});
    EXPECT_EQ(folderRow.at(0).toArray().at(0).toString(), QStringLiteral("Carpeta nueva"));
    // A lost removal takes nothing from the cloud: the document comes back.
    EXPECT_TRUE(documentOf(*a, removed.id()));
    EXPECT_EQ(a->engine->pendingCount(), 0);
}

} // namespace
} // namespace app::testing
