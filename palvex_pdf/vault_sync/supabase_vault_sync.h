#pragma once

#include "palvex_pdf/core/durable_file.h"
#include "palvex_pdf/vault_sync/supabase_vault_sync_exception.h"
#include "palvex_pdf/vault_sync/snapshot_pruning.h"
#include "palvex_pdf/vault_sync/supabase_vault_sync_messages.h"

#include <QCoroTask>
#include <QString>

namespace app {

class SupabaseVaultSnapshotStore;
class VaultRepository;

// What a completed run did.
struct SupabaseVaultSyncReport {
    // Snapshots downloaded and verified, those found already contained included.
    int downloaded = 0;
    // This run stored a new descriptor.
    bool uploaded = false;
    // The vault changed after its capture: another run is due.
    bool changedSinceCapture = false;

    friend bool operator==(const SupabaseVaultSyncReport&, const SupabaseVaultSyncReport&) = default;
};

// One complete two-way run of a vault against the account's bucket: it pulls and merges every
// snapshot this device has not handled, captures the vault, uploads the parts and the descriptor
// the bucket lacks and reads them back, records its progress in the state file, announces a new
// snapshot to the other devices, and deletes the snapshots its descriptor now covers (keeping the
// newest, so a device that has just listed them can still fetch what it saw). Only sealed objects
// travel; the service never holds a key.
//
// Built for one run by its caller; it keeps nothing between runs but the state file. Failures:
// SupabaseVaultSyncException with the text the screen shows; account failures and the vault's
// state error when it locks meanwhile pass unchanged.
class SupabaseVaultSyncService {
public:
    // How many of the newest snapshots a run never deletes (see snapshot_pruning.h); also one
    // listing page.
    static constexpr qsizetype keptSnapshots = snapshot_pruning::keptSnapshots;

    struct Options {
        // A vault whose device record names another cloud account or project may still sync.
        bool allowLegacyMigration = false;
        // A vault that joined from another device may upload before it has seen any snapshot.
        bool allowFirstUploadFromPairedVault = false;
        // Look for other vaults' snapshots in the owner's folder first.
        bool checkOtherVaultSnapshots = false;
        // The user confirmed that this vault is the account's main one although others exist.
        bool mainVaultConfirmed = false;
    };

    // `stateDirectory` is the library root's "vault-sync" folder; `vaultId` and `ownerUserId`
    // are the account binding's.
    SupabaseVaultSyncService(VaultRepository& repository, SupabaseVaultSnapshotStore& store, QString stateDirectory, QString vaultId,
                             QString ownerUserId, Options options);

    QCoro::Task<SupabaseVaultSyncReport> sync();

    // Tests: hook into every write of the state file.
    void setStateWriteHooks(DurableFile::Hooks hooks) { stateWriteHooks_ = std::move(hooks); }

private:
    class Run;

    VaultRepository& repository_;
    SupabaseVaultSnapshotStore& store_;
    QString stateDirectory_;
    QString vaultId_;
    QString ownerUserId_;
    Options options_;
    DurableFile::Hooks stateWriteHooks_;
};

} // namespace app
