// Guards the vault screen's biometric unlock against the host's own key-store channel over a
// fake facility and key store: it is turned on only after a PIN unlock and on request; each of
// its three waits has a bound past which the vault locks with the time-out text; a cancel is
// silent; a failed read leaves the PIN as the way in; a failed enable stays off; an unlock that
// ends while the application is away finishes its sequence on return; every buffer that held the
// key is zeros afterwards; a biometric state read before an enable ended, or a lock during one,
// leaves the screen as the enable made it; and this build's own pair offers nothing at all.
#include "palvex_pdf/core/time_limit.h"
#include "palvex_pdf/ui/kit/snack_bar_queue.h"
#include "palvex_pdf/vault_sync/velmora_vault_binding.h"
#include "support/fake_protected_key_store.h"
#include "ui/vault/vault_page_fixture.h"
#include "vault_key_store_channel.h"

#include <QAbstractButton>

namespace app::testing {
namespace {

using namespace std::chrono_literals;

// First among the bases: the screen and its vault, which report wiped buffers up to their very
// end, go before the record does.
struct WipedKeyBuffers {
    std::vector<std::vector<std::uint8_t>> wiped;
};

class VaultBiometricUnlockTest : public WipedKeyBuffers, public VaultPageFixture {
protected:
    VaultBiometricUnlockTest()
    {
        // The host's own 20-second timer never decides here; the screen's bounds are under test.
        hostStore->setTimeoutScheduler([](std::function<void()>) { return std::function<void()>([] {}); });
    }

    ~VaultBiometricUnlockTest() override
    {
        // Reads held on the host and waits past their bound end before the world goes.
        hostKeys->release();
        if (keys.readGate) {
            keys.readGate->complete(true);
        }
        EXPECT_TRUE(QTest::qWaitFor([] { return tasksRunningPastTimeLimit() == 0; }, 60'000));
    }

    // A vault of this device whose key the host keeps for biometric unlock.
    QString enrolledVault()
    {
        createVault();
        const std::shared_ptr<VaultRepository> vault = makeRepository(vaultDirectory());
        EXPECT_EQ(run(vault->unlock(securePin(QString::fromLatin1(pin)))).status, VaultUnlockStatus::success);
        SecureBytes key = run(vault->exportMasterKeyForBiometricEnrollment());
        const QString id = vault->vaultId();
        hostKeys->items.insert(id, key.view().toByteArray());
        key.wipe();
        vault->lock();
        return id;
    }

    // A screen that knows the biometric state, with every wiped key buffer recorded.
    VaultPage* openWatched()
    {
        VaultPage* page = open();
        EXPECT_TRUE(QTest::qWaitFor([page] { return page->state().biometricAvailable; }, 60'000));
        page->state().biometricStore->setWipeObserver([this](std::span<const std::uint8_t> bytes) { wiped.emplace_back(bytes.begin(), bytes.end()); });
        page->vault().setWipeObserver([this](std::span<const std::uint8_t> bytes) { wiped.emplace_back(bytes.begin(), bytes.end()); });
        return page;
    }

    [[nodiscard]] bool everyWipedBufferIsZeros() const
    {
        return std::all_of(wiped.begin(), wiped.end(), [](const std::vector<std::uint8_t>& bytes) {
            return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
        });
    }

    // Asks for the biometric unlock on the PIN screen and unlocks with the PIN: the confirmation
    // the enable then asks for, or null when none came.
    QAbstractButton* askToEnableAfterPin(VaultPage* page)
    {
        button(page, "vault-biometric-enroll-from-pin")->click();
        typePin(page);
        QAbstractButton* confirm = nullptr;
        (void)QTest::qWaitFor([&] { return (confirm = window->findChild<QAbstractButton*>(QStringLiteral("vault-enable-biometric-confirm"))) != nullptr; },
                              60'000);
        return confirm;
    }

    static void typePin(VaultPage* page)
    {
        for (const char digit : std::string_view(pin)) {
            QTest::keyClick(page, digit);
        }
    }

    channels::MethodChannel hostChannel{messenger.host(), QString::fromUtf16(host::HostVaultBiometricKeyStore::channelName)};
    std::shared_ptr<host::FakeAuthenticator> authenticator = std::make_shared<host::FakeAuthenticator>();
    std::shared_ptr<host::FakeKeyStore> hostKeys = std::make_shared<host::FakeKeyStore>();
    std::unique_ptr<host::HostVaultBiometricKeyStore> hostStore = std::make_unique<host::HostVaultBiometricKeyStore>(hostChannel, authenticator, hostKeys);
};

TEST_F(VaultBiometricUnlockTest, TurnedOnAfterAPinUnlockItThenOpensTheVaultWithoutThePin)
{
    createVault();
    QPointer<VaultPage> page = openWatched();
    ASSERT_FALSE(page->state().biometricEnabled);
    EXPECT_TRUE(shown(page, "vault-biometric-enroll-from-pin"));
    EXPECT_FALSE(shown(page, "vault-biometric-unlock")) << "never offered before it is on";
    button(page, "vault-biometric-enroll-from-pin")->click();
    ASSERT_EQ(page->state().biometricAfterPin, detail::BiometricAfterPin::enable);

    typePin(page);
    QAbstractButton* confirm = nullptr;
    VAULT_WAIT_FOR(confirm = window->findChild<QAbstractButton*>(QStringLiteral("vault-enable-biometric-confirm")));
    confirm->click();
    VAULT_WAIT_FOR(page->state().biometricEnabled && !page->state().busy);
    const QString id = page->vault().vaultId();
    ASSERT_EQ(hostKeys->items.value(id).size(), 32);
    EXPECT_EQ(page->state().biometricAfterPin, detail::BiometricAfterPin::none);
    EXPECT_TRUE(page->state().idleDeadline.has_value()) << "the after-unlock sequence ran";

    page->lockVault();
    ASSERT_TRUE(shown(page, "vault-biometric-unlock"));
    EXPECT_TRUE(shown(page, "vault-biometric-disable-from-pin"));
    EXPECT_FALSE(shown(page, "vault-biometric-enroll-from-pin"));
    button(page, "vault-biometric-unlock")->click();
    EXPECT_TRUE(page->state().biometricPromptActive);
    VAULT_WAIT_FOR(page->vault().isUnlocked() && !page->state().busy);
    EXPECT_FALSE(page->state().biometricPromptActive);
    EXPECT_FALSE(page->state().pinMessage);
    VAULT_WAIT_FOR(page->state().idleDeadline.has_value());
    EXPECT_FALSE(wiped.empty());
    EXPECT_TRUE(everyWipedBufferIsZeros());
}

TEST_F(VaultBiometricUnlockTest, EachWaitHasABoundPastWhichTheVaultLocksWithTheTimeOutText)
{
    enrolledVault();
    const struct {
        const char* what;
        std::chrono::milliseconds bound;
    } cases[] = {
        {"the vault id", 10s},
        {"the prompt", 23s},
        {"the unlock", 15s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QPointer<VaultPage> page = openWatched();
        std::shared_ptr<Completer<bool>> gate;
        if (c.bound != 10s) {
            hostKeys->holdReads = true;
        }
        button(page, "vault-biometric-unlock")->click();
        if (c.bound == 15s) {
            VAULT_WAIT_FOR(hostKeys->shownPrompts > 0);
            // The unlock's read of the device record waits while the key arrives.
            gate = std::make_shared<Completer<bool>>();
            keys.readGate = gate;
            hostKeys->release();
            VAULT_WAIT_FOR(keys.heldReads == 1);
        } else if (c.bound == 23s) {
            VAULT_WAIT_FOR(hostKeys->shownPrompts > 0);
        }
        // Nothing ran meanwhile for the first: the id's read is still pending.
        timers.advance(c.bound - 1ms);
        EXPECT_TRUE(page->state().busy) << "not before its bound";
        timers.advance(1ms);
        VAULT_WAIT_FOR(page->state().pinMessage.has_value());
        EXPECT_EQ(page->state().pinMessage, QStringLiteral("vault.biometricTimeout"));
        EXPECT_FALSE(page->state().busy);
        EXPECT_FALSE(page->state().biometricPromptActive);

        hostKeys->release();
        if (gate) {
            gate->complete(true);
        }
        VAULT_WAIT_FOR(tasksRunningPastTimeLimit() == 0);
        EXPECT_FALSE(page->vault().isUnlocked()) << "a late result is dropped";
        EXPECT_TRUE(everyWipedBufferIsZeros());
        navigator->popUntilFirst();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        hostKeys->shownPrompts = 0;
    }
}

TEST_F(VaultBiometricUnlockTest, ACancelIsSilentAndAFailedReadLeavesThePinAsTheWayIn)
{
    enrolledVault();
    const struct {
        host::KeyStoreStatus status;
        std::optional<QString> message;
    } cases[] = {
        {host::KeyStoreStatus::userCancelled, std::nullopt},
        {host::KeyStoreStatus::failed, QStringLiteral("vault.biometricFailed")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.status));
        QPointer<VaultPage> page = openWatched();
        hostKeys->readStatus = c.status;
        button(page, "vault-biometric-unlock")->click();
        VAULT_WAIT_FOR(!page->state().busy);
        EXPECT_EQ(page->state().pinMessage, c.message);
        EXPECT_FALSE(page->vault().isUnlocked());
        EXPECT_TRUE(shown(page, "vault-pin-key-1"));
        typePin(page);
        VAULT_WAIT_FOR(page->vault().isUnlocked());
        EXPECT_TRUE(everyWipedBufferIsZeros());
        navigator->popUntilFirst();
        grace.clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(VaultBiometricUnlockTest, AFailedEnableShowsTheRetryAndStaysOff)
{
    createVault();
    QPointer<VaultPage> page = openWatched();
    // Another key is already held for this vault id on the host.
    hostKeys->items.insert(run(page->vault().configuredVaultId()).value(), QByteArray(32, 'x'));
    button(page, "vault-biometric-enroll-from-pin")->click();
    typePin(page);
    QAbstractButton* confirm = nullptr;
    VAULT_WAIT_FOR(confirm = window->findChild<QAbstractButton*>(QStringLiteral("vault-enable-biometric-confirm")));
    confirm->click();
    VAULT_WAIT_FOR(snackBars->currentBar() != nullptr);
    EXPECT_EQ(snackBars->currentBar()->objectName(), QStringLiteral("vault-action-retry"));
    VAULT_WAIT_FOR(!page->state().busy);
    EXPECT_FALSE(page->state().biometricEnabled);
    EXPECT_TRUE(page->vault().isUnlocked());
    EXPECT_TRUE(everyWipedBufferIsZeros());
}

TEST_F(VaultBiometricUnlockTest, ALoadThatStartedBeforeAnEnableDoesNotUndoIt)
{
    createVault();
    QPointer<VaultPage> page = openWatched();
    QAbstractButton* confirm = askToEnableAfterPin(page);
    ASSERT_NE(confirm, nullptr);

    // A reload of the configuration whose biometric part waits on its read of the vault id, held
    // until the enable has ended; the host's answer it then gets predates the enable.
    const auto holdNextRead = [this] {
        auto gate = std::make_shared<Completer<bool>>();
        keys.readGate = gate;
        return gate;
    };
    const int loadsBefore = page->state().biometricGeneration;
    std::shared_ptr<Completer<bool>> held = holdNextRead();
    page->reloadConfiguration();
    // The configuration's own reads pass; the first read after the biometric load began is its own.
    for (;;) {
        VAULT_WAIT_FOR(keys.readGate == nullptr && keys.heldReads == 1);
        if (page->state().biometricGeneration > loadsBefore) {
            break;
        }
        std::shared_ptr<Completer<bool>> next = holdNextRead();
        std::exchange(held, next)->complete(true);
    }
    hostKeys->existsStatus = host::KeyStoreStatus::itemNotFound;

    confirm->click();
    VAULT_WAIT_FOR(page->state().biometricEnabled && !page->state().busy);
    held->complete(true);
    VAULT_WAIT_FOR(keys.heldReads == 0);
    // The host answers in order: once this answer is here, the load has had its own.
    run(page->state().biometricStore->isAvailable());
    QCoreApplication::processEvents();
    EXPECT_TRUE(page->state().biometricEnabled);

    hostKeys->existsStatus.reset();
    page->lockVault();
    EXPECT_TRUE(shown(page, "vault-biometric-unlock"));
}

TEST_F(VaultBiometricUnlockTest, ALockDuringAnEnableChangesNothingOnTheScreen)
{
    createVault();
    QPointer<VaultPage> page = openWatched();
    QAbstractButton* confirm = askToEnableAfterPin(page);
    ASSERT_NE(confirm, nullptr);
    const QString id = page->vault().vaultId();
    const int callsBefore = hostKeys->calls;
    {
        // The host's store is busy until the vault has been locked.
        std::unique_lock hostBusy(hostKeys->mutex);
        confirm->click();
        VAULT_WAIT_FOR(page->state().busy);
        page->lockVault();
    }
    VAULT_WAIT_FOR(hostKeys->calls > callsBefore);
    // The host answers in order: once this answer is here, the enable has had its own.
    run(page->state().biometricStore->isAvailable());
    {
        const std::lock_guard hostIdle(hostKeys->mutex);
        EXPECT_TRUE(hostKeys->items.contains(id)) << "the host kept the key it was given";
    }
    QCoreApplication::processEvents();
    EXPECT_FALSE(page->state().biometricEnabled);
    EXPECT_FALSE(page->state().busy);
    EXPECT_FALSE(page->vault().isUnlocked());
    EXPECT_EQ(page->state().pinStage, detail::PinStage::unlock);
    EXPECT_FALSE(page->state().pinMessage);
    EXPECT_FALSE(page->state().idleDeadline.has_value()) << "no after-unlock sequence for a locked vault";
    EXPECT_EQ(snackBars->currentBar(), nullptr);
    EXPECT_TRUE(shown(page, "vault-biometric-enroll-from-pin"));
    EXPECT_TRUE(everyWipedBufferIsZeros());
}

TEST_F(VaultBiometricUnlockTest, AnUnlockEndingWhileAwayFinishesItsSequenceOnReturn)
{
    enrolledVault();
    // The binding read is what the after-unlock sequence does first; unreadable, it leaves a mark.
    keys.readOverrides.insert(QString::fromLatin1(KeychainVelmoraVaultBindingStore::bindingKey), QStringLiteral("{not a binding"));
    QPointer<VaultPage> page = openWatched();
    hostKeys->holdReads = true;
    button(page, "vault-biometric-unlock")->click();
    VAULT_WAIT_FOR(hostKeys->shownPrompts > 0);
    // The system's prompt makes the application inactive; that alone locks nothing.
    lifecycle.announce(AppLifecycleState::inactive);
    hostKeys->release();
    VAULT_WAIT_FOR(page->vault().isUnlocked() && !page->state().busy);
    EXPECT_TRUE(page->state().afterUnlockDeferred);
    EXPECT_TRUE(page->state().awaySince.has_value()) << "the away deadline runs from the unlock";
    EXPECT_FALSE(page->state().syncStatus);

    lifecycle.announce(AppLifecycleState::resumed);
    VAULT_WAIT_FOR(page->state().syncStatus == QStringLiteral("vault.velmoraBindingUnavailable"));
    EXPECT_FALSE(page->state().afterUnlockDeferred);
    EXPECT_TRUE(page->vault().isUnlocked());
}

TEST_F(VaultBiometricUnlockTest, ThisBuildsOwnPairOffersNoBiometricControl)
{
    hostStore.reset();
    host::HostVaultBiometricKeyStore production(hostChannel);
    createVault();
    QPointer<VaultPage> page = open();
    // The host answers in order: once this answer is here, the screen has had its own.
    EXPECT_FALSE(run(page->state().biometricStore->isAvailable()));
    QCoreApplication::processEvents();
    EXPECT_FALSE(page->state().biometricAvailable);
    for (const char* name : {"vault-biometric-unlock", "vault-biometric-enroll-from-pin", "vault-biometric-disable-from-pin"}) {
        EXPECT_FALSE(shown(page, name)) << name;
    }
    typePin(page);
    VAULT_WAIT_FOR(page->vault().isUnlocked());
}

} // namespace
} // namespace app::testing
