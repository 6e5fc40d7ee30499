#pragma once

#include "palvex_pdf/core/durable_file.h"
#include "palvex_pdf/vault_sync/nextcloud_account.h"
#include "palvex_pdf/vault_sync/vault_sync_exception.h"
#include "palvex_pdf/vault_sync/vault_sync_messages.h"

#include <QCoroTask>
#include <QString>

namespace app {

class NextcloudDavClient;
class VaultRepository;

// What a completed run did.
struct VaultSyncReport {
    // Bundles downloaded, verified and merged.
    int downloaded = 0;
    // This run stored a new bundle.
    bool uploaded = false;

    friend bool operator==(const VaultSyncReport&, const VaultSyncReport&) = default;
};

// One complete two-way run of an unlocked vault against a folder of the user's Nextcloud files:
// it downloads every bundle of the vault this device has not merged, checks each against its
// name, merges it, binds the vault to the account, exports the vault as one bundle and uploads it
// unless the same bundle is there already; then it deletes the bundles its own one now holds,
// keeping the newest. Only sealed objects travel; the service never holds a key.
//
// Remote layout: ".pdfvelmora-vault-v1/<vault id>/snapshots/<sha-256 hex of the bundle>.aead".
// The run works in a private folder "ciphertext-…" of the state folder, removed on every path,
// and records its progress in "vault-sync-state-<vault id>.json" there.
//
// Built for one run by its caller; it keeps nothing between runs but the state file. Failures:
// VaultSyncException with one of the texts of vault_sync_messages.h; the vault's own failures
// (conflict, corrupt object, account mismatch, locked meanwhile), the client's argument errors
// and local file failures pass unchanged.
class VaultSyncService {
public:
    static constexpr qsizetype maximumBundles = 200;

    // `stateDirectory` is the library root's "vault-sync" folder. The client must be the
    // account's and stay open for the run.
    VaultSyncService(VaultRepository& repository, NextcloudDavClient& client, NextcloudAccount account, QString stateDirectory);

    QCoro::Task<VaultSyncReport> sync();

    // Tests: hook into every write of the state file.
    void setStateWriteHooks(DurableFile::Hooks hooks) { stateWriteHooks_ = std::move(hooks); }

private:
    class Run;

    VaultRepository& repository_;
    NextcloudDavClient& client_;
    NextcloudAccount account_;
    QString stateDirectory_;
    DurableFile::Hooks stateWriteHooks_;
};

} // namespace app
