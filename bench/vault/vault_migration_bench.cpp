// Joins a local vault of the given PDFs to another vault, as an account migration does (every
// document opened, re-sealed for the other vault and written flushed into a new store, the
// manifest re-sealed, the switch-over and the adoption of the other vault's PIN record), and
// prints the time, the throughput over the documents' bytes and the peak memory of the process.
// compare_migration.sh runs it beside openssl enc -d piped into openssl enc -e over the same bytes.
#include "account/fake_secure_key_store.h"
#include "peak_memory.h"
#include "support/run_task.h"
#include "vault/secure_pin.h"

#include "palvex_pdf/vault/keychain_vault_secret_store.h"
#include "palvex_pdf/vault/vault_repository.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: vault_migration_bench <folder of PDFs> <empty work folder>\n");
        return 2;
    }
    using app::testing::run;
    using app::testing::securePin;
    const QString sources = QString::fromLocal8Bit(argv[1]);
    const QString work = QString::fromLocal8Bit(argv[2]);
    const QString owner = QStringLiteral("5f0c2d9e-7b1a-4c3e-9d2f-0a1b2c3d4e5f");
    const QString origin = QStringLiteral("https://abcd.supabase.co");

    app::testing::FakeSecureKeyStore accountKeys;
    app::VaultRepository account(work + QStringLiteral("/account"), {std::make_shared<app::KeychainVaultSecretStore>(accountKeys), {}, {}});
    run(account.createPin(securePin(QStringLiteral("567890"))));
    const QString record = run(account.exportPortablePinRecord());

    app::testing::FakeSecureKeyStore keys;
    app::VaultRepository vault(work + QStringLiteral("/vault"), {std::make_shared<app::KeychainVaultSecretStore>(keys), {}, {}});
    run(vault.createPin(securePin(QStringLiteral("1234"))));
    qint64 bytes = 0;
    for (const QFileInfo& file : QDir(sources).entryInfoList(QDir::Files, QDir::Name)) {
        (void)run(vault.importPdf(file.filePath(), std::nullopt, file.fileName()));
        bytes += file.size();
    }

    QElapsedTimer timer;
    timer.start();
    run(vault.migrateLocalVaultFromAccountRecord(securePin(QStringLiteral("1234")), account.vaultId(), securePin(QStringLiteral("567890")), owner, record,
                                                 origin));
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    if (vault.vaultId() != account.vaultId()) {
        std::fprintf(stderr, "the migration did not switch over\n");
        return 1;
    }
    std::printf("documents=%lld migration_seconds=%.3f MB_per_s=%.1f peak_rss_MiB=%.1f\n", static_cast<long long>(vault.documents().size()), seconds,
                static_cast<double>(bytes) / 1e6 / seconds, app::bench::peakResidentMiB());
    return 0;
}
