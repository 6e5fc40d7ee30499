// The vault store end to end, against an in-memory keyring (the keyring is not what is
// measured): unlock latency (PIN derivation, manifest open and parse) and commit latency (seal,
// write, flush, renames) with 100, 1,000 and 10,000 documents in the manifest; and the import of
// a PDF file (read, seal, write, flush, commit) and its read back. compare_store.sh runs dd with
// conv=fsync plus mv, openssl enc, cp and sync on files of the same sizes in the same run.
#include "support/run_task.h"
#include "vault/secure_pin.h"

#include "palvex_pdf/account/secure_key_store.h"
#include "palvex_pdf/core/secure_random.h"
#include "palvex_pdf/vault/keychain_vault_secret_store.h"
#include "palvex_pdf/vault/vault_repository.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <cstdio>
#include <map>

namespace {

class MemoryKeys : public app::SecureKeyStore {
public:
    QCoro::Task<std::optional<app::SecureBytes>> read(QString key) override
    {
        const auto found = items_.find(key);
        co_return found == items_.end() ? std::nullopt : std::optional<app::SecureBytes>(found->second.clone());
    }
    QCoro::Task<> write(QString key, app::SecureBytes value) override
    {
        items_.insert_or_assign(key, std::move(value));
        co_return;
    }
    QCoro::Task<> remove(QString key) override
    {
        items_.erase(key);
        co_return;
    }

private:
    std::map<QString, app::SecureBytes> items_;
};

double secondsSince(const QElapsedTimer& timer) { return static_cast<double>(timer.nsecsElapsed()) / 1e9; }

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: vault_store_bench <work folder> <pdf file>\n");
        return 2;
    }
    const QString work = QString::fromLocal8Bit(argv[1]);
    const QString pdf = QString::fromLocal8Bit(argv[2]);
    MemoryKeys keys;
    auto secrets = std::make_shared<app::KeychainVaultSecretStore>(keys);
    app::VaultRepository vault(work + QStringLiteral("/vault"), {secrets, {}, {}});
    app::testing::run(vault.createPin(app::testing::securePin(QStringLiteral("123456"))));

    const app::SecureBytes key = app::testing::run(vault.exportMasterKeyForBiometricEnrollment());
    const QString vaultId = vault.vaultId();
    app::detail::VaultFiles files(work + QStringLiteral("/vault"));
    const app::detail::VaultRandomSource secureSource = [](std::uint8_t* data, std::size_t size) { app::fillSecureRandom(data, size); };
    for (const std::size_t records : {100U, 1000U, 10000U}) {
        // A manifest of that many documents (their files need only exist), as earlier sessions
        // would have left it.
        vault.lock();
        app::detail::VaultDocumentMap documents;
        for (std::size_t i = 0; i < records; ++i) {
            app::detail::VaultDocumentRecord record{app::detail::VaultKeyScheme::randomHex(secureSource), QStringLiteral("documento %1.pdf").arg(i), std::nullopt,
                                                    app::DateTime::nowUtc(), false, app::detail::VaultKeyScheme::randomHex(secureSource), {}};
            QFile stub(files.documentFileInStore(QStringLiteral("documents"), record.id));
            (void)stub.open(QIODevice::WriteOnly);
            documents.put(std::move(record));
        }
        const app::SecureBytes plaintext = app::detail::encodeManifestPlaintext(vaultId, {}, documents);
        app::testing::run(files.writeManifest(app::detail::VaultKeyScheme::sealWith(secureSource, plaintext.view(), key, app::detail::VaultKeyScheme::manifestAad(vaultId))));

        QElapsedTimer timer;
        timer.start();
        (void)app::testing::run(vault.unlock(app::testing::securePin(QStringLiteral("123456"))));
        const double unlock = secondsSince(timer);
        timer.restart();
        (void)app::testing::run(vault.createFolder(QStringLiteral("f") + QString::number(records)));
        const double commit = secondsSince(timer);
        std::printf("records=%zu unlock_seconds=%.4f commit_seconds=%.4f manifest_bytes=%lld\n", records, unlock, commit,
                    static_cast<long long>(QFileInfo(files.manifestFile()).size()));
    }

    QElapsedTimer timer;
    timer.start();
    const app::VaultDocument imported = app::testing::run(vault.importPdf(pdf, std::nullopt, QStringLiteral("large")));
    const double import = secondsSince(timer);
    timer.restart();
    const app::SecureBytes back = app::testing::run(vault.readPdf(imported.id));
    std::printf("import_seconds=%.4f read_seconds=%.4f bytes=%zu\n", import, secondsSince(timer), back.size());
    return 0;
}
