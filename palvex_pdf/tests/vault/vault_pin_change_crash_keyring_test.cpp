// Guards the PIN change against kills, on the real keyring: ended at any step, the vault opens
// with the old PIN or the new one, and a change left pending is found at the next start and
// committed, after which only the new PIN opens it.
#include "palvex_pdf/vault/keychain_vault_secret_store.h"
#include "palvex_pdf/vault/vault_repository.h"
#include "support/test_support.h"
#include "vault/secure_pin.h"
#include "vault/crash_child_runner.h"

#include <QDir>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace app {
namespace {

TEST(VaultPinChangeCrashKeyring, AChangeKilledAtAnyPointIsOldOrFinishedAtTheNextStart)
{
    if (QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty() ||
        qEnvironmentVariable("VELMORA_SESSION_KEYRING") != QStringLiteral("1")) {
        GTEST_SKIP() << "needs gnome-keyring through scripts/with-session-keyring (ctest runs it so)";
    }
    const QString oldPin = QStringLiteral("2468");
    const QString newPin = QStringLiteral("135790");
    testing::TempFolder folder;
    const QString root = folder.path() + QStringLiteral("/vault");
    KeychainVaultSecretStore secrets;
    testing::run(secrets.deletePendingPinChange());
    testing::run(secrets.remove());
    {
        VaultRepository vault(root);
        testing::run(vault.createPin(testing::securePin(oldPin)));
    }
    const SecureBytes created = testing::run(secrets.read()).value();
    const auto reset = [&] {
        testing::run(secrets.write(created.clone()));
        testing::run(secrets.deletePendingPinChange());
    };
    const QStringList arguments{QStringLiteral("changePin"), root, oldPin, newPin};

    const int points = testing::runCrashChild(arguments, 0).points;
    // Two derivations, the pending write, the device write and its check, the pending delete.
    ASSERT_GE(points, 5);
    bool sawPendingWithNewRecord = false;
    for (int point = 1; point <= points; ++point) {
        SCOPED_TRACE(point);
        reset();
        ASSERT_TRUE(testing::runCrashChild(arguments, point).killed);
        VaultRepository vault(root);
        const bool opensWithNew = testing::run(vault.unlock(testing::securePin(newPin))).status == VaultUnlockStatus::success;
        if (!opensWithNew) {
            ASSERT_EQ(testing::run(vault.unlock(testing::securePin(oldPin))).status, VaultUnlockStatus::success);
        }
        const std::optional<VaultPreparedPinChange> pending = testing::run(vault.loadPendingPinChange());
        if (!pending) {
            continue;
        }
        sawPendingWithNewRecord = sawPendingWithNewRecord || opensWithNew;
        testing::run(vault.commitPinChange(*pending));
        vault.lock();
        EXPECT_EQ(testing::run(vault.unlock(testing::securePin(oldPin))).status, VaultUnlockStatus::wrongPin);
        EXPECT_EQ(testing::run(vault.unlock(testing::securePin(newPin))).status, VaultUnlockStatus::success);
        EXPECT_EQ(testing::run(vault.loadPendingPinChange()), std::nullopt);
    }
    // One of the kills fell between the commit's two keychain steps.
    EXPECT_TRUE(sawPendingWithNewRecord);
    reset();
    testing::run(secrets.remove());
}

} // namespace
} // namespace app
