// Guards the owner slot against the real Secret Service: a value written through QtKeychain must
// read back exactly, an absent item must read as nothing (not as a failure), and the probe's
// write-read-delete round must work on a real keyring.
#include "palvex_pdf/account/keychain_secure_key_store.h"
#include "palvex_pdf/account/library_owner_store.h"
#include "palvex_pdf/account/velmora_secure_auth_storage.h"
#include "support/test_support.h"

#include <QStandardPaths>
#include <QUrl>
#include <QUuid>

#include <gtest/gtest.h>

namespace app {
namespace {

TEST(SecureLibraryOwnerStoreKeyring, OwnerRoundTripsThroughGnomeKeyring)
{
    if (QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty()) {
        GTEST_SKIP() << "gnome-keyring is not installed (scripts/install-deps installs it)";
    }
    // CTest runs this program through scripts/with-session-keyring, which gives it a private
    // session bus and a fresh, unlocked keyring.
    ASSERT_EQ(qEnvironmentVariable("VELMORA_SESSION_KEYRING"), QStringLiteral("1"))
        << "run through scripts/with-session-keyring (ctest does)";

    // A service of its own, so nothing of the application's real items is ever touched.
    KeychainSecureKeyStore keys(QStringLiteral("pdf_velmora.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces));
    SecureLibraryOwnerStore store(keys);

    EXPECT_EQ(testing::run(store.readOwnerId()), std::nullopt);
    const QString owner = QStringLiteral("5f0c2d9e-7b1a-4c3e-9d2f-0a1b2c3d4e5f");
    testing::run(store.writeOwnerId(owner));
    EXPECT_EQ(testing::run(store.readOwnerId()), owner);

    VelmoraSecureAuthStorage auth(QUrl(QStringLiteral("https://abc.supabase.co")), keys);
    testing::run(auth.verifyAvailable());
    EXPECT_EQ(testing::run(keys.read(auth.keyPrefix() + QStringLiteral("probe"))), std::nullopt);
    // Deleting what is not there is not a failure.
    testing::run(keys.remove(auth.keyPrefix() + QStringLiteral("probe")));
    EXPECT_EQ(testing::run(store.readOwnerId()), owner);
}

} // namespace
} // namespace app
