// Library folder mode of the crash child: the vault is opened with its master key through a
// keyring held in memory (the device record is read from a file), the library is loaded from its
// root, and the vault's file steps and every check of the copy are points.
//
//   vault_crash_child importLibraryFolder <vault folder> <device record file> <key hex> <library root> <library folder id> <point>
#include "account/fake_secure_key_store.h"
#include "palvex_pdf/data/document_repository.h"
#include "palvex_pdf/vault/keychain_vault_secret_store.h"
#include "support/run_task.h"
#include "vault/crash_child/crash_points.h"

#include <QFile>

namespace app {
namespace {

QCoro::Task<> acceptEveryPdf(QString) { co_return; }

} // namespace

int runLibraryFolderMode(const QStringList& args, CrashPoints& points)
{
    if (args.size() != 8) {
        return 2;
    }
    QFile record(args.at(3));
    if (!record.open(QIODevice::ReadOnly)) {
        return 3;
    }
    testing::FakeSecureKeyStore keys;
    keys.items.insert(QString::fromLatin1(VaultSecretStore::deviceKey), QString::fromUtf8(record.readAll()));
    VaultRepository vault(args.at(2), {std::make_shared<KeychainVaultSecretStore>(keys), {}, {}});
    QByteArray key = QByteArray::fromHex(args.at(4).toLatin1());
    testing::run(vault.unlockWithBiometricKey(SecureBytes(key)));
    SecureBytes::wipe(key);

    DocumentRepository library(args.at(5), acceptEveryPdf);
    testing::run(library.load());
    const LibraryFolderTransferSnapshot snapshot = library.captureFolderTransfer(args.at(6));
    const auto check = [&library, &snapshot, &points] {
        library.validateFolderTransfer(snapshot);
        points.pass();
    };
    points.attach(vault);
    (void)testing::run(vault.importLibraryFolder(snapshot, check, std::nullopt, [&library](const LibraryDocument& d) { return library.documentPath(d); }));
    return 0;
}

} // namespace app
