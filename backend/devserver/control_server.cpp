/*
 * Serves a small JSON interface through which tests steer the development server. handleRequest
 * copies Qt's request into the server's own HttpRequest, checks the peer and the token, and lets
 * dispatch pick a handler by method and path; thrown errors come back to it and become replies.
 * Most handlers work on the shared ServerContext, using its admin connection, switches and faults,
 * while runSql uses the separate fixture connection. Changing the schema for everyone also means
 * granting the fixture role again and emitting schemaChanged, in that order.
 */
#include "control_server.h"

#include "realtime_service.h"
#include "request_log.h"
#include "schema_installer.h"
#include "secure_random.h"
#include "sql.h"

#include <QHttpServerRequest>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpSocket>

namespace backend {

namespace {

HttpReply failure(int status, const QString& message)
{
    return HttpReply::json(status, QJsonObject{{QStringLiteral("error"), message}});
}

QJsonValue toJson(const QVariant& value)
{
    // Tested before the type, because a null from the database still carries its column's type and
    // would otherwise turn into 0, false or an empty string.
    if (value.isNull()) {
        return QJsonValue::Null;
    }
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return value.toLongLong();
    case QMetaType::Double:
        return value.toDouble();
    // Whatever has no JSON counterpart here, such as a timestamp, travels as its text.
    default:
        return value.toString();
    }
}

QVariant fromJson(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        // The null is given a string type so that it is bound as a typed SQL null and not as an
        // invalid variant.
        return QVariant(QMetaType::fromType<QString>());
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::Double:
        // JSON has one number type, so whole numbers are picked out to be bound as integers. 3.0
        // gives toInteger 3, which is equal, and binds 3; 2.5 gives toInteger its default 0, which
        // differs, and binds the double 2.5.
        return value.toDouble() == static_cast<double>(value.toInteger()) ? QVariant(value.toInteger()) : QVariant(value.toDouble());
    case QJsonValue::String:
        return value.toString();
    default:
        // Arrays and objects are bound as compact JSON text, so a statement that needs jsonb has
        // to cast its placeholder.
        return QString::fromUtf8(value.isArray() ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                                                 : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    }
}

} // namespace

// The script in grantFixtureRole spells this name out literally, so the two must be changed
// together.
const QString ControlServer::fixtureRole = QStringLiteral("velmora_fixture");

// Can be run repeatedly: the role is created only when absent, and the alter sets its attributes
// again each time. "All tables" means those existing at that moment, so a table created later has
// no grants until this runs again. The order at the end matters: a select on the whole table
// covers every column, so it must be revoked before the grant by column can narrow anything. The
// script needs public.account_vaults to exist.
void ControlServer::grantFixtureRole(QSqlDatabase admin)
{
    // Row rules do not bind it (bypassrls), grants do: every table of auth and storage, the
    // application's tables in public, and of the vault row everything but the secret's hash.
    sqlScript(admin, QStringLiteral(R"(
do $$
begin
  if not exists (select from pg_catalog.pg_roles where rolname = 'velmora_fixture') then
    create role velmora_fixture login;
  end if;
end
$$;
alter role velmora_fixture login nosuperuser nocreatedb nocreaterole noinherit noreplication bypassrls;
grant usage on schema auth, storage, public to velmora_fixture;
grant select, insert, update, delete on all tables in schema auth, storage, public to velmora_fixture;
grant usage, select on all sequences in schema auth, storage, public to velmora_fixture;
revoke select on public.account_vaults from velmora_fixture;
grant select (owner_id, vault_id, version, envelopes, created_at, updated_at) on public.account_vaults to velmora_fixture;
)"));
}

// The context, log and realtime service are kept as references and must outlive this server.
ControlServer::ControlServer(ServerContext& context, RequestLog& log, RealtimeService& realtime, QByteArray token, QSqlDatabase fixture,
                             QObject* parent)
    : QAbstractHttpServer(parent), context_(context), log_(log), realtime_(realtime), token_(std::move(token)), fixture_(std::move(fixture))
{
}

void ControlServer::missingHandler(const QHttpServerRequest&, QTcpSocket* socket)
{
    socket->write(serializeReply(failure(404, QStringLiteral("not found")), true));
    // disconnectFromHost still sends what is waiting to be written before it closes, so the reply
    // is not cut off.
    socket->disconnectFromHost();
}

bool ControlServer::handleRequest(const QHttpServerRequest& qtRequest, QTcpSocket* socket)
{
    HttpRequest request;
    // Other methods, such as PUT, become "OTHER", which matches no route in dispatch and so ends
    // in its 404.
    request.method = qtRequest.method() == QHttpServerRequest::Method::Get      ? QByteArrayLiteral("GET")
                     : qtRequest.method() == QHttpServerRequest::Method::Delete ? QByteArrayLiteral("DELETE")
                     : qtRequest.method() == QHttpServerRequest::Method::Post   ? QByteArrayLiteral("POST")
                                                                                 : QByteArrayLiteral("OTHER");
    request.path = qtRequest.url().path();
    request.query = qtRequest.query();
    for (const auto& [name, value] : qtRequest.headers()) {
        // Header names ignore case in HTTP; lower case gives lookups one spelling to use.
        request.headers.insert(name.toLower(), value);
    }
    request.body = qtRequest.body();
    HttpReply reply;
    // The peer is checked before the token, so a remote caller gets 403 whether or not its token
    // is right, and dispatch runs only when both checks pass.
    if (!socket->peerAddress().isLoopback()) {
        reply = failure(403, QStringLiteral("the control port answers loopback peers only"));
    } else if (!constantTimeEquals(request.bearerToken(), token_)) {
        reply = failure(401, QStringLiteral("the control token is required"));
    } else {
        // Handlers let their SQL errors escape to here. A DatabaseError becomes a 400 carrying the
        // database's message and code, which a test can check; another standard exception becomes
        // a 500 with its text.
        try {
            reply = dispatch(request);
        } catch (const DatabaseError& error) {
            reply = HttpReply::json(400, QJsonObject{{QStringLiteral("error"), error.message()}, {QStringLiteral("code"), error.code()}});
        } catch (const std::exception& error) {
            reply = failure(500, QString::fromUtf8(error.what()));
        }
    }
    socket->write(serializeReply(reply, false));
    // True tells Qt that the request has been answered, also when the answer is an error.
    return true;
}

HttpReply ControlServer::dispatch(const HttpRequest& request)
{
    // A body that is empty, malformed or not an object gives an empty object, so handlers see
    // absent fields, read as empty text or false, and no parse error is reported.
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    const QString& path = request.path;
    const bool post = request.method == "POST";
    if (request.method == "GET" && path == QStringLiteral("/outbox")) {
        return outbox(request);
    }
    if (request.method == "GET" && path == QStringLiteral("/requests")) {
        // "?scope=" yields an optional holding an empty string, while leaving the parameter out
        // yields none, so the log can tell the two apart.
        const std::optional<QString> scope = request.query.hasQueryItem(QStringLiteral("scope")) ? std::optional(request.queryValue(QStringLiteral("scope")))
                                                                                               : std::nullopt;
        return HttpReply::json(200, QJsonObject{{QStringLiteral("requests"), log_.toJson(scope)}});
    }
    if (request.method == "DELETE" && path == QStringLiteral("/requests")) {
        log_.clear();
        return HttpReply::json(200, {});
    }
    if (post && path == QStringLiteral("/users")) {
        return createUser(body);
    }
    if (post && path == QStringLiteral("/users/confirm")) {
        return confirmUser(body);
    }
    if (post && path == QStringLiteral("/sessions/revoke")) {
        return revokeSessions(body);
    }
    if (post && path == QStringLiteral("/switches")) {
        return setSwitches(body);
    }
    if (request.method == "GET" && path == QStringLiteral("/switches")) {
        return HttpReply::json(200, context_.switches.all());
    }
    if (post && path == QStringLiteral("/faults")) {
        return addFault(body);
    }
    if (post && path == QStringLiteral("/faults/release")) {
        context_.faults.releaseStalls(body.value(QStringLiteral("scope")).toString());
        return HttpReply::json(200, {});
    }
    if (request.method == "DELETE" && path == QStringLiteral("/faults")) {
        context_.faults.clear();
        return HttpReply::json(200, {});
    }
    if (post && (path == QStringLiteral("/schema/copies") || path == QStringLiteral("/schema/pin-change"))) {
        // "/schema/" is 8 characters long, so "/schema/copies" passes "copies" and
        // "/schema/pin-change" passes "pin-change".
        return schemaPart(path.mid(8), body);
    }
    if (post && path == QStringLiteral("/realtime/push")) {
        return HttpReply::json(200, QJsonObject{{QStringLiteral("pushed"),
                                                 realtime_.pushToTopic(body.value(QStringLiteral("topic")).toString(),
                                                                       body.value(QStringLiteral("event")).toString())}});
    }
    if (post && path == QStringLiteral("/realtime/drop")) {
        return HttpReply::json(200, QJsonObject{{QStringLiteral("dropped"), realtime_.dropSockets(body.value(QStringLiteral("scope")).toString())}});
    }
    if (post && path == QStringLiteral("/sql")) {
        return runSql(body);
    }
    return failure(404, QStringLiteral("no such control call"));
}

HttpReply ControlServer::outbox(const HttpRequest& request)
{
    // Full decoding turns %40 back into @. The address is lowered because the comparison in SQL is
    // exact.
    const QString email = request.query.queryItemValue(QStringLiteral("email"), QUrl::FullyDecoded).toLower();
    const SqlRows rows = sqlExec(context_.admin,
                                 QStringLiteral("select email, kind, token, to_char(created_at, 'YYYY-MM-DD\"T\"HH24:MI:SS.US\"Z\"')"
                                                " from auth.outbox where email = ? order by id"),
                                 {email});
    QJsonArray mails;
    for (const QVariantList& row : rows.rows) {
        mails.append(QJsonObject{{QStringLiteral("email"), row[0].toString()},
                                 {QStringLiteral("kind"), row[1].toString()},
                                 {QStringLiteral("token"), row[2].toString()},
                                 {QStringLiteral("created_at"), row[3].toString()}});
    }
    return HttpReply::json(200, QJsonObject{{QStringLiteral("mails"), mails}});
}

// A user whose backend password is exactly the given text: the accounts made before derived
// passwords existed.
HttpReply ControlServer::createUser(const QJsonObject& body)
{
    const QString email = body.value(QStringLiteral("email")).toString().trimmed().toLower();
    const QString password = body.value(QStringLiteral("password")).toString();
    if (email.isEmpty() || password.isEmpty()) {
        return failure(400, QStringLiteral("email and password are required"));
    }
    // Without metadata this is the text {}, which casts to an empty jsonb object.
    const QString metadata =
        QString::fromUtf8(QJsonDocument(body.value(QStringLiteral("metadata")).toObject()).toJson(QJsonDocument::Compact));
    // The database hashes the password itself, with a new bcrypt salt at the context's cost.
    // "confirmed" counts as true when absent; when it is false the case expression has no else
    // branch and leaves email_confirmed_at null, making an unconfirmed account.
    const SqlRows rows = sqlExec(context_.admin,
                                 QStringLiteral("insert into auth.users (email, encrypted_password, raw_user_meta_data, email_confirmed_at)"
                                                " values (?, extensions.crypt(?, extensions.gen_salt('bf', ?)), ?::jsonb,"
                                                " case when ? then now() end) returning id::text"),
                                 {email, password, context_.bcryptCost, metadata, body.value(QStringLiteral("confirmed")).toBool(true)});
    return HttpReply::json(200, QJsonObject{{QStringLiteral("id"), rows.first().toString()}});
}

HttpReply ControlServer::confirmUser(const QJsonObject& body)
{
    // coalesce keeps an earlier confirmation time, so confirming twice succeeds and changes
    // nothing. No returned row means that no user has this address.
    const SqlRows rows = sqlExec(context_.admin,
                                 QStringLiteral("update auth.users set email_confirmed_at = coalesce(email_confirmed_at, now())"
                                                " where email = ? returning id::text"),
                                 {body.value(QStringLiteral("email")).toString().trimmed().toLower()});
    if (rows.isEmpty()) {
        return failure(404, QStringLiteral("no such user"));
    }
    return HttpReply::json(200, QJsonObject{{QStringLiteral("id"), rows.first().toString()}});
}

HttpReply ControlServer::revokeSessions(const QJsonObject& body)
{
    SqlRows rows;
    // A session_id wins over an email given with it. The column is compared as text, so an id that
    // is no valid UUID matches nothing and gives 0 revoked, where casting the value would raise an
    // error. An unknown email also gives 0, since its subquery is null.
    if (body.contains(QStringLiteral("session_id"))) {
        rows = sqlExec(context_.admin, QStringLiteral("delete from auth.sessions where id::text = ?"),
                       {body.value(QStringLiteral("session_id")).toString()});
    } else {
        rows = sqlExec(context_.admin,
                       QStringLiteral("delete from auth.sessions where user_id = (select id from auth.users where email = ?)"),
                       {body.value(QStringLiteral("email")).toString().trimmed().toLower()});
    }
    // Announced after the delete, so whoever reacts finds the sessions already gone; it is called
    // even when no row matched.
    context_.sessionsEnded();
    return HttpReply::json(200, QJsonObject{{QStringLiteral("revoked"), rows.affected}});
}

HttpReply ControlServer::setSwitches(const QJsonObject& body)
{
    const QString scope = body.value(QStringLiteral("scope")).toString();
    if (body.value(QStringLiteral("reset")).toBool()) {
        context_.switches.reset(scope);
    }
    context_.switches.set(scope, body.value(QStringLiteral("values")).toObject());
    return HttpReply::json(200, context_.switches.all());
}

HttpReply ControlServer::addFault(const QJsonObject& body)
{
    QString error;
    // An empty result means the description was refused, and the reason is then in error.
    const auto fault = faultFromJson(body, &error);
    if (!fault) {
        return failure(400, error);
    }
    return HttpReply::json(200, QJsonObject{{QStringLiteral("id"), context_.faults.add(*fault)}});
}

// The optional parts a client must cope with being absent: the copies table and the procedure
// that says PIN changes are available.
HttpReply ControlServer::schemaPart(const QString& part, const QJsonObject& body)
{
    // An absent "present" reads as false, so a call without it takes the part away.
    const bool present = body.value(QStringLiteral("present")).toBool();
    const QString scope = body.value(QStringLiteral("scope")).toString();
    // With a scope, only a switch changes: the tables, the grants and the other accounts stay as
    // they are, so tests can run side by side.
    if (!scope.isEmpty()) {
        // For one account only: the REST interface answers as if the part were missing.
        context_.switches.set(scope, {{part == QStringLiteral("copies") ? QStringLiteral("copies_missing") : QStringLiteral("pin_change_missing"),
                                       present ? QJsonValue(QJsonValue::Null) : QJsonValue(true)}});
        return HttpReply::json(200, QJsonObject{{QStringLiteral("present"), present}, {QStringLiteral("scope"), scope}});
    }
    if (part == QStringLiteral("copies")) {
        if (present) {
            SchemaInstaller::applyAppFile(context_.admin, QStringLiteral("020_library_document_copies.sql"));
        } else {
            // "if exists" makes a repeated drop harmless. The cascade also removes the triggers
            // that still use the guard function, which would otherwise block its drop.
            sqlScript(context_.admin, QStringLiteral("drop table if exists public.library_document_copies;"
                                                     " drop function if exists public.library_folder_copies_guard() cascade;"));
        }
    } else if (present) {
        SchemaInstaller::applyAppFile(context_.admin, QStringLiteral("040_account_vaults.sql"));
    } else {
        // Only the function goes; the account_vaults table and its rows stay.
        sqlScript(context_.admin, QStringLiteral("drop function if exists public.account_vault_pin_change_available();"));
    }
    // A table that was just created again has lost its earlier grants. They are restored before
    // the signal, so that listeners meet the finished schema.
    grantFixtureRole(context_.admin);
    emit schemaChanged();
    return HttpReply::json(200, QJsonObject{{QStringLiteral("present"), present}});
}

// A fixture statement run as the fixture role, its values bound.
HttpReply ControlServer::runSql(const QJsonObject& body)
{
    QVariantList values;
    for (const QJsonValue& value : body.value(QStringLiteral("values")).toArray()) {
        values.append(fromJson(value));
    }
    // Values are bound in the order of the array, one for each placeholder. This runs on the
    // fixture connection, not the admin one, so the role's grants limit what the statement can do.
    const SqlRows rows = sqlExec(fixture_, body.value(QStringLiteral("statement")).toString(), values);
    QJsonArray out;
    for (const QVariantList& row : rows.rows) {
        // Each row is an array without column names, so the caller relies on the order of its
        // select list.
        QJsonArray cells;
        for (const QVariant& cell : row) {
            cells.append(toJson(cell));
        }
        out.append(cells);
    }
    return HttpReply::json(200, QJsonObject{{QStringLiteral("rows"), out}, {QStringLiteral("affected"), rows.affected}});
}

} // namespace backend
