#pragma once

#include "http_types.h"
#include "request_role.h"
#include "schema_catalog.h"
#include "server_context.h"

namespace backend {

class DatabaseError;

// The REST subset under /rest/v1/ the client uses: GET with select, filters, order, limit and
// offset; POST inserts; PATCH with filters; POST /rpc/<function> with named arguments; single-row
// answers. Each request is one transaction under the caller's role and claims, so the database's
// row rules and triggers decide; table, column and function names come only from the catalog,
// every value is a bound parameter cast to its column's type.
class RestService {
public:
    explicit RestService(ServerContext& context);

    void reloadCatalog();
    // `route` is the path after "/rest/v1".
    HttpReply handle(const HttpRequest& request, const QString& route);

    // A database failure as the REST interface answers it: status by SQLSTATE, body
    // {code, message, details, hint}.
    static HttpReply databaseFailure(const DatabaseError& error, bool anon);

private:
    struct Statement {
        QString sql;
        QVariantList values;
    };
    struct Query;

    HttpReply read(const HttpRequest& request, const SchemaCatalog::Table& table);
    HttpReply insert(const HttpRequest& request, const SchemaCatalog::Table& table);
    HttpReply update(const HttpRequest& request, const SchemaCatalog::Table& table);
    HttpReply call(const HttpRequest& request, const QString& name);

    [[nodiscard]] RequestRole roleOf(const HttpRequest& request) const;
    // Runs the statement (which yields one JSON text) in the request's transaction.
    QByteArray runJson(const RequestRole& role, const Statement& statement);
    HttpReply rowsReply(const HttpRequest& request, int status, const QByteArray& rows) const;
    HttpReply missingTable(const HttpRequest& request, const QString& name) const;

    ServerContext& context_;
    SchemaCatalog catalog_;
};

// PostgREST's body for a failure of its own.
HttpReply restError(int status, const QString& code, const QString& message, const QString& details = {}, const QString& hint = {});

} // namespace backend
