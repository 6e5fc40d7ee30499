// Guards vault creation against kills: ended at any step, the device is left either without a
// vault (and a new one can be created) or with a vault that opens with its PIN and can be used.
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

TEST(VaultCreateCrashKeyring, CreationKilledAtAnyPointLeavesNoVaultOrAUsableOne)
{
    if (QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty() ||
        qEnvironmentVariable("VELMORA_SESSION_KEYRING") != QStringLiteral("1")) {
        GTEST_SKIP() << "needs gnome-keyring through scripts/with-session-keyring (ctest runs it so)";
    }
    testing::TempFolder folder;
    const QString root = folder.path() + QStringLiteral("/vault");
    KeychainVaultSecretStore secrets;
    const auto reset = [&] {
        QDir(root).removeRecursively();
        testing::run(secrets.remove());
    };
    const QStringList arguments{QStringLiteral("createPin"), root, QStringLiteral("2468")};

    reset();
    const int points = testing::runCrashChild(arguments, 0).points;
    ASSERT_GE(points, 6);
    for (int point = 1; point <= points; ++point) {
        SCOPED_TRACE(point);
        reset();
        ASSERT_TRUE(testing::runCrashChild(arguments, point).killed);
        VaultRepository vault(root);
        if (!testing::run(vault.isConfigured())) {
            testing::run(vault.createPin(testing::securePin(QStringLiteral("1357"))));
            EXPECT_TRUE(vault.isUnlocked());
            continue;
        }
        ASSERT_EQ(testing::run(vault.unlock(testing::securePin(QStringLiteral("2468")))).status, VaultUnlockStatus::success);
        if (vault.needsRestore()) {
            ASSERT_TRUE(vault.canContinueWithLocalCopy());
            testing::run(vault.continueWithLocalCopy());
        }
        EXPECT_FALSE(vault.needsRestore());
    }
    reset();
}

} // namespace
} // namespace app
