// The biometric unlock of the vault screen: whether the host offers it for this vault, turning
// it on and off after a PIN unlock, and unlocking with the key the host releases.
#include "palvex_pdf/ui/vault/vault_page.h"

#include "palvex_pdf/core/time_limit.h"
#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/l10n/language_controller.h"
#include "palvex_pdf/ui/kit/app_dialog.h"
#include "palvex_pdf/ui/kit/dialog_overlay.h"

#include <channels/method_channel.h>

#include <QLabel>

namespace app {
namespace {

using namespace std::chrono_literals;

// The host gives up on its prompt after 20 s; these bounds only catch a host that never answers.
constexpr auto vaultIdLimit = 10s;
// Three seconds longer than the host's own 20 s, so that its timeout answer can arrive before this
// limit cuts in.
constexpr auto readLimit = 23s;
// Each limit covers one step and they add up: an unlock attempt may wait 10 + 23 + 15 = 48 s in
// all.
constexpr auto unlockLimit = 15s;

// The repository's own tasks, kept alive by the task: one that outlives its time limit may
// outlive the screen too.
QCoro::Task<std::optional<QString>> configuredVaultIdOf(std::shared_ptr<VaultRepository> vault)
{
    QCoro::Task<std::optional<QString>> reading = vault->configuredVaultId();
    co_return co_await std::move(reading);
}

// The result is true whenever there is one; a failed unlock leaves as an exception. The key is
// moved in and on to the repository, so the caller keeps no usable copy.
QCoro::Task<bool> unlockWithKey(std::shared_ptr<VaultRepository> vault, SecureBytes key)
{
    QCoro::Task<> unlocking = vault->unlockWithBiometricKey(std::move(key));
    co_await std::move(unlocking);
    co_return true;
}

bool isEitherCode(const QString& code, const char16_t* first, const char16_t* second)
{
    return code == QStringView(first) || code == QStringView(second);
}

} // namespace

// Asks in a chain: availability, then type, then vault id, then whether this vault is enabled.
// Each question depends on the answer before it and is left out once the load is out of date.
QCoro::Task<> VaultPage::loadBiometricState()
{
    const QPointer<VaultPage> self(this);
    const std::shared_ptr<VaultRepository> vault = state_.vault;
    VaultBiometricKeyStore& store = *state_.biometricStore;
    // A lock does not make the answer stale: the lock screen is where it is needed. An enable or
    // disable that ended meanwhile, or a newer load, does.
    const int generation = ++state_.biometricGeneration;
    // If this load took generation 5 and an enable finishes meanwhile, the counter stands at 6 and
    // the load's answers are dropped.
    const auto latest = [self, generation] { return self && !self->disposed_ && self->state_.biometricGeneration == generation; };
    try {
        QCoro::Task<bool> asking = store.isAvailable();
        const bool available = co_await std::move(asking);
        std::optional<VaultBiometricType> type;
        if (available && latest()) {
            QCoro::Task<std::optional<VaultBiometricType>> typing = store.type();
            type = co_await std::move(typing);
        }
        std::optional<QString> vaultId;
        if (type && latest()) {
            QCoro::Task<std::optional<QString>> reading = vault->configuredVaultId();
            vaultId = co_await std::move(reading);
        }
        bool enabled = false;
        if (type && vaultId && latest()) {
            QCoro::Task<bool> checking = store.isEnabled(*vaultId);
            enabled = co_await std::move(checking);
        }
        // A load that went stale midway skipped the later questions and arrives here with
        // half-filled values, so this test must precede the assignments.
        if (!latest()) {
            co_return;
        }
        state_.biometricType = type;
        // Availability follows the type: a host that reports itself available but names no type
        // counts as unavailable. A missing vault id only leaves enabled false.
        state_.biometricAvailable = type.has_value();
        state_.biometricEnabled = enabled;
    } catch (const std::exception&) {
        if (!latest()) {
            co_return;
        }
        // A failed query shows no error; the screen simply stops offering the biometric unlock.
        state_.biometricAvailable = false;
        state_.biometricEnabled = false;
        state_.biometricType.reset();
    }
    rebuild();
}

// Confirms with the user, exports the master key, hands it to the store and wipes the local copy.
// Since each wait can span a lock, current is asked again after every one.
QCoro::Task<> VaultPage::enableBiometricUnlock()
{
    detail::VaultPageState& s = state_;
    if (disposed_ || s.busy || !s.vault->isUnlocked() || !s.biometricAvailable) {
        co_return;
    }
    const QPointer<VaultPage> self(this);
    const Ticket started = ticket();
    const std::shared_ptr<VaultRepository> vault = s.vault;
    // A lock, the screen going or another account ends the enable without a trace on the screen.
    const auto current = [&self, &started, &vault] { return stillCurrent(self, started) && vault->isUnlocked(); };
    const VaultBiometricTexts texts = VaultBiometricTexts::of(s.biometricType);
    const bool face = s.biometricType == VaultBiometricType::faceId;
    const TextArgs method{{QStringLiteral("method"), app::tr(this, texts.name)}};
    auto* dialog = new AppDialog;
    dialog->setObjectName(QStringLiteral("vault-enable-biometric"));
    dialog->titleLabel()->setText(face ? app::tr(this, QStringLiteral("vault.enableFaceId"))
                                       : app::trArgs(this, QStringLiteral("vault.enableBiometric"), method));
    auto* body = new QLabel(face ? app::tr(this, QStringLiteral("vault.enableFaceIdBody"))
                                 : app::trArgs(this, QStringLiteral("vault.enableBiometricBody"), method));
    body->setObjectName(QStringLiteral("vault-enable-biometric-body"));
    body->setWordWrap(true);
    dialog->setContent(body, 420);
    dialog->addAction(AppButton::Variant::text, app::tr(this, QStringLiteral("common.cancel")), [dialog] { dialog->finish(false); })
        ->setObjectName(QStringLiteral("vault-enable-biometric-cancel"));
    dialog->addAction(AppButton::Variant::filled, app::tr(this, QStringLiteral("vault.enable")), [dialog] { dialog->finish(true); })
        ->setObjectName(QStringLiteral("vault-enable-biometric-confirm"));
    QCoro::Task<std::optional<bool>> asking = showDialog<bool>(this, dialog);
    const std::optional<bool> confirmed = co_await std::move(asking);
    // An empty optional also differs from true, so a dialog closed without an answer counts as a
    // refusal.
    if (confirmed != true || !current()) {
        co_return;
    }
    state_.busy = true;
    rebuild();
    // Declared outside the try block so that the wipe below reaches it after success and failure
    // alike.
    SecureBytes key;
    try {
        state_.biometricStore->setLanguageCode(context_.language().languageCode());
        QCoro::Task<SecureBytes> exporting = vault->exportMasterKeyForBiometricEnrollment();
        key = co_await std::move(exporting);
        // After a lock during the export the key must not go to the store any more.
        if (current()) {
            QCoro::Task<> enabling = state_.biometricStore->enable(vault->vaultId(), key);
            co_await std::move(enabling);
            if (current()) {
                state_.biometricEnabled = true;
                // Makes a loadBiometricState still under way drop its answer, which may date from
                // before the enable.
                ++state_.biometricGeneration;
            }
        }
    } catch (...) {
        if (current()) {
            showError(std::current_exception());
        }
    }
    // Comes before the test of current, so the key is erased even when the page has gone or the
    // vault was locked.
    key.wipe();
    if (current()) {
        state_.busy = false;
        rebuild();
    }
}

// Works like the enable without the dialog or the key. The enabled flag falls only after the store
// has finished without an exception, so a failure leaves it standing.
QCoro::Task<> VaultPage::disableBiometricUnlock()
{
    detail::VaultPageState& s = state_;
    if (disposed_ || s.busy || !s.vault->isUnlocked() || !s.biometricEnabled) {
        co_return;
    }
    const QPointer<VaultPage> self(this);
    const Ticket started = ticket();
    const std::shared_ptr<VaultRepository> vault = s.vault;
    const auto current = [&self, &started, &vault] { return stillCurrent(self, started) && vault->isUnlocked(); };
    s.busy = true;
    rebuild();
    try {
        QCoro::Task<> disabling = s.biometricStore->disable(vault->vaultId());
        co_await std::move(disabling);
        if (current()) {
            state_.biometricEnabled = false;
            ++state_.biometricGeneration;
        }
    } catch (...) {
        if (current()) {
            showError(std::current_exception());
        }
    }
    if (current()) {
        state_.busy = false;
        rebuild();
    }
}

void VaultPage::unlockWithBiometrics()
{
    // A QCoro task starts at once and runs on after its handle is destroyed, so a plain function
    // can launch the unlock and return.
    QCoro::Task<> unlocking = unlockWithBiometricsTask();
    (void)unlocking;
}

// Fetches the vault id, has the host release the key and opens the vault with it, each step under
// its own limit. Without an id or a key the later steps are skipped and the screen returns to the
// PIN without a message.
QCoro::Task<> VaultPage::unlockWithBiometricsTask()
{
    detail::VaultPageState& s = state_;
    if (disposed_ || s.busy || s.pinStage != detail::PinStage::unlock || !s.biometricAvailable || !s.biometricEnabled) {
        co_return;
    }
    const QPointer<VaultPage> self(this);
    const Ticket started = ticket();
    const std::shared_ptr<VaultRepository> vault = s.vault;
    const VaultBiometricTexts texts = VaultBiometricTexts::of(s.biometricType);
    TimerSource& timers = context_.timers();
    s.busy = true;
    s.biometricPromptActive = true;
    s.pinMessage.reset();
    rebuild();

    std::optional<SecureBytes> key;
    bool deferred = false;
    try {
        QCoro::Task<std::optional<QString>> reading =
            withinTimeLimit(timers, vaultIdLimit, configuredVaultIdOf(vault), QStringLiteral("La Bóveda no respondió a tiempo."));
        const std::optional<QString> vaultId = co_await std::move(reading);
        if (vaultId && stillCurrent(self, started)) {
            state_.biometricStore->setLanguageCode(context_.language().languageCode());
            QCoro::Task<std::optional<SecureBytes>> prompting =
                withinTimeLimit(timers, readLimit, state_.biometricStore->read(*vaultId), QStringLiteral("La clave no llegó a tiempo."));
            key = co_await std::move(prompting);
        }
        if (key && stillCurrent(self, started)) {
            // The repository wipes the key it is given on every path, also after the limit passed.
            QCoro::Task<bool> unlocking =
                withinTimeLimit(timers, unlockLimit, unlockWithKey(vault, std::move(*key)), QStringLiteral("La Bóveda no se abrió a tiempo."));
            co_await std::move(unlocking);
            if (stillCurrent(self, started)) {
                // Set before afterUnlock can run. In the background that call is left out and
                // afterUnlockDeferred records that it is still due.
                state_.initialRecoveryPending = vault->needsRestore() || vault->joinedFromPairing();
                state_.pinMessage.reset();
                deferred = !state_.foreground;
                state_.afterUnlockDeferred = deferred;
                if (deferred) {
                    // The away deadline applies from the unlock on.
                    beginAwayGrace();
                }
            }
        }
    } catch (const TimeLimitError&) {
        if (stillCurrent(self, started)) {
            // The lock comes first and the message second, so that a reset done by the lock cannot
            // take the message away.
            lockVault();
            state_.pinMessage = texts.timeout;
            rebuild();
        }
    } catch (const channels::PlatformException& error) {
        // A cancelled prompt is the user's choice and gets no message. Other host errors show the
        // timeout or the failure text, and unlike the two neighbouring handlers this one does not
        // lock.
        if (stillCurrent(self, started) && !isEitherCode(error.code(), u"faceid_cancelled", u"biometric_cancelled")) {
            state_.pinMessage = isEitherCode(error.code(), u"faceid_timeout", u"biometric_timeout") ? texts.timeout : texts.failed;
        }
    } catch (const std::exception&) {
        if (stillCurrent(self, started)) {
            lockVault();
            state_.pinMessage = texts.failed;
            rebuild();
        }
    }
    // Moving the key out leaves the optional engaged, so this runs after an unlock too. It
    // precedes the test below because a stale attempt must also erase its key.
    if (key) {
        key->wipe();
    }
    // busy and the prompt flag are left alone here: after a lock or an account change they no
    // longer belong to this attempt.
    if (!stillCurrent(self, started)) {
        co_return;
    }
    state_.busy = false;
    state_.biometricPromptActive = false;
    rebuild();
    // A cancelled or failed attempt also gets this far, hence the question whether the vault is
    // really open.
    if (vault->isUnlocked() && state_.foreground && !deferred) {
        afterUnlock();
    }
}

} // namespace app
