// Leaving and returning: the route hold, back, home, the navigator's pop guard, and the
// confirmation to create a new account vault.
#include "palvex_pdf/ui/vault/vault_page.h"

#include "palvex_pdf/account/backend_velmora_account_service.h"
#include "palvex_pdf/account/platform/backend/backend_client.h"
#include "palvex_pdf/data/document_repository.h"
#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/ui/kit/after_next_frame.h"
#include "palvex_pdf/ui/kit/app_dialog.h"
#include "palvex_pdf/ui/kit/dialog_overlay.h"
#include "palvex_pdf/ui/shell/navigator.h"
#include "palvex_pdf/vault/vault_route_grace.h"
#include "palvex_pdf/vault_sync/account_vault_directory.h"

#include <QEvent>
#include <QLabel>

namespace app {

// Both events are moments when the lookup of the navigator may give a new answer. The base class
// still handles each event afterwards.
bool VaultPage::event(QEvent* event)
{
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) {
        watchNavigator();
    }
    return QWidget::event(event);
}

// May be called any number of times: with the same navigator it returns at once, so neither the
// connection nor the guard is set twice.
void VaultPage::watchNavigator()
{
    Navigator* navigator = Navigator::of(this);
    if (navigator == nullptr || navigator == navigator_ || disposed_) {
        return;
    }
    // Drops the connection to the former navigator, so that its stack changes no longer reach this
    // page.
    disconnect(navigatorWatch_);
    navigator_ = navigator;
    navigatorWatch_ = connect(navigator, &Navigator::stackChanged, this, &VaultPage::onNavigatorChanged);
    const QPointer<VaultPage> self(this);
    // A system back inside a folder or document is refused as a pop and turned into one step back
    // within the vault. With neither open, the pop goes ahead.
    navigator->setPopGuard(this, PopGuard{
                                     .canPop = [self] { return self && self->canPopBySystemBack(); },
                                     .onPopRefused =
                                         [self] {
                                             if (self) {
                                                 self->returnToPreviousPage();
                                             }
                                         },
                                 });
}

bool VaultPage::canPopBySystemBack() const { return !state_.openDocument && !state_.currentFolderId; }

void VaultPage::onNavigatorChanged()
{
    // However the page left the stack (back, home, the logo, an expiry), leaving it while
    // unlocked is what the route hold is for.
    if (disposed_ || !navigator_ || navigator_->isPresent(this) || state_.routePopped) {
        return;
    }
    // An exit during expiry still asks for the hold but leaves routePopped unset; other exits set
    // it, which makes later stack changes return early above.
    state_.routePopped = !state_.expiring;
    holdForRouteReturn();
}

// True when a sync is running without a read or write under way during it. returnToPreviousPage
// uses it to let the user go back although busy is set.
bool VaultPage::syncAloneBusy() const { return state_.syncing && !state_.readingDuringSync && !state_.writingDuringSync; }

// Hands the unlocked vault to routeGrace so it can outlive the page's stay on the stack. A vault
// that is locked, in the background or under another user than at entry is not handed over.
void VaultPage::holdForRouteReturn()
{
    detail::VaultPageState& s = state_;
    if (s.heldForRoute || !s.vault->isUnlocked() || !s.foreground || !context_.repository().isAccessible() ||
        sessionUserId() != s.accountIdAtEntry) {
        return;
    }
    // Set before the handover, so a second call does nothing. That matters because both the stack
    // signal and the explicit calls after a pop can lead here.
    s.heldForRoute = true;
    // The new number makes work begun under the old session stale, such as a moveDocument still
    // waiting on a dialog.
    s.session += 1;
    s.idleTimer.reset();
    s.autoSync->onLocked();
    const VaultSessionInstant at = now();
    // The idle deadline is passed both as wall time and as bootMicros, and the last activity as
    // wall time. With no deadline or activity recorded, the matching argument stays empty.
    services_.routeGrace->hold(s.vault, s.accountIdAtEntry, at.wall,
                               s.idleDeadline ? std::optional<DateTime>(s.idleDeadline->wall) : std::nullopt,
                               s.lastActivity ? std::optional<DateTime>(s.lastActivity->wall) : std::nullopt, vaultDirectory_,
                               s.idleDeadline ? std::optional<std::int64_t>(s.idleDeadline->bootMicros) : std::nullopt);
}

void VaultPage::popVaultRoute()
{
    Navigator* navigator = Navigator::of(this);
    if (navigator == nullptr || !navigator->canPop() || !navigator->isCurrent(this)) {
        return;
    }
    navigator->pop();
    // Still being the current page means the pop did not take effect, so nothing is held.
    if (!navigator->isCurrent(this)) {
        state_.routePopped = true;
        holdForRouteReturn();
    }
}

// An empty id shows the top level.
void VaultPage::showFolder(std::optional<QString> folderId)
{
    if (disposed_ || !state_.vault->isUnlocked()) {
        return;
    }
    state_.currentFolderId = std::move(folderId);
    rebuild();
}

// Takes over the bytes in every case: they are wiped at once if the page cannot show them,
// otherwise moved into the state after the previous document has been cleared.
void VaultPage::showDocument(VaultDocument document, SecureBytes bytes)
{
    if (disposed_ || !state_.vault->isUnlocked()) {
        bytes.wipe();
        return;
    }
    clearOpenDocument();
    state_.openDocument = std::move(document);
    state_.openBytes = std::move(bytes);
    rebuild();
}

// Goes back one level per call: an open document closes first, then the folder gives way to its
// parent, and only at the top level is the route popped.
void VaultPage::returnToPreviousPage()
{
    detail::VaultPageState& s = state_;
    if (disposed_ || !s.foreground || s.changingPin || s.movingFolder || (s.busy && !syncAloneBusy())) {
        return;
    }
    if (s.openDocument) {
        clearOpenDocument();
        rebuild();
        return;
    }
    if (!s.currentFolderId) {
        popVaultRoute();
        return;
    }
    // For a folder B inside A, the first call finds A as parent and shows it; the next finds no
    // parent and shows the top level. A folder missing from the list also leads to the top level.
    std::optional<QString> parent;
    for (const VaultFolder& folder : s.vault->folders()) {
        if (folder.id == *s.currentFolderId) {
            parent = folder.parentId;
            break;
        }
    }
    s.currentFolderId = parent;
    rebuild();
    recordActivity();
}

void VaultPage::goHome()
{
    detail::VaultPageState& s = state_;
    if (disposed_ || !s.foreground) {
        return;
    }
    if (s.openDocument || s.currentFolderId) {
        clearOpenDocument();
        s.currentFolderId.reset();
        rebuild();
    }
    const QPointer<VaultPage> self(this);
    // The vault's content is cleared first and the routes are popped a frame later. The page may
    // be destroyed or sent to the background in between, so the checks are made again.
    afterNextFrame(this, [self] {
        if (!self || self->disposed_ || !self->state_.foreground) {
            return;
        }
        Navigator* navigator = Navigator::of(self);
        if (navigator == nullptr) {
            return;
        }
        navigator->popUntilFirst();
        if (!navigator->isCurrent(self)) {
            self->state_.routePopped = true;
            self->holdForRouteReturn();
        }
    });
}

// QCoro tasks start at once, so dropping the handle does not cancel the load; it runs on without
// anyone waiting for it.
void VaultPage::reloadConfiguration()
{
    QCoro::Task<> loading = loadConfiguration();
    (void)loading;
}

// After the warning is accepted, checks again with the account service that there is an account
// with a branch and no vault row yet. Only then does it open the PIN creation stage; any other
// finding reloads the configuration.
QCoro::Task<> VaultPage::confirmCreateNewVault()
{
    const QPointer<VaultPage> self(this);
    auto* dialog = new AppDialog;
    dialog->setObjectName(QStringLiteral("vault-create-new-account-vault"));
    dialog->titleLabel()->setText(app::tr(this, QStringLiteral("vault.createNewAccountVault")));
    auto* warning = new QLabel(app::tr(this, QStringLiteral("vault.createNewAccountVaultWarning")));
    warning->setObjectName(QStringLiteral("vault-create-new-account-vault-warning"));
    warning->setWordWrap(true);
    dialog->setContent(warning, 420);
    dialog->addAction(AppButton::Variant::text, app::tr(this, QStringLiteral("common.cancel")), [dialog] { dialog->finish(false); })
        ->setObjectName(QStringLiteral("vault-create-new-account-vault-cancel"));
    dialog->addAction(AppButton::Variant::filled, app::tr(this, QStringLiteral("vault.createNewAccountVault")), [dialog] { dialog->finish(true); })
        ->setObjectName(QStringLiteral("vault-create-new-account-vault-confirm"));
    const std::optional<bool> confirmed = co_await showDialog<bool>(this, dialog);
    // A dismissed dialog gives an empty result, which counts as no. The configuration must hold a
    // known false: neither an unknown state nor an existing vault passes.
    if (confirmed != true || !self || self->disposed_ || self->state_.vaultConfigured != false) {
        co_return;
    }
    // Taken after the dialog, so it covers the loads below. Each of them is followed by a check
    // against it, before the result is used.
    const Ticket started = ticket();
    VelmoraAccountService* service = context_.accountService();
    try {
        std::optional<VelmoraAccount> account;
        if (service != nullptr) {
            QCoro::Task<std::optional<VelmoraAccount>> loading = service->loadCurrentAccount();
            account = co_await std::move(loading);
            if (!stillCurrent(self, started)) {
                co_return;
            }
        }
        if (!account) {
            reloadConfiguration();
            co_return;
        }
        // An account was found, so service is not null here.
        QCoro::Task<std::optional<SecureBytes>> branchLoad = service->loadVaultBranchForCurrentAccount();
        std::optional<SecureBytes> branch = co_await std::move(branchLoad);
        if (!stillCurrent(self, started)) {
            co_return;
        }
        if (!branch) {
            reloadConfiguration();
            co_return;
        }
        // Only the existence of the branch matters, so its bytes are wiped as soon as that is
        // known.
        branch->wipe();
        QCoro::Task<std::optional<AccountVaultDirectoryEntry>> rowLoad = loadAccountVaultRow(account->id);
        const std::optional<AccountVaultDirectoryEntry> row = co_await std::move(rowLoad);
        if (!stillCurrent(self, started)) {
            co_return;
        }
        if (row) {
            reloadConfiguration();
            co_return;
        }
        // Set only after all checks have passed. With it showsLockScreen can turn true, and the
        // rebuild replaces the waiting screen with the lock screen at its create stage.
        state_.newAccountVaultConfirmed = true;
        state_.pinMessage.reset();
        state_.pinStage = detail::PinStage::create;
        rebuild();
    } catch (...) {
        // A failed load leaves the confirmation flag unset and shows a retry message, but only if
        // the page is still in the state the attempt started from.
        if (stillCurrent(self, started)) {
            state_.pinMessage = QStringLiteral("vault.accountVaultRetry");
            rebuild();
        }
    }
}

} // namespace app
