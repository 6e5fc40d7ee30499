// The vault screen's link to the account: whether this device has a vault, may take over the
// account's one, or must wait (sign in, verify the password, the source device); the waiting
// screen; the account retry; the account page; and the one offer of a PIN change.
#include "palvex_pdf/ui/vault/vault_page.h"

#include "palvex_pdf/account/backend_velmora_account_service.h"
#include "palvex_pdf/account/platform/backend/backend_client.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/time_limit.h"
#include "palvex_pdf/data/document_repository.h"
#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/ui/account/velmora_account_page.h"
#include "palvex_pdf/ui/kit/after_next_frame.h"
#include "palvex_pdf/ui/kit/app_button.h"
#include "palvex_pdf/ui/kit/max_width_column.h"
#include "palvex_pdf/ui/kit/text_binding.h"
#include "palvex_pdf/ui/shell/app_icons.h"
#include "palvex_pdf/ui/shell/app_theme.h"
#include "palvex_pdf/ui/shell/navigator.h"
#include "palvex_pdf/ui/vault/vault_pin_change_dialog.h"
#include "palvex_pdf/vault_sync/account_vault_directory.h"
#include "palvex_pdf/vault_sync/account_vault_locked_pin_refresh.h"
#include "palvex_pdf/vault_sync/account_vault_pin_change.h"
#include "palvex_pdf/vault_sync/account_vault_recovery.h"
#include "palvex_pdf/vault_sync/supabase_vault_snapshot_store.h"

#include <QLabel>
#include <QLoggingCategory>
#include <QVBoxLayout>

namespace app {
namespace {

Q_LOGGING_CATEGORY(vaultAccountLog, "velmora.vault.account")

using namespace std::chrono_literals;

constexpr auto configurationLimit = 15s;
constexpr auto accountRetryDelay = 15s;
constexpr int waitingColumnWidth = 420;

// A configuration load that is no longer current unwinds with this and changes nothing.
struct StaleLoad {};

// The repository's own task, kept alive by the task: one that outlives its limit may outlive the
// screen too.
QCoro::Task<bool> isConfiguredOf(std::shared_ptr<VaultRepository> vault)
{
    QCoro::Task<bool> asking = vault->isConfigured();
    co_return co_await std::move(asking);
}

// Throws where a pointer would have to be tested, so the helpers built on it, projectOriginOf()
// and recoveryFor(), throw for an unsuitable service as well. Callers either catch that or let it
// fail the load.
BackendClient& backendClientOf(VelmoraAccountService& service)
{
    auto* backend = qobject_cast<BackendVelmoraAccountService*>(&service);
    if (backend == nullptr) {
        throw StateError(QStringLiteral("La cuenta PDF VELMORA no está disponible."));
    }
    return backend->client();
}

QString projectOriginOf(VelmoraAccountService& service) { return backendClientOf(service).projectOrigin(); }

QString failureText(const std::exception_ptr& failure)
{
    // An exception_ptr can't be inspected directly; rethrowing it is the way to reach the message.
    // The second handler covers thrown types that don't derive from std::exception.
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("unknown failure");
    }
}

// The credential when it opens the entry; wiped, with `failed` set, when it does not.
QCoro::Task<std::optional<SecureBytes>> openingOnly(const AccountVaultRecoveryCoordinator& recovery, AccountVaultDirectoryEntry entry,
                                                    std::optional<SecureBytes> credential, bool* failed)
{
    // A missing credential is not a failed one: `failed` stays as it was, which lets
    // openingBranchFor() tell "nothing here to try" from "tried and did not open".
    if (!credential) {
        co_return std::nullopt;
    }
    try {
        // The opened record is thrown away; opening it is only the test of the credential. The
        // entry is taken by value, so the caller can use its own copy for the next attempt.
        QCoro::Task<QString> opening = recovery.openPortableRecord(std::move(entry), *credential);
        (void)co_await std::move(opening);
        co_return std::move(credential);
    } catch (const std::exception&) {
        credential->wipe();
        *failed = true;
    }
    co_return std::nullopt;
}

} // namespace

// accountsConfigured() is also true when the account set-up failed and left no service, so the
// service itself has to be tested too.
bool VaultPage::accountVaultAvailable() const { return accountsConfigured() && context_.accountService() != nullptr; }

// The binding has to fit in three ways at once: account id, project origin and the id of the
// unlocked vault. An unconfirmed e-mail address, or a standard exception while asking, counts as
// no match, so callers need no handler of their own.
bool VaultPage::velmoraAccountMatchesVault() const
{
    const detail::VaultPageState& s = state_;
    VelmoraAccountService* service = context_.accountService();
    if (!s.vault->isUnlocked() || !s.accountBinding || service == nullptr) {
        return false;
    }
    try {
        const std::optional<VelmoraAccount> account = service->currentAccount();
        return account && account->emailConfirmed && s.accountBinding->matches(account->id, projectOriginOf(*service), s.vault->vaultId());
    } catch (const std::exception&) {
        return false;
    }
}

bool VaultPage::cloudAccountMatchesVault() const
{
    const detail::VaultPageState& s = state_;
    return s.vault->isUnlocked() && s.nextcloudAccount && s.vault->matchesCloudAccount(s.nextcloudAccount->instanceUrl(), s.nextcloudAccount->userId());
}

AccountVaultRecoveryCoordinator VaultPage::recoveryFor(VelmoraAccountService& service)
{
    return AccountVaultRecoveryCoordinator(service, SupabaseAccountVaultDirectory(backendClientOf(service), service));
}

// Tries the password branch, then the pairing branch, and returns the first that opens the entry.
// With neither stored, `failed` stays false and the result is empty. With a stored password branch
// that doesn't open and no pairing branch, the result is empty if the entry requires device
// pairing, and a StateError otherwise.
QCoro::Task<std::optional<VaultPage::OpeningBranch>> VaultPage::openingBranchFor(const AccountVaultRecoveryCoordinator& recovery,
                                                                                  VelmoraAccountService& service, AccountVaultDirectoryEntry entry)
{
    bool failed = false;
    QCoro::Task<std::optional<SecureBytes>> readingPassword = service.loadVaultBranchForCurrentAccount();
    std::optional<SecureBytes> passwordRead = co_await std::move(readingPassword);
    QCoro::Task<std::optional<SecureBytes>> tryingPassword = openingOnly(recovery, entry, std::move(passwordRead), &failed);
    std::optional<SecureBytes> password = co_await std::move(tryingPassword);
    if (password) {
        // The flag records which credential won: true for the password branch, false for the
        // pairing branch below.
        co_return OpeningBranch{true, std::move(*password)};
    }
    QCoro::Task<std::optional<SecureBytes>> readingPairing = service.loadPairingVaultBranchForCurrentAccount(entry.vaultId());
    std::optional<SecureBytes> pairingRead = co_await std::move(readingPairing);
    QCoro::Task<std::optional<SecureBytes>> tryingPairing = openingOnly(recovery, entry, std::move(pairingRead), &failed);
    std::optional<SecureBytes> pairing = co_await std::move(tryingPairing);
    if (pairing) {
        co_return OpeningBranch{false, std::move(*pairing)};
    }
    // `failed` is shared by both attempts, so one stored credential that did not open is enough to
    // reach the error below, even if the other was simply absent.
    if (!failed || entry.requiresDevicePairing()) {
        co_return std::nullopt;
    }
    throw StateError(QStringLiteral("The account Vault key did not open its envelope."));
}

// Stricter than stillCurrent(): the screen must be in the foreground, the library accessible and
// the user the one it was entered with. The load number settles overlapping loads: if load 1 is
// still waiting when a reload starts load 2, the counter reads 2 and the answer of load 1 is
// dropped.
bool VaultPage::configurationLoadCurrent(const QPointer<VaultPage>& page, const Ticket& started, int load)
{
    return stillCurrent(page, started) && page->state_.foreground && page->state_.configurationLoad == load &&
           page->context_.repository().isAccessible() && page->sessionUserId() == page->state_.accountIdAtEntry;
}

// Finds out whether the device has a vault, and if not, whether the account has one to take over
// or what the user must do first. The findings stay in locals until the end and are published
// together, so a load that becomes stale on the way leaves no half-set state. Failures end in one
// handler that shows the retry message and schedules another attempt.
QCoro::Task<> VaultPage::loadConfiguration()
{
    const QPointer<VaultPage> self(this);
    const Ticket started = ticket();
    const int load = ++state_.configurationLoad;
    const auto current = [self, started, load] { return configurationLoadCurrent(self, started, load); };
    // Called after the waits, because the page may have been destroyed meanwhile. The test goes
    // through the QPointer held in the coroutine's own frame, so it works even then; members must
    // not be touched before it has passed.
    const auto requireCurrent = [&current] {
        if (!current()) {
            throw StaleLoad{};
        }
    };
    // A share of the repository in the coroutine's frame keeps it alive across the waits, even if
    // the screen goes first.
    const std::shared_ptr<VaultRepository> vault = state_.vault;
    VelmoraAccountService* service = accountVaultAvailable() ? context_.accountService() : nullptr;
    try {
        // A repository that does not answer within the 15-second limit fails the load, so the user
        // gets the retry message instead of an endless wait.
        QCoro::Task<bool> asking = withinTimeLimit(context_.timers(), configurationLimit, isConfiguredOf(vault),
                                                   QStringLiteral("La Bóveda no respondió a tiempo."));
        bool configured = co_await std::move(asking);
        requireCurrent();
        if (configured && !vault->isUnlocked() && service != nullptr) {
            // A PIN changed on another device is taken in before the lock screen asks for one;
            // without it the old PIN still opens the vault.
            try {
                AccountVaultLockedPinRefreshCoordinator refresh(*service, *state_.velmoraBindingStore,
                                                                SupabaseAccountVaultDirectory(backendClientOf(*service), *service),
                                                                projectOriginOf(*service), context_.timers());
                QCoro::Task<bool> refreshing = refresh.refresh(current, *vault);
                (void)co_await std::move(refreshing);
            } catch (const std::exception& error) {
                qCInfo(vaultAccountLog) << "locked PIN refresh:" << error.what();
            }
            // Needed on both ways out of the refresh, since a logged failure also comes after a
            // wait.
            requireCurrent();
        }
        std::optional<detail::AccountVaultStart> start;
        // Without this the load would go on to the create stage and offer a new vault although
        // nobody could ask whether the account already has one.
        if (!configured && accountsConfigured() && service == nullptr) {
            throw StateError(QStringLiteral("La cuenta PDF VELMORA no está disponible."));
        }
        if (!configured && service != nullptr) {
            QCoro::Task<std::optional<VelmoraAccount>> loadingAccount = service->loadCurrentAccount();
            const std::optional<VelmoraAccount> account = co_await std::move(loadingAccount);
            requireCurrent();
            if (!account) {
                start = detail::AccountVaultStart::signIn;
            } else {
                AccountVaultRecoveryCoordinator recovery = recoveryFor(*service);
                SupabaseAccountVaultDirectory directory(backendClientOf(*service), *service);
                QCoro::Task<std::optional<AccountVaultDirectoryEntry>> loadingRow = directory.load(account->id);
                std::optional<AccountVaultDirectoryEntry> entry = co_await std::move(loadingRow);
                requireCurrent();
                if (!entry) {
                    // Reading the branch also proves the session; a failure fails the load.
                    QCoro::Task<std::optional<SecureBytes>> readingBranch = service->loadVaultBranchForCurrentAccount();
                    std::optional<SecureBytes> branch = co_await std::move(readingBranch);
                    if (branch) {
                        branch->wipe();
                    }
                    requireCurrent();
                    start = detail::AccountVaultStart::waitingSource;
                } else {
                    // The promotion comes before the search for a credential, and the entry it
                    // returns replaces the loaded one from here on. Both the credential test and
                    // the choice between pairing and password below must see the promoted state.
                    QCoro::Task<AccountVaultDirectoryEntry> promoting = recovery.promotePairedVaultToPasswordRecovery(std::move(*entry));
                    const AccountVaultDirectoryEntry promoted = co_await std::move(promoting);
                    requireCurrent();
                    QCoro::Task<std::optional<OpeningBranch>> opening = openingBranchFor(recovery, *service, promoted);
                    std::optional<OpeningBranch> credential = co_await std::move(opening);
                    requireCurrent();
                    if (!credential) {
                        start = promoted.requiresDevicePairing() ? detail::AccountVaultStart::pairByEmail : detail::AccountVaultStart::upgradePassword;
                    } else {
                        // The task takes `recovery` and the credential by reference. They live in
                        // this coroutine's frame, so it has to be awaited within this block and
                        // can't be left to run on its own.
                        QCoro::Task<> provisioning = provisionFromAccount(recovery, *service, account->id, promoted, credential->branch, current);
                        co_await std::move(provisioning);
                        configured = true;
                    }
                }
            }
        }
        // A vault yet to be created starts with six digits. A configured one that reports no
        // format is treated as four digits, so its lock screen expects four, not six.
        VaultPinFormat format = VaultPinFormat::digits6;
        if (configured) {
            QCoro::Task<std::optional<VaultPinFormat>> reading = vault->configuredPinFormat();
            format = (co_await std::move(reading)).value_or(VaultPinFormat::digits4);
        }
        // The last check before publishing. From here to rebuild() this coroutine does not wait
        // again, so the fields below change as one step for the rest of the screen.
        requireCurrent();

        detail::VaultPageState& s = state_;
        s.vaultConfigured = configured;
        s.configurationFailed = false;
        s.pinMessage.reset();
        s.accountStart = start;
        s.newAccountVaultConfirmed = false;
        s.pinStage = configured ? detail::PinStage::unlock : detail::PinStage::create;
        s.pinFormat = format;
        if (!configured && !start) {
            // A vault created here is never offered for a PIN change.
            s.initialPinChangeSettled = true;
        }
        if (configured) {
            QCoro::Task<> biometrics = loadBiometricState();
            (void)biometrics;
        }
        // Only a load that ended in one of the account's waiting states keeps asking. A configured
        // vault, or a device free to create one, drops a timer left from an earlier load.
        if (configured || !start) {
            s.accountRetryTimer.reset();
        } else {
            scheduleAccountRetry(true);
        }
        rebuild();
        // The flag is cleared before the session work starts, so the resumption happens once; a
        // later reload of the still unlocked vault does not run afterUnlock() again.
        if (configured && s.resumedFromGrace && vault->isUnlocked()) {
            s.resumedFromGrace = false;
            startIdleTimer();
            afterUnlock();
        }
    } catch (const StaleLoad&) {
        co_return;
    } catch (...) {
        // A stale load stays silent even when it fails. Otherwise an old failure could overwrite
        // the result of the load that replaced it, or touch a page that is gone.
        if (!current()) {
            co_return;
        }
        qCWarning(vaultAccountLog).noquote() << "vault configuration:" << failureText(std::current_exception());
        // An unlocked vault taken from the route grace is not left open behind a failure message;
        // it is locked before the message is set.
        if (state_.resumedFromGrace) {
            lockVault();
        }
        // vaultConfigured is left as it was. If an earlier load had set it to false, the retry
        // timer reloads by itself; if it was never set, the timer finds no answer to act on.
        state_.configurationFailed = true;
        state_.pinMessage = QStringLiteral("vault.openRetry");
        scheduleAccountRetry(true);
        rebuild();
    }
}

// The device's vault is written in the last step only. Before that the account is verified, an
// encrypted copy is known to exist and the record has been opened, so a failure on the way leaves
// the device without a half-made vault.
QCoro::Task<> VaultPage::provisionFromAccount(const AccountVaultRecoveryCoordinator& recovery, VelmoraAccountService& service, QString accountId,
                                              AccountVaultDirectoryEntry entry, const SecureBytes& credential, std::function<bool()> current)
{
    const QString origin = projectOriginOf(service);
    SupabaseVaultSnapshotStore snapshots(backendClientOf(service), service, accountId, origin);
    QCoro::Task<> verifying = snapshots.verifyAccount();
    co_await std::move(verifying);
    QCoro::Task<QList<VaultCloudSnapshot>> listing = snapshots.list(entry.vaultId());
    const QList<VaultCloudSnapshot> listed = co_await std::move(listing);
    // A record without a copy would give this device a vault with nothing to restore into it, so
    // the load fails and is tried again later.
    if (listed.isEmpty()) {
        throw StateError(QStringLiteral("Falta la copia cifrada de la Bóveda."));
    }
    if (!current()) {
        throw StaleLoad{};
    }
    QCoro::Task<QString> opening = recovery.openPortableRecord(entry, credential);
    const QString record = co_await std::move(opening);
    // Opening the record is another wait. This check also guards the use of state_ below, which
    // would be invalid if the page had gone.
    if (!current()) {
        throw StaleLoad{};
    }
    QCoro::Task<> provisioning = state_.vault->provisionFromAccountRecord(entry.vaultId(), accountId, record, origin);
    co_await std::move(provisioning);
}

// Does nothing in the background, without accounts or after disposal. The new handle replaces the
// one held before, so repeated failures don't pile up timers.
void VaultPage::scheduleAccountRetry(bool needsConfiguration)
{
    if (disposed_ || !accountsConfigured() || !state_.foreground) {
        return;
    }
    const QPointer<VaultPage> self(this);
    state_.accountRetryTimer = context_.timers().start(accountRetryDelay, [self, needsConfiguration] {
        if (self) {
            self->onAccountRetryFired(needsConfiguration);
        }
    });
}

void VaultPage::onAccountRetryFired(bool needsConfiguration)
{
    detail::VaultPageState& s = state_;
    s.accountRetryTimer.reset();
    if (disposed_ || !s.foreground) {
        return;
    }
    if (needsConfiguration) {
        // A load that failed before the flag was known waits for the user's retry instead.
        if (s.vaultConfigured == false) {
            reloadConfiguration();
        }
    }
    // Without it the timer retries the account reconciliation, which joins here with its issue.
}

// Built afresh from the state as it is now; a change of accountStart shows only once the body is
// rebuilt. The two local helpers add their widgets to the layout as they make them, so the order
// of the calls is the order on screen.
QWidget* VaultPage::makeAccountWaitingScreen()
{
    const detail::VaultPageState& s = state_;
    auto* column = new MaxWidthColumn(waitingColumnWidth);
    column->setObjectName(QStringLiteral("vault-account-waiting"));
    QVBoxLayout* layout = column->contentLayout();
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);
    layout->addStretch(1);
    const ColorScheme& colors = AppTheme::current().colors();
    auto* icon = new QLabel(column->content());
    icon->setObjectName(QStringLiteral("vault-account-waiting-icon"));
    icon->setPixmap(AppIcons::pixmap(QStringLiteral("lock"), QSize(48, 48), colors.primary, devicePixelRatioF()));
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    const auto line = [&](const QString& name, const QString& key, TextRole role) {
        auto* label = new QLabel(column->content());
        label->setObjectName(name);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignCenter);
        label->setFont(AppTheme::font(role));
        bindText(label, key);
        layout->addWidget(label);
        return label;
    };
    line(QStringLiteral("vault-account-waiting-title"), QStringLiteral("vault.accountVaultTitle"), TextRole::headlineSmall);
    // With no start state set, the screen falls back to asking for a sign-in.
    const detail::AccountVaultStart start = s.accountStart.value_or(detail::AccountVaultStart::signIn);
    const QString bodyKey = start == detail::AccountVaultStart::signIn            ? QStringLiteral("vault.accountVaultSignIn")
                            : start == detail::AccountVaultStart::upgradePassword ? QStringLiteral("vault.accountVaultUpgrade")
                            : start == detail::AccountVaultStart::waitingSource   ? QStringLiteral("vault.accountVaultWaitingSource")
                                                                                  : QStringLiteral("vault.autoAwaitOriginal");
    line(QStringLiteral("vault-account-waiting-body"), bodyKey, TextRole::bodyMedium);
    if (s.pinMessage) {
        QLabel* message = line(QStringLiteral("vault-account-waiting-message"), *s.pinMessage, TextRole::bodyMedium);
        message->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(colors.error)));
    }
    const auto button = [&](AppButton::Variant variant, const QString& name, const QString& key, const QString& iconName) {
        auto* made = new AppButton(variant, QString(), column->content());
        made->setObjectName(name);
        bindText(made, key);
        if (!iconName.isEmpty()) {
            made->setIcon(AppIcons::icon(iconName, colors.onPrimary));
        }
        layout->addWidget(made, 0, Qt::AlignHCenter);
        return made;
    };
    switch (start) {
    case detail::AccountVaultStart::signIn:
    case detail::AccountVaultStart::upgradePassword:
        connect(button(AppButton::Variant::filled, QStringLiteral("vault-open-account"), QStringLiteral("vault.openAccount"), QStringLiteral("person")),
                &QPushButton::clicked, this, [this] { openVelmoraAccount(); });
        break;
    case detail::AccountVaultStart::waitingSource:
        connect(button(AppButton::Variant::filled, QStringLiteral("vault-account-retry"), QStringLiteral("common.retry"), QStringLiteral("refresh")),
                &QPushButton::clicked, this, &VaultPage::reloadConfiguration);
        // Creating a new vault is offered in this state alone, because only here did the lookup
        // find no vault row for the account. In the other states a row exists or could not be
        // looked up.
        connect(button(AppButton::Variant::text, QStringLiteral("vault-create-new-account-vault"), QStringLiteral("vault.createNewAccountVault"), {}),
                &QPushButton::clicked, this, [this] {
                    QCoro::Task<> confirming = confirmCreateNewVault();
                    (void)confirming;
                });
        break;
    // There is nothing to press here: the load that set this state also scheduled the account
    // retry, which asks again after 15 seconds while the screen is in the foreground.
    case detail::AccountVaultStart::pairByEmail:
        break;
    }
    layout->addStretch(1);
    return column;
}

void VaultPage::openVelmoraAccount()
{
    QCoro::Task<> opening = openVelmoraAccountTask();
    (void)opening;
}

QCoro::Task<> VaultPage::openVelmoraAccountTask()
{
    Navigator* navigator = Navigator::of(this);
    // Tested before locking, so a page without a navigator keeps its session instead of being
    // locked for a page that can't open.
    if (disposed_ || navigator == nullptr) {
        co_return;
    }
    const QPointer<VaultPage> self(this);
    // Locked before the account page appears, since the user may sign out or switch accounts
    // there; no unlocked vault waits underneath it.
    lockVault();
    try {
        QCoro::Task<std::any> showing = navigator->pushRoute(new VelmoraAccountPage(context_));
        (void)co_await std::move(showing);
    } catch (...) {
        // The window went with the account page.
        co_return;
    }
    // vaultConfigured is an optional, and an empty one does not equal false. The reload therefore
    // runs only if an earlier load found no vault, the case in which a new sign-in can change the
    // answer.
    if (self && !self->disposed_ && self->state_.vaultConfigured == false) {
        self->reloadConfiguration();
    }
}

// Cheap to call on each build: it returns unless the screen was opened for a PIN change that is
// neither settled, scheduled nor under way.
void VaultPage::maybeOfferInitialPinChange()
{
    const detail::VaultPageState& s = state_;
    if (!request_.changePin || s.initialPinChangeSettled || s.initialPinChangeScheduled || s.changingPin || !initialPinChangeMayShow()) {
        return;
    }
    const bool accountBound = accountsConfigured() || s.accountBinding.has_value();
    // A vault tied to an account waits until it is linked, recovery is ready and the signed-in
    // account matches; any other waits until its cloud account has been looked up. Offering
    // earlier could start a change before it is known who else must learn of it.
    if (accountBound ? !(s.accountVaultLinked && s.accountRecoveryReady && velmoraAccountMatchesVault()) : !s.cloudAccountLoaded) {
        return;
    }
    // Another build before the next frame would queue a second offer; this flag stops it.
    state_.initialPinChangeScheduled = true;
    const QPointer<VaultPage> self(this);
    afterNextFrame(this, [self] {
        if (!self) {
            return;
        }
        self->state_.initialPinChangeScheduled = false;
        // The state may have changed during the frame, for instance by a lock. Returning here
        // leaves the offer unsettled, so a later build can schedule it again.
        if (!self->initialPinChangeMayShow()) {
            return;
        }
        // Set before the dialog opens: the offer shows at most once per screen.
        self->state_.initialPinChangeSettled = true;
        QCoro::Task<> offering = self->offerInitialPinChange();
        (void)offering;
    });
}

// Besides an unlocked, configured vault this wants a quiet one: no action, synchronisation,
// account reconciliation or pending restore may be under way, as each could work on the vault
// while the PIN changes.
bool VaultPage::initialPinChangeMayShow() const
{
    const detail::VaultPageState& s = state_;
    return !disposed_ && s.foreground && s.vault->isUnlocked() && s.vaultConfigured == true && !s.busy && !s.syncing && !s.reconcilingAccount &&
           !s.initialRecoveryPending && !s.vault->needsRestore();
}

// Prepares the request, stops synchronisation, waits for the dialog and then restores the screen.
// The dialog gets the same `current` test, so it can notice a lock, an account change or a move to
// the background by itself.
QCoro::Task<> VaultPage::offerInitialPinChange()
{
    const QPointer<VaultPage> self(this);
    const Ticket started = ticket();
    const auto current = [self, started] {
        return stillCurrent(self, started) && self->state_.foreground && self->state_.vault->isUnlocked() &&
               self->context_.repository().isAccessible() && self->sessionUserId() == self->state_.accountIdAtEntry;
    };
    if (!current()) {
        co_return;
    }
    detail::VaultPageState& s = state_;
    const std::shared_ptr<VaultRepository> vault = s.vault;
    const bool accountBound = accountsConfigured() || s.accountBinding.has_value();
    VaultPinChangeRequest request;
    request.vault = vault;
    request.isActive = current;
    VelmoraAccountService* service = context_.accountService();
    try {
        // If the coordinator can't be built, the request goes on without one. The local change
        // stays barred too, because accountBound is true, so an account's vault never gets a PIN
        // the account does not know of.
        if (accountBound && service != nullptr) {
            request.coordinator = std::make_shared<AccountVaultPinChangeCoordinator>(
                *service, SupabaseAccountVaultDirectory(backendClientOf(*service), *service));
        }
    } catch (const std::exception& error) {
        qCWarning(vaultAccountLog) << "PIN change coordinator:" << error.what();
    }
    // A purely local change needs proof that nothing else holds the vault: no account, a cloud
    // lookup that finished without failing and found none, and no paired instance recorded in the
    // vault itself.
    request.allowLocalChange =
        !accountBound && s.cloudAccountLoaded && !s.cloudAccountLoadFailed && !s.nextcloudAccount && !vault->pairedInstanceUrl();

    // Closes canSyncVault() and keeps the rebuild below from offering the dialog a second time.
    s.changingPin = true;
    s.accountRetryTimer.reset();
    // No synchronisation runs while the dialog is up.
    s.autoSync->onLocked();
    rebuild();
    try {
        QCoro::Task<bool> asking = showVaultPinChangeDialog(this, std::move(request));
        (void)co_await std::move(asking);
        // The format is read again because the new PIN may be of another kind. It is read whatever
        // the dialog answered, and the second check is there because the reading waits too.
        if (current()) {
            QCoro::Task<std::optional<VaultPinFormat>> reading = vault->configuredPinFormat();
            const std::optional<VaultPinFormat> format = co_await std::move(reading);
            if (current() && format) {
                state_.pinFormat = *format;
            }
        }
    } catch (...) {
        if (current()) {
            showError(std::current_exception());
        }
    }
    // The page may have been destroyed while the dialog was up, and state_ with it, so this must
    // precede the lines below.
    if (!self) {
        co_return;
    }
    // Cleared even if the session has ended meanwhile; left set, it would bar synchronisation and
    // later offers for as long as the page lives. Resuming synchronisation is kept for a session
    // that is still current and unlocked.
    state_.changingPin = false;
    if (current()) {
        state_.busy = false;
        // The account reconciliation of an account-bound vault joins here with its issue.
        state_.autoSync->onUnlocked();
        rebuild();
    }
}

} // namespace app
