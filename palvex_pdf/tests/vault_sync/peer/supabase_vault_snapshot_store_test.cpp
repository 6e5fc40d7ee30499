// Guards the account's vault bucket against the devserver: listings keep to their suffixes, sizes
// (text or integer), bounds and order; downloads stop at their size, fail on other bytes, stall
// out at 45 seconds and stop when the account signs out mid-transfer; uploads never overwrite and
// count a collision as done only for identical bytes; a part already there is not sent again,
// whichever form the bucket's "absent" answer takes; malformed names never reach the bucket; and
// the owner's folder tells other vaults apart or refuses to guess.
#include "account/peer/backend_fixture.h"
#include "palvex_pdf/account/backend_velmora_account_service.h"
#include "palvex_pdf/account/library_owner_guard.h"
#include "palvex_pdf/account/library_owner_store.h"
#include "palvex_pdf/core/network_exception.h"
#include "palvex_pdf/core/sha256.h"
#include "palvex_pdf/vault/vault_idle_settings.h"
#include "palvex_pdf/vault/vault_route_grace.h"
#include "palvex_pdf/vault_sync/supabase_vault_snapshot_store.h"
#include "palvex_pdf/vault_sync/supabase_vault_sync_exception.h"
#include "support/manual_timer_source.h"
#include "vault_sync/peer/snapshot_account.h"
#include "vault_sync/account_vault_test_ids.h"
#include "vault/sealed_object_maps.h"

#include <QJsonArray>
#include <QJsonObject>

namespace app {
namespace {

using namespace std::chrono_literals;
using backend::testing::DevServerControl;
using testing::failureOfTask;
using testing::run;

const QString bucket = QStringLiteral("pdf-velmora-vault");
// The vault of the snapshots (each test has an account of its own).
const QString& snapshotVault = testing::accountVault;
const QString signInMessage = QStringLiteral("Iniciá sesión con la cuenta PDF VELMORA vinculada a esta Bóveda.");

QString hexName(int seed) { return Sha256::hexOf(QByteArray::number(seed)); }

class SupabaseVaultSnapshotStoreTest : public testing::BackendTest {
protected:
    void SetUp() override
    {
        BackendTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        email = DevServerControl::uniqueEmail(QStringLiteral("vault-snapshots"));
        server->createUser(email, testing::devicePassword);
        account = std::make_unique<testing::SnapshotAccount>(*config, *transport, email, grace);
        ownerId = account->store->ownerUserId();
    }

    SupabaseVaultSnapshotStore& store() { return *account->store; }
    QString folder(const QString& vault = snapshotVault) const { return ownerId + QLatin1Char('/') + vault; }

    // Rows of the bucket added behind the service's back, for counts, sizes and times that uploads
    // cannot choose: each name (relative to the vault folder) with its metadata.
    void addRows(const QStringList& names, const QString& metadata, const QString& vault = snapshotVault)
    {
        for (const QString& name : names) {
            server->sql(QStringLiteral("insert into storage.objects (bucket_id, name, owner, owner_id, metadata) values (?, ?, ?::uuid, ?, ?::jsonb)"),
                        {bucket, folder(vault) + QLatin1Char('/') + name, ownerId, ownerId, metadata});
        }
    }

    // The account's requests so far whose path holds `part`, with the method when one is given.
    int requestsTo(const QString& part, const QString& method = {})
    {
        int count = 0;
        for (const QJsonValue& entry : server->requestLog(email)) {
            if (entry[QStringLiteral("scope")].toString() == email && entry[QStringLiteral("path")].toString().contains(part) &&
                (method.isEmpty() || entry[QStringLiteral("method")].toString() == method)) {
                ++count;
            }
        }
        return count;
    }

    // Raw bytes put at a path of the vault folder, as another client could.
    void putRaw(const QString& name, const QByteArray& bytes) { run(account->backend.client->storage().upload(bucket, folder() + QLatin1Char('/') + name, bytes, {})); }
    QByteArray readRaw(const QString& name)
    {
        return run(account->backend.client->storage().downloadBytes(bucket, folder() + QLatin1Char('/') + name, 1 << 20)).view().toByteArray();
    }

    testing::TempFolder support;
    VaultIdleSettings idle{[this] { return support.path(); }};
    VaultRouteGrace grace{idle};
    QString email;
    QString ownerId;
    std::unique_ptr<testing::SnapshotAccount> account;
};

// A descriptor of one sealed manifest filled with `fill`.
VaultSnapshotV2 descriptorOf(const VaultObjectMap& objects) { return VaultSnapshotV2::create(objects); }
VaultObjectMap manifestOnly(char fill) { return testing::objectMapOf({{vault_objects::manifestPath, testing::sealedObjectBytes(64, fill)}}); }

TEST_F(SupabaseVaultSnapshotStoreTest, ListsDescriptorsThenBundlesInTheirOrderWithinTheirBounds)
{
    // Equal times fall back to the hash; text sizes count as numbers.
    const QString older = hexName(1);
    const QString newer = hexName(2);
    addRows({QStringLiteral("snapshots-v2/%1.json").arg(older)}, QStringLiteral(R"({"size":"1024"})"));
    addRows({QStringLiteral("snapshots-v2/%1.json").arg(newer)}, QStringLiteral(R"({"size":300})"));
    QStringList tied = {hexName(3), hexName(4)};
    addRows({QStringLiteral("snapshots-v2/%1.json").arg(tied[0]), QStringLiteral("snapshots-v2/%1.json").arg(tied[1])}, QStringLiteral(R"({"size":5})"));
    addRows({QStringLiteral("snapshots/%1.aead").arg(hexName(5))}, QStringLiteral(R"({"size":50331648})"));
    server->sql(QStringLiteral("update storage.objects set created_at = '2026-01-01T00:00:00Z' where name like ?"), {folder() + QStringLiteral("/%")});
    server->sql(QStringLiteral("update storage.objects set created_at = '2026-02-01T00:00:00Z' where name = ?"),
                {folder() + QStringLiteral("/snapshots-v2/") + newer + QStringLiteral(".json")});
    std::sort(tied.begin(), tied.end());
    QStringList timedOlder = {older, tied[0], tied[1]};
    std::sort(timedOlder.begin(), timedOlder.end());

    const QList<VaultCloudSnapshot> listed = run(store().list(snapshotVault));
    QStringList order;
    for (const VaultCloudSnapshot& snapshot : listed) {
        order.append(snapshot.hash);
        EXPECT_EQ(snapshot.isV2, snapshot.hash != hexName(5));
        EXPECT_TRUE(snapshot.createdAt.has_value());
    }
    EXPECT_EQ(order, QStringList({newer}) + timedOlder + QStringList({hexName(5)}));
    EXPECT_EQ(listed[static_cast<qsizetype>(order.indexOf(older))].size, 1024);

    // Each folder's own rules, each in a vault of its own.
    const struct {
        const char* what;
        QString name;
        QString metadata;
        const char* message;
    } refused[] = {
        {"a descriptor among bundles", QStringLiteral("snapshots/%1.json").arg(older), QStringLiteral(R"({"size":5})"), "La carpeta cifrada contiene un objeto inesperado."},
        {"a bundle among descriptors", QStringLiteral("snapshots-v2/%1.aead").arg(older), QStringLiteral(R"({"size":5})"), "La carpeta cifrada contiene un objeto inesperado."},
        {"a subfolder", QStringLiteral("snapshots/x/%1.aead").arg(older), QStringLiteral(R"({"size":5})"), "La carpeta cifrada contiene un objeto inesperado."},
        {"a descriptor without size", QStringLiteral("snapshots-v2/%1.json").arg(older), QStringLiteral("{}"), "Un descriptor cifrado de la nube supera el tamaño permitido."},
        {"a descriptor over 4 MiB", QStringLiteral("snapshots-v2/%1.json").arg(older), QStringLiteral(R"({"size":4194305})"), "Un descriptor cifrado de la nube supera el tamaño permitido."},
        {"a bundle without size", QStringLiteral("snapshots/%1.aead").arg(older), QStringLiteral(R"({"size":"many"})"), "Una versión cifrada de la nube supera el tamaño permitido."},
        {"a bundle over 48 MiB", QStringLiteral("snapshots/%1.aead").arg(older), QStringLiteral(R"({"size":50331649})"), "Una versión cifrada de la nube supera el tamaño permitido."},
    };
    for (std::size_t i = 0; i < std::size(refused); ++i) {
        const QString vault = QString(32, QLatin1Char("abcdef1"[i]));
        addRows({refused[i].name}, refused[i].metadata, vault);
        EXPECT_EQ(failureOfTask<SupabaseVaultSyncException>(store().list(vault)).message(), QString::fromUtf8(refused[i].message)) << refused[i].what;
    }
    const QString badName = QString(32, QLatin1Char('9'));
    addRows({QStringLiteral("snapshots-v2/%1.json").arg(older.toUpper())}, QStringLiteral(R"({"size":5})"), badName);
    EXPECT_EQ(failureOfTask<FormatException>(store().list(badName)).message(), QStringLiteral("Invalid encrypted snapshot hash."));
}

TEST_F(SupabaseVaultSnapshotStoreTest, ListsUpTo1024SnapshotsAndRefusesOneMore)
{
    server->sql(QStringLiteral("insert into storage.objects (bucket_id, name, owner, owner_id, metadata)"
                               " select ?, ? || encode(sha256(i::text::bytea), 'hex') || '.json', ?::uuid, ?, '{\"size\":100}'::jsonb"
                               " from generate_series(1, 1024) i"),
                {bucket, folder() + QStringLiteral("/snapshots-v2/"), ownerId, ownerId});
    EXPECT_EQ(run(store().list(snapshotVault)).size(), 1024);
    addRows({QStringLiteral("snapshots/%1.aead").arg(hexName(0))}, QStringLiteral(R"({"size":100})"));
    EXPECT_EQ(failureOfTask<SupabaseVaultSyncException>(store().list(snapshotVault)).message(),
              QStringLiteral("Hay demasiadas versiones cifradas en la nube. Conservá la copia local."));
}

TEST_F(SupabaseVaultSnapshotStoreTest, UploadsNeverOverwriteAndDownloadsStopAtTheirSizeAndName)
{
    const VaultObjectMap objects = manifestOnly('m');
    const VaultSnapshotV2 descriptor = descriptorOf(objects);
    const QString name = Sha256::hexOf(descriptor.bytes());
    const VaultSnapshotV2PartBytes& part = *descriptor.parts().begin();
    const QByteArray partBytes = part.bytes.toByteArray();

    // A new part goes up once; asked again it is found and not sent.
    EXPECT_TRUE(run(store().uploadPartIfMissing(snapshotVault, part.hash, partBytes)));
    const int uploads = requestsTo(QStringLiteral("/objects/"), QStringLiteral("POST"));
    EXPECT_FALSE(run(store().uploadPartIfMissing(snapshotVault, part.hash, partBytes)));
    EXPECT_EQ(requestsTo(QStringLiteral("/objects/"), QStringLiteral("POST")), uploads);
    EXPECT_EQ(run(store().downloadPart(snapshotVault, {part.hash, partBytes.size()})), partBytes);

    // The descriptor: stored once, identical bytes again are "already there".
    EXPECT_TRUE(run(store().uploadV2IfMissing(snapshotVault, name, descriptor.bytes())));
    EXPECT_FALSE(run(store().uploadV2IfMissing(snapshotVault, name, descriptor.bytes())));
    const QList<VaultCloudSnapshot> listed = run(store().list(snapshotVault));
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0].hash, name);
    EXPECT_EQ(listed[0].size, descriptor.bytes().size());
    EXPECT_EQ(run(store().download(snapshotVault, listed[0])), descriptor.bytes());

    // Listed one byte short: the download stops at the byte that crosses the size.
    VaultCloudSnapshot shortened = listed[0];
    shortened.size -= 1;
    EXPECT_EQ(failureOfTask<SupabaseVaultSyncException>(store().download(snapshotVault, shortened)).message(),
              QStringLiteral("Una versión cifrada de la nube supera el tamaño permitido."));

    // Another client's bytes under a name they do not hash to: refused on reading, and an upload
    // of the real bytes leaves them as they are.
    const VaultSnapshotV2 other = descriptorOf(manifestOnly('o'));
    const QString otherName = Sha256::hexOf(other.bytes());
    QByteArray forged = other.bytes();
    forged[forged.size() - 3] = '9';
    putRaw(QStringLiteral("snapshots-v2/%1.json").arg(otherName), forged);
    EXPECT_EQ(failureOfTask<SupabaseVaultSyncException>(store().download(snapshotVault, {otherName, forged.size(), true, std::nullopt})).message(),
              QStringLiteral("Una versión cifrada de la nube no superó la verificación."));
    EXPECT_EQ(failureOfTask<SupabaseVaultSyncException>(store().uploadV2IfMissing(snapshotVault, otherName, other.bytes())).message(),
              QStringLiteral("Una versión cifrada de la nube no superó la verificación."));
    EXPECT_EQ(readRaw(QStringLiteral("snapshots-v2/%1.json").arg(otherName)), forged);

    // The other devices hear of a verified upload through one broadcast.
    const int broadcasts = requestsTo(QStringLiteral("/realtime/v1/api/broadcast"), QStringLiteral("POST"));
    run(store().notifyVerifiedUpload(snapshotVault));
    EXPECT_EQ(requestsTo(QStringLiteral("/realtime/v1/api/broadcast"), QStringLiteral("POST")), broadcasts + 1);
}

TEST_F(SupabaseVaultSnapshotStoreTest, APartIsTestedFirstAndMalformedInputNeverReachesTheBucket)
{
    // Both forms of the bucket's "absent" answer to the metadata request mean "upload it".
    for (const char* form : {"404", "400"}) {
        SCOPED_TRACE(form);
        server->setSwitches({{QStringLiteral("storage_absent_form"), QString::fromLatin1(form)}}, email);
        const QByteArray bytes = QByteArrayLiteral("PVV1 part sent with the absent form ") + form;
        const QString hash = Sha256::hexOf(bytes);
        const int infos = requestsTo(hash, QStringLiteral("GET"));
        EXPECT_TRUE(run(store().uploadPartIfMissing(snapshotVault, hash, bytes)));
        EXPECT_EQ(requestsTo(hash, QStringLiteral("GET")), infos + 1);
        EXPECT_EQ(requestsTo(hash, QStringLiteral("POST")), 1);
    }
    server->resetSwitches(email);

    const QByteArray bytes = QByteArrayLiteral("PVV1 a part");
    const QString hash = Sha256::hexOf(bytes);
    const int before = requestsTo(ownerId);
    const struct {
        const char* what;
        std::function<QString()> failure;
        QString message;
    } cases[] = {
        {"bytes not matching their name", [&] { return failureOfTask<SupabaseVaultSyncException>(store().uploadPartIfMissing(snapshotVault, hexName(9), bytes)).message(); },
         QStringLiteral("Fragmento cifrado inválido.")},
        {"an empty part", [&] { return failureOfTask<SupabaseVaultSyncException>(store().uploadPartIfMissing(snapshotVault, Sha256::hexOf({}), {})).message(); },
         QStringLiteral("Fragmento cifrado inválido.")},
        {"a descriptor not matching its name", [&] { return failureOfTask<SupabaseVaultSyncException>(store().uploadV2IfMissing(snapshotVault, hash, "{}")).message(); },
         QStringLiteral("Descriptor cifrado inválido.")},
        {"a named descriptor that does not decode", [&] { return failureOfTask<FormatException>(store().uploadV2IfMissing(snapshotVault, Sha256::hexOf("[]"), "[]")).message(); },
         QStringLiteral("Descriptor cifrado inválido.")},
        {"an upper-case vault id", [&] { return failureOfTask<FormatException>(store().list(snapshotVault.toUpper())).message(); },
         QStringLiteral("Invalid encrypted vault ID.")},
        {"a part named by no hash", [&] { return failureOfTask<FormatException>(store().downloadPart(snapshotVault, {QStringLiteral("../x"), 1})).message(); },
         QStringLiteral("Invalid encrypted snapshot hash.")},
        {"a part over 40 MiB", [&] { return failureOfTask<SupabaseVaultSyncException>(store().downloadPart(snapshotVault, {hash, 41943041})).message(); },
         QStringLiteral("Fragmento cifrado inválido.")},
        {"a snapshot listed at 0 bytes", [&] { return failureOfTask<SupabaseVaultSyncException>(store().download(snapshotVault, {hash, 0, true, std::nullopt})).message(); },
         QStringLiteral("Una versión cifrada de la nube supera el tamaño permitido.")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.failure(), c.message) << c.what;
    }
    EXPECT_EQ(requestsTo(ownerId), before) << "no request for malformed input";
    EXPECT_THROW((void)SupabaseVaultSnapshotStore(*account->backend.client, *account->service, ownerId.toUpper(), server->origin()), FormatException);
}

TEST_F(SupabaseVaultSnapshotStoreTest, TheOwnersFolderNamesOtherVaultsOrIsRefused)
{
    EXPECT_FALSE(run(store().hasOtherVaultSnapshots(snapshotVault)));
    addRows({QStringLiteral("snapshots-v2/%1.json").arg(hexName(1))}, QStringLiteral(R"({"size":5})"));
    EXPECT_FALSE(run(store().hasOtherVaultSnapshots(snapshotVault)));
    const QString otherVault = QString(32, QLatin1Char('e'));
    addRows({QStringLiteral("objects/%1.aead").arg(hexName(1))}, QStringLiteral(R"({"size":5})"), otherVault);
    EXPECT_TRUE(run(store().hasOtherVaultSnapshots(snapshotVault)));
    server->sql(QStringLiteral("insert into storage.objects (bucket_id, name, owner, owner_id) values (?, ?, ?::uuid, ?)"),
                {bucket, ownerId + QStringLiteral("/tmp/x"), ownerId, ownerId});
    EXPECT_EQ(failureOfTask<SupabaseVaultSyncException>(store().hasOtherVaultSnapshots(snapshotVault)).message(),
              QStringLiteral("No se pudo verificar qué Bóvedas cifradas hay en la cuenta."));
}

TEST_F(SupabaseVaultSnapshotStoreTest, ADownloadEndsAtA45SecondStallOrAtASignOutMidway)
{
    const QByteArray bytes = QByteArrayLiteral("PVV1") + QByteArray(300000, 's');
    const QString hash = Sha256::hexOf(bytes);
    ASSERT_TRUE(run(store().uploadPartIfMissing(snapshotVault, hash, bytes)));
    const QString path = QStringLiteral("/storage/v1/object/") + bucket + QLatin1Char('/') + folder() + QStringLiteral("/objects/") + hash + QStringLiteral(".aead");

    // A device whose transport runs on time moved by hand.
    testing::ManualTimerSource timers;
    HttpsTransport manualTransport(server->caFile(), timers);
    testing::SnapshotAccount stalling(*config, manualTransport, email, grace);
    // Once the earliest limit is the stall bound, the request has gone out and is waiting for data.
    const auto waitingForData = [&] { return timers.earliestDueIn() == SupabaseVaultSnapshotStore::downloadStall; };

    for (const bool signOutMidway : {false, true}) {
        SCOPED_TRACE(signOutMidway ? "sign-out" : "stall");
        server->addFault({{QStringLiteral("kind"), QStringLiteral("stall")}, {QStringLiteral("path"), path}, {QStringLiteral("scope"), email},
                          {QStringLiteral("after_bytes"), 100000}});
        std::optional<QString> failure;
        bool done = false;
        auto watch = [&]() -> QCoro::Task<> {
            try {
                // Moved locals only inside co_await: GCC 12 destroys temporaries there twice.
                QString vault = snapshotVault;
                VaultSnapshotV2Part part{hash, bytes.size()};
                [[maybe_unused]] const QByteArray received = co_await stalling.store->downloadPart(std::move(vault), std::move(part));
                failure = QStringLiteral("(no failure)");
            } catch (const NetworkException& error) {
                failure = error.kind() == NetworkException::Kind::timeout ? QStringLiteral("time-out") : error.message();
            } catch (const AppException& error) {
                failure = error.message();
            }
            done = true;
        };
        auto task = watch();
        ASSERT_TRUE(QTest::qWaitFor(waitingForData, 60000));
        if (signOutMidway) {
            run(stalling.service->signOut());
            server->call("POST", QStringLiteral("/faults/release"), {{QStringLiteral("scope"), email}});
            ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 60000));
            EXPECT_EQ(failure, signInMessage);
        } else {
            // A piece still on its way when time moves starts a new wait of its own, so time moves
            // on until the last piece's wait is one millisecond short; no event is handled between
            // that check and the last step.
            for (int step = 0; step < 1000 && timers.earliestDueIn() != 1ms; ++step) {
                timers.advance(timers.earliestDueIn().value_or(1ms) - 1ms);
                QCoreApplication::processEvents();
            }
            ASSERT_EQ(timers.earliestDueIn(), 1ms);
            EXPECT_FALSE(done);
            timers.advance(1ms);
            ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 60000));
            EXPECT_EQ(failure, QStringLiteral("time-out"));
        }
        // The transfer is gone: none of its limits is still running.
        EXPECT_EQ(timers.runningCount(), 0);
    }
}

} // namespace
} // namespace app
