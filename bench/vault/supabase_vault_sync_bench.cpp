// The account's vault synchronisation end to end against the development server.
//
//   supabase_vault_sync_bench upload ORIGIN KEY CA_FILE EMAIL PASSWORD WORK MIB
//       A vault of MIB MiB of documents (25 MiB each, the last one smaller) synchronised once
//       into the account's empty bucket, then every part of that run downloaded once more through
//       the store (what the run's read-back costs on its own), and the parts written below
//       WORK/parts for curl. Then one 1 MiB document is imported and a second run synchronises
//       it. Prints run_seconds, part_bytes, readback_seconds, incremental_seconds,
//       incremental_bytes, document_bytes, manifest_bytes and descriptor_bytes.
//   supabase_vault_sync_bench pull ORIGIN KEY CA_FILE EMAIL PASSWORD WORK COUNT
//       A vault of COUNT documents of 16 KiB synchronised by its first device; a second device,
//       provisioned from the vault's record, pulls it whole. Prints pull_seconds and
//       pulled_bytes, and writes the objects' paths to WORK/paths for curl.
#include "account/fake_secure_key_store.h"
#include "palvex_pdf/account/backend_velmora_account_service.h"
#include "palvex_pdf/account/library_owner_guard.h"
#include "palvex_pdf/account/library_owner_store.h"
#include "palvex_pdf/account/platform/backend/backend_client.h"
#include "palvex_pdf/account/platform/backend/https_transport.h"
#include "palvex_pdf/account/velmora_account_config.h"
#include "palvex_pdf/account/velmora_secure_auth_storage.h"
#include "palvex_pdf/core/secure_random.h"
#include "palvex_pdf/vault/keychain_vault_secret_store.h"
#include "palvex_pdf/vault/vault_repository.h"
#include "palvex_pdf/vault_sync/supabase_vault_snapshot_store.h"
#include "palvex_pdf/vault_sync/supabase_vault_sync.h"
#include "support/run_task.h"
#include "vault/secure_pin.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QUrl>

#include <cstdio>
#include <memory>

using namespace app;

namespace {

const QString pin = QStringLiteral("123456");
// Used only to list objects directly through the client's storage API; parts themselves are
// downloaded through the store.
const QString bucket = QStringLiteral("pdf-velmora-vault");

double secondsOf(const QElapsedTimer& timer) { return static_cast<double>(timer.nsecsElapsed()) / 1e9; }

// A signed-in session of the account.
struct Session {
    // Signs in before it builds anything that belongs to the account: the account service loads
    // the current account from the signed-in client, and the store takes that account's user id. A
    // failed step ends the process with code 1, so a Session that exists has both accounts and
    // store set.
    Session(const QStringList& args)
        : config(VelmoraAccountConfig::fromValues(args[2], args[3])), transport(args[4]), authStorage(QUrl(config.projectOrigin()), keyring),
          client(config, transport, authStorage), owners(keyring), guard(owners)
    {
        testing::run(client.auth().initialize());
        if (!testing::run(client.auth().signInWithPassword(args[5], args[6])).session) {
            std::fprintf(stderr, "sign-in failed\n");
            std::exit(1);
        }
        accounts = BackendVelmoraAccountService::create(client, config, guard, keyring);
        if (!testing::run(accounts->loadCurrentAccount())) {
            std::fprintf(stderr, "the account service took no account\n");
            std::exit(1);
        }
        store.emplace(client, *accounts, client.auth().currentUserId().value_or(QString()), client.projectOrigin());
    }

    // The declaration order matters, because members are initialised in this order: authStorage
    // takes config and keyring, client takes config, transport and authStorage, and guard takes
    // owners. The accounts and store members come last, so they are destroyed before the client
    // they were built on.
    VelmoraAccountConfig config;
    testing::FakeSecureKeyStore keyring;
    HttpsTransport transport;
    VelmoraSecureAuthStorage authStorage;
    BackendClient client;
    SecureLibraryOwnerStore owners;
    LibraryOwnerGuard guard;
    std::unique_ptr<BackendVelmoraAccountService> accounts;
    std::optional<SupabaseVaultSnapshotStore> store;
};

// A device's vault in its own folder with its own keyring.
struct Device {
    // The vault's initialiser uses keys, which is already constructed because it is declared
    // between root and vault. Moving keys below vault would pass on an object that does not exist
    // yet.
    explicit Device(const QString& folder)
        : root(folder), vault(std::make_unique<VaultRepository>(folder + QStringLiteral("/vault"),
                                                                VaultRepository::Dependencies{std::make_shared<KeychainVaultSecretStore>(keys), {}, {}}))
    {
    }
    // Each run gets a new service, so a later run relies on what is in the vault, the "vault-sync"
    // folder and the server, not on anything held by an earlier service. The vault id is read at
    // the call, so the vault must have been created or provisioned first.
    SupabaseVaultSyncReport sync(SupabaseVaultSnapshotStore& store)
    {
        SupabaseVaultSyncService service(*vault, store, root + QStringLiteral("/vault-sync"), vault->vaultId(), store.ownerUserId(), {});
        return testing::run(service.sync());
    }

    QString root;
    testing::FakeSecureKeyStore keys;
    std::unique_ptr<VaultRepository> vault;
};

VaultDocument importRandom(VaultRepository& vault, qsizetype size, int number)
{
    // Left uninitialised because the random fill overwrites every byte.
    QByteArray bytes(size, Qt::Uninitialized);
    fillSecureRandom(reinterpret_cast<std::uint8_t*>(bytes.data()), static_cast<std::size_t>(bytes.size()));
    // The header replaces the first five random bytes, so size must be at least 5. The rest stays
    // random, which makes each document's content different.
    std::copy_n("%PDF-", 5, bytes.data());
    SecureBytes pdf{QByteArrayView(bytes)};
    return testing::run(vault.importPdfBytes(std::move(pdf), std::nullopt, QStringLiteral("doc-%1.pdf").arg(number)));
}

// The objects below a folder of the vault by name, with their sizes.
QHash<QString, std::int64_t> objectsIn(Session& session, const QString& vaultId, const QString& folder)
{
    // Reads page by page until a page comes back short. With 2,300 objects it asks at offsets 0,
    // 1000 and 2000 and stops at the page of 300; with exactly 1,000 it needs a second request,
    // which returns an empty page.
    QHash<QString, std::int64_t> sizes;
    for (int offset = 0;; offset += 1000) {
        BackendListOptions options;
        options.limit = 1000;
        options.offset = offset;
        const QList<BackendStorageEntry> page =
            testing::run(session.client.storage().list(bucket, session.store->ownerUserId() + QLatin1Char('/') + vaultId + QLatin1Char('/') + folder, options));
        for (const BackendStorageEntry& entry : page) {
            // An entry without a size stays in the map with 0, so it adds nothing to the byte
            // totals.
            sizes.insert(entry.name, entry.size().value_or(0));
        }
        if (page.size() < 1000) {
            return sizes;
        }
    }
}

// Compares by name only: an object already in before counts 0 even if its size changed, and one
// that has gone is not subtracted. For example, before {a: 10, b: 20} and after {b: 25, c: 5} give
// 5.
std::int64_t bytesAdded(const QHash<QString, std::int64_t>& before, const QHash<QString, std::int64_t>& after)
{
    std::int64_t total = 0;
    for (auto it = after.begin(); it != after.end(); ++it) {
        total += before.contains(it.key()) ? 0 : it.value();
    }
    return total;
}

int upload(const QStringList& args)
{
    Session session(args);
    const QString work = args[7];
    // The shift turns MiB into bytes: 60 becomes 62,914,560.
    const std::int64_t total = args[8].toLongLong() << 20;
    Device device(work + QStringLiteral("/upload"));
    testing::run(device.vault->createPin(testing::securePin(pin)));
    int number = 0;
    // For 60 MiB, left runs through 60, 35 and 10 MiB, giving documents of 25, 25 and 10 MiB; it
    // then falls to -15 MiB and the loop ends.
    for (std::int64_t left = total; left > 0; left -= 25 << 20) {
        (void)importRandom(*device.vault, static_cast<qsizetype>(std::min<std::int64_t>(left, 25 << 20)), ++number);
    }
    const QString vaultId = device.vault->vaultId();

    // Started after the imports, so that filling the vault is not part of run_seconds.
    QElapsedTimer timer;
    timer.start();
    if (!device.sync(*session.store).uploaded) {
        std::fprintf(stderr, "the first run uploaded nothing\n");
        return 1;
    }
    const double runSeconds = secondsOf(timer);
    // Listed once the run's time is taken. The map also serves as the baseline for the second
    // run's new parts; only downloads happen in between, so it still holds then.
    const QHash<QString, std::int64_t> parts = objectsIn(session, vaultId, QStringLiteral("objects"));
    std::int64_t partBytes = 0;
    QDir().mkpath(work + QStringLiteral("/parts"));
    // Restarted here so that the listing and the folder's creation stay out of readback_seconds.
    timer.restart();
    for (auto it = parts.begin(); it != parts.end(); ++it) {
        // The part's hash is the first 64 characters of its object name; whatever follows them is
        // dropped for the download.
        const QString hash = it.key().left(64);
        (void)testing::run(session.store->downloadPart(vaultId, {hash, it.value()}));
        partBytes += it.value();
    }
    const double readbackSeconds = secondsOf(timer);
    // Downloads the parts again instead of saving them in the timed loop, so that disk writes do
    // not count as read-back. A file whose written length differs from the listed size ends the
    // program.
    for (auto it = parts.begin(); it != parts.end(); ++it) {
        QFile out(work + QStringLiteral("/parts/") + it.key());
        if (!out.open(QIODevice::WriteOnly) || out.write(testing::run(session.store->downloadPart(vaultId, {it.key().left(64), it.value()}))) != it.value()) {
            std::fprintf(stderr, "cannot write a part\n");
            return 1;
        }
    }

    // Must be listed between the two runs: any earlier and the first run's descriptors would count
    // as added, any later and the second run's would be missed.
    const QHash<QString, std::int64_t> descriptorsBefore = objectsIn(session, vaultId, QStringLiteral("snapshots-v2"));
    const VaultDocument added = importRandom(*device.vault, 1 << 20, ++number);
    // Exported before the timer restarts, so its cost stays out of the incremental run. It
    // supplies the encrypted sizes of the new document and the manifest for the printout.
    const VaultObjectMap objects = testing::run(device.vault->exportEncryptedObjects());
    timer.restart();
    (void)device.sync(*session.store);
    const double incrementalSeconds = secondsOf(timer);
    // Covers new parts only; the descriptor's bytes are added when incremental_bytes is printed.
    const std::int64_t incremental = bytesAdded(parts, objectsIn(session, vaultId, QStringLiteral("objects")));
    const std::int64_t descriptor = bytesAdded(descriptorsBefore, objectsIn(session, vaultId, QStringLiteral("snapshots-v2")));
    // The owner id is printed too, as it is the first segment of the objects' paths in the bucket.
    std::printf("run_seconds=%.3f part_bytes=%lld readback_seconds=%.3f incremental_seconds=%.3f incremental_bytes=%lld document_bytes=%lld "
                "manifest_bytes=%lld descriptor_bytes=%lld owner=%s\n",
                runSeconds, static_cast<long long>(partBytes), readbackSeconds, incrementalSeconds, static_cast<long long>(incremental + descriptor),
                static_cast<long long>(objects.find(vault_objects::documentPath(added.id))->bytes.size()),
                static_cast<long long>(objects.find(vault_objects::manifestPath)->bytes.size()), static_cast<long long>(descriptor),
                qPrintable(session.store->ownerUserId()));
    return 0;
}

int pull(const QStringList& args)
{
    // Two separate sign-ins to the same account, each with its own keyring, transport and client,
    // so the second device reuses no connection or session of the first.
    Session firstSession(args);
    Session secondSession(args);
    const QString work = args[7];
    Device first(work + QStringLiteral("/first"));
    testing::run(first.vault->createPin(testing::securePin(pin)));
    const int count = args[8].toInt();
    for (int i = 1; i <= count; ++i) {
        (void)importRandom(*first.vault, 16 << 10, i);
    }
    (void)first.sync(*firstSession.store);
    const QString vaultId = first.vault->vaultId();

    Device second(work + QStringLiteral("/second"));
    const QString record = testing::run(first.vault->exportPortablePinRecord());
    // Gives the second vault the first one's id and PIN record, so the same PIN is used to unlock
    // it. This has to come before the unlock, and both before the sync, which reads the vault id.
    testing::run(second.vault->provisionFromAccountRecord(vaultId, secondSession.store->ownerUserId(), record, secondSession.store->projectOrigin()));
    (void)testing::run(second.vault->unlock(testing::securePin(pin)));
    // Provisioning and unlocking are already done, so pull_seconds covers the synchronisation
    // alone.
    QElapsedTimer timer;
    timer.start();
    const SupabaseVaultSyncReport report = second.sync(*secondSession.store);
    const double pullSeconds = secondsOf(timer);
    // Both checks are needed for the time to mean a whole restore: one snapshot was downloaded,
    // and the vault now holds every imported document.
    if (report.downloaded != 1 || second.vault->documents().size() != count) {
        std::fprintf(stderr, "the second device did not restore the vault\n");
        return 1;
    }
    QFile paths(work + QStringLiteral("/paths"));
    if (!paths.open(QIODevice::WriteOnly)) {
        return 1;
    }
    // Summed from the sizes the server lists after the pull, parts and descriptors together, not
    // counted during the transfer.
    std::int64_t pulled = 0;
    const QString prefix = secondSession.store->ownerUserId() + QLatin1Char('/') + vaultId;
    for (const QString& folder : {QStringLiteral("objects"), QStringLiteral("snapshots-v2")}) {
        const QHash<QString, std::int64_t> objects = objectsIn(secondSession, vaultId, folder);
        for (auto it = objects.begin(); it != objects.end(); ++it) {
            // One path per line, as owner/vault/folder/name without the bucket. The lines follow
            // QHash's iteration order, so they are not sorted.
            paths.write((prefix + QLatin1Char('/') + folder + QLatin1Char('/') + it.key() + QLatin1Char('\n')).toUtf8());
            pulled += it.value();
        }
    }
    std::printf("pull_seconds=%.3f pulled_bytes=%lld\n", pullSeconds, static_cast<long long>(pulled));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Created before any mode runs, as Qt's event loop and networking need an application object.
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments();
    // Nine arguments are the program name, the mode and its seven values. A wrong count or mode
    // falls through to the usage text and code 2, while a failed run returns 1.
    if (args.size() == 9 && args[1] == QLatin1String("upload")) {
        return upload(args);
    }
    if (args.size() == 9 && args[1] == QLatin1String("pull")) {
        return pull(args);
    }
    std::fprintf(stderr, "usage: supabase_vault_sync_bench upload|pull ORIGIN KEY CA_FILE EMAIL PASSWORD WORK MIB|COUNT\n");
    return 2;
}
