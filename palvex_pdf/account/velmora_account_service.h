#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

namespace app {

// A signed-in, verified account.
struct VelmoraAccount {
    // The backend user id (lower-case UUID text).
    QString id;
};

// The one account service of the process: what the application root and start-up rely on. The
// service over the backend client derives from it.
class VelmoraAccountService : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // The verified account the service accepted, or nothing.
    [[nodiscard]] virtual std::optional<VelmoraAccount> currentAccount() const = 0;
    // Verifies the stored session with the backend and announces the account; nothing when there
    // is no session. Throws on network, backend or owner failures.
    virtual QCoro::Task<std::optional<VelmoraAccount>> loadCurrentAccount() = 0;

signals:
    // The current account (or nothing), on load, sign-in, sign-out and profile changes.
    void accountChanges(const std::optional<app::VelmoraAccount>& account);
};

} // namespace app
