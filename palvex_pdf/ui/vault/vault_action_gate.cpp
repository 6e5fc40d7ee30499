/*
 * Decides whether a vault action may start and what it may run beside. VaultGateInputs::of
 * flattens the screen's state into plain flags; the two gates and vaultRunMode judge only those
 * flags and change nothing. The gates answer for controls, while vaultRunMode answers for one
 * action with the options that vaultRunOptionsFor gives it.
 */
#include "palvex_pdf/ui/vault/vault_action_gate.h"

#include "palvex_pdf/ui/vault/vault_page_state.h"

namespace app {

VaultRunOptions vaultRunOptionsFor(VaultAction action)
{
    switch (action) {
    case VaultAction::newFolder:
    case VaultAction::renameFolder:
    case VaultAction::renameDocument:
    case VaultAction::moveDocument:
    case VaultAction::importFile:
    case VaultAction::moveFromLibrary:
        return {.allowDuringSync = true};
    case VaultAction::deleteFolder:
    case VaultAction::deleteDocument:
        return {};
    case VaultAction::openDocument:
    case VaultAction::share:
    case VaultAction::email:
    case VaultAction::print:
    case VaultAction::whatsApp:
    case VaultAction::saveCopy:
        return {.allowLocalRead = true};
    }
    // Reached only by a value outside the enumeration, which then gets the strictest options.
    return {};
}

namespace detail {

VaultGateInputs VaultGateInputs::of(const VaultPageState& s)
{
    // The vault may be absent. The same flag guards the needsRestore call below, so a locked or
    // absent vault reports false there.
    const bool unlocked = s.vault && s.vault->isUnlocked();
    return {
        .busy = s.busy,
        .syncing = s.syncing,
        .readingDuringSync = s.readingDuringSync,
        .writingDuringSync = s.writingDuringSync,
        .movingFolder = s.movingFolder,
        .changingPin = s.changingPin,
        .bound = s.accountBinding.has_value(),
        .unlocked = unlocked,
        .initialRecoveryPending = s.initialRecoveryPending,
        .needsRestore = unlocked && s.vault->needsRestore(),
    };
}

bool vaultReadGate(const VaultGateInputs& in)
{
    return !in.changingPin && !in.movingFolder && (!in.busy || (in.syncing && !in.readingDuringSync && !in.writingDuringSync));
}

bool vaultWriteGate(const VaultGateInputs& in)
{
    // Unlike reading, writing beside a synchronisation also needs bound: busy and syncing without
    // it opens the read gate and keeps this one shut.
    return !in.changingPin && !in.movingFolder &&
           (!in.busy || (in.syncing && in.bound && !in.writingDuringSync && !in.readingDuringSync));
}

VaultRunMode vaultRunMode(const VaultGateInputs& in, VaultRunOptions options)
{
    // At most one local action joins a synchronisation; a second finds one of these flags set.
    const bool localOnly = !in.readingDuringSync && !in.writingDuringSync;
    const bool readWhileSyncing = options.allowLocalRead && in.syncing && localOnly;
    const bool writeWhileSyncing = options.allowDuringSync && in.syncing && in.bound && localOnly;
    // A folder move closes both gates; it holds busy, which a synchronisation could otherwise share.
    if (in.changingPin || in.movingFolder || (in.busy && !readWhileSyncing && !writeWhileSyncing) || !in.unlocked) {
        return VaultRunMode::skip;
    }
    // Before the first download only reads of what this device already holds make sense.
    if (in.initialRecoveryPending && !options.whileAwaitingRestore && (!options.allowLocalRead || in.needsRestore)) {
        return VaultRunMode::skip;
    }
    if (readWhileSyncing) {
        return VaultRunMode::readWhileSyncing;
    }
    // Exclusive implies that busy is false, since a busy screen without a permitted overlap was
    // skipped above.
    return writeWhileSyncing ? VaultRunMode::writeWhileSyncing : VaultRunMode::exclusive;
}

} // namespace detail
} // namespace app
