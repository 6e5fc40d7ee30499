// Guards the refresh of a locked vault's PIN from the account against the devserver: only a vault
// bound to this account, origin and vault with a row of that vault is touched; a sign-out or an
// unlock meanwhile cancels it with the record unchanged; the two loads give up after their bound;
// and a PIN changed on another device unlocks here afterwards.
#include "palvex_pdf/core/completer.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/time_limit.h"
#include "palvex_pdf/vault_sync/account_vault_locked_pin_refresh.h"
#include "palvex_pdf/vault_sync/account_vault_recovery.h"
#include "palvex_pdf/vault_sync/velmora_vault_binding.h"
#include "support/manual_timer_source.h"
#include "vault/vault_test_support.h"
#include "vault_sync/peer/account_vault_peer_fixture.h"

namespace app {
namespace {

using backend::testing::DevServerControl;
using testing::run;

// Device A changes the vault's PIN and reseals the new record into the account's row; a
// coordinator on device B then tries to bring that record into B's keyring. The tests judge it by
// the result of refresh() and by recordB(), the raw keyring item, which must stay identical
// whenever nothing was taken. Three holds set the timing: a gate in the binding store, delay
// faults on the devserver and a timer source the test advances by hand. A refresh needs B locked,
// signed in and bound to the right owner, origin and vault.
const QString pin = QStringLiteral("1234");
const QString newPin = QStringLiteral("5678");
const QString deviceKey = QString::fromLatin1(VaultSecretStore::deviceKey);

// The binding store of the device, whose next load the test may hold until it has acted.
class HeldBindingStore : public VelmoraVaultBindingStore {
public:
    explicit HeldBindingStore(SecureKeyStore& keys) : stored_(keys) {}
    // Without a gate the load passes straight through. With one it reports itself through held,
    // then waits, and reads the stored binding only after the gate opens.
    QCoro::Task<std::optional<VelmoraVaultBinding>> load() override
    {
        if (gate) {
            // The local copy keeps the completer alive while this coroutine waits on it, even if
            // the test resets gate.
            const std::shared_ptr<Completer<bool>> waiting = gate;
            held = true;
            (void)co_await *waiting;
        }
        co_return co_await stored_.load();
    }
    // Writes are not held, so a test can bind whatever the gate's state.
    QCoro::Task<> bind(VelmoraVaultBinding binding) override { return stored_.bind(std::move(binding)); }
    QCoro::Task<> replaceAfterVerifiedMigration(VelmoraVaultBinding previous, VelmoraVaultBinding next) override
    {
        return stored_.replaceAfterVerifiedMigration(std::move(previous), std::move(next));
    }

    std::shared_ptr<Completer<bool>> gate;
    bool held = false;

private:
    KeychainVelmoraVaultBindingStore stored_;
};

// Device B of the account: its vault joined from device A's and locked, bound to the account,
// and the account's row made by A.
class AccountVaultLockedPinRefreshTest : public testing::AccountVaultPeerTest {
protected:
    // These vaults have keyrings of their own, apart from the account devices' keys. bindingsB is
    // built over worldB.keys, so vaults is declared first and destroyed after it.
    testing::TwoDevices vaults;
    std::unique_ptr<testing::AccountVaultDevice> deviceA;
    std::unique_ptr<testing::AccountVaultDevice> deviceB;
    std::optional<HeldBindingStore> bindingsB;
    testing::ManualTimerSource timers;
    QString email;
    QString ownerId;
    QString origin;
    // The row is created with this secret's hash, and later replacements must present the same
    // secret or the server refuses them.
    QString secret = codec.generateRotationSecret();

    void SetUp() override
    {
        AccountVaultPeerTest::SetUp();
        // A skip in the base SetUp only leaves that function, so this one must stop too before it
        // uses the devserver.
        if (IsSkipped()) {
            return;
        }
        deviceA = signedUpDevice(QStringLiteral("locked-refresh"), &email);
        deviceB = signedInDevice(email);
        ownerId = deviceA->userId();
        origin = deviceB->service->projectOrigin();
        bindingsB.emplace(vaults.worldB.keys);
        // An unlocked vault is not refreshed, so B has to be locked before any test starts.
        vaults.b->lock();
        // Exported before any PIN change, so the row starts with the record for the first PIN.
        const QString record = run(vaults.a->exportPortablePinRecord());
        (void)run(deviceA->directory->createIfAbsent(run(codec.seal(ownerId, record, secret, deviceA->passwordBranch(), vaultId())), ownerId,
                                                     AccountVaultEnvelopeCodec::rotationSecretHash(secret), vaultId()));
    }
    [[nodiscard]] QString vaultId() const { return vaults.a->vaultId(); }
    // The three values are parameters so that a test can get exactly one of them wrong.
    void bind(const QString& bindingOwner, const QString& bindingOrigin, const QString& bindingVault)
    {
        run(bindingsB->bind(VelmoraVaultBinding(
            {.projectOrigin = bindingOrigin, .ownerUserId = bindingOwner, .vaultId = bindingVault, .allowLegacyMigration = true})));
    }
    // The manual timers mean that the load bound runs out only when a test advances them.
    AccountVaultLockedPinRefreshCoordinator coordinator() { return {*deviceB->service, *bindingsB, *deviceB->directory, origin, timers}; }
    QString recordB() const { return vaults.worldB.keys.items.value(deviceKey); }
    // Device A changes the vault's PIN and puts the new record in the account's envelopes.
    void changePinOnA()
    {
        const VaultPreparedPinChange prepared =
            run(vaults.a->preparePinChange(testing::securePin(pin), [] { return true; }, testing::securePin(newPin)));
        // The commit comes before the export, so that the exported record is the one for the new
        // PIN.
        run(vaults.a->commitPinChange(prepared));
        const QString record = run(vaults.a->exportPortablePinRecord());
        // A fresh load gives the version the replacement must name. The row has to exist, as the
        // result is dereferenced unchecked.
        const AccountVaultDirectoryEntry entry = *run(deviceA->directory->load(ownerId));
        (void)run(deviceA->directory->replacePinEnvelopes(entry, {run(codec.seal(ownerId, record, secret, deviceA->passwordBranch(), vaultId()))}, secret));
    }
};

TEST_F(AccountVaultLockedPinRefreshTest, APinChangedOnAnotherDeviceUnlocksThisLockedVault)
{
    bind(ownerId, origin, vaultId());
    changePinOnA();
    EXPECT_TRUE(run(coordinator().refresh([] { return true; }, *vaults.b)));
    // The refresh swaps the record and does not open the vault.
    EXPECT_FALSE(vaults.b->isUnlocked());
    EXPECT_EQ(run(vaults.b->unlock(testing::securePin(pin))).status, VaultUnlockStatus::wrongPin);
    // This success leaves the vault unlocked, which the last check relies on.
    EXPECT_EQ(run(vaults.b->unlock(testing::securePin(newPin))).status, VaultUnlockStatus::success);
    // An unlocked vault is never refreshed.
    EXPECT_FALSE(run(coordinator().refresh([] { return true; }, *vaults.b)));
}

TEST_F(AccountVaultLockedPinRefreshTest, WithoutThisAccountsBindingOrRowNothingIsTouched)
{
    // The row now holds a newer record than B, so a false below is due to the binding or the
    // missing row and not to there being nothing new.
    changePinOnA();
    const QString before = recordB();
    const struct {
        const char* name;
        // The order is owner, origin, vault; nullopt leaves the device without a binding.
        std::optional<std::array<QString, 3>> binding;
        bool dropRow;
    } cases[] = {
        {"no binding", std::nullopt, false},
        {"another owner", std::array<QString, 3>{QStringLiteral("00000000-7b1a-4c3e-9d2f-0a1b2c3d4e5f"), origin, vaultId()}, false},
        {"another origin", std::array<QString, 3>{ownerId, QStringLiteral("https://elsewhere.example"), vaultId()}, false},
        {"another vault", std::array<QString, 3>{ownerId, origin, testing::idOf('7')}, false},
        {"no row", std::array<QString, 3>{ownerId, origin, vaultId()}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case's binding is removed, so each case starts from an empty slot.
        vaults.worldB.keys.items.remove(QString::fromLatin1(KeychainVelmoraVaultBindingStore::bindingKey));
        if (c.binding) {
            bind((*c.binding)[0], (*c.binding)[1], (*c.binding)[2]);
        }
        // The row is not made again afterwards, so the case that drops it has to stay last.
        if (c.dropRow) {
            server->sql(QStringLiteral("delete from public.account_vaults where owner_id = ?::uuid"), QJsonArray{ownerId});
        }
        // A missing match is an ordinary false, unlike a cancelled refresh, which throws.
        EXPECT_FALSE(run(coordinator().refresh([] { return true; }, *vaults.b)));
        EXPECT_EQ(recordB(), before);
    }
}

TEST_F(AccountVaultLockedPinRefreshTest, ASignOutOrUnlockMeanwhileCancelsWithTheRecordUnchanged)
{
    bind(ownerId, origin, vaultId());
    changePinOnA();
    const QString before = recordB();
    const struct {
        const char* name;
        std::function<void()> meanwhile;
    } cases[] = {
        {"unlock", [&] { ASSERT_EQ(run(vaults.b->unlock(testing::securePin(pin))).status, VaultUnlockStatus::success); }},
        {"caller gone", [] {}},
        {"sign-out", [&] { run(deviceB->service->signOut()); }},
    };
    // The sign-out case comes last because device B is not signed in again.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool current = true;
        // Each case needs a new completer, since one already completed would no longer hold the
        // load.
        bindingsB->gate = std::make_shared<Completer<bool>>();
        bindingsB->held = false;
        // The coordinator is a named local because the suspended refresh may still use it; a
        // temporary would be gone after the next statement.
        AccountVaultLockedPinRefreshCoordinator refresher = coordinator();
        QCoro::Task<bool> refreshing = refresher.refresh([&current] { return current; }, *vaults.b);
        // Once held is set, the refresh is suspended inside the binding load, so the action below
        // falls in the middle of it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return bindingsB->held; }, 60000));
        c.meanwhile();
        // This turns false only for "caller gone", whose own action is empty; in the other two
        // cases the callback keeps saying true, so the coordinator must notice the change itself.
        current = std::string_view(c.name) != "caller gone";
        bindingsB->gate->complete(true);
        EXPECT_EQ(testing::failureOfTask<StateError>(std::move(refreshing)).message(), QStringLiteral("Vault PIN refresh was cancelled."));
        EXPECT_EQ(recordB(), before);
        bindingsB->gate.reset();
        // The "unlock" case leaves the vault open, and the next refresh would then return false
        // instead of reaching the gate.
        vaults.b->lock();
    }
}

TEST_F(AccountVaultLockedPinRefreshTest, TheAccountAndRowLoadsGiveUpAfterTheirBound)
{
    bind(ownerId, origin, vaultId());
    changePinOnA();
    const QString before = recordB();
    // The first path holds the account load and the second the row load, so both bounds are tried.
    for (const QString& path : {QStringLiteral("/auth/v1/user"), QStringLiteral("/rest/v1/account_vaults")}) {
        SCOPED_TRACE(path.toStdString());
        server->addFault({{QStringLiteral("kind"), QStringLiteral("delay")}, {QStringLiteral("delay_ms"), 60000},
                          {QStringLiteral("path"), path}, {QStringLiteral("scope"), email}});
        const int asked = requestsTo(path, email);
        AccountVaultLockedPinRefreshCoordinator refresher = coordinator();
        QCoro::Task<bool> refreshing = refresher.refresh([] { return true; }, *vaults.b);
        // Time moves only once the server has the request, so the bound runs out during this load
        // and not before it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return requestsTo(path, email) > asked; }, 60000));
        // The limit passes at once on the manual clock, with no real waiting.
        timers.advance(AccountVaultLockedPinRefreshCoordinator::loadLimit);
        EXPECT_EQ(testing::failureOfTask<TimeLimitError>(std::move(refreshing)).message(), QStringLiteral("Vault PIN refresh timed out."));
        // The load that lost the race ends before the devices it uses go.
        server->call("POST", QStringLiteral("/faults/release"), {{QStringLiteral("scope"), email}});
        ASSERT_TRUE(QTest::qWaitFor([] { return tasksRunningPastTimeLimit() == 0; }, 60000));
        // Checked after the late load has ended, so an answer arriving past the bound is shown not
        // to change the record either.
        EXPECT_EQ(recordB(), before);
    }
}

} // namespace
} // namespace app
