#pragma once

#include "http_types.h"
#include "server_context.h"

#include <QJsonObject>
#include <QString>

namespace backend {

// The role and claims a data request runs under, decided as the platform's gateway does: no
// token (or the publishable key itself) is anon; otherwise an HS256 token of this server, not
// expired, for role authenticated with audience authenticated. No session lookup.
struct RequestRole {
    QString role; // "anon" or "authenticated": the only two a request ever becomes
    QJsonObject claims;
    [[nodiscard]] bool isAnon() const { return role == QStringLiteral("anon"); }
    [[nodiscard]] QString userId() const { return claims.value(QStringLiteral("sub")).toString(); }
};

// The role of the request, or an HttpError built by `refuse` (status, code, message).
RequestRole requestRole(const ServerContext& context, const HttpRequest& request,
                        const std::function<HttpError(int, const QString&, const QString&)>& refuse);

// Starts the request's transaction on the requests connection: the role, then the claims, both
// local to the transaction so nothing stays on the connection.
class SqlTransaction;
void enterRole(SqlTransaction& transaction, const RequestRole& role);

} // namespace backend
