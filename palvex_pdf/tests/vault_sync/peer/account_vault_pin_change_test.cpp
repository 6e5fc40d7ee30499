// Guards the account PIN change against the devserver's real procedures, with two devices of one
// account sharing one vault: the device commits a new PIN only after the row read back carries it
// in every envelope; a PIN another device set first is adopted and the typed one dropped; a
// refused or overtaken write leaves the old PIN; a sign-out or lock meanwhile ends the change;
// and the branches are zeros whichever way it ends.
#include "palvex_pdf/vault/vault_exceptions.h"
#include "palvex_pdf/vault_sync/account_vault_locked_pin_refresh.h"
#include "palvex_pdf/vault_sync/account_vault_pin_change.h"
#include "palvex_pdf/vault_sync/velmora_vault_binding.h"
#include "vault/vault_test_support.h"
#include "vault_sync/peer/account_vault_peer_fixture.h"

#include <algorithm>

namespace app {
namespace {

using backend::testing::DevServerControl;
using testing::run;
using Failure = AccountVaultPinChangeFailure;

const QString firstPin = QStringLiteral("1234"); // the vault PIN of both devices at the start
const QString nextPin = QStringLiteral("5678");
const QString replaceProcedure = QStringLiteral("/rest/v1/rpc/replace_account_vault_pin_envelopes");
const QString pendingKey = QString::fromLatin1(VaultSecretStore::pendingPinChangeKey);

// Device A and device B of one account, each with the vault (B joined A's), and the account's
// row made by A with one password envelope of A's record.
class AccountVaultPinChangeTest : public testing::AccountVaultPeerTest {
protected:
    testing::TwoDevices vaults;
    std::unique_ptr<testing::AccountVaultDevice> deviceA;
    std::unique_ptr<testing::AccountVaultDevice> deviceB;
    QString email;
    QString ownerId;
    QString secret = codec.generateRotationSecret();
    // What the wipe hook saw: the zeroed branch buffers.
    std::vector<std::vector<std::uint8_t>> wipes;

    void SetUp() override
    {
        AccountVaultPeerTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        deviceA = signedUpDevice(QStringLiteral("pin-change"), &email);
        deviceB = signedInDevice(email);
        ownerId = deviceA->userId();
        createRow({});
    }
    [[nodiscard]] QString vaultId() const { return vaults.a->vaultId(); }
    // A new row of A's current record: the password envelope last, after any given ones.
    void createRow(std::vector<OrderedJson> before)
    {
        server->sql(QStringLiteral("delete from public.account_vaults where owner_id = ?::uuid"), QJsonArray{ownerId});
        const QString record = run(vaults.a->exportPortablePinRecord());
        const OrderedJson password = run(codec.seal(ownerId, record, secret, deviceA->passwordBranch(), vaultId()));
        if (before.empty()) {
            (void)run(deviceA->directory->createIfAbsent(password, ownerId, AccountVaultEnvelopeCodec::rotationSecretHash(secret), vaultId()));
            return;
        }
        const AccountVaultDirectoryEntry created =
            run(deviceA->directory->createIfAbsent(before.front(), ownerId, AccountVaultEnvelopeCodec::rotationSecretHash(secret), vaultId()));
        before.push_back(password);
        (void)run(deviceA->directory->rotate(created, before, secret));
    }
    AccountVaultPinChangeCoordinator coordinatorOf(testing::AccountVaultDevice& device)
    {
        AccountVaultPinChangeCoordinator made(*device.service, *device.directory);
        made.setWipeObserver([this](std::span<const std::uint8_t> bytes) { wipes.emplace_back(bytes.begin(), bytes.end()); });
        return made;
    }
    QCoro::Task<> changeOn(testing::AccountVaultDevice& device, VaultRepository& vault, const QString& from, const QString& to,
                           std::function<bool()> isStillActive = [] { return true; })
    {
        AccountVaultPinChangeCoordinator coordinator = coordinatorOf(device);
        co_await coordinator.change(testing::securePin(from), std::move(isStillActive), testing::securePin(to), vault);
    }
    static Failure failureOf(QCoro::Task<> task) { return testing::failureOfTask<AccountVaultPinChangeException>(std::move(task)).failure(); }
    // Whether the vault unlocks with the PIN after a lock (it is left unlocked when it does).
    static bool unlocksWith(VaultRepository& vault, const QString& typed)
    {
        vault.lock();
        return run(vault.unlock(testing::securePin(typed))).status == VaultUnlockStatus::success;
    }
    // Every branch the change loaded was handed back zeroed, `count` of them.
    void expectBranchesWiped(std::size_t count)
    {
        EXPECT_EQ(wipes.size(), count);
        for (const std::vector<std::uint8_t>& wiped : wipes) {
            EXPECT_EQ(wiped.size(), AccountVaultEnvelopeCodec::credentialBytes);
            EXPECT_TRUE(std::all_of(wiped.begin(), wiped.end(), [](std::uint8_t b) { return b == 0; }));
        }
        wipes.clear();
    }
    AccountVaultDirectoryEntry row() { return *run(deviceA->directory->load(ownerId)); }
    // The record each stored envelope carries, opened with the credential of its kind.
    QStringList recordsInRow(const std::optional<SecureBytes>& pairing = std::nullopt)
    {
        const AccountVaultDirectoryEntry entry = row();
        QStringList records;
        for (const OrderedJson& envelope : entry.envelopes()) {
            const bool paired = AccountVaultDirectoryEntry::isDevicePairingEnvelope(envelope);
            const SecureBytes credential = paired ? pairing->clone() : deviceA->passwordBranch();
            const AccountVaultEnvelopePayload payload = run(codec.open(envelope, ownerId, credential, vaultId()));
            EXPECT_EQ(payload.rotationSecret, secret);
            records << payload.record;
        }
        return records;
    }
};

TEST_F(AccountVaultPinChangeTest, TheRowCarriesTheNewRecordBeforeTheDeviceCommitsAndTheLockedDeviceTakesIt)
{
    vaults.b->lock();
    run(changeOn(*deviceA, *vaults.a, firstPin, nextPin));
    expectBranchesWiped(1);

    const QString record = run(vaults.a->exportPortablePinRecord());
    EXPECT_EQ(row().version(), 2);
    EXPECT_EQ(recordsInRow(), QStringList{record});
    EXPECT_FALSE(vaults.worldA.keys.items.contains(pendingKey));
    EXPECT_FALSE(unlocksWith(*vaults.a, firstPin));
    EXPECT_TRUE(unlocksWith(*vaults.a, nextPin));

    // Device B, locked meanwhile, learns the new PIN from the account.
    KeychainVelmoraVaultBindingStore bindingsB(vaults.worldB.keys);
    const QString origin = deviceB->service->projectOrigin();
    run(bindingsB.bind(VelmoraVaultBinding({.projectOrigin = origin, .ownerUserId = ownerId, .vaultId = vaultId(), .allowLegacyMigration = true})));
    AccountVaultLockedPinRefreshCoordinator refresh(*deviceB->service, bindingsB, *deviceB->directory, origin);
    EXPECT_TRUE(run(refresh.refresh([] { return true; }, *vaults.b)));
    EXPECT_EQ(run(vaults.b->unlock(testing::securePin(nextPin))).status, VaultUnlockStatus::success);
}

TEST_F(AccountVaultPinChangeTest, APairingEnvelopeIsRenewedFirstOnlyWhenItCarriesWhatThePasswordOneDoes)
{
    const SecureBytes pairing(QByteArray(32, '\x5a'));
    const QString pins[] = {firstPin, QStringLiteral("2468"), QStringLiteral("3579"), QStringLiteral("4680"), QStringLiteral("5791")};
    const struct {
        const char* name;
        bool storeBranch;
        bool pairingEnvelope;
        bool sameSecret;
        bool renewed;
    } cases[] = {
        {"password only", false, false, true, false},
        {"pairing branch without its envelope", true, false, true, false},
        {"matching pairing envelope", true, true, true, true},
        {"pairing envelope of another secret", true, true, false, false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        const QString pairingKey = SecurePairingVaultBranchStore(server->origin(), deviceA->keys).keyPrefix() + ownerId + QLatin1Char('.') + vaultId();
        deviceA->keys.items.remove(pairingKey);
        if (c.storeBranch) {
            storePairingBranch(*deviceA, vaultId(), pairing);
        }
        std::vector<OrderedJson> before;
        if (c.pairingEnvelope) {
            const QString record = run(vaults.a->exportPortablePinRecord());
            before.push_back(pairingEnvelope(ownerId, record, c.sameSecret ? secret : codec.generateRotationSecret(), pairing, vaultId()));
        }
        createRow(before);

        run(changeOn(*deviceA, *vaults.a, pins[i], pins[i + 1]));
        expectBranchesWiped(c.storeBranch ? 2 : 1);
        const AccountVaultDirectoryEntry entry = row();
        const QString record = run(vaults.a->exportPortablePinRecord());
        ASSERT_EQ(entry.envelopes().size(), c.renewed ? 2U : 1U);
        EXPECT_EQ(AccountVaultDirectoryEntry::isDevicePairingEnvelope(entry.envelopes().front()), c.renewed);
        EXPECT_EQ(recordsInRow(pairing.clone()), (c.renewed ? QStringList{record, record} : QStringList{record}));
        EXPECT_TRUE(unlocksWith(*vaults.a, pins[i + 1]));
    }
}

TEST_F(AccountVaultPinChangeTest, ABackendWithoutTheProcedureChangesNothing)
{
    server->setSchemaPart(QStringLiteral("pin-change"), false, email);
    EXPECT_EQ(failureOf(changeOn(*deviceA, *vaults.a, firstPin, nextPin)), Failure::backendUnavailable);
    server->setSchemaPart(QStringLiteral("pin-change"), true, email);
    expectBranchesWiped(0);
    EXPECT_EQ(row().version(), 1);
    EXPECT_FALSE(vaults.worldA.keys.items.contains(pendingKey));
    EXPECT_TRUE(unlocksWith(*vaults.a, firstPin));
}

TEST_F(AccountVaultPinChangeTest, APinAnotherDeviceSetFirstIsAdoptedAndTheTypedOneDropped)
{
    const QString pinOfB = QStringLiteral("2468");
    const struct {
        const char* name;
        bool preparedOnA;
    } cases[] = {
        {"nothing pending on A", false},
        {"A's own change left prepared", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        createRow({});
        if (c.preparedOnA) {
            (void)run(vaults.a->preparePinChange(testing::securePin(firstPin), [] { return true; }, testing::securePin(QStringLiteral("1357"))));
        }
        run(changeOn(*deviceB, *vaults.b, firstPin, pinOfB));
        expectBranchesWiped(1);
        EXPECT_EQ(failureOf(changeOn(*deviceA, *vaults.a, firstPin, nextPin)), Failure::changedElsewhere);
        expectBranchesWiped(1);
        EXPECT_EQ(row().version(), 2);
        EXPECT_FALSE(vaults.worldA.keys.items.contains(pendingKey));
        EXPECT_FALSE(unlocksWith(*vaults.a, nextPin));
        EXPECT_FALSE(unlocksWith(*vaults.a, firstPin));
        EXPECT_TRUE(unlocksWith(*vaults.a, pinOfB));
        // Back to the first PIN on both devices, one record again, for the next case.
        const VaultPreparedPinChange back = run(vaults.a->preparePinChange(testing::securePin(pinOfB), [] { return true; }, testing::securePin(firstPin)));
        run(vaults.a->commitPinChange(back));
        run(vaults.b->adoptAccountPinRecord(run(vaults.a->exportPortablePinRecord())));
        ASSERT_TRUE(unlocksWith(*vaults.b, firstPin));
    }
}

TEST_F(AccountVaultPinChangeTest, AWriteRefusedOrOvertakenLeavesTheOldPin)
{
    // Refused by the server: nothing moved, so nothing is known.
    server->addFault({{QStringLiteral("kind"), QStringLiteral("status")}, {QStringLiteral("status"), 500}, {QStringLiteral("code"), QStringLiteral("XX000")},
                      {QStringLiteral("path"), replaceProcedure}, {QStringLiteral("scope"), email}});
    EXPECT_EQ(failureOf(changeOn(*deviceA, *vaults.a, firstPin, nextPin)), Failure::unconfirmed);
    expectBranchesWiped(1);
    EXPECT_EQ(row().version(), 1);
    EXPECT_TRUE(vaults.worldA.keys.items.contains(pendingKey));
    EXPECT_TRUE(unlocksWith(*vaults.a, firstPin));

    // Overtaken: once A has prepared, device B adds an envelope of the same record to the row (as
    // a password change does), so A's write names a stale version. On the way, the change the
    // first attempt left prepared is dropped, since the server still held the old record.
    bool moved = false;
    bool dropped = false;
    const auto moveRowOncePrepared = [&] {
        const bool pending = vaults.worldA.keys.items.contains(pendingKey);
        dropped = dropped || !pending;
        if (!moved && dropped && pending) {
            moved = true;
            const AccountVaultDirectoryEntry entry = *run(deviceB->directory->load(ownerId));
            const SecureBytes branch = deviceB->passwordBranch();
            const AccountVaultEnvelopePayload held = run(codec.open(entry.envelopes().back(), ownerId, branch, vaultId()));
            std::vector<OrderedJson> envelopes = entry.envelopes();
            envelopes.push_back(run(codec.seal(ownerId, held.record, secret, branch, vaultId())));
            (void)run(deviceB->directory->rotate(entry, envelopes, secret));
        }
        return true;
    };
    EXPECT_EQ(failureOf(changeOn(*deviceA, *vaults.a, firstPin, nextPin, moveRowOncePrepared)), Failure::changedElsewhere);
    EXPECT_TRUE(dropped);
    EXPECT_TRUE(moved);
    expectBranchesWiped(1);
    EXPECT_EQ(row().version(), 2);
    EXPECT_TRUE(unlocksWith(*vaults.a, firstPin));
}

TEST_F(AccountVaultPinChangeTest, AChangeTheServerTookButTheDeviceDidNotCommitIsCommittedByTheNextCall)
{
    const QString typed = QStringLiteral("9012");
    const QString pins[] = {firstPin, nextPin, QStringLiteral("2468")};
    const struct {
        const char* name;
        std::function<bool()> stillActive;
        Failure failure;
    } cases[] = {
        // Once the change is prepared, the next two reads of the row are refused: the one that
        // ends the procedure's call and the coordinator's read-back.
        {"read-back refused", [&, armed = false]() mutable {
             if (!armed && vaults.worldA.keys.items.contains(pendingKey)) {
                 armed = true;
                 server->addFault({{QStringLiteral("kind"), QStringLiteral("status")}, {QStringLiteral("status"), 500},
                                   {QStringLiteral("code"), QStringLiteral("XX000")}, {QStringLiteral("method"), QStringLiteral("GET")},
                                   {QStringLiteral("path"), QStringLiteral("/rest/v1/account_vaults")}, {QStringLiteral("scope"), email},
                                   {QStringLiteral("times"), 2}});
             }
             return true;
         },
         Failure::unconfirmed},
        // The dialog closes as soon as the procedure has written the row.
        {"closed once the row moved", [&, moved = false]() mutable {
             moved = moved || storedRow(ownerId).second == 2;
             return !moved;
         },
         Failure::signedOut},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        createRow({});
        EXPECT_EQ(failureOf(changeOn(*deviceA, *vaults.a, pins[i], pins[i + 1], c.stillActive)), c.failure);
        expectBranchesWiped(1);
        ASSERT_EQ(row().version(), 2);
        ASSERT_TRUE(vaults.worldA.keys.items.contains(pendingKey));

        run(changeOn(*deviceA, *vaults.a, pins[i], typed));
        expectBranchesWiped(1);
        EXPECT_EQ(row().version(), 2);
        EXPECT_FALSE(vaults.worldA.keys.items.contains(pendingKey));
        EXPECT_EQ(recordsInRow(), QStringList{run(vaults.a->exportPortablePinRecord())});
        EXPECT_FALSE(unlocksWith(*vaults.a, typed));
        EXPECT_FALSE(unlocksWith(*vaults.a, pins[i]));
        EXPECT_TRUE(unlocksWith(*vaults.a, pins[i + 1]));
    }
}

TEST_F(AccountVaultPinChangeTest, ASignOutOrLockDuringTheChangeEndsItAsSignedOut)
{
    // A lock once the new record is prepared.
    const auto lockOncePrepared = [&] {
        if (vaults.a->isUnlocked() && vaults.worldA.keys.items.contains(pendingKey)) {
            vaults.a->lock();
        }
        return true;
    };
    EXPECT_EQ(failureOf(changeOn(*deviceA, *vaults.a, firstPin, nextPin, lockOncePrepared)), Failure::signedOut);
    expectBranchesWiped(1);
    EXPECT_EQ(row().version(), 1);
    EXPECT_TRUE(unlocksWith(*vaults.a, firstPin));

    // A sign-out while the procedure's answer is held.
    server->addFault({{QStringLiteral("kind"), QStringLiteral("delay")}, {QStringLiteral("delay_ms"), 60000},
                      {QStringLiteral("path"), replaceProcedure}, {QStringLiteral("scope"), email}});
    const int asked = requestsTo(replaceProcedure, email);
    QCoro::Task<> changing = changeOn(*deviceA, *vaults.a, firstPin, nextPin);
    ASSERT_TRUE(QTest::qWaitFor([&] { return requestsTo(replaceProcedure, email) > asked; }, 60000));
    run(deviceA->service->signOut());
    server->call("POST", QStringLiteral("/faults/release"), {{QStringLiteral("scope"), email}});
    EXPECT_EQ(failureOf(std::move(changing)), Failure::signedOut);
    expectBranchesWiped(1);
    EXPECT_TRUE(unlocksWith(*vaults.a, firstPin));

    // And nothing starts without an account.
    EXPECT_EQ(failureOf(changeOn(*deviceA, *vaults.a, firstPin, nextPin)), Failure::signedOut);
    expectBranchesWiped(0);
}

TEST_F(AccountVaultPinChangeTest, AWrongCurrentPinIsCountedUntilTheLockOut)
{
    const QString wrong = QStringLiteral("9999");
    for (int attempt = 1; attempt < 5; ++attempt) {
        SCOPED_TRACE(attempt);
        (void)testing::failureOfTask<VaultWrongPinException>(changeOn(*deviceA, *vaults.a, wrong, nextPin));
        expectBranchesWiped(1);
    }
    (void)testing::failureOfTask<VaultPinLockedException>(changeOn(*deviceA, *vaults.a, wrong, nextPin));
    (void)testing::failureOfTask<VaultPinLockedException>(changeOn(*deviceA, *vaults.a, firstPin, nextPin));
    expectBranchesWiped(2);
    EXPECT_EQ(replacementCalls(email), 0);
    EXPECT_EQ(row().version(), 1);
    EXPECT_FALSE(vaults.worldA.keys.items.contains(pendingKey));
}

} // namespace
} // namespace app
