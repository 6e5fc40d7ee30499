// Merge mode of the crash child: the vault is opened with its master key through a keyring held
// in memory (the device record is read from a file), so only the merge's own steps are points.
//
//   vault_crash_child merge <vault folder> <device record file> <key hex> <objects folder> <point>
//       merges the sealed objects below the objects folder, each named by its object path
#include "account/fake_secure_key_store.h"
#include "palvex_pdf/vault/keychain_vault_secret_store.h"
#include "support/run_task.h"
#include "vault/crash_child/crash_points.h"

#include <QDirIterator>
#include <QFile>

namespace app {
namespace {

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

int runMergeMode(const QStringList& args, CrashPoints& points)
{
    if (args.size() != 7) {
        return 2;
    }
    testing::FakeSecureKeyStore keys;
    keys.items.insert(QString::fromLatin1(VaultSecretStore::deviceKey), QString::fromUtf8(contentOf(args.at(3))));
    VaultRepository vault(args.at(2), {std::make_shared<KeychainVaultSecretStore>(keys), {}, {}});
    QByteArray key = QByteArray::fromHex(args.at(4).toLatin1());
    testing::run(vault.unlockWithBiometricKey(SecureBytes(key)));
    SecureBytes::wipe(key);

    const QString folder = args.at(5);
    VaultObjectMap objects;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        objects.put({path.mid(folder.size() + 1), contentOf(path)});
    }
    points.attach(vault);
    (void)testing::run(vault.mergeEncryptedObjectsWithReport(std::move(objects)));
    return 0;
}

} // namespace app
