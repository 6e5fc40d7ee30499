// Guards the manifest write against power loss and kills: a process ended at any step of the
// write leaves a vault that loads to exactly the old or exactly the new manifest.
#include "palvex_pdf/core/secure_random.h"
#include "palvex_pdf/vault/vault_files.h"
#include "vault/crash_child_runner.h"
#include "vault/vault_test_support.h"

#include <QDir>

#include <gtest/gtest.h>

namespace app {
namespace {

using namespace detail;
using testing::idOf;

TEST(VaultCrash, AManifestWriteKilledAtAnyPointLeavesTheOldOrTheNewManifest)
{
    testing::TempFolder folder;
    const QString root = folder.path() + QStringLiteral("/vault");
    const SecureBytes key = secureRandomBytes(32);
    const QString vaultId = idOf('0');
    const auto prepare = [&] {
        QDir(root).removeRecursively();
        VaultFiles files(root);
        QDir().mkpath(files.documentsDirectoryFor(QStringLiteral("documents")));
        for (const char digit : {'1', '2'}) {
            testing::writeFile(files.documentFileInStore(QStringLiteral("documents"), idOf(digit)), "sealed");
        }
        VaultDocumentMap old;
        old.put(testing::documentRecord(idOf('1'), QStringLiteral("a.pdf")));
        const SecureBytes plaintext = encodeManifestPlaintext(vaultId, {}, old);
        testing::run(files.writeManifest(VaultKeyScheme::sealWith(fillSecureRandom, plaintext.view(), key, VaultKeyScheme::manifestAad(vaultId))));
    };
    const QStringList arguments{QStringLiteral("write"), root, QString::fromLatin1(key.view().toByteArray().toHex()), vaultId};

    prepare();
    const int points = testing::runCrashChild(arguments, 0).points;
    ASSERT_GE(points, 8);
    std::set<std::size_t> seen;
    for (int point = 1; point <= points; ++point) {
        SCOPED_TRACE(point);
        prepare();
        ASSERT_TRUE(testing::runCrashChild(arguments, point).killed);
        const std::optional<VaultManifest> loaded = testing::run(VaultFiles(root).loadManifest(vaultId, key, QStringLiteral("documents")));
        ASSERT_TRUE(loaded);
        const std::size_t count = loaded->documents.size();
        EXPECT_TRUE(count == 1 || count == 2);
        seen.insert(count);
    }
    EXPECT_EQ(seen, (std::set<std::size_t>{1, 2})) << "kills landed both before and after the commit";
}

} // namespace
} // namespace app
