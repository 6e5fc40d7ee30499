#pragma once

#include <QMetaObject>
#include <QObject>
#include <QString>

#include <optional>

namespace app {

class DocumentRepository;
class VelmoraAccountService;

// Follows the signed-in account for the cloud library: the home binds it to the process's account
// service and listens to it. Until the cloud library engine exists it only keeps track of the
// account whose engine would run, and announces every change of it; no engine ever runs, so the
// status line stays empty.
class LibrarySyncBinding : public QObject {
    Q_OBJECT

public:
    explicit LibrarySyncBinding(DocumentRepository& repository, QObject* parent = nullptr);
    ~LibrarySyncBinding() override;

    // Follows `service` (none: no account). The service already bound changes nothing.
    void bind(VelmoraAccountService* service);
    // Ends the binding for good: no notification follows, and `bind` does nothing.
    void dispose();

    [[nodiscard]] DocumentRepository& repository() const { return repository_; }
    [[nodiscard]] VelmoraAccountService* accountService() const { return accountService_; }
    [[nodiscard]] const std::optional<QString>& boundAccountId() const { return boundAccountId_; }
    // Whether an engine runs for the bound account; never, until the cloud library engine exists.
    [[nodiscard]] bool hasEngine() const { return false; }
    [[nodiscard]] bool isDisposed() const { return disposed_; }

signals:
    // The sync status changed.
    void changed();

private:
    void useAccount(std::optional<QString> accountId);

    DocumentRepository& repository_;
    VelmoraAccountService* accountService_ = nullptr;
    bool bound_ = false;
    QMetaObject::Connection accountSubscription_;
    std::optional<QString> boundAccountId_;
    bool disposed_ = false;
};

} // namespace app
