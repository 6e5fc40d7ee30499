/*
 * Decides which database role and claims a request gets, and applies them to an open transaction.
 * requestRole() maps a token to anon or authenticated or throws the error built by the caller's
 * `refuse`, and enterRole() then makes the database see that role and those claims.
 */
#include "request_role.h"

#include "secure_random.h"
#include "sql.h"

#include <QJsonDocument>

namespace backend {

RequestRole requestRole(const ServerContext& context, const HttpRequest& request,
                        const std::function<HttpError(int, const QString&, const QString&)>& refuse)
{
    const QByteArray token = request.bearerToken();
    if (token.isEmpty() || constantTimeEquals(token, context.publishableKey.toUtf8())) {
        return RequestRole{QStringLiteral("anon"), QJsonObject{{QStringLiteral("role"), QStringLiteral("anon")}}};
    }
    // An expired token gets a code of its own, so a client can tell it from one that fails
    // verification for another reason.
    const auto verified = context.signer.verify(token, ServerContext::nowSeconds());
    if (!verified.claims) {
        if (verified.failure == JwtSigner::Failure::expired) {
            throw refuse(401, QStringLiteral("PGRST303"), QStringLiteral("JWT expired"));
        }
        throw refuse(401, QStringLiteral("PGRST301"), QStringLiteral("JWSError JWSInvalidSignature"));
    }
    const QString role = verified.claims->value(QStringLiteral("role")).toString();
    if (role == QStringLiteral("anon")) {
        return RequestRole{role, *verified.claims};
    }
    // toString() is empty for a value that is not a string, so an "aud" given as an array is
    // refused too. Any role besides the two is refused here, which lets enterRole() choose between
    // two fixed statements.
    if (role != QStringLiteral("authenticated") || verified.claims->value(QStringLiteral("aud")).toString() != QStringLiteral("authenticated") ||
        verified.claims->value(QStringLiteral("sub")).toString().isEmpty()) {
        throw refuse(401, QStringLiteral("PGRST301"), QStringLiteral("JWT claims are not valid for this server"));
    }
    return RequestRole{role, *verified.claims};
}

// Must run inside an open transaction and before the request's own statement, since "set local"
// has no effect outside one.
void enterRole(SqlTransaction& transaction, const RequestRole& role)
{
    transaction.exec(role.isAnon() ? QStringLiteral("set local role anon") : QStringLiteral("set local role authenticated"));
    // The claims can be bound because set_config is a function; its last argument, true, limits
    // the setting to this transaction.
    transaction.exec(QStringLiteral("select set_config('request.jwt.claims', ?, true)"),
                     {QString::fromUtf8(QJsonDocument(role.claims).toJson(QJsonDocument::Compact))});
}

} // namespace backend
