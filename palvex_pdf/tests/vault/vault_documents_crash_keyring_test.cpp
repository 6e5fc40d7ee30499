// Guards document changes against kills: an import, a replacement or a deletion ended at any
// file or commit step leaves a vault that opens and whose every listed document reads back whole
// (unreferenced leftovers are allowed).
#include "palvex_pdf/vault/keychain_vault_secret_store.h"
#include "palvex_pdf/vault/vault_repository.h"
#include "support/test_support.h"
#include "vault/secure_pin.h"
#include "vault/crash_child_runner.h"

#include <QStandardPaths>

#include <gtest/gtest.h>

namespace app {
namespace {

// Run 0 of the child counts the points an operation passes; the loop then kills a fresh child at
// each of them and opens what it left from this process.
TEST(VaultDocumentsCrashKeyring, ChangesKilledAtAnyStepLeaveAReadableVault)
{
    if (QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty() ||
        qEnvironmentVariable("VELMORA_SESSION_KEYRING") != QStringLiteral("1")) {
        GTEST_SKIP() << "needs gnome-keyring through scripts/with-session-keyring (ctest runs it so)";
    }
    testing::TempFolder folder;
    const QString root = folder.path() + QStringLiteral("/vault");
    const QString pristine = folder.path() + QStringLiteral("/pristine");
    const QString pdf = folder.file(QStringLiteral("new.pdf"));
    testing::writeFile(pdf, "%PDF-1.7\n% imported while crashing\n");
    const QString pin = QStringLiteral("2468");
    {
        // An entry from an earlier run must not be there when the PIN is created. The repository
        // closes with this block, before its folder is copied.
        KeychainVaultSecretStore secrets;
        testing::run(secrets.remove());
        VaultRepository vault(root);
        testing::run(vault.createPin(testing::securePin(pin)));
        (void)testing::run(vault.importPdfBytes(SecureBytes(QByteArrayView("%PDF-1.7\n% first\n")), std::nullopt, QStringLiteral("first")));
    }
    // Only the folder is copied. The keyring entry stays as createPin left it, so each restored
    // copy opens with the same PIN.
    testing::copyFolder(root, pristine);

    const QList<QStringList> operations = {
        {QStringLiteral("import"), root, pin, pdf},
        {QStringLiteral("replace"), root, pin},
        {QStringLiteral("delete"), root, pin},
    };
    for (const QStringList& arguments : operations) {
        SCOPED_TRACE(arguments.front().toStdString());
        testing::copyFolder(pristine, root);
        const int points = testing::runCrashChild(arguments, 0).points;
        // Without a minimum, a child that reported no points would leave the loop below with
        // nothing to test.
        ASSERT_GE(points, 5);
        for (int point = 1; point <= points; ++point) {
            SCOPED_TRACE(point);
            testing::copyFolder(pristine, root);
            ASSERT_TRUE(testing::runCrashChild(arguments, point).killed);
            VaultRepository vault(root);
            ASSERT_EQ(testing::run(vault.unlock(testing::securePin(pin))).status, VaultUnlockStatus::success);
            // The vault starts with one document, so only a delete may end with none; an import or
            // a replacement must still list one.
            ASSERT_FALSE(vault.documents().isEmpty() && arguments.front() != QLatin1String("delete"));
            for (const VaultDocument& document : vault.documents()) {
                const SecureBytes bytes = testing::run(vault.readPdf(document.id));
                // Either the old or the new content may be there. The check fits both "% first"
                // and "% imported while crashing", while a text cut short would lose its final
                // line break.
                EXPECT_TRUE(bytes.view().startsWith("%PDF-1.7\n%") && bytes.view().endsWith("\n"));
            }
        }
    }
}

} // namespace
} // namespace app
