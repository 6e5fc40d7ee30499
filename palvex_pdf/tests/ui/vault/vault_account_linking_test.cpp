// Guards how the vault screen decides what a device without an open vault shows: no accounts
// and no vault create one with six digits and never offer a PIN change; a signed-out account
// waits on the account page, which it reloads from; a load that failed before anything was known
// waits for the user's retry, not the timer; a load overtaken by a lock, another account, the
// library locking or the application going away changes nothing; and a vault taken back unlocked
// whose load fails is locked.
#include "palvex_pdf/ui/account/velmora_account_page.h"
#include "ui/vault/vault_page_fixture.h"

#include <QLabel>

namespace app::testing {
namespace {

using namespace std::chrono_literals;

class VaultAccountLinkingTest : public VaultPageFixture {
protected:
    // Pushes a screen without waiting for its configuration.
    VaultPage* push(VaultPageRequest request = {}, const AppContext* over = nullptr)
    {
        auto* page = new VaultPage(over != nullptr ? *over : context, std::move(request), services());
        navigator->pushWithoutResult(page);
        return page;
    }
    static bool shows(VaultPage* page, const char* name) { return page->findChild<QWidget*>(QString::fromLatin1(name)) != nullptr; }
};

TEST_F(VaultAccountLinkingTest, WithoutAccountsANewVaultIsCreatedWithSixDigitsAndNeverOfferedForAChange)
{
    VaultPageRequest request;
    request.changePin = true;
    QPointer<VaultPage> page = open(std::move(request), &withoutAccounts);
    EXPECT_EQ(page->state().vaultConfigured, false);
    EXPECT_FALSE(page->state().accountStart);
    EXPECT_EQ(page->state().pinStage, detail::PinStage::create);
    EXPECT_EQ(page->state().pinFormat, VaultPinFormat::digits6);
    EXPECT_EQ(page->state().accountRetryTimer, nullptr);
    EXPECT_TRUE(page->state().initialPinChangeSettled);
    EXPECT_TRUE(shows(page, "vault-lock-screen"));
}

TEST_F(VaultAccountLinkingTest, SignedOutTheScreenWaitsOnTheAccountPageAndReloadsAfterIt)
{
    QPointer<VaultPage> page = open();
    EXPECT_EQ(page->state().vaultConfigured, false);
    EXPECT_EQ(page->state().accountStart, detail::AccountVaultStart::signIn);
    EXPECT_NE(page->state().accountRetryTimer, nullptr);
    ASSERT_TRUE(shows(page, "vault-account-waiting"));
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("vault-account-waiting-body"))->text(),
              app::tr(page, QStringLiteral("vault.accountVaultSignIn")));
    EXPECT_FALSE(shows(page, "vault-account-retry"));

    const int loads = page->state().configurationLoad;
    button(page, "vault-open-account")->click();
    VAULT_WAIT_FOR(navigator->depth() == 3);
    EXPECT_NE(qobject_cast<VelmoraAccountPage*>(navigator->currentPage()), nullptr);
    EXPECT_EQ(page->state().accountRetryTimer, nullptr) << "the lock for the account page stops the retry";
    navigator->pop();
    VAULT_WAIT_FOR(page->state().configurationLoad == loads + 1);
    // The reload has ended once the retry runs again.
    VAULT_WAIT_FOR(page->state().accountRetryTimer != nullptr);
    EXPECT_EQ(page->state().accountStart, detail::AccountVaultStart::signIn);
    EXPECT_TRUE(shows(page, "vault-account-waiting"));

    // The 15-second retry reloads a device still without a vault.
    pass(15s);
    VAULT_WAIT_FOR(page->state().configurationLoad == loads + 2);
}

TEST_F(VaultAccountLinkingTest, ALoadThatFailedBeforeAnythingWasKnownWaitsForTheRetryButton)
{
    // A signed-in account whose service has no backend: the account's vault cannot be looked up.
    accounts.current = account(QStringLiteral("ana"));
    QPointer<VaultPage> page = push();
    VAULT_WAIT_FOR(page->state().configurationFailed);
    EXPECT_FALSE(page->state().vaultConfigured);
    EXPECT_EQ(page->state().pinMessage, QStringLiteral("vault.openRetry"));
    ASSERT_TRUE(shows(page, "vault-open-retry"));
    const int loads = page->state().configurationLoad;
    pass(15s);
    pass(15s);
    EXPECT_EQ(page->state().configurationLoad, loads) << "the timer reloads only a device known to have no vault";
    button(page, "vault-open-retry")->click();
    EXPECT_EQ(page->state().configurationLoad, loads + 1);
}

TEST_F(VaultAccountLinkingTest, ALoadOvertakenByALockAnotherAccountOrTheApplicationGoingAwayChangesNothing)
{
    createVault();
    const struct {
        const char* what;
        std::function<void(VaultPage*)> overtake;
    } cases[] = {
        {"a lock", [](VaultPage* page) { page->lockVault(); }},
        {"another account", [this](VaultPage*) { sessionUser = QStringLiteral("bea"); }},
        {"the application away", [this](VaultPage*) { lifecycle.announce(AppLifecycleState::inactive); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sessionUser = QStringLiteral("ana");
        auto gate = std::make_shared<Completer<bool>>();
        keys.readGate = gate;
        QPointer<VaultPage> page = push();
        VAULT_WAIT_FOR(keys.heldReads == 1);
        c.overtake(page);
        gate->complete(true);
        VAULT_WAIT_FOR(keys.heldReads == 0);
        QCoreApplication::processEvents();
        EXPECT_FALSE(page->state().vaultConfigured.has_value());
        EXPECT_FALSE(page->state().configurationFailed);
        lifecycle.announce(AppLifecycleState::resumed);
        navigator->popUntilFirst();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Coming back reloads a screen that never learnt its configuration.
    sessionUser = QStringLiteral("ana");
    auto gate = std::make_shared<Completer<bool>>();
    keys.readGate = gate;
    QPointer<VaultPage> page = push();
    VAULT_WAIT_FOR(keys.heldReads == 1);
    lifecycle.announce(AppLifecycleState::inactive);
    gate->complete(true);
    lifecycle.announce(AppLifecycleState::resumed);
    VAULT_WAIT_FOR(page->state().vaultConfigured == true);
    EXPECT_EQ(page->state().pinStage, detail::PinStage::unlock);
}

TEST_F(VaultAccountLinkingTest, AVaultTakenBackUnlockedWhoseLoadFailsIsLocked)
{
    createVault();
    QPointer<VaultPage> first = open();
    unlock(first);
    const std::shared_ptr<VaultRepository> vault = first->state().vault;
    button(first, "vault-reader-back")->click();
    expectScreenGone(first);
    ASSERT_TRUE(grace.holding());

    keys.failReads = true;
    QPointer<VaultPage> second = push();
    EXPECT_TRUE(second->state().resumedFromGrace);
    VAULT_WAIT_FOR(second->state().configurationFailed);
    EXPECT_FALSE(vault->isUnlocked());
    EXPECT_EQ(second->state().pinMessage, QStringLiteral("vault.openRetry"));
    keys.failReads = false;
}

TEST_F(VaultAccountLinkingTest, AVaultTakenBackUnlockedRunsItsAfterUnlockSequenceOnce)
{
    createVault();
    // The binding read is the sequence's first step; unreadable, it leaves a mark.
    keys.readOverrides.insert(QString::fromLatin1(KeychainVelmoraVaultBindingStore::bindingKey), QStringLiteral("{not a binding"));
    QPointer<VaultPage> first = open();
    unlock(first);
    VAULT_WAIT_FOR(first->state().syncStatus.has_value());
    button(first, "vault-reader-back")->click();
    expectScreenGone(first);

    QPointer<VaultPage> second = push();
    VAULT_WAIT_FOR(second->state().syncStatus == QStringLiteral("vault.velmoraBindingUnavailable"));
    EXPECT_FALSE(second->state().resumedFromGrace);
    EXPECT_TRUE(second->vault().isUnlocked());
}

} // namespace
} // namespace app::testing
