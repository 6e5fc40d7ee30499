#pragma once

#include "dev_server_switches.h"
#include "jwt.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QString>

#include <functional>

namespace backend {

// What every service of one server shares.
struct ServerContext {
    QSqlDatabase admin;    // the sign-in service and the control port: the cluster's admin login
    QSqlDatabase requests; // rows, objects and channels: the authenticator login, which can only
                           // become anon or authenticated for each transaction
    JwtSigner signer;
    QString origin;
    QString publishableKey;
    int bcryptCost = 10;
    DevServerSwitches switches;
    FaultTable faults;
    // Called after sessions were deleted, so what still runs on their tokens (channels) ends.
    std::function<void()> sessionsEnded;

    [[nodiscard]] static qint64 nowSeconds() { return QDateTime::currentSecsSinceEpoch(); }
};

// The e-mail address a request acts for, used to pick its scoped switches and faults: the access
// token's when it verifies, else the body's "email".
QString requestScope(const ServerContext& context, const struct HttpRequest& request);

} // namespace backend
