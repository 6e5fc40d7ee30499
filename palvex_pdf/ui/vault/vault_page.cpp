/*
 * Builds the vault screen over its services, takes up the device's vault and takes everything down
 * again when the screen goes. Construction fills in the missing services, then initState() either
 * resumes an unlocked vault from a route-grace lease or makes a repository and locks it, wires up
 * synchronisation, activity and lifecycle, and starts the configuration load. Work that waits
 * takes a ticket() first and checks it with stillCurrent() before it publishes, so a result that
 * arrives for an ended session is dropped. dispose() ends the session and leaves the vault either
 * held for a returning screen or locked.
 */
#include "palvex_pdf/ui/vault/vault_page.h"

#include "palvex_pdf/account/backend_velmora_account_service.h"
#include "palvex_pdf/account/keychain_secure_key_store.h"
#include "palvex_pdf/account/platform/backend/backend_client.h"
#include "palvex_pdf/core/boot_clock.h"
#include "palvex_pdf/core/wall_clock.h"
#include "palvex_pdf/data/document_repository.h"
#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/l10n/localized_operation_error.h"
#include "palvex_pdf/ui/kit/dialog_file_panels.h"
#include "palvex_pdf/ui/kit/snack_bar_queue.h"
#include "palvex_pdf/ui/shell/navigator.h"
#include "palvex_pdf/ui/vault/vault_activity_filter.h"
#include "palvex_pdf/ui/vault/vault_privacy_cover.h"
#include "palvex_pdf/vault/app_lifecycle.h"
#include "palvex_pdf/vault/vault_idle_settings.h"
#include "palvex_pdf/vault/vault_pdf_conversion_service.h"
#include "palvex_pdf/vault/vault_route_grace.h"
#include "palvex_pdf/vault_sync/supabase_vault_realtime_signal.h"

#include <QApplication>
#include <QLoggingCategory>

#include <algorithm>

namespace app {
namespace {

Q_LOGGING_CATEGORY(vaultPageLog, "velmora.vault.page")

// Clean-ups whose failure changes nothing for the screen.
QCoro::Task<> ignoringFailure(QCoro::Task<> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
    }
}

// Drops the held bytes, zero-filled first.
void wipeHeld(std::optional<SecureBytes>& held)
{
    // std::exchange leaves the caller's optional empty; a plain move would leave it engaged around
    // a moved-from value, and later checks would still see bytes held.
    std::optional<SecureBytes> bytes = std::exchange(held, std::nullopt);
    if (bytes) {
        bytes->wipe();
    }
}

// Gives null both for no service and for a service that is not the backend one, since qobject_cast
// accepts a null pointer. Callers test the one result for both cases.
BackendClient* backendClientOf(VelmoraAccountService* service)
{
    auto* backend = qobject_cast<BackendVelmoraAccountService*>(service);
    return backend != nullptr ? &backend->client() : nullptr;
}

} // namespace

VaultPage::VaultPage(const AppContext& context, VaultPageRequest request, QWidget* parent)
    : VaultPage(context, std::move(request), VaultPageServices{}, parent)
{
}

VaultPage::VaultPage(const AppContext& context, VaultPageRequest request, VaultPageServices services, QWidget* parent)
    : QWidget(parent), context_(context), request_(std::move(request)), services_(std::move(services))
{
    setObjectName(QStringLiteral("vault-page"));
    setFocusPolicy(Qt::StrongFocus);
    if (services_.idleSettings == nullptr) {
        services_.idleSettings = &VaultIdleSettings::shared();
    }
    if (services_.routeGrace == nullptr) {
        services_.routeGrace = &VaultRouteGrace::shared();
    }
    if (services_.bootClock == nullptr) {
        services_.bootClock = &BootClock::system();
    }
    if (services_.lifecycle == nullptr) {
        services_.lifecycle = &AppLifecycle::shared();
    }
    if (!services_.makeRepository) {
        services_.makeRepository = [](const QString& directory) { return std::make_shared<VaultRepository>(directory); };
    }
    // The panels must be settled before initState(), which already passes filePanels() to the PDF
    // actions. filePanels() dereferences ownPanels_ whenever the services bring none.
    if (services_.panels == nullptr) {
        ownPanels_ = std::make_unique<DialogFilePanels>(false);
    }
    initState();
    buildChrome();
    rebuild();
}

VaultPage::~VaultPage() { dispose(); }

FilePanels& VaultPage::filePanels() const { return services_.panels != nullptr ? *services_.panels : *ownPanels_; }

// A supplied function wins even when it answers with no user; the account service's client is
// asked only when there is no such function.
std::optional<QString> VaultPage::sessionUserId() const
{
    if (services_.sessionUserId) {
        return services_.sessionUserId();
    }
    BackendClient* client = backendClientOf(context_.accountService());
    return client != nullptr ? client->auth().currentUserId() : std::nullopt;
}

void VaultPage::initState()
{
    detail::VaultPageState& s = state_;
    s.idleSettings = services_.idleSettings;
    idleListener_ = connect(s.idleSettings, &VaultIdleSettings::changed, this, &VaultPage::onIdleTimeoutChanged);
    connections_.append(connect(&context_.repository(), &DocumentRepository::changed, this, &VaultPage::onLibraryAccessChanged));
    // The reference point for the whole life of the screen: onAccountChanged() locks an unlocked
    // vault when another id arrives, and a configuration load publishes only while the session's
    // user is still this one.
    s.accountIdAtEntry = sessionUserId();

    vaultDirectory_ = context_.repository().rootDirectory() + QStringLiteral("/vault");
    const DateTime wallNow = now().wall;
    // The lease is asked for with the entry account, the wall time and the vault folder. With one,
    // the repository comes back as it was left; without one, a new repository is made over the
    // same folder.
    std::optional<VaultRouteLease> lease = services_.routeGrace->takeLease(s.accountIdAtEntry, wallNow, vaultDirectory_);
    s.vault = lease ? lease->vault : services_.makeRepository(vaultDirectory_);
    s.resumedFromGrace = lease.has_value();
    if (lease) {
        // The earlier session's instants are carried over on both clocks, so the resumed session
        // starts from its old deadline instead of an empty one.
        s.idleDeadline = VaultSessionInstant{lease->idleDeadline, lease->bootIdleDeadline};
        s.lastActivity = VaultSessionInstant{lease->lastActivity, lease->bootLastActivity};
        s.vaultConfigured = true;
    }

    s.biometricTrace = std::make_unique<VaultBiometricTrace>(context_.repository().rootDirectory());
    // The host words its prompt in the screen's language, set before each prompt.
    s.biometricStore = std::make_unique<VaultBiometricKeyStore>(context_.messenger());
    s.pdfActions = std::make_unique<VaultPdfActions>(context_.messenger(), filePanels(), this);
    s.velmoraBindingStore =
        std::make_unique<KeychainVelmoraVaultBindingStore>(services_.keys != nullptr ? *services_.keys : KeychainSecureKeyStore::shared());
    s.pdfActions->cleanupStaleCopies();
    {
        VaultPdfConversionService conversions(context_.messenger());
        QCoro::Task<> sweeping = ignoringFailure(conversions.cleanupStaleConversions());
        (void)sweeping;
    }

    // The callbacks below are stored in objects that may call them later, so they hold a QPointer,
    // which turns null when the page is destroyed, instead of a bare `this`.
    const QPointer<VaultPage> self(this);
    VaultAutoSyncCoordinator::Options sync;
    // The synchronisation run itself arrives with the synchronisation Parts of the screen; until
    // then a run has nothing to do and reports that it did not synchronise.
    sync.sync = []() -> QCoro::Task<bool> { co_return false; };
    sync.ready = [self] { return self && self->canSyncVault(); };
    sync.onState = [self](VaultAutoSyncState state) {
        if (self) {
            self->onAutoSyncState(state);
        }
    };
    sync.debounce = std::chrono::milliseconds(700);
    sync.firstRetryDelay = std::chrono::seconds(5);
    sync.maxRetryDelay = std::chrono::seconds(120);
    sync.pullInterval = std::chrono::seconds(15);
    sync.readinessRecheck = std::chrono::milliseconds(500);
    // Gives no signal while the account is unlinked or has no backend client. The state is read on
    // each call, so a binding that arrives after construction is picked up then.
    sync.realtimeFactory = [self]() -> std::unique_ptr<VaultRealtimeSignal> {
        if (!self || !self->state_.accountBinding || !self->state_.accountVaultLinked) {
            return nullptr;
        }
        VelmoraAccountService* service = self->context_.accountService();
        BackendClient* client = backendClientOf(service);
        if (service == nullptr || client == nullptr) {
            return nullptr;
        }
        const VelmoraVaultBinding& binding = *self->state_.accountBinding;
        return std::make_unique<SupabaseVaultRealtimeSignal>(*service, *client, binding.ownerUserId(), binding.vaultId());
    };
    s.autoSync = std::make_unique<VaultAutoSyncCoordinator>(std::move(sync), context_.timers());

    // A vault without a lease always starts locked; a leased one must not be locked here, or the
    // return through the route grace would ask for the PIN again.
    if (!lease) {
        s.vault->lock();
    }

    activity_ = std::make_unique<VaultActivityFilter>([self] {
        if (self) {
            self->recordActivity();
        }
    });
    // Installed on the application object, the filter sees the events of all its widgets, not just
    // this page's. It has to be removed again before activity_ is freed.
    qApp->installEventFilter(activity_.get());
    connections_.append(connect(services_.lifecycle, &AppLifecycle::changed, this, &VaultPage::didChangeAppLifecycleState));
    connections_.append(connect(services_.lifecycle, &AppLifecycle::systemResumed, this, &VaultPage::systemResumed));
    if (lease) {
        recordActivity();
    }
    subscribeToAccount();
    // A QCoro task starts running at once and goes on after its handle is dropped. The load
    // therefore comes last, when the vault, the binding store and the synchronisation it uses
    // exist.
    QCoro::Task<> loading = loadConfiguration();
    (void)loading;
}

// Safe to repeat: with the same service it returns at once, so one account change is never
// delivered twice. With another service the old connection is cut before the new one is made.
void VaultPage::subscribeToAccount()
{
    VelmoraAccountService* service = context_.accountService();
    if (service == state_.accountService) {
        return;
    }
    disconnect(state_.accountSubscription);
    state_.accountService = service;
    if (service != nullptr) {
        state_.accountSubscription = connect(service, &VelmoraAccountService::accountChanges, this,
                                             [this](const std::optional<VelmoraAccount>& account) {
                                                 onAccountChanged(account ? std::optional<QString>(account->id) : std::nullopt);
                                             });
    }
}

// The comparison covers signing in and out too: entered as "a", a change to no account locks, and
// so does entered without an account and a change to "a". A vault that is already locked needs
// nothing.
void VaultPage::onAccountChanged(const std::optional<QString>& accountId)
{
    if (disposed_ || !state_.vault->isUnlocked()) {
        return;
    }
    if (accountId != state_.accountIdAtEntry) {
        lockVault();
    }
}

// Connections and timers go before the vault is settled, so no late signal acts on a page half
// taken down. A second call returns at the first test.
void VaultPage::dispose()
{
    if (disposed_) {
        return;
    }
    detail::VaultPageState& s = state_;
    disconnect(idleListener_);
    if (request_.scanBytes != nullptr) {
        std::fill(request_.scanBytes->data(), request_.scanBytes->data() + request_.scanBytes->size(), std::uint8_t{0});
    }
    clearPendingScan();
    for (const QMetaObject::Connection& connection : std::as_const(connections_)) {
        disconnect(connection);
    }
    connections_.clear();
    s.pairingResume.reset();
    releasePairingLeases();
    // Raising the number outdates every ticket taken so far, so a continuation that wakes from now
    // on fails stillCurrent() and publishes nothing.
    s.session += 1;
    disconnect(s.accountSubscription);
    if (activity_) {
        qApp->removeEventFilter(activity_.get());
        activity_.reset();
    }
    disconnect(navigatorWatch_);
    s.idleTimer.reset();
    s.awayTimer.reset();
    s.accountRetryTimer.reset();
    clearOpenDocument();
    s.pin.wipe();
    s.firstPin.wipe();
    cover_.reset();
    s.autoSync->dispose();
    // A popped route that is not held yet gets its hold here. The flag is read again afterwards,
    // so a hold that did not come about ends with the vault locked.
    if (!s.heldForRoute && s.routePopped) {
        holdForRouteReturn();
    }
    if (!s.heldForRoute) {
        s.vault->lock();
    }
    // Marked last: the route hold above still needs the page as it was.
    disposed_ = true;
}

VaultPage::Ticket VaultPage::ticket() const
{
    return {state_.session, context_.repository().accountGeneration(), sessionUserId()};
}

// The page is tested first because the other tests read through it. The account is compared only
// on request: with `checkAccount` false, a ticket taken under "a" still passes under "b" as long
// as the session and the library's account generation are unchanged.
bool VaultPage::stillCurrent(const QPointer<VaultPage>& page, const Ticket& ticket, bool checkAccount)
{
    if (!page || page->disposed_ || page->state_.session != ticket.session ||
        page->context_.repository().accountGeneration() != ticket.accountGeneration) {
        return false;
    }
    return !checkAccount || page->sessionUserId() == ticket.accountId;
}

void VaultPage::showError(const std::exception_ptr& error)
{
    if (disposed_) {
        return;
    }
    // The failure itself is never shown: only the one retry text of the vault's actions.
    if (error) {
        qCWarning(vaultPageLog).noquote() << "vault action failed:" << localizedOperationError(AppStrings::of(this), error);
    }
    // Shown even for a null error, which merely skips the log line above.
    SnackBarRequest request;
    request.text = app::tr(this, QStringLiteral("vault.actionRetry"));
    request.key = QStringLiteral("vault-action-retry");
    SnackBarQueue::of(this).show(std::move(request));
}

void VaultPage::clearOpenDocument()
{
    state_.openDocument.reset();
    state_.zoomPercent.reset();
    wipeHeld(state_.openBytes);
}

void VaultPage::clearPendingScan()
{
    state_.pendingScanRetry.reset();
    state_.pendingScanFolderId.reset();
    state_.pendingScanName.reset();
    wipeHeld(state_.pendingScanBytes);
}

void VaultPage::releasePairingLeases()
{
    state_.firstPairingLease.close();
    state_.secondPairingLease.close();
}

bool VaultPage::accountsConfigured() const
{
    // The root configures accounts; a set-up that failed still counts, as the account screens say.
    return context_.accountService() != nullptr || context_.accountError() != nullptr;
}

// The coordinator's readiness test. A PIN change, a running action, the background or a locked
// vault each close it, whatever the account binding says.
bool VaultPage::canSyncVault() const
{
    const detail::VaultPageState& s = state_;
    if (disposed_ || s.changingPin || s.busy || !s.foreground || !s.vault->isUnlocked()) {
        return false;
    }
    // Which account or folder the vault synchronises with is decided by the account linking of
    // the screen; without a linked binding there is nothing to synchronise with.
    return s.accountBinding.has_value() && s.accountVaultLinked;
}

void VaultPage::onAutoSyncState(VaultAutoSyncState state)
{
    detail::VaultPageState& s = state_;
    // Retrying is always worth a status; pending only when local changes wait, so a pending state
    // without them leaves the screen untouched.
    if (disposed_ || !(state == VaultAutoSyncState::retrying || (state == VaultAutoSyncState::pending && s.localChangesPending))) {
        return;
    }
    const bool accounts = accountsConfigured();
    if (accounts && !s.accountVaultLinked) {
        return;
    }
    if (accounts && !s.accountRecoveryReady) {
        s.syncStatus = QStringLiteral("vault.autoUpdateFailed");
    } else if (state == VaultAutoSyncState::pending) {
        s.syncStatus = QStringLiteral("vault.pendingChanges");
    } else if (!s.syncStatus) {
        // Fills an empty status only. If "vault.pendingChanges" is already shown when a retry
        // begins, it stays.
        s.syncStatus = QStringLiteral("vault.offlineRetry");
    }
    rebuild();
}

} // namespace app
