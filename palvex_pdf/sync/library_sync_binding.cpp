#include "palvex_pdf/sync/library_sync_binding.h"

#include "palvex_pdf/account/backend_velmora_account_service.h"
#include "palvex_pdf/account/platform/backend/backend_client.h"
#include "palvex_pdf/sync/library_account_sync.h"
#include "palvex_pdf/sync/library_realtime_signal.h"
#include "palvex_pdf/sync/velmora_library_sync_service.h"

#include <QGuiApplication>
#include <QPointer>

namespace app {

LibrarySyncBinding::LibrarySyncBinding(DocumentRepository& repository, TimerSource& timers, QObject* parent)
    : QObject(parent), repository_(repository), timers_(timers)
{
    if (qGuiApp != nullptr) {
        connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &LibrarySyncBinding::didChangeAppLifecycleState);
    }
}

LibrarySyncBinding::~LibrarySyncBinding() { dispose(); }

BackendClient* LibrarySyncBinding::client() const
{
    auto* backend = qobject_cast<BackendVelmoraAccountService*>(accountService_);
    return backend != nullptr ? &backend->client() : nullptr;
}

void LibrarySyncBinding::bind(VelmoraAccountService* service)
{
    if (disposed_ || (bound_ && service == accountService_)) {
        return;
    }
    disconnect(accountSubscription_);
    bound_ = true;
    accountService_ = service;
    useAccount(std::nullopt);
    cancelRestoreTimers();
    if (service == nullptr) {
        return;
    }
    // The stream is queued and replays nothing: the account already loaded is read at once.
    accountSubscription_ = connect(service, &VelmoraAccountService::accountChanges, this,
                                   [this](const std::optional<VelmoraAccount>& account) { useAccount(account); });
    useAccount(service->currentAccount());
    if (!engine_) {
        for (const std::chrono::seconds delay : {firstRestore, secondRestore}) {
            restoreTimers_.push_back(timers_.start(delay, [this] { (void)restoreIfNeeded(); }));
        }
    }
    (void)restoreIfNeeded();
}

void LibrarySyncBinding::dispose()
{
    if (disposed_) {
        return;
    }
    disposed_ = true;
    if (qGuiApp != nullptr) {
        disconnect(qGuiApp, nullptr, this, nullptr);
    }
    cancelRestoreTimers();
    disconnect(accountSubscription_);
    dropEngine();
    accountService_ = nullptr;
}

void LibrarySyncBinding::dropEngine()
{
    disconnect(relay_);
    if (const std::shared_ptr<LibraryAccountSync> old = std::exchange(engine_, nullptr)) {
        old->dispose();
    }
}

void LibrarySyncBinding::useAccount(const std::optional<VelmoraAccount>& account)
{
    const std::optional<QString> id = account ? std::optional<QString>(account->id) : std::nullopt;
    if (disposed_ || id == boundAccountId_) {
        return;
    }
    // The old engine goes first, so the new one never shares the library's journal hook with it.
    dropEngine();
    boundAccountId_ = id;
    BackendClient* backend = client();
    if (id && accountService_ != nullptr && backend != nullptr) {
        cancelRestoreTimers();
        VelmoraAccountService* service = accountService_;
        // The gateway's service must outlive every step of the engine, and a disposed engine's
        // steps may still be in flight: the service lives exactly as long as the engine object.
        auto syncService = std::make_shared<VelmoraLibrarySyncService>(*backend, *service, repository_, *id);
        // Refuses an id that is not a lower-case UUID; no engine then.
        std::unique_ptr<LibraryRealtimeSignal> signal;
        try {
            signal = std::make_unique<SupabaseLibraryRealtimeSignal>(*service, *backend, *id, timers_);
        } catch (const FormatException& refused) {
            qWarning("Cloud library not started: %s", qPrintable(refused.message()));
        }
        if (signal) {
            const QPointer<VelmoraAccountService> guard(service);
            auto isActive = [guard, backend, owner = *id] {
                if (!guard) {
                    return false;
                }
                const std::optional<VelmoraAccount> current = guard->currentAccount();
                return current && current->id == owner && backend->auth().currentUserId() == owner;
            };
            engine_ = LibraryAccountSync::create(VelmoraLibraryCloudGateway(*syncService), *id, std::move(isActive), std::move(signal), repository_,
                                                 timers_);
            connect(engine_.get(), &QObject::destroyed, [syncService] {});
            relay_ = connect(engine_.get(), &LibraryAccountSync::changed, this, [this] {
                if (!disposed_) {
                    emit changed();
                }
            });
            (void)engine_->start();
        }
    }
    emit changed();
}

QCoro::Task<> LibrarySyncBinding::restoreIfNeeded()
{
    BackendClient* backend = client();
    if (disposed_ || !foreground_ || restoring_ || engine_ || accountService_ == nullptr || backend == nullptr ||
        backend->auth().currentSession() == nullptr) {
        co_return;
    }
    restoring_ = true;
    const QPointer<LibrarySyncBinding> self(this);
    const QPointer<VelmoraAccountService> service(accountService_);
    try {
        // A successful load announces the account, which makes the engine.
        co_await service->loadCurrentAccount();
    } catch (...) {
        // The timers and the next return to the foreground try again.
    }
    if (self) {
        restoring_ = false;
    }
}

void LibrarySyncBinding::didChangeAppLifecycleState(Qt::ApplicationState state)
{
    if (disposed_) {
        return;
    }
    const bool wasForeground = std::exchange(foreground_, state == Qt::ApplicationActive);
    if (foreground_) {
        // Only a return counts: the platform's first activation after start-up finds the binding
        // already in the foreground, where bind has restored and started everything.
        if (!wasForeground) {
            (void)resume();
        }
    } else if (engine_) {
        engine_->cancelFollowUps();
    }
}

QCoro::Task<> LibrarySyncBinding::resume()
{
    const QPointer<LibrarySyncBinding> self(this);
    co_await restoreIfNeeded();
    if (!self || self->disposed_ || !self->engine_) {
        co_return;
    }
    const std::shared_ptr<LibraryAccountSync> engine = self->engine_;
    if (engine->started()) {
        co_await engine->onResumed();
    } else {
        // A start that failed earlier is tried again.
        co_await engine->start();
    }
}

} // namespace app
