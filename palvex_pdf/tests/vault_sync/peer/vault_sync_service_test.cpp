// Guards the WebDAV vault synchronisation against a real Apache mod_dav: a first run that makes
// the folders, binds the vault and uploads, a second that uploads nothing, the working folder a
// killed run left behind (swept by the next run, a live run's left alone), two devices that take
// each other's changes, a folder holding something that is not a bundle (nothing downloaded), a
// bundle that is not what its name says, the version limit, another account's state or binding,
// and the pruning that keeps the folder from filling up.
#include "palvex_pdf/core/posix_file.h"
#include "palvex_pdf/core/private_temp.h"
#include "palvex_pdf/vault/vault_snapshot_bundle.h"
#include "palvex_pdf/vault_sync/snapshot_pruning.h"
#include "vault_sync/peer/vault_sync_service_fixture.h"

#include <algorithm>

namespace app {
namespace {

using testing::importSample;
using testing::run;

namespace dav_messages = vault_sync_messages;

using VaultSyncServiceApache = testing::DavVaultSyncTest;

TEST_F(VaultSyncServiceApache, AFirstRunBindsAndUploadsOneBundleAndASecondUploadsNothing)
{
    importSample(*first->vault, QStringLiteral("a.pdf"));
    EXPECT_EQ(sync(*first), (VaultSyncReport{0, true}));

    const QStringList bundles = bundleNames();
    ASSERT_EQ(bundles.size(), 1);
    const QByteArray stored = testing::readFile(onDisk(snapshots() << bundles[0]));
    EXPECT_EQ(bundles[0], Sha256::hexOf(stored) + QStringLiteral(".aead"));
    EXPECT_EQ(stored, VaultSnapshotBundle::encode(testing::captureOf(*first->vault)));
    EXPECT_EQ(first->state(*account).seen, std::set<QString>{bundles[0].chopped(5)});
    // The record's address is bound without its trailing "/".
    EXPECT_EQ(first->vault->pairedInstanceUrl(), peer->instanceUrl);
    EXPECT_EQ(first->vault->pairedUserId(), peer->userId);
    EXPECT_TRUE(first->workingFolders().isEmpty());

    EXPECT_EQ(sync(*first), (VaultSyncReport{0, false}));
    EXPECT_EQ(bundleNames(), bundles);
    EXPECT_EQ(requestsLogged("PUT", snapshots() << bundles[0]), 1);
    EXPECT_TRUE(first->workingFolders().isEmpty());
}

TEST_F(VaultSyncServiceApache, AWorkingFolderAKilledRunLeftGoesWithTheNextRunWhileALiveOneStays)
{
    QDir().mkpath(first->stateDirectory());
    // As a killed run leaves it: a received bundle in a private folder nobody holds.
    const QString abandoned = makePrivateFolder(first->stateDirectory(), QStringLiteral("ciphertext-"));
    testing::writeFile(abandoned + QStringLiteral("/received-0.aead"), "sealed bundle");
    // Another run's, held while it works.
    const PrivateTempDir live(first->stateDirectory(), QStringLiteral("ciphertext-"));

    importSample(*first->vault, QStringLiteral("a.pdf"));
    EXPECT_TRUE(sync(*first).uploaded);
    EXPECT_EQ(first->workingFolders(), QStringList{QFileInfo(live.path()).fileName()});
}

TEST_F(VaultSyncServiceApache, TwoDevicesTakeEachOthersChanges)
{
    importSample(*first->vault, QStringLiteral("from-a.pdf"));
    (void)sync(*first);
    ageBundles();
    const auto second = joinedDevice();
    EXPECT_EQ(sync(*second).downloaded, 1);
    EXPECT_EQ(second->documentNames(), QStringList{QStringLiteral("from-a.pdf")});

    importSample(*second->vault, QStringLiteral("from-b.pdf"));
    EXPECT_TRUE(sync(*second).uploaded);
    ageBundles();
    // The second device's first run may have stored its own bundle of what it merged: sealed
    // anew, its bytes differ from the first device's.
    EXPECT_GE(sync(*first).downloaded, 1);
    const QStringList both = {QStringLiteral("from-a.pdf"), QStringLiteral("from-b.pdf")};
    EXPECT_EQ(first->documentNames(), both);
    EXPECT_EQ(testing::fingerprintOf(*first->vault), testing::fingerprintOf(*second->vault));
}

TEST_F(VaultSyncServiceApache, AnythingButBundlesInTheFolderStopsTheRunBeforeAnyDownload)
{
    const QString bundle = placeBundle("PVVB1 of another device", "PVVB1 of another device");
    struct Case {
        const char* what;
        QStringList path;
        bool folder;
    };
    const Case cases[] = {
        {"a sub-folder", {QStringLiteral("inner")}, true},
        {"a wrongly named file", {QStringLiteral("notes.txt")}, false},
        {"an upper-case bundle name", {bundle.toUpper().replace(QStringLiteral(".AEAD"), QStringLiteral(".aead"))}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QStringList path = snapshots() + c.path;
        if (c.folder) {
            placeFile(path + QStringList{QStringLiteral("x.aead")}, "x");
        } else {
            placeFile(path, "x");
        }
        EXPECT_EQ(syncFailure(*first), dav_messages::unexpectedObject);
        EXPECT_EQ(requestsLogged("GET", snapshots() << bundle), 0);
        EXPECT_TRUE(first->workingFolders().isEmpty());
        removeTree(onDisk(path));
    }
    EXPECT_FALSE(first->vault->pairedInstanceUrl());
}

TEST_F(VaultSyncServiceApache, ABundleThatIsNotWhatItsNameSaysIsRefusedAndGoesWithTheWorkingFolder)
{
    struct Case {
        const char* what;
        QByteArray bytes;
        QByteArray named;
        QString expected;
    };
    const Case cases[] = {
        {"content of another name", "PVVB1 tampered", "PVVB1 original", dav_messages::verificationFailed},
        {"its own name but no bundle", "PVVB9 not a bundle", "PVVB9 not a bundle", dav_messages::damagedVersion},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString name = placeBundle(c.bytes, c.named);
        EXPECT_EQ(syncFailure(*first), c.expected);
        EXPECT_EQ(requestsLogged("GET", snapshots() << name), 1);
        EXPECT_TRUE(first->workingFolders().isEmpty());
        EXPECT_TRUE(first->state(*account).seen.empty());
        EXPECT_EQ(testing::readFile(onDisk(snapshots() << name)), c.bytes);
        posix::removeFile(onDisk(snapshots() << name));
    }
}

TEST_F(VaultSyncServiceApache, AtTwoHundredBundlesTheRunPullsWhatIsNewAndThenStops)
{
    importSample(*first->vault, QStringLiteral("a.pdf"));
    (void)sync(*first);
    ageBundles();
    const auto second = joinedDevice();
    (void)sync(*second);
    importSample(*second->vault, QStringLiteral("b.pdf"));
    (void)sync(*second);
    // Fill the folder to its limit with bundles the first device has already merged.
    detail::DavVaultSyncState state = first->state(*account);
    for (int i = 0; bundleNames().size() < VaultSyncService::maximumBundles; ++i) {
        const QByteArray bytes = "merged long ago " + QByteArray::number(i);
        state.seen.insert(placeBundle(bytes, bytes).chopped(5));
    }
    ageBundles();
    run(state.write(first->stateDirectory()));
    const QStringList full = bundleNames();

    importSample(*first->vault, QStringLiteral("c.pdf"));
    EXPECT_EQ(syncFailure(*first), dav_messages::versionLimit);
    EXPECT_EQ(first->documentNames(), (QStringList{QStringLiteral("a.pdf"), QStringLiteral("b.pdf"), QStringLiteral("c.pdf")}));
    EXPECT_EQ(bundleNames(), full);
    EXPECT_TRUE(first->workingFolders().isEmpty());
    // What it merged is recorded: the next run does not download it again.
    EXPECT_EQ(first->state(*account).seen.size(), std::size_t(VaultSyncService::maximumBundles));
}

TEST_F(VaultSyncServiceApache, AnotherAccountsStateOrBindingIsRefused)
{
    NextcloudAccount other(peer->instanceUrl, peer->loginName, QStringLiteral("someone-else"), peer->appPassword);
    // A state file of the same vault written for another user of the same server.
    const detail::DavVaultSyncState othersState{first->vault->vaultId(), other.comparableInstanceUrl(), other.userId(), {}};
    QDir().mkpath(first->stateDirectory());
    run(othersState.write(first->stateDirectory()));
    EXPECT_EQ(syncFailure(*first), dav_messages::wrongAccount);
    EXPECT_FALSE(first->vault->pairedInstanceUrl());

    // A vault bound to another account: refused before anything reaches the server.
    QFile::remove(first->stateDirectory() + QLatin1Char('/') + detail::DavVaultSyncState::fileName(first->vault->vaultId()));
    run(first->vault->bindCloudAccount(other.comparableInstanceUrl(), other.userId()));
    EXPECT_EQ(syncFailure(*first), dav_messages::wrongAccount);
    EXPECT_EQ(requestsLogged("MKCOL", {testing::vaultFolder, first->vault->vaultId()}), 0);
}

TEST_F(VaultSyncServiceApache, PruningKeepsTheNewestSixteenAndAThirdDeviceStillConverges)
{
    const auto second = joinedDevice();
    importSample(*first->vault, QStringLiteral("start.pdf"));
    (void)sync(*first);
    ageBundles();
    (void)sync(*second);
    for (int i = 0; i < 30; ++i) {
        ageBundles();
        testing::DavVaultDevice& device = i % 2 == 0 ? *second : *first;
        importSample(*device.vault, QStringLiteral("change-%1.pdf").arg(i));
        ASSERT_TRUE(sync(device).uploaded) << i;
        EXPECT_LE(device.state(*account).seen.size(), std::size_t(17));
    }
    EXPECT_EQ(bundleNames().size(), snapshot_pruning::keptSnapshots);

    ageBundles();
    const auto third = joinedDevice();
    (void)sync(*third);
    EXPECT_EQ(third->documentNames().size(), 31);
    EXPECT_EQ(testing::fingerprintOf(*third->vault), testing::fingerprintOf(*first->vault));
}

} // namespace
} // namespace app
