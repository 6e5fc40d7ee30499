/*
 * Brings a locked vault's PIN record up to the one in the account's row. The refresh runs in one
 * coroutine: it loads the account, matches the local binding and the row against this vault, opens
 * the row's envelope with the password branch or else the pairing branch, and hands the record to
 * the vault. Conditions are tested again after the waits, because the account, the lock state or
 * the caller may change during them. A mismatch found on the way ends in false, a change of
 * conditions once the account is known in a StateError.
 */
#include "palvex_pdf/vault_sync/account_vault_locked_pin_refresh.h"

#include "palvex_pdf/account/velmora_account_service.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/time_limit.h"
#include "palvex_pdf/vault/vault_repository.h"
#include "palvex_pdf/vault_sync/account_vault_recovery.h"
#include "palvex_pdf/vault_sync/velmora_vault_binding.h"

#include <QPointer>

namespace app {
namespace {

// Any announcement of the account service makes the refresh stale; the connection ends with
// the refresh, whichever way it ends.
class AccountChangeWatch {
public:
    // The slot holds its own share of the flag, so it never reaches into the watch object itself.
    explicit AccountChangeWatch(VelmoraAccountService& accounts)
        : stale_(std::make_shared<bool>(false)),
          connection_(QObject::connect(&accounts, &VelmoraAccountService::accountChanges, &accounts,
                                       [stale = stale_](const std::optional<VelmoraAccount>&) { *stale = true; }))
    {
    }
    ~AccountChangeWatch() { QObject::disconnect(connection_); }
    AccountChangeWatch(const AccountChangeWatch&) = delete;
    AccountChangeWatch& operator=(const AccountChangeWatch&) = delete;

    [[nodiscard]] bool stale() const { return *stale_; }

private:
    std::shared_ptr<bool> stale_;
    QMetaObject::Connection connection_;
};

// The row's load on a copy of the directory, so that a load that outlives its time limit does not
// outlive the directory it runs on.
QCoro::Task<std::optional<AccountVaultDirectoryEntry>> loadRowOn(SupabaseAccountVaultDirectory directory, QString ownerId)
{
    co_return co_await directory.load(std::move(ownerId));
}

bool confirmedAs(const std::optional<VelmoraAccount>& account, const QString& id) { return account && account->emailConfirmed && account->id == id; }

} // namespace

AccountVaultLockedPinRefreshCoordinator::AccountVaultLockedPinRefreshCoordinator(VelmoraAccountService& accounts, VelmoraVaultBindingStore& bindings,
                                                                                 SupabaseAccountVaultDirectory directory, QString projectOrigin,
                                                                                 TimerSource& timers)
    : accounts_(accounts), bindings_(bindings), directory_(directory), projectOrigin_(std::move(projectOrigin)), timers_(timers)
{
}

QCoro::Task<bool> AccountVaultLockedPinRefreshCoordinator::refresh(std::function<bool()> isStillCurrent, VaultRepository& vault)
{
    // The screen that owns the vault may close while a step waits.
    const QPointer<VaultRepository> guarded(&vault);
    // The QPointer turns null when the repository is destroyed, so a closed vault counts as not
    // locked here.
    const auto locked = [&guarded] { return guarded && !guarded->isUnlocked(); };
    if (!isStillCurrent() || !locked()) {
        co_return false;
    }
    const QString timedOut = QStringLiteral("Vault PIN refresh timed out.");
    const std::optional<VelmoraAccount> account = co_await withinTimeLimit(timers_, loadLimit, accounts_.loadCurrentAccount(), timedOut);
    if (!isStillCurrent() || !locked() || !account || !account->emailConfirmed) {
        co_return false;
    }
    // Connected only after the account has loaded, so an announcement made during that load does
    // not cancel the refresh.
    const AccountChangeWatch watch(accounts_);
    // Holds references to locals of this coroutine, so it must not be kept beyond the refresh. The
    // vault receives it as well, for the final step.
    const VaultRepository::StillActive active = [this, &watch, &guarded, isStillCurrent, id = account->id] {
        return !watch.stale() && confirmedAs(accounts_.currentAccount(), id) && guarded && !guarded->isUnlocked() && isStillCurrent();
    };
    const auto requireActive = [&active] {
        if (!active()) {
            throw StateError(QStringLiteral("Vault PIN refresh was cancelled."));
        }
    };

    const std::optional<VelmoraVaultBinding> binding = co_await bindings_.load();
    // Besides cancelling, this proves that `guarded` is not null before the next line dereferences
    // it; the checks after later waits do the same.
    requireActive();
    const std::optional<QString> vaultId = co_await guarded->configuredVaultId();
    requireActive();
    if (!binding || !vaultId || !binding->matches(account->id, projectOrigin_, *vaultId)) {
        co_return false;
    }
    const std::optional<AccountVaultDirectoryEntry> entry = co_await withinTimeLimit(timers_, loadLimit, loadRowOn(directory_, account->id), timedOut);
    requireActive();
    if (!entry || entry->ownerId() != account->id || entry->vaultId() != *vaultId) {
        co_return false;
    }

    const AccountVaultRecoveryCoordinator recovery(accounts_, directory_, codec_);
    std::optional<QString> record;
    {
        // The password branch is tried first. Its failure to open the row is swallowed and leads
        // to the pairing branch, but the check after the reset still reports a cancellation that
        // happened meanwhile.
        std::optional<SecureBytes> password = co_await accounts_.loadVaultBranchForCurrentAccount();
        requireActive();
        if (password) {
            try {
                record = co_await recovery.openPortableRecord(*entry, *password);
            } catch (const std::exception&) {
                // Not this password's row (an older password, or a vault only pairing opens).
            }
            // Released before the pairing branch is loaded, so the two credentials are not held
            // together.
            password.reset();
            requireActive();
        }
    }
    if (!record) {
        const std::optional<SecureBytes> pairing = co_await accounts_.loadPairingVaultBranchForCurrentAccount(*vaultId);
        requireActive();
        if (!pairing) {
            co_return false;
        }
        // The last credential there is, so a failure to open the row passes to the caller instead
        // of becoming false.
        record = co_await recovery.openPortableRecord(*entry, *pairing);
        requireActive();
    }
    // The vault id was matched above; the binding, owner and origin go along with the record.
    co_await guarded->refreshAccountPinRecordWhileLocked(*binding, active, account->id, *record, projectOrigin_);
    requireActive();
    co_return true;
}

} // namespace app
