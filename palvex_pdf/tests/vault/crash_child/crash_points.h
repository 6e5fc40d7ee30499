#pragma once

#include "palvex_pdf/vault/vault_repository.h"

#include <QStringList>

#include <atomic>
#include <csignal>

namespace app {

// Counts the points a run passes and ends the process with SIGKILL at the chosen one.
class CrashPoints {
public:
    explicit CrashPoints(int killAt) : killAt_(killAt) {}

    void pass()
    {
        if (++passed_ == killAt_) {
            std::raise(SIGKILL);
        }
    }
    [[nodiscard]] int passed() const { return passed_; }

    // Every file step and keyring write of the repository is a point.
    void attach(VaultRepository& vault)
    {
        vault.setFileStepHook([this](detail::VaultFileStep) { pass(); });
        vault.setKeyringStepHook([this](const char*) { pass(); });
    }

private:
    int killAt_;
    std::atomic<int> passed_ = 0;
};

// The document operations of the crash child; 2 for an unknown mode.
int runDocumentMode(const QString& mode, const QStringList& args, CrashPoints& points);
// The merge of another device's sealed objects.
int runMergeMode(const QStringList& args, CrashPoints& points);
// The copy of a library folder into the vault.
int runLibraryFolderMode(const QStringList& args, CrashPoints& points);
// One write of the account synchronisation's state file.
int runSyncStateMode(const QStringList& args, CrashPoints& points);
// One write of the WebDAV synchronisation's state file.
int runDavSyncStateMode(const QStringList& args, CrashPoints& points);
// The joining of the local vault to the account's vault.
int runMigrationMode(const QStringList& args, CrashPoints& points);
// A PIN change of a vault the account escrows, against the run's devserver.
int runAccountPinMode(const QStringList& args, CrashPoints& points);

} // namespace app
