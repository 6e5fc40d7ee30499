// Keeping devices in step, against an in-memory keyring (the keyring is not what is measured).
//
//   vault_sync_bench merge <work folder>
//       For 1,000 and 5,000 documents: a second device restoring the whole vault from a capture;
//       then merging 50 renames made on the first device (no conflict); then 50 renames made on
//       both devices (50 conflict copies). Beside them, the commit of one folder at the same size:
//       the manifest write that every writing merge pays once.
//   vault_sync_bench capture <work folder> <documents> <MiB each>
//       The capture of that many live documents: its time and the process's peak memory before
//       and after. compare_sync.sh reads the same files with cat in the same run.
#include "account/fake_secure_key_store.h"
#include "vault/secure_pin.h"
#include "support/run_task.h"

#include "palvex_pdf/core/secure_random.h"
#include "palvex_pdf/vault/keychain_vault_secret_store.h"
#include "palvex_pdf/vault/vault_repository.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <sys/resource.h>

namespace {

using app::detail::VaultKeyScheme;

const QString pin = QStringLiteral("123456");
const app::detail::VaultRandomSource secureSource = [](std::uint8_t* data, std::size_t size) { app::fillSecureRandom(data, size); };

double secondsSince(const QElapsedTimer& timer) { return static_cast<double>(timer.nsecsElapsed()) / 1e9; }

long peakKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A device of the vault: its folder, keyring and repository.
struct Device {
    app::testing::FakeSecureKeyStore keys;
    std::unique_ptr<app::VaultRepository> vault;

    explicit Device(const QString& root) : vault(std::make_unique<app::VaultRepository>(root, app::VaultRepository::Dependencies{std::make_shared<app::KeychainVaultSecretStore>(keys), {}, {}})) {}
};

// Puts `count` sealed documents of `bytesEach` bytes into the unlocked vault as earlier sessions
// would have left them (files and one manifest), then opens it again.
void seedDocuments(app::VaultRepository& vault, const QString& root, int count, qsizetype bytesEach)
{
    const app::SecureBytes key = app::testing::run(vault.exportMasterKeyForBiometricEnrollment());
    const QString vaultId = vault.vaultId();
    app::detail::VaultFiles files(root);
    app::detail::VaultDocumentMap documents;
    app::SecureBytes content(static_cast<std::size_t>(bytesEach));
    app::fillSecureRandom(content.data(), content.size());
    for (int i = 0; i < count; ++i) {
        const QByteArray head = QByteArray("%PDF-1.7\n% ") + QByteArray::number(i) + '\n';
        std::copy(head.begin(), head.end(), content.data());
        app::detail::VaultDocumentRecord record{VaultKeyScheme::randomHex(secureSource), QStringLiteral("documento %1.pdf").arg(i), std::nullopt,
                                                app::DateTime::nowUtc(), false, VaultKeyScheme::randomHex(secureSource), {}};
        QFile file(files.documentFileInStore(QStringLiteral("documents"), record.id));
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(VaultKeyScheme::sealWith(secureSource, content.view(), key, VaultKeyScheme::documentAad(vaultId, record.id))) < 0) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
            std::exit(1);
        }
        documents.put(std::move(record));
    }
    const app::SecureBytes plaintext = app::detail::encodeManifestPlaintext(vaultId, {}, documents);
    app::testing::run(files.writeManifest(VaultKeyScheme::sealWith(secureSource, plaintext.view(), key, VaultKeyScheme::manifestAad(vaultId))));
    vault.lock();
    (void)app::testing::run(vault.unlock(app::testing::securePin(pin)));
}

double timedMerge(app::VaultRepository& into, app::VaultRepository& from)
{
    app::VaultObjectMap objects = app::testing::run(from.exportEncryptedObjects());
    QElapsedTimer timer;
    timer.start();
    (void)app::testing::run(into.mergeEncryptedObjectsWithReport(std::move(objects)));
    return secondsSince(timer);
}

void renameEach(app::VaultRepository& vault, const QList<app::VaultDocument>& documents, const QString& tag)
{
    for (const app::VaultDocument& document : documents) {
        app::testing::run(vault.renameDocument(document.id, document.name + tag));
    }
}

int merge(const QString& work)
{
    for (const int records : {1000, 5000}) {
        const QString folder = work + QStringLiteral("/merge-%1").arg(records);
        Device a(folder + QStringLiteral("/a"));
        app::testing::run(a.vault->createPin(app::testing::securePin(pin)));
        seedDocuments(*a.vault, folder + QStringLiteral("/a"), records, 2048);
        Device b(folder + QStringLiteral("/b"));
        b.keys.items = a.keys.items;
        (void)app::testing::run(b.vault->unlock(app::testing::securePin(pin)));

        const double restore = timedMerge(*b.vault, *a.vault);
        const QList<app::VaultDocument> listed = a.vault->documents();
        renameEach(*a.vault, listed.mid(0, 50), QStringLiteral(" A"));
        const double merge0 = timedMerge(*b.vault, *a.vault);
        renameEach(*a.vault, listed.mid(50, 50), QStringLiteral(" A"));
        renameEach(*b.vault, listed.mid(50, 50), QStringLiteral(" B"));
        const double merge50 = timedMerge(*b.vault, *a.vault);
        QElapsedTimer timer;
        timer.start();
        (void)app::testing::run(b.vault->createFolder(QStringLiteral("carpeta")));
        const double commit = secondsSince(timer);
        std::printf("records=%d restore_seconds=%.4f merge0_seconds=%.4f merge50_seconds=%.4f commit_seconds=%.4f documents_after=%lld\n", records,
                    restore, merge0, merge50, commit, static_cast<long long>(b.vault->documents().size()));
        std::fflush(stdout);
    }
    return 0;
}

int capture(const QString& work, int count, int mebibytes)
{
    const QString root = work + QStringLiteral("/capture/vault");
    Device a(root);
    app::testing::run(a.vault->createPin(app::testing::securePin(pin)));
    seedDocuments(*a.vault, root, count, static_cast<qsizetype>(mebibytes) << 20);
    const long before = peakKilobytes();
    QElapsedTimer timer;
    timer.start();
    const app::VaultEncryptedSyncCapture captured = app::testing::run(a.vault->captureEncryptedSyncState());
    const double seconds = secondsSince(timer);
    qint64 bytes = 0;
    for (const app::VaultSealedObject& object : captured.objects) {
        bytes += object.bytes.size();
    }
    std::printf("capture_seconds=%.4f objects=%zu bytes=%lld peak_before_kb=%ld peak_after_kb=%ld store=%s\n", seconds, captured.objects.size(),
                static_cast<long long>(bytes), before, peakKilobytes(), qPrintable(root + QStringLiteral("/documents")));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() == 3 && args.at(1) == QLatin1String("merge")) {
        return merge(args.at(2));
    }
    if (args.size() == 5 && args.at(1) == QLatin1String("capture")) {
        return capture(args.at(2), args.at(3).toInt(), args.at(4).toInt());
    }
    std::fprintf(stderr, "usage: vault_sync_bench merge <work> | capture <work> <documents> <MiB each>\n");
    return 2;
}
