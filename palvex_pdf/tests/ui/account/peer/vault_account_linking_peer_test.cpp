// Guards the vault screen's start states against the account's real row on the devserver: no row
// waits for the source device (the account's branch read on the way); a row only device pairing
// opens waits for that device; a row with a password envelope but no credential here asks for the
// password; a credential that opens nothing, or an openable row without its encrypted copy, fails
// the load and provisions nothing; and a device whose account holds the vault and its copy takes
// it over, locked, and opens it with the source device's PIN.
#include "palvex_pdf/account/velmora_vault_branch_store.h"
#include "palvex_pdf/core/secure_random.h"
#include "palvex_pdf/core/time_limit.h"
#include "palvex_pdf/vault_sync/supabase_vault_snapshot_store.h"
#include "palvex_pdf/vault_sync/supabase_vault_sync.h"
#include "ui/vault/vault_page_fixture.h"
#include "vault_sync/peer/account_vault_peer_fixture.h"

#include <QLabel>

namespace app::testing {
namespace {

using namespace std::chrono_literals;

class VaultAccountLinkingPeerTest : public VaultPageFixtureOn<AccountVaultPeerTest> {
protected:
    void TearDown() override
    {
        navigator->popUntilFirst();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(QTest::qWaitFor([] { return tasksRunningPastTimeLimit() == 0; }, 60'000));
    }

    // A vault screen of `device`, whose account service and session it sees; waits for its
    // configuration load to end one way or the other.
    VaultPage* openOn(AccountVaultDevice& device)
    {
        contexts.push_back(std::make_unique<AppContext>(contextOver(device.service.get())));
        VaultPageServices made = services();
        made.sessionUserId = {};
        auto* page = new VaultPage(*contexts.back(), {}, std::move(made));
        navigator->pushWithoutResult(page);
        EXPECT_TRUE(QTest::qWaitFor([page] { return page->state().vaultConfigured.has_value() || page->state().configurationFailed; }, 60'000));
        return page;
    }

    // The source device's vault with its PIN "1234", unlocked, and its portable PIN record.
    struct SourceVault {
        VaultWorld world;
        std::unique_ptr<VaultRepository> vault = world.repository();
        QString record;
    };
    std::unique_ptr<SourceVault> sourceVault()
    {
        auto made = std::make_unique<SourceVault>();
        run(made->vault->createPin(securePin(QStringLiteral("1234"))));
        made->record = run(made->vault->exportPortablePinRecord());
        return made;
    }
    // The account's row holding one envelope of the source vault's record.
    void rowWith(AccountVaultDevice& device, const SourceVault& source, const OrderedJson& envelope)
    {
        (void)run(device.directory->createIfAbsent(envelope, device.userId(), AccountVaultEnvelopeCodec::rotationSecretHash(secret),
                                                   source.vault->vaultId()));
    }
    OrderedJson passwordEnvelope(AccountVaultDevice& device, const SourceVault& source, const SecureBytes& branch)
    {
        return run(codec.seal(device.userId(), source.record, secret, branch, source.vault->vaultId()));
    }
    static SecureBytes otherBranch() { return secureRandomBytes(32); }
    static QString bodyOf(VaultPage* page)
    {
        auto* body = page->findChild<QLabel*>(QStringLiteral("vault-account-waiting-body"));
        return body != nullptr ? body->text() : QString();
    }

    QString secret = codec.generateRotationSecret();
    std::vector<std::unique_ptr<AppContext>> contexts;
};

TEST_F(VaultAccountLinkingPeerTest, AnAccountWithoutAVaultWaitsForTheSourceDevice)
{
    QString email;
    auto device = signedUpDevice(QStringLiteral("vault-linking-none"), &email);
    const int branchReads = device->keys.log.count(QStringLiteral("read ") + SecureVelmoraVaultBranchStore(server->origin(), device->keys).key(device->userId()));
    VaultPage* page = openOn(*device);
    EXPECT_EQ(page->state().vaultConfigured, false);
    EXPECT_EQ(page->state().accountStart, detail::AccountVaultStart::waitingSource);
    EXPECT_GT(device->keys.log.count(QStringLiteral("read ") + SecureVelmoraVaultBranchStore(server->origin(), device->keys).key(device->userId())),
              branchReads)
        << "the account's branch was read";
    EXPECT_EQ(bodyOf(page), app::tr(page, QStringLiteral("vault.accountVaultWaitingSource")));
    EXPECT_TRUE(shown(page, "vault-account-retry"));
    EXPECT_TRUE(shown(page, "vault-create-new-account-vault"));
    EXPECT_NE(page->state().accountRetryTimer, nullptr);
    navigator->popUntilFirst();
}

TEST_F(VaultAccountLinkingPeerTest, RowsThisDeviceCannotOpenWaitForTheRightStep)
{
    const auto source = sourceVault();
    {
        SCOPED_TRACE("only device pairing opens it");
        auto device = signedUpDevice(QStringLiteral("vault-linking-pairing"));
        rowWith(*device, *source, pairingEnvelope(device->userId(), source->record, secret, otherBranch(), source->vault->vaultId()));
        VaultPage* page = openOn(*device);
        EXPECT_EQ(page->state().accountStart, detail::AccountVaultStart::pairByEmail);
        EXPECT_EQ(bodyOf(page), app::tr(page, QStringLiteral("vault.autoAwaitOriginal")));
        EXPECT_FALSE(shown(page, "vault-account-retry"));
        EXPECT_FALSE(shown(page, "vault-open-account"));
        navigator->popUntilFirst();
    }
    {
        SCOPED_TRACE("a password envelope and no credential here");
        auto device = signedUpDevice(QStringLiteral("vault-linking-upgrade"));
        rowWith(*device, *source, passwordEnvelope(*device, *source, device->passwordBranch()));
        device->keys.items.remove(SecureVelmoraVaultBranchStore(server->origin(), device->keys).key(device->userId()));
        VaultPage* page = openOn(*device);
        EXPECT_EQ(page->state().accountStart, detail::AccountVaultStart::upgradePassword);
        EXPECT_EQ(bodyOf(page), app::tr(page, QStringLiteral("vault.accountVaultUpgrade")));
        EXPECT_TRUE(shown(page, "vault-open-account"));
    }
}

TEST_F(VaultAccountLinkingPeerTest, ACredentialThatOpensNothingOrAMissingCopyFailsTheLoadAndProvisionsNothing)
{
    const auto source = sourceVault();
    {
        SCOPED_TRACE("the credential opens nothing");
        auto device = signedUpDevice(QStringLiteral("vault-linking-wrong-key"));
        rowWith(*device, *source, passwordEnvelope(*device, *source, otherBranch()));
        VaultPage* page = openOn(*device);
        VAULT_WAIT_FOR(page->state().configurationFailed);
        EXPECT_EQ(page->state().pinMessage, QStringLiteral("vault.openRetry"));
        EXPECT_FALSE(run(page->vault().isConfigured()));
        navigator->popUntilFirst();
    }
    {
        SCOPED_TRACE("no encrypted copy in the bucket");
        auto device = signedUpDevice(QStringLiteral("vault-linking-no-copy"));
        rowWith(*device, *source, passwordEnvelope(*device, *source, device->passwordBranch()));
        VaultPage* page = openOn(*device);
        VAULT_WAIT_FOR(page->state().configurationFailed);
        EXPECT_EQ(page->state().pinMessage, QStringLiteral("vault.openRetry"));
        EXPECT_FALSE(run(page->vault().isConfigured()));
        EXPECT_TRUE(shown(page, "vault-open-retry"));
    }
}

TEST_F(VaultAccountLinkingPeerTest, ASecondDeviceTakesTheAccountsVaultOverAndOpensItWithTheSourcePin)
{
    QString email;
    auto first = signedUpDevice(QStringLiteral("vault-linking-provision"), &email);
    const auto source = sourceVault();
    rowWith(*first, *source, passwordEnvelope(*first, *source, first->passwordBranch()));

    auto second = signedInDevice(email);
    VaultPage* page = openOn(*second);
    VAULT_WAIT_FOR(page->state().configurationFailed) << "no encrypted copy yet";
    EXPECT_FALSE(run(page->vault().isConfigured()));

    // The source device uploads its encrypted copy; the retry takes the vault over.
    SupabaseVaultSnapshotStore store(*first->backend->client, *first->service, first->userId(), server->origin());
    TempFolder state;
    (void)run(SupabaseVaultSyncService(*source->vault, store, state.path(), source->vault->vaultId(), first->userId(), {}).sync());
    const int loads = page->state().configurationLoad;
    button(page, "vault-open-retry")->click();
    VAULT_WAIT_FOR(page->state().configurationLoad > loads && page->state().vaultConfigured == true);
    EXPECT_FALSE(page->vault().isUnlocked()) << "taken over locked";
    EXPECT_EQ(page->state().pinStage, detail::PinStage::unlock);
    EXPECT_EQ(page->state().pinFormat, VaultPinFormat::digits4);
    EXPECT_EQ(page->state().accountRetryTimer, nullptr);
    for (const char digit : std::string_view("1234")) {
        QTest::keyClick(page, digit);
    }
    VAULT_WAIT_FOR(page->vault().isUnlocked());
    EXPECT_EQ(page->vault().vaultId(), source->vault->vaultId());
    // The screen goes before the device whose account service it reads.
    navigator->popUntilFirst();
}

} // namespace
} // namespace app::testing
