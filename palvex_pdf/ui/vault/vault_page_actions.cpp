// The guard every vault action runs in, its gates, the add sheet, the name dialog and the way out
// of a restore that no synchronisation can bring.
#include "palvex_pdf/ui/vault/vault_page.h"

#include "palvex_pdf/core/completer.h"
#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/ui/kit/folder_name_dialog.h"
#include "palvex_pdf/ui/kit/snack_bar_queue.h"
#include "palvex_pdf/ui/vault/vault_add_sheet.h"

#include <algorithm>

namespace app {

// A disposed page counts as locked. Both gates and the mode choice in run read this snapshot, so a
// rule added here reaches all three.
detail::VaultGateInputs VaultPage::gateInputs() const
{
    detail::VaultGateInputs inputs = detail::VaultGateInputs::of(state_);
    inputs.unlocked = inputs.unlocked && !disposed_;
    return inputs;
}

bool VaultPage::readGateOpen() const { return detail::vaultReadGate(gateInputs()); }

bool VaultPage::writeGateOpen() const { return detail::vaultWriteGate(gateInputs()); }

// The mode is fixed once, from the state at the call. A skip ends silently without starting the
// action, so a caller that must know whether it ran has to record that itself, as
// continueWithLocalCopy does. The action is held by value, which keeps its captures alive until it
// ends.
QCoro::Task<> VaultPage::run(std::function<QCoro::Task<>()> action, VaultRunOptions options)
{
    const detail::VaultRunMode mode = detail::vaultRunMode(gateInputs(), options);
    if (mode == detail::VaultRunMode::skip) {
        co_return;
    }
    const QPointer<VaultPage> self(this);
    const int session = state_.session;
    switch (mode) {
    case detail::VaultRunMode::readWhileSyncing:
        state_.readingDuringSync = true;
        break;
    case detail::VaultRunMode::writeWhileSyncing:
        state_.writingDuringSync = true;
        break;
    default:
        state_.busy = true;
        break;
    }
    rebuild();
    try {
        QCoro::Task<> running = action();
        co_await std::move(running);
    } catch (const AwaitAbandoned&) {
        // Caught ahead of the catch-all, which would otherwise show an abandoned wait as an error.
        throw;
    } catch (...) {
        // A vault locked meanwhile has already reset the screen: its late failure says nothing.
        if (self && !self->disposed_ && self->state_.session == session) {
            self->showError(std::current_exception());
        }
    }
    if (!self || self->disposed_) {
        co_return;
    }
    // Lowered before the session test, so a run that ends after a lock still takes back the flag
    // it raised.
    if (mode == detail::VaultRunMode::readWhileSyncing) {
        state_.readingDuringSync = false;
    } else if (mode == detail::VaultRunMode::writeWhileSyncing) {
        state_.writingDuringSync = false;
    }
    // In a new session busy no longer belongs to this run. In the same one it is worked out
    // afresh: a read that ends while syncing is true leaves busy true, and with all three flags
    // false it becomes false.
    if (state_.session != session) {
        co_return;
    }
    // A synchronisation or the other local action may still be running.
    state_.busy = state_.syncing || state_.readingDuringSync || state_.writingDuringSync;
    rebuild();
    state_.autoSync->onReadinessChanged();
}

QCoro::Task<std::optional<QString>> VaultPage::askName(QString titleKey, QString existing)
{
    const QPointer<VaultPage> self(this);
    FolderNameDialogOptions options;
    options.labelKey = QStringLiteral("vault.name");
    // Typing a name is activity: the vault must not lock under the user's fingers.
    options.onChanged = [self](const QString&) {
        if (self) {
            self->recordActivity();
        }
    };
    QCoro::Task<std::optional<QString>> asking = askFolderName(this, titleKey, QStringLiteral("vault.save"), existing, std::move(options));
    std::optional<QString> name = co_await std::move(asking);
    // No answer and an empty name both become nullopt, so callers have one case to test. Nothing
    // is trimmed here.
    if (!name || name->isEmpty()) {
        co_return std::nullopt;
    }
    co_return name;
}

QCoro::Task<> VaultPage::showAddActions()
{
    if (disposed_ || !state_.vault->isUnlocked() || !writeGateOpen() || state_.openDocument) {
        co_return;
    }
    if (state_.initialRecoveryPending) {
        SnackBarRequest request;
        request.text = app::tr(this, QStringLiteral("vault.restoreBeforeAdd"));
        request.key = QStringLiteral("vault-restore-before-add-snack");
        SnackBarQueue::of(this).show(std::move(request));
        co_return;
    }
    const QPointer<VaultPage> self(this);
    QCoro::Task<std::optional<QString>> choosing = chooseVaultAddAction(this);
    const std::optional<QString> choice = co_await std::move(choosing);
    // The sheet may have stood open across a lock or the start of a synchronisation.
    if (!choice || !self || self->disposed_ || !state_.vault->isUnlocked() || !writeGateOpen() || state_.initialRecoveryPending) {
        co_return;
    }
    // Any choice other than the two named keys ends in newFolder, so a new sheet entry needs its
    // own branch. Only the branch taken is evaluated, so just one task is created.
    QCoro::Task<> chosen = *choice == QStringLiteral("pdf")       ? importFile()
                           : *choice == QStringLiteral("library") ? moveFromLibrary()
                                                                  : newFolder();
    co_await std::move(chosen);
}

// run shows a failure itself and returns normally, so the local flag tells whether the repository
// call went through: it stays false after a skip or an exception. The lambda holds it by
// reference, so this coroutine must await the run.
QCoro::Task<> VaultPage::continueWithLocalCopy()
{
    const QPointer<VaultPage> self(this);
    const std::shared_ptr<VaultRepository> vault = state_.vault;
    bool continued = false;
    QCoro::Task<> running = run(
        [vault, &continued]() -> QCoro::Task<> {
            QCoro::Task<> continuing = vault->continueWithLocalCopy();
            co_await std::move(continuing);
            continued = true;
        },
        {.whileAwaitingRestore = true});
    co_await std::move(running);
    if (!continued || !self || self->disposed_ || !vault->isUnlocked() || vault->needsRestore()) {
        co_return;
    }
    state_.initialRecoveryPending = false;
    rebuild();
}

void VaultPage::markLocalChange()
{
    // Counted only: the synchronisation runs of the screen take the change from here.
    if (!disposed_) {
        ++state_.localChangeCount;
    }
}

// Without a current folder nothing happens. An id missing from the repository's list, an empty
// list included, is reset through the reference, directly in the page state.
void VaultPage::forgetVanishedFolder()
{
    std::optional<QString>& current = state_.currentFolderId;
    if (current && std::ranges::none_of(state_.vault->folders(), [&](const VaultFolder& folder) { return folder.id == *current; })) {
        current.reset();
    }
}

// All four conditions must hold before the status counts. It is compared as a text key, so
// renaming one of these three keys must be followed here.
bool VaultPage::accountSyncSettled() const
{
    const detail::VaultPageState& s = state_;
    if (!s.accountVaultLinked || !s.accountRecoveryReady || !s.accountBinding || !s.syncStatus) {
        return false;
    }
    return *s.syncStatus == QStringLiteral("vault.updated") || *s.syncStatus == QStringLiteral("vault.encryptedUpToDate") ||
           *s.syncStatus == QStringLiteral("vault.encryptedSyncDone");
}

QCoro::Task<> VaultPage::openDocument(VaultDocument document)
{
    const QPointer<VaultPage> self(this);
    const std::shared_ptr<VaultRepository> vault = state_.vault;
    const int session = state_.session;
    QCoro::Task<> running = run(
        [self, vault, session, document]() -> QCoro::Task<> {
            QCoro::Task<SecureBytes> reading = vault->readPdf(document.id);
            SecureBytes bytes = co_await std::move(reading);
            // If the session changed during the read, the bytes are wiped instead of shown. An
            // exception from readPdf leaves the lambda and reaches the handler in run.
            if (!self || self->state_.session != session) {
                bytes.wipe();
                co_return;
            }
            self->showDocument(document, std::move(bytes));
        },
        vaultRunOptionsFor(VaultAction::openDocument));
    co_await std::move(running);
}

// The moves into the vault and scanning arrive with their own flows; until then the add sheet's
// two file entries and the scan button do nothing.
QCoro::Task<> VaultPage::importFile() { co_return; }

QCoro::Task<> VaultPage::moveFromLibrary() { co_return; }

QCoro::Task<> VaultPage::scanFile() { co_return; }

bool VaultPage::canStartScan() const { return false; }

} // namespace app
