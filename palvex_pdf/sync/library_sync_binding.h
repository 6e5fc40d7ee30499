#pragma once

#include "palvex_pdf/core/timer_source.h"

#include <QMetaObject>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>
#include <vector>

namespace app {

class BackendClient;
class DocumentRepository;
class LibraryAccountSync;
class VelmoraAccountService;
struct VelmoraAccount;

// Keeps exactly one cloud library engine for the account that is signed in: the home binds it to
// the process's account service and listens to it. It replaces the engine when the account
// changes, asks the service for a stored sign-in it has not loaded yet (now, after 15 s and after
// 30 s, and on every return to the foreground while no engine runs), and follows the application
// in and out of the foreground. It never waits for an engine's start; engine failures reach the
// status line through the engine, never the binding.
class LibrarySyncBinding : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::seconds firstRestore{15};
    static constexpr std::chrono::seconds secondRestore{30};

    explicit LibrarySyncBinding(DocumentRepository& repository, TimerSource& timers = TimerSource::system(), QObject* parent = nullptr);
    ~LibrarySyncBinding() override;

    // Follows `service` (none: no account). The service already bound changes nothing.
    void bind(VelmoraAccountService* service);
    // Ends the binding for good: the engine is disposed, no notification follows, and `bind`
    // does nothing.
    void dispose();
    // The application's state changed; only the active state counts as the foreground, and only
    // a change into it from another state is a return (restore, then resume the engine). Leaving
    // it cancels the engine's follow-up runs and nothing else: on Linux any focus loss (a file
    // dialog) makes the application inactive.
    void didChangeAppLifecycleState(Qt::ApplicationState state);

    [[nodiscard]] DocumentRepository& repository() const { return repository_; }
    [[nodiscard]] VelmoraAccountService* accountService() const { return accountService_; }
    [[nodiscard]] const std::optional<QString>& boundAccountId() const { return boundAccountId_; }
    // The engine of the bound account, or none.
    [[nodiscard]] LibraryAccountSync* engine() const { return engine_.get(); }
    [[nodiscard]] bool hasEngine() const { return engine_ != nullptr; }
    [[nodiscard]] bool isDisposed() const { return disposed_; }
    [[nodiscard]] bool isForeground() const { return foreground_; }
    [[nodiscard]] bool isRestoring() const { return restoring_; }

signals:
    // The bound account, or what its engine reports, changed.
    void changed();

private:
    void useAccount(const std::optional<VelmoraAccount>& account);
    void dropEngine();
    void cancelRestoreTimers() { restoreTimers_.clear(); }
    QCoro::Task<> restoreIfNeeded();
    QCoro::Task<> resume();
    [[nodiscard]] BackendClient* client() const;

    DocumentRepository& repository_;
    TimerSource& timers_;
    VelmoraAccountService* accountService_ = nullptr;
    bool bound_ = false;
    QMetaObject::Connection accountSubscription_;
    std::vector<std::unique_ptr<TimerHandle>> restoreTimers_;
    std::shared_ptr<LibraryAccountSync> engine_;
    QMetaObject::Connection relay_;
    std::optional<QString> boundAccountId_;
    bool disposed_ = false;
    bool restoring_ = false;
    bool foreground_ = true;
};

} // namespace app
