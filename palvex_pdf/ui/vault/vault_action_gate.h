#pragma once

namespace app {

namespace detail {
struct VaultPageState;
}

// What a vault action may overlap with. By default an action runs only while nothing else holds
// the screen.
struct VaultRunOptions {
    // A writing action may run beside an account synchronisation (whose merge the store
    // serialises); a vault synchronised only through WebDAV admits no writes while it runs.
    bool allowDuringSync = false;
    // A reading action may run beside any synchronisation.
    bool allowLocalRead = false;
    // Runs while the vault waits for its first download, even one that needs a restore: only the
    // way out of a restore that can never come passes it.
    bool whileAwaitingRestore = false;
};

// The actions of the vault screen, for the options each passes to the guard.
enum class VaultAction {
    newFolder,
    renameFolder,
    renameDocument,
    moveDocument,
    importFile,
    moveFromLibrary,
    deleteFolder,
    deleteDocument,
    openDocument,
    share,
    email,
    print,
    whatsApp,
    saveCopy,
};

// Deletions pass no option: a synchronisation's merge could bring back, or lose, what a deletion
// beside it removes.
VaultRunOptions vaultRunOptionsFor(VaultAction action);

namespace detail {

// The screen's state as the gates read it.
struct VaultGateInputs {
    bool busy = false;
    bool syncing = false;
    bool readingDuringSync = false;
    bool writingDuringSync = false;
    bool movingFolder = false;
    bool changingPin = false;
    // Bound to the signed-in account: its synchronisation is the account's.
    bool bound = false;
    bool unlocked = false;
    bool initialRecoveryPending = false;
    bool needsRestore = false;

    static VaultGateInputs of(const VaultPageState& state);
};

// Whether a reading control may start: nothing holds the screen but a synchronisation.
bool vaultReadGate(const VaultGateInputs& in);
// Whether a writing control may start: nothing holds the screen but an account synchronisation.
bool vaultWriteGate(const VaultGateInputs& in);

// How the guard runs an action, or that it skips it.
enum class VaultRunMode { skip, exclusive, readWhileSyncing, writeWhileSyncing };
VaultRunMode vaultRunMode(const VaultGateInputs& in, VaultRunOptions options);

} // namespace detail
} // namespace app
