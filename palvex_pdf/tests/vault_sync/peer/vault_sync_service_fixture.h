#pragma once

#include "palvex_pdf/core/sha256.h"
#include "palvex_pdf/vault_sync/dav_vault_sync_state.h"
#include "palvex_pdf/vault_sync/nextcloud_account_store.h"
#include "palvex_pdf/vault_sync/vault_sync_service.h"
#include "vault/vault_test_support.h"
#include "vault_sync/peer/dav_peer_fixture.h"

#include <QDir>
#include <QRandomGenerator>

#include <sys/stat.h>

namespace app::testing {

// One device of a vault: its own folder, keyring and vault repository, and the library root's
// "vault-sync" folder beside the vault.
struct DavVaultDevice {
    VaultWorld world;
    std::unique_ptr<VaultRepository> vault;

    DavVaultDevice()
    {
        // Test programs run at once and each world's default stream starts alike: vault ids, and
        // so the remote folders, must differ between them.
        world.random = ScriptedRandom(QRandomGenerator::system()->generate64());
    }
    [[nodiscard]] QString stateDirectory() const { return world.folder.path() + QStringLiteral("/vault-sync"); }
    [[nodiscard]] QStringList workingFolders() const
    {
        return QDir(stateDirectory()).entryList({QStringLiteral("ciphertext-*")}, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    detail::DavVaultSyncState state(const NextcloudAccount& account) const
    {
        return run(detail::DavVaultSyncState::read(stateDirectory(), vault->vaultId(), account.comparableInstanceUrl(), account.userId()));
    }
    [[nodiscard]] QStringList documentNames() const
    {
        QStringList names;
        for (const VaultDocument& document : vault->documents()) {
            names.append(document.name);
        }
        names.sort();
        return names;
    }
};

// The run's Apache peer as the user's Nextcloud, the account record in a keyring of the test, and
// the first device of a new vault. The vault's folder on the server is its own, below the shared
// vault folder the base fixture makes.
class DavVaultSyncTest : public DavApacheTest {
protected:
    static inline const QString pin = QStringLiteral("1234");

    void SetUp() override
    {
        DavApacheTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        keys.items.insert(QString::fromLatin1(NextcloudAccountStore::recordKey), accountRecord(peer->userId));
        account = run(NextcloudAccountStore(keys).load());
        ASSERT_TRUE(account);
        first = std::make_unique<DavVaultDevice>();
        first->vault = first->world.repository();
        run(first->vault->createPin(securePin(pin)));
    }

    [[nodiscard]] QString accountRecord(const QString& userId) const
    {
        return QStringLiteral(R"({"version":1,"instanceUrl":"%1/","loginName":"%2","userId":"%3","appPassword":"%4"})")
            .arg(peer->instanceUrl, peer->loginName, userId, peer->appPassword);
    }

    // Another device of the first one's vault, holding nothing yet.
    std::unique_ptr<DavVaultDevice> joinedDevice()
    {
        auto device = std::make_unique<DavVaultDevice>();
        device->vault = device->world.joinVaultOf(first->world, pin);
        return device;
    }

    VaultSyncService service(DavVaultDevice& device, const NextcloudAccount& with) const
    {
        return VaultSyncService(*device.vault, *client, with, device.stateDirectory());
    }
    VaultSyncReport sync(DavVaultDevice& device) { return run(service(device, *account).sync()); }
    QString syncFailure(DavVaultDevice& device) { return failureOfTask<VaultSyncException>(service(device, *account).sync()).message(); }

    [[nodiscard]] QStringList snapshots() const { return {vaultFolder, first->vault->vaultId(), QStringLiteral("snapshots")}; }
    [[nodiscard]] QStringList bundleNames() const
    {
        return QDir(onDisk(snapshots())).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
    // Moves every bundle an hour back, keeping their order: the server's tags for files changed
    // within the last second are weak, and a weak tag matches no conditional request.
    void ageBundles() const
    {
        for (const QString& name : bundleNames()) {
            struct stat status {};
            const QByteArray path = QFile::encodeName(onDisk(snapshots() << name));
            ASSERT_EQ(::stat(path.constData(), &status), 0);
            const timespec earlier{status.st_mtim.tv_sec - 3600, status.st_mtim.tv_nsec};
            const timespec times[2] = {earlier, earlier};
            ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
        }
    }
    // A file in the vault's folder as another device's upload would have left it.
    QString placeBundle(const QByteArray& bytes, const QByteArray& named)
    {
        const QString name = Sha256::hexOf(named) + QStringLiteral(".aead");
        placeFile(snapshots() << name, bytes);
        return name;
    }

    FakeSecureKeyStore keys;
    std::optional<NextcloudAccount> account;
    std::unique_ptr<DavVaultDevice> first;
};

} // namespace app::testing
