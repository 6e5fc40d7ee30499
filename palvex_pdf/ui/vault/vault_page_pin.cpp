// PIN entry on the lock screen: the pad, the keyboard and the 8-character field, creating and
// unlocking the vault, and the sequence that follows every unlock.
#include "palvex_pdf/ui/vault/vault_page.h"

#include "palvex_pdf/account/backend_velmora_account_service.h"
#include "palvex_pdf/account/platform/backend/backend_client.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/ui/vault/vault_lock_screen.h"
#include "palvex_pdf/ui/vault/vault_pin_text.h"
#include "palvex_pdf/vault/vault_exceptions.h"
#include "palvex_pdf/vault_sync/account_vault_directory.h"

#include <QKeyEvent>

#include <algorithm>

namespace app {
namespace {

// Size is counted in bytes, one per character, and is tested first. With a format of length 6,
// five digits fail on size and accepts() is not asked.
bool completesFormat(VaultPinFormat format, const SecureBytes& pin)
{
    return pin.size() == static_cast<std::size_t>(format.length()) && format.accepts(pin.view());
}

} // namespace

void VaultPage::keyPressEvent(QKeyEvent* event)
{
    // Every key counts as activity, including those passed on below. This call can also lock a
    // vault whose deadline has passed, so it must come before the isUnlocked() test, which then
    // sees the state that really holds.
    recordActivity();
    const detail::VaultPageState& s = state_;
    // Only PIN entry of a locked vault takes keys here; everything else passes on.
    if (s.vault->isUnlocked() || s.pinFormat == VaultPinFormat::alphanumeric8) {
        QWidget::keyPressEvent(event);
        return;
    }
    const QString text = event->text();
    // The range is spelled out because a general digit test would also accept digits of other
    // scripts, which do not fit the single Latin-1 byte that digit() stores.
    if (text.size() == 1 && text.front() >= QLatin1Char('0') && text.front() <= QLatin1Char('9')) {
        digit(text.front());
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Backspace) {
        deleteDigit();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Takes one digit from the pad or the keyboard. Entry is refused while it is not yet known whether
// a vault exists, and on a device without one while an account start applies that has not been
// confirmed as new. No confirm key is needed: with a length of 6 the sixth digit submits, and a
// seventh is refused by the size test.
void VaultPage::digit(QChar character)
{
    detail::VaultPageState& s = state_;
    if (disposed_ || s.busy || s.pinFormat == VaultPinFormat::alphanumeric8 || !s.vaultConfigured ||
        (!*s.vaultConfigured && s.accountStart && !s.newAccountVaultConfirmed) ||
        s.pin.size() >= static_cast<std::size_t>(s.pinFormat.length()) || character < QLatin1Char('0') || character > QLatin1Char('9')) {
        return;
    }
    const char typed = character.toLatin1();
    s.pin.append(QByteArrayView(&typed, 1));
    s.pinMessage.reset();
    rebuild();
    if (s.pin.size() == static_cast<std::size_t>(s.pinFormat.length())) {
        submitPin();
    }
}

void VaultPage::deleteDigit()
{
    detail::VaultPageState& s = state_;
    if (disposed_ || s.busy || s.pin.empty()) {
        return;
    }
    // The guard on an empty PIN matters here, because size() - 1 on an unsigned zero would wrap to
    // a huge length.
    s.pin.resize(s.pin.size() - 1);
    rebuild();
}

void VaultPage::onPinTextChanged(const QString& text)
{
    detail::VaultPageState& s = state_;
    if (disposed_ || s.busy) {
        return;
    }
    // A copy of the field's characters, never its text: the field keeps its own buffer, which
    // the lock screen wipes when it empties the field.
    s.pin = vaultPinBytes(text);
    s.pinMessage.reset();
    rebuild();
    // Reaching 8 bytes submits at once. If the format does not accept them, submitPinTask()
    // returns without a message and the entry stays as typed.
    if (s.pin.size() == 8) {
        submitPin();
    }
}

// The format can change only before the first entry is accepted, since the confirmation has to be
// compared with an entry of the same format. Both buffers are wiped so that no characters of the
// old format count towards the new length.
void VaultPage::selectPinFormat(std::optional<VaultPinFormat> format)
{
    detail::VaultPageState& s = state_;
    if (disposed_ || s.busy || !format || s.pinStage != detail::PinStage::create) {
        return;
    }
    s.pinFormat = *format;
    s.pin.wipe();
    s.firstPin.wipe();
    s.pinMessage.reset();
    rebuild();
    // Digits arrive through keyPressEvent() of the page itself, so the page needs the focus. The
    // 8-character format is typed into its own field.
    if (*format != VaultPinFormat::alphanumeric8) {
        setFocus();
    }
}

void VaultPage::toggleBiometricAfterPin(detail::BiometricAfterPin request)
{
    detail::VaultPageState& s = state_;
    if (disposed_ || s.busy) {
        return;
    }
    // Asking for the same change twice cancels it, and asking for the other one replaces it. It is
    // only a wish at this point: submitPinTask() acts on it after a successful unlock.
    s.biometricAfterPin = s.biometricAfterPin == request ? detail::BiometricAfterPin::none : request;
    rebuild();
}

void VaultPage::submitPin()
{
    // A QCoro task starts at once and runs on after its Task object is dropped. Nobody waits for
    // the result here, so the outcome is reported through state_.
    QCoro::Task<> submitting = submitPinTask();
    (void)submitting;
}

// Serves all three stages. Create keeps the first entry and moves to confirm. Confirm either
// starts over on a mismatch or creates the vault, and unlock opens an existing one. For example,
// 1234 then 1235 wipes both and returns to create, while 1234 twice goes on to createPin().
QCoro::Task<> VaultPage::submitPinTask()
{
    detail::VaultPageState& s = state_;
    if (disposed_ || s.busy || !completesFormat(s.pinFormat, s.pin)) {
        co_return;
    }
    if (s.pinStage == detail::PinStage::create) {
        // The stricter rule applies only when an 8-character PIN is chosen, and the entry is kept
        // so that it can be corrected. Unlocking asks for no more than completesFormat().
        if (s.pinFormat == VaultPinFormat::alphanumeric8 && !VaultRepository::isValidNewPin(s.pin.view())) {
            s.pinMessage = QStringLiteral("vault.pin8Requirements");
            rebuild();
            co_return;
        }
        // A PIN chosen here is never offered for a change right away.
        s.initialPinChangeSettled = true;
        s.firstPin = std::exchange(s.pin, SecureBytes());
        s.pinStage = detail::PinStage::confirm;
        rebuild();
        co_return;
    }
    if (s.pinStage == detail::PinStage::confirm && s.pin != s.firstPin) {
        s.firstPin.wipe();
        s.pin.wipe();
        s.pinStage = detail::PinStage::create;
        s.pinMessage = QStringLiteral("vault.pinMismatch");
        rebuild();
        co_return;
    }

    // Once the coroutine has suspended, the page may be gone or locked. The guarded pointer and
    // the ticket let stillCurrent() detect that before members are used again, and the shared
    // pointer keeps the repository alive meanwhile.
    const QPointer<VaultPage> self(this);
    const Ticket started = ticket();
    const std::shared_ptr<VaultRepository> vault = s.vault;
    const bool creating = s.pinStage == detail::PinStage::confirm;
    // The coroutine works on its own copy, because lockVault() can wipe s.pin while this run is
    // suspended.
    SecureBytes pin = s.pin.clone();
    s.busy = true;
    rebuild();
    bool unlocked = false;
    try {
        if (creating) {
            if (accountsConfigured()) {
                // Throws when the account turns out to have a vault already, so createPin() is not
                // reached and no second vault is made beside it.
                QCoro::Task<> checking = requireNoAccountVault();
                co_await std::move(checking);
            }
            QCoro::Task<> creatingVault = vault->createPin(pin.clone());
            co_await std::move(creatingVault);
            if (!stillCurrent(self, started)) {
                co_return;
            }
            state_.vaultConfigured = true;
            state_.biometricEnabled = false;
            rebuild();
            QCoro::Task<> loading = loadBiometricState();
            (void)loading;
        } else {
            QCoro::Task<VaultUnlockResult> unlocking = vault->unlock(pin.clone());
            const VaultUnlockResult result = co_await std::move(unlocking);
            if (!stillCurrent(self, started)) {
                co_return;
            }
            // A wrong PIN and a lockout are results, not exceptions. Both fall through to the
            // common end, which wipes the entry and clears busy but leaves the message standing.
            if (result.status == VaultUnlockStatus::wrongPin) {
                state_.pinMessage = QStringLiteral("vault.wrongPin");
            } else if (result.status == VaultUnlockStatus::lockedUntil) {
                state_.pinMessage = QStringLiteral("vault.tooManyAttemptsRetry");
            }
        }
        if (vault->isUnlocked()) {
            if (state_.foreground) {
                state_.initialRecoveryPending = vault->needsRestore() || vault->joinedFromPairing();
                unlocked = true;
            } else {
                // Finished while the application was away: an unlock no one saw does not count.
                vault->lock();
            }
        }
    } catch (const std::exception& error) {
        if (!stillCurrent(self, started)) {
            co_return;
        }
        const auto* storage = dynamic_cast<const VaultStorageException*>(&error);
        state_.pinMessage = storage != nullptr && storage->keyringUnavailable() ? QStringLiteral("vault.keyringUnavailable")
                                                                                 : QStringLiteral("vault.openRetry");
        state_.firstPin.wipe();
        // An unknown configuration compares unequal to true and leads to create. If the failure
        // came after the vault was created, vaultConfigured is already true and the next entry
        // unlocks instead of creating again.
        state_.pinStage = state_.vaultConfigured == true ? detail::PinStage::unlock : detail::PinStage::create;
    }
    if (!stillCurrent(self, started)) {
        co_return;
    }
    state_.busy = false;
    state_.pin.wipe();
    state_.firstPin.wipe();
    rebuild();
    if (vault->isUnlocked() && state_.foreground) {
        startIdleTimer();
    }
    if (!unlocked || !vault->isUnlocked()) {
        co_return;
    }
    // Taken out and cleared in one step, so the request acts once. After a wrong PIN the function
    // has already returned, and the request stays for the next attempt.
    const detail::BiometricAfterPin after = std::exchange(state_.biometricAfterPin, detail::BiometricAfterPin::none);
    if (after == detail::BiometricAfterPin::enable && state_.biometricAvailable && !state_.biometricEnabled) {
        QCoro::Task<> enabling = enableBiometricUnlock();
        co_await std::move(enabling);
    } else if (after == detail::BiometricAfterPin::disable && state_.biometricEnabled) {
        QCoro::Task<> disabling = disableBiometricUnlock();
        co_await std::move(disabling);
    }
    // The biometric step may have suspended for a while, so the page and the vault are checked
    // again.
    if (stillCurrent(self, started) && vault->isUnlocked()) {
        afterUnlock();
    }
}

QCoro::Task<> VaultPage::requireNoAccountVault()
{
    if (!state_.newAccountVaultConfirmed) {
        throw StateError(QStringLiteral("La Bóveda de la cuenta todavía no se verificó."));
    }
    VelmoraAccountService* service = context_.accountService();
    std::optional<VelmoraAccount> account;
    if (service != nullptr) {
        QCoro::Task<std::optional<VelmoraAccount>> loading = service->loadCurrentAccount();
        account = co_await std::move(loading);
    }
    std::optional<AccountVaultDirectoryEntry> row;
    if (account) {
        QCoro::Task<std::optional<AccountVaultDirectoryEntry>> rowLoad = loadAccountVaultRow(account->id);
        row = co_await std::move(rowLoad);
    }
    // A missing account is refused just like an existing row: without an account nothing proves
    // that there is no vault.
    if (!account || row) {
        throw StateError(QStringLiteral("La Bóveda de la cuenta cambió."));
    }
}

// Failing to reach the directory must throw. An empty result means that the account has no vault
// row, and requireNoAccountVault() would let the creation proceed on it.
QCoro::Task<std::optional<AccountVaultDirectoryEntry>> VaultPage::loadAccountVaultRow(const QString& userId)
{
    VelmoraAccountService* service = context_.accountService();
    auto* backend = qobject_cast<BackendVelmoraAccountService*>(service);
    if (backend == nullptr) {
        throw StateError(QStringLiteral("No backend client."));
    }
    SupabaseAccountVaultDirectory directory(backend->client(), *service);
    QCoro::Task<std::optional<AccountVaultDirectoryEntry>> loading = directory.load(userId);
    // Awaited here rather than handing the task on, because directory is a local that must live
    // until the load has finished.
    co_return co_await std::move(loading);
}

void VaultPage::afterUnlock()
{
    QCoro::Task<> running = runAfterUnlock();
    (void)running;
}

QCoro::Task<> VaultPage::runAfterUnlock()
{
    detail::VaultPageState& s = state_;
    if (disposed_ || !s.vault->isUnlocked()) {
        co_return;
    }
    s.vaultConfigured = true;
    startIdleTimer();
    rebuild();
    const QPointer<VaultPage> self(this);
    const Ticket started = ticket();
    std::optional<VelmoraVaultBinding> binding;
    try {
        QCoro::Task<std::optional<VelmoraVaultBinding>> loading = s.velmoraBindingStore->load();
        binding = co_await std::move(loading);
    } catch (const std::exception&) {
        // The local vault stays usable; without knowing its binding no account work may start.
        if (stillCurrent(self, started) && state_.vault->isUnlocked()) {
            state_.accountBinding.reset();
            state_.syncStatus = QStringLiteral("vault.velmoraBindingUnavailable");
            rebuild();
        }
        co_return;
    }
    if (!stillCurrent(self, started) || !state_.vault->isUnlocked()) {
        co_return;
    }
    // An empty binding is a valid answer and is stored as well. Only a failed load ends the
    // sequence before synchronisation is told of the unlock.
    state_.accountBinding = std::move(binding);
    // The one-time recovery marker, the account reconciliation, the cloud account, the initial
    // move and the pending scan join here with the account linking and the synchronisation runs.
    state_.autoSync->onUnlocked();
}

} // namespace app
