// Guards the opening and growing of the account's vault row against the devserver's real
// procedures: the newest envelope whose record is this vault's opens; a promotion adds one
// envelope with the row's own secret, tolerates another device doing the same, and touches
// nothing it need not; password changes keep the row within three envelopes however many there
// are, and a roll-back takes back only its own envelope.
#include "palvex_pdf/account/platform/backend/backend_database_error.h"
#include "palvex_pdf/account/velmora_password_derivation.h"
#include "palvex_pdf/account/velmora_vault_branch_store.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/vault_sync/account_vault_recovery.h"
#include "vault/vault_test_support.h"
#include "vault_sync/peer/account_vault_peer_fixture.h"

namespace app {
namespace {

using backend::testing::DevServerControl;
using testing::run;

// Each test drives the recovery coordinator against a row it first builds itself, then judges the
// result by the stored envelope ids and version and by opening the envelopes again. The fixture
// makes a vault with a PIN and exports its record; that record, the vault id and one rotation
// secret go into the envelopes the tests seal. The row has to exist before a promotion or a
// password preparation can run on it. The password tests add a signed-up device and its e-mail,
// since new branches are derived from that e-mail and kept on that device.
SecureBytes pairingBranch(char fill) { return SecureBytes(QByteArray(32, fill)); }

class AccountVaultRecoveryTest : public testing::AccountVaultPeerTest {
protected:
    // Declared before vault, whose initialiser calls it: members are built in the order of their
    // declaration.
    testing::VaultWorld world;
    std::unique_ptr<VaultRepository> vault = world.repository();
    QString vaultId;
    // The vault's current record. A PIN change makes it stale, so a test that changes the PIN has
    // to export it again before sealing.
    QString record;
    // One secret serves the whole test: the row is created with its hash, later rotations present
    // the secret itself, and the envelopes carry it in their payload.
    QString secret = codec.generateRotationSecret();

    void SetUp() override
    {
        AccountVaultPeerTest::SetUp();
        // A skip in the base SetUp only returns from that function, so without this check the
        // vault setup would go on after the test was skipped.
        if (IsSkipped()) {
            return;
        }
        run(vault->createPin(testing::securePin(QStringLiteral("1234"))));
        vaultId = vault->vaultId();
        record = run(vault->exportPortablePinRecord());
    }
    AccountVaultRecoveryCoordinator recovery(testing::AccountVaultDevice& device) { return {*device.service, *device.directory}; }
    // The account's row made by this device's first upload, with the envelopes given.
    AccountVaultDirectoryEntry rowOf(testing::AccountVaultDevice& device, const std::vector<OrderedJson>& envelopes)
    {
        // Creation takes a single envelope, the front one, so the list must not be empty.
        AccountVaultDirectoryEntry entry = run(device.directory->createIfAbsent(envelopes.front(), device.userId(),
                                                                                AccountVaultEnvelopeCodec::rotationSecretHash(secret), vaultId));
        // Up to three envelopes, the row grows by at most one in a call: three are written as 1,
        // 2, 3 and two as 1, 1, 2. Each rotation starts from the entry the call before it
        // returned.
        if (envelopes.size() > 1) {
            entry = run(device.directory->rotate(entry, {envelopes.begin(), envelopes.end() - 1}, secret));
            entry = run(device.directory->rotate(entry, envelopes, secret));
        }
        return entry;
    }
    // The branch and the record are parameters so that a test can seal what the device itself
    // would not: an older PIN's record, another vault's record, or a branch standing for an
    // earlier password.
    OrderedJson passwordEnvelope(testing::AccountVaultDevice& device, const SecureBytes& branch, const QString& sealedRecord)
    {
        return run(codec.seal(device.userId(), sealedRecord, secret, branch, vaultId));
    }
    // New envelopes are appended, so the last one is the newest. The row must hold at least one.
    static QString lastId(const AccountVaultDirectoryEntry& entry) { return AccountVaultDirectoryEntry::envelopeId(entry.envelopes().back()); }
};

TEST_F(AccountVaultRecoveryTest, TheNewestEnvelopeWhoseRecordIsThisVaultsOpens)
{
    auto device = signedUpDevice(QStringLiteral("recovery-open"));
    const SecureBytes branch = device->passwordBranch();
    // Oldest to newest: the vault's record under its first PIN, under its current PIN, and one
    // that opens under the same owner and vault but carries another vault's record.
    const QString firstPinRecord = record;
    run(vault->commitPinChange(run(vault->preparePinChange(testing::securePin(QStringLiteral("1234")), [] { return true; },
                                                           testing::securePin(QStringLiteral("5678"))))));
    record = run(vault->exportPortablePinRecord());
    // If both records were equal, the test could not tell whether the middle or the oldest
    // envelope had been opened.
    ASSERT_NE(record, firstPinRecord);
    testing::VaultWorld otherWorld;
    std::unique_ptr<VaultRepository> other = otherWorld.repository();
    run(other->createPin(testing::securePin(QStringLiteral("9876"))));
    const QString otherRecord = run(other->exportPortablePinRecord());
    // The other vault's record is sealed under this vault's id and the same branch, so that
    // envelope opens like the rest and only its record gives it away.
    const AccountVaultDirectoryEntry entry = rowOf(*device, {passwordEnvelope(*device, branch, firstPinRecord), passwordEnvelope(*device, branch, record),
                                                             passwordEnvelope(*device, branch, otherRecord)});

    AccountVaultRecoveryCoordinator coordinator = recovery(*device);
    // The third envelope opens but holds otherRecord, so it is passed over; the second holds the
    // current record and is the answer. The first would open too, and returning firstPinRecord
    // would mean the search ran from the wrong end.
    EXPECT_EQ(run(coordinator.openPayload(entry, branch)), (AccountVaultEnvelopePayload{record, secret}));
    EXPECT_EQ(run(coordinator.openPortableRecord(entry, branch)), record);
    EXPECT_EQ(testing::failureOfTask<StateError>(coordinator.openPayload(entry, pairingBranch('x'))).message(),
              QStringLiteral("No se pudo abrir la Bóveda con esta contraseña. Conservá el dispositivo original."));
    // Signing out comes last because it makes even the right branch fail: the row belongs to an
    // account the service no longer has signed in.
    run(device->service->signOut());
    EXPECT_EQ(testing::failureOfTask<StateError>(coordinator.openPayload(entry, branch)).message(), QStringLiteral("La cuenta de la Bóveda cambió."));
}

TEST_F(AccountVaultRecoveryTest, PromotionAddsOnePasswordEnvelopeWithTheRowsSecretOrNothing)
{
    QString email;
    auto device = signedUpDevice(QStringLiteral("recovery-promote"), &email);
    const QString ownerId = device->userId();
    const SecureBytes paired = pairingBranch('p');
    // The promotion is given only the row, so the branch that opens the pairing envelope has to be
    // on the device beforehand.
    storePairingBranch(*device, vaultId, paired);
    const AccountVaultDirectoryEntry entry = rowOf(*device, {pairingEnvelope(ownerId, record, secret, paired, vaultId)});
    // With a password envelope already in the row, the promotion would be the no-op checked
    // further down and the version would not move.
    ASSERT_TRUE(entry.requiresDevicePairing());

    AccountVaultRecoveryCoordinator coordinator = recovery(*device);
    const AccountVaultDirectoryEntry promoted = run(coordinator.promotePairedVaultToPasswordRecovery(entry));
    EXPECT_EQ(promoted.version(), entry.version() + 1);
    ASSERT_EQ(promoted.envelopes().size(), 2U);
    // The pairing envelope keeps its place and content, so devices that hold only the paired
    // branch can still open the row; the new envelope goes behind it.
    EXPECT_EQ(promoted.envelopes()[0], entry.envelopes()[0]);
    // The password branch opens the new envelope, and it carries the row's own secret.
    const SecureBytes password = device->passwordBranch();
    EXPECT_EQ(run(codec.open(promoted.envelopes()[1], ownerId, password, vaultId)), (AccountVaultEnvelopePayload{record, secret}));

    // Already open to the password: nothing is called.
    const int calls = replacementCalls(email);
    const AccountVaultDirectoryEntry again = run(coordinator.promotePairedVaultToPasswordRecovery(promoted));
    EXPECT_EQ(again.envelopes(), promoted.envelopes());
    EXPECT_EQ(replacementCalls(email), calls);
}

TEST_F(AccountVaultRecoveryTest, PromotionOfAFullRowFailsAndChangesNothing)
{
    auto device = signedUpDevice(QStringLiteral("recovery-full"));
    const QString ownerId = device->userId();
    const SecureBytes paired = pairingBranch('p');
    storePairingBranch(*device, vaultId, paired);
    // Three envelopes fill the row, and a promotion would need a fourth.
    const AccountVaultDirectoryEntry entry = rowOf(*device, {pairingEnvelope(ownerId, record, secret, paired, vaultId),
                                                             pairingEnvelope(ownerId, record, secret, paired, vaultId),
                                                             pairingEnvelope(ownerId, record, secret, paired, vaultId)});
    // The stored row is compared as a pair, envelope ids and version, so a rewrite with the same
    // ids would show as well.
    const auto before = storedRow(ownerId);
    EXPECT_EQ(testing::failureOfTask<StateError>(recovery(*device).promotePairedVaultToPasswordRecovery(entry)).message(),
              QStringLiteral("La Bóveda ya tiene el máximo de claves cifradas. Conservá este dispositivo."));
    EXPECT_EQ(storedRow(ownerId), before);
}

TEST_F(AccountVaultRecoveryTest, TwoDevicesPromotingAtOnceBothEndOnTheWinnersRow)
{
    QString email;
    auto first = signedUpDevice(QStringLiteral("recovery-promote-race"), &email);
    auto second = signedInDevice(email);
    const QString ownerId = first->userId();
    const SecureBytes paired = pairingBranch('p');
    storePairingBranch(*first, vaultId, paired);
    storePairingBranch(*second, vaultId, paired);
    const AccountVaultDirectoryEntry entry = rowOf(*first, {pairingEnvelope(ownerId, record, secret, paired, vaultId)});

    AccountVaultRecoveryCoordinator firstCoordinator = recovery(*first);
    AccountVaultRecoveryCoordinator secondCoordinator = recovery(*second);
    // QCoro tasks start running when they are called, so both promotions are under way from the
    // same entry before the first run waits. Starting the second after that wait would test one
    // promotion following another, not a race.
    QCoro::Task<AccountVaultDirectoryEntry> firstPromotion = firstCoordinator.promotePairedVaultToPasswordRecovery(entry);
    QCoro::Task<AccountVaultDirectoryEntry> secondPromotion = secondCoordinator.promotePairedVaultToPasswordRecovery(entry);
    const AccountVaultDirectoryEntry a = run(std::move(firstPromotion));
    const AccountVaultDirectoryEntry b = run(std::move(secondPromotion));
    EXPECT_EQ(a.version(), entry.version() + 1);
    // Whichever device loses returns the row the other one wrote, so both results sit one version
    // above the entry. Had both writes landed, the row would hold three envelopes instead of two.
    EXPECT_EQ(b.version(), a.version());
    EXPECT_EQ(b.envelopes(), a.envelopes());
    EXPECT_EQ(storedRow(ownerId).first.size(), 2);
}

// A password change as the account service makes it: the preparation with the new branch, the
// backend's password update, then the new branch kept in the keyring.
class PasswordChanges : public AccountVaultRecoveryTest {
protected:
    std::unique_ptr<testing::AccountVaultDevice> device;
    // Filled in by the sign-up. The password derivation takes it as input, so it must be set
    // before any material is made.
    QString email;

    void SetUp() override
    {
        AccountVaultRecoveryTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        device = signedUpDevice(QStringLiteral("recovery-password"), &email);
    }
    // The same e-mail, password and origin give the same branch, which lets a test derive again
    // the branch the service used for a password.
    VelmoraPasswordMaterial materialFor(const QString& password) { return run(VelmoraPasswordDerivation::derive(email, password, device->service->projectOrigin())); }
    void updatePassword(VelmoraPasswordMaterial& material)
    {
        (void)run(device->backend->auth().updateUser(BackendUserUpdate{material.signInPassword(), std::nullopt, std::nullopt}));
        // The next preparation is handed only its new branch and has to find the current one on
        // the device, so leaving this out would make it work with the previous password's branch.
        // A clone is stored because the caller still opens envelopes with the material.
        run(SecureVelmoraVaultBranchStore(device->service->projectOrigin(), device->keys).write(device->userId(), material.vaultBranch().clone()));
    }
};

TEST_F(PasswordChanges, FiveInARowKeepTheRowWithinThreeDroppingTheOldestUnopenedPasswordEnvelope)
{
    const QString ownerId = device->userId();
    (void)rowOf(*device, {passwordEnvelope(*device, device->passwordBranch(), record)});
    // Ids from oldest to newest, kept in step with the row by the loop.
    QStringList expected = storedRow(ownerId).first;
    for (int change = 1; change <= 5; ++change) {
        SCOPED_TRACE(change);
        VelmoraPasswordMaterial material = materialFor(QStringLiteral("Correct-Horse-%1x").arg(change));
        // The rollback is dropped unused at the end of the turn. That takes nothing back: the
        // envelope is still expected in the row on the next turn.
        AccountVaultPasswordChangeRollback rollback = run(recovery(*device).preparePasswordChange(material.vaultBranch()));
        EXPECT_TRUE(rollback.hasAddedEnvelope());
        updatePassword(material);

        const std::optional<AccountVaultDirectoryEntry> row = run(device->directory->load(ownerId));
        ASSERT_TRUE(row);
        // The oldest envelope the previous password did not open is the one that went: with
        // password envelopes alone, the oldest of the row.
        if (expected.size() == 3) {
            expected.removeFirst();
        }
        expected.append(lastId(*row));
        // The row starts with one envelope at version 1. Change 1 gives two at version 2, change 2
        // three at version 3, and changes 3 to 5 stay at three and end at version 6. Dropping the
        // oldest and adding the new one therefore cost a single version.
        EXPECT_EQ(storedRow(ownerId), std::make_pair(expected, qint64{change + 1}));
        EXPECT_EQ(run(recovery(*device).openPayload(*row, material.vaultBranch())), (AccountVaultEnvelopePayload{record, secret}));
        // The expected last id was read from the row itself, so the list check does not show whose
        // envelope it is. Opening that one directly does, while openPayload might have found its
        // answer in another.
        EXPECT_EQ(run(codec.open(row->envelopes().back(), ownerId, material.vaultBranch(), vaultId)).record, record);
        material.destroy();
    }
}

TEST_F(PasswordChanges, AFullRowWithNothingToDropFailsAndARepeatedPreparationDoesNothing)
{
    const QString ownerId = device->userId();
    const SecureBytes paired = pairingBranch('p');
    const SecureBytes current = device->passwordBranch();
    (void)rowOf(*device, {pairingEnvelope(ownerId, record, secret, paired, vaultId), pairingEnvelope(ownerId, record, secret, paired, vaultId),
                          passwordEnvelope(*device, current, record)});
    const auto full = storedRow(ownerId);
    // This password is prepared but not set on the backend, so the device's current branch stays
    // the one that opens the last envelope throughout the test.
    VelmoraPasswordMaterial material = materialFor(QStringLiteral("Correct-Horse-full"));
    EXPECT_EQ(testing::failureOfTask<StateError>(recovery(*device).preparePasswordChange(material.vaultBranch())).message(),
              QStringLiteral("Hay cambios de contraseña pendientes de verificar en otro dispositivo."));
    EXPECT_EQ(storedRow(ownerId), full);

    // Two pairing envelopes stay; the one password envelope the current branch opens stays too,
    // so with an older password's envelope in its place that one goes.
    const AccountVaultDirectoryEntry withOlder =
        run(device->directory->replacePinEnvelopes(*run(device->directory->load(ownerId)),
                                                   {pairingEnvelope(ownerId, record, secret, paired, vaultId), passwordEnvelope(*device, pairingBranch('o'), record),
                                                    passwordEnvelope(*device, current, record)},
                                                   secret));
    (void)run(recovery(*device).preparePasswordChange(material.vaultBranch()));
    const auto after = storedRow(ownerId);
    // From pairing, older, current the row becomes pairing, current, new. The last id is taken
    // from the result, so this fixes the two kept envelopes, their order and the count of three.
    EXPECT_EQ(after.first, (QStringList{AccountVaultDirectoryEntry::envelopeId(withOlder.envelopes()[0]),
                                         AccountVaultDirectoryEntry::envelopeId(withOlder.envelopes()[2]), after.first.back()}));

    // The same preparation again finds its envelope last and calls nothing.
    const int calls = replacementCalls(email);
    // A new coordinator is used here, so the repeat is recognised from the row and not from
    // anything the earlier coordinator remembered.
    EXPECT_FALSE(run(recovery(*device).preparePasswordChange(material.vaultBranch())).hasAddedEnvelope());
    EXPECT_EQ(replacementCalls(email), calls);
    EXPECT_EQ(storedRow(ownerId), after);
    material.destroy();
}

TEST_F(PasswordChanges, ARollBackTakesOutOnlyItsOwnEnvelopeFromTheRowItLeft)
{
    const QString ownerId = device->userId();
    (void)rowOf(*device, {passwordEnvelope(*device, device->passwordBranch(), record)});
    const QStringList before = storedRow(ownerId).first;
    VelmoraPasswordMaterial material = materialFor(QStringLiteral("Correct-Horse-refused"));

    // The backend refused the new password: the row holds its envelopes as before (one version on).
    AccountVaultPasswordChangeRollback refused = run(recovery(*device).preparePasswordChange(material.vaultBranch()));
    EXPECT_EQ(storedRow(ownerId).first.size(), 2);
    run(refused.rollBack());
    // Version 1 is the creation, 2 the preparation and 3 the roll-back, which writes a further
    // version instead of restoring the old one.
    EXPECT_EQ(storedRow(ownerId), std::make_pair(before, qint64{3}));
    // Once it has rolled back, the object no longer claims an envelope of its own.
    EXPECT_FALSE(refused.hasAddedEnvelope());

    // Another device rotated the row between the preparation and the roll-back: left alone.
    AccountVaultPasswordChangeRollback late = run(recovery(*device).preparePasswordChange(material.vaultBranch()));
    // Loaded after the preparation, so the other device rotates from the row's latest state with
    // late's envelope included.
    const AccountVaultDirectoryEntry prepared = *run(device->directory->load(ownerId));
    auto other = signedInDevice(email);
    (void)run(other->directory->replacePinEnvelopes(prepared, prepared.envelopes(), secret));
    const auto rotatedElsewhere = storedRow(ownerId);
    // The other device wrote the same envelopes, so late's own is still in the list. Finding it
    // there is not enough to remove it: the row must also be the one the preparation left.
    run(late.rollBack());
    EXPECT_EQ(storedRow(ownerId), rotatedElsewhere);
    material.destroy();
}

TEST_F(PasswordChanges, TheServiceTakesBackItsEnvelopeWhenTheBackendRefusesTheNewPassword)
{
    const QString ownerId = device->userId();
    (void)rowOf(*device, {passwordEnvelope(*device, device->passwordBranch(), record)});
    const QStringList before = storedRow(ownerId).first;
    const QString fresh = QStringLiteral("Fresh-Horse-42");
    // Here the service runs the preparation itself as part of changePassword, and the roll-back is
    // its job too; the test calls neither.
    const PrepareVaultBranch preparation = accountVaultPasswordChangePreparation(*device->backend->client, *device->service);

    // Refused with an answer: the password stays and so does the row's list of envelopes.
    server->addFault({{QStringLiteral("kind"), QStringLiteral("status")}, {QStringLiteral("status"), 422}, {QStringLiteral("method"), QStringLiteral("PUT")},
                      {QStringLiteral("path"), QStringLiteral("/auth/v1/user")}, {QStringLiteral("scope"), email}});
    EXPECT_EQ(testing::failureOfTask<VelmoraAccountException>(device->service->changePassword(testing::accountPassword, fresh, preparation)).code(),
              VelmoraAccountErrorCode::backendUnavailable);
    // Creation, preparation and roll-back make version 3, which shows that the envelope was really
    // added and taken out again and not merely skipped.
    EXPECT_EQ(storedRow(ownerId), std::make_pair(before, qint64{3}));

    // Accepted: the new password's envelope stays beside the old one.
    run(device->service->changePassword(testing::accountPassword, fresh, preparation));
    const std::optional<AccountVaultDirectoryEntry> row = run(device->directory->load(ownerId));
    ASSERT_TRUE(row);
    // Two and not three: the refused attempt left no envelope behind.
    EXPECT_EQ(row->envelopes().size(), 2U);
    // The service does not hand out the branch it derived, so it is derived again here to show
    // that the last envelope belongs to the new password.
    VelmoraPasswordMaterial material = materialFor(fresh);
    EXPECT_EQ(run(codec.open(row->envelopes().back(), ownerId, material.vaultBranch(), vaultId)).record, record);
    material.destroy();
}

} // namespace
} // namespace app
