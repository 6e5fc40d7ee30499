#pragma once

// While this device's vault is still locked, takes a PIN the account changed on another device
// into the device record, so that the new PIN unlocks here.

#include "palvex_pdf/core/timer_source.h"
#include "palvex_pdf/vault_sync/account_vault_directory.h"
#include "palvex_pdf/vault_sync/account_vault_envelope.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <functional>

namespace app {

class VaultRepository;
class VelmoraAccountService;
class VelmoraVaultBindingStore;

class AccountVaultLockedPinRefreshCoordinator {
public:
    // How long the account and its row may take to load.
    static constexpr std::chrono::seconds loadLimit{12};

    AccountVaultLockedPinRefreshCoordinator(VelmoraAccountService& accounts, VelmoraVaultBindingStore& bindings, SupabaseAccountVaultDirectory directory,
                                            QString projectOrigin, TimerSource& timers = TimerSource::system());

    // True when the locked vault's PIN record was brought up to the account's; false when there
    // was nothing to do or no way to do it (no binding of this account, origin and vault, no
    // row of the vault, no credential). StateError "Vault PIN refresh was cancelled." when the
    // account changed, the vault unlocked or `isStillCurrent` turned false meanwhile;
    // TimeLimitError when a load took too long. Branches are wiped on every path.
    QCoro::Task<bool> refresh(std::function<bool()> isStillCurrent, VaultRepository& vault);

private:
    VelmoraAccountService& accounts_;
    VelmoraVaultBindingStore& bindings_;
    SupabaseAccountVaultDirectory directory_;
    QString projectOrigin_;
    TimerSource& timers_;
    AccountVaultEnvelopeCodec codec_;
};

} // namespace app
