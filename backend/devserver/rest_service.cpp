/*
 * Answers table and function requests in the manner of PostgREST, letting the database itself
 * produce the JSON. handle() chooses the operation from route and method; each operation settles
 * the caller's role, checks names against the schema catalogue and builds one statement for
 * runJson(), which runs it under that role. Column and function names enter the SQL only after a
 * catalogue match, and filter values and bodies are bound. Some refusals are returned as replies
 * and others thrown as HttpError, so a caller of handle() has to deal with both.
 */
#include "rest_service.h"

#include "request_role.h"
#include "sql.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

namespace backend {

namespace {

// Query keys that never become column filters. A table column with one of these names therefore
// cannot be filtered on.
const QSet<QString> reservedParameters = {QStringLiteral("select"), QStringLiteral("order"), QStringLiteral("limit"),
                                          QStringLiteral("offset"), QStringLiteral("columns"), QStringLiteral("on_conflict")};

QJsonValue nullable(const QString& text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

bool wantsObject(const HttpRequest& request)
{
    return request.header("accept").contains("application/vnd.pgrst.object+json");
}

// "Prefer: return=representation, count=exact": the value of one preference.
QString preference(const HttpRequest& request, const QString& name)
{
    // The first match wins, and a part without exactly one "=" is passed over. Both sides are
    // trimmed, so "return = minimal" is read like "return=minimal"; the name is compared by exact
    // case.
    for (const QByteArray& part : request.header("prefer").split(',')) {
        const QList<QByteArray> pair = part.trimmed().split('=');
        if (pair.size() == 2 && QString::fromLatin1(pair[0].trimmed()) == name) {
            return QString::fromLatin1(pair[1].trimmed());
        }
    }
    return {};
}

// Builds the error without throwing it; the callers throw. 42703 is the code PostgreSQL itself
// uses for an undefined column.
HttpError unknownColumn(const SchemaCatalog::Table& table, const QString& name)
{
    return HttpError(restError(400, QStringLiteral("42703"), QStringLiteral("column %1.%2 does not exist").arg(table.name, name)));
}

} // namespace

// Empty details or hint become JSON null, so the four keys are present in each error.
HttpReply restError(int status, const QString& code, const QString& message, const QString& details, const QString& hint)
{
    return HttpReply::json(status, QJsonObject{{QStringLiteral("code"), code},
                                               {QStringLiteral("details"), nullable(details)},
                                               {QStringLiteral("hint"), nullable(hint)},
                                               {QStringLiteral("message"), message}});
}

// Turns a PostgreSQL error code into an HTTP status and passes the database's code and texts on.
// What no branch names stays 400, for example a failed check constraint (23514).
HttpReply RestService::databaseFailure(const DatabaseError& error, bool anon)
{
    const QString& code = error.code();
    int status = 400;
    // A duplicate key, a broken foreign key and a serialization failure are conflicts with other
    // data, hence 409.
    if (code == QStringLiteral("23505") || code == QStringLiteral("23503") || code == QStringLiteral("40001")) {
        status = 409;
    } else if (code == QStringLiteral("42501")) {
        // The same missing privilege is 401 for anon, who could still sign in, and 403 for a user
        // who already has.
        status = anon ? 401 : 403;
    } else if (code == QStringLiteral("42P01") || code == QStringLiteral("42883")) {
        // Undefined table and undefined function. The catalogue check normally answers first, so
        // these arise when the database no longer matches the catalogue or a function's own body
        // names something that is missing.
        status = 404;
    } else if (code.startsWith(QStringLiteral("08")) || code.startsWith(QStringLiteral("53")) || code == QStringLiteral("57P01")) {
        // Connection errors (class 08), exhausted resources (class 53) and an administrator's
        // shutdown say nothing about the request itself, so they are reported as 503.
        status = 503;
    } else if (code.startsWith(QStringLiteral("XX")) || code.startsWith(QStringLiteral("58")) || code.startsWith(QStringLiteral("F0"))) {
        status = 500;
    }
    return restError(status, code, error.message(), error.details(), error.hint());
}

// The parts of a read or write request that name columns and rows.
struct RestService::Query {
    QStringList selected; // quoted column list
    QStringList where;    // conditions with ? placeholders
    QVariantList whereValues;
    QStringList order;
    std::optional<qint64> limit;
    std::optional<qint64> offset;
};

RestService::RestService(ServerContext& context) : context_(context) {}

// Gives requestRole() this service's error format. The exception passes through the operation that
// asked, so a refused token ends the request before any statement runs.
RequestRole RestService::roleOf(const HttpRequest& request) const
{
    return requestRole(context_, request, [](int status, const QString& code, const QString& message) {
        return HttpError(restError(status, code, message));
    });
}

// Reads through context_.admin, whereas data statements run on context_.requests. Tables, columns
// or functions created later are refused as unknown until this runs again.
void RestService::reloadCatalog()
{
    catalog_.reload(context_.admin);
}

// Both forms are 404 and differ in code and text: the database's own undefined-table error, or the
// schema cache miss. The switch is looked up by the request's scope, so one account can be given
// the first while others get the second.
HttpReply RestService::missingTable(const HttpRequest& request, const QString& name) const
{
    const QString scope = requestScope(context_, request);
    if (context_.switches.value(scope, QStringLiteral("copies_missing_form")).toString() == QStringLiteral("42P01")) {
        return restError(404, QStringLiteral("42P01"), QStringLiteral("relation \"public.%1\" does not exist").arg(name));
    }
    return restError(404, QStringLiteral("PGRST205"), QStringLiteral("Could not find the table 'public.%1' in the schema cache").arg(name));
}

HttpReply RestService::handle(const HttpRequest& request, const QString& route)
{
    // Expects a route with one leading character to drop: "/rpc/add" becomes "rpc/add", and mid(4)
    // below leaves "add".
    const QString name = route.mid(1);
    if (name.startsWith(QStringLiteral("rpc/"))) {
        if (request.method != "POST") {
            return restError(405, QStringLiteral("PGRST101"), QStringLiteral("Only POST calls a function here"));
        }
        return call(request, name.mid(4));
    }
    const SchemaCatalog::Table* table = catalog_.table(name);
    // The control port can also hide the optional table from one account only, for tests
    // running beside others that use it.
    if (!table || (name == QStringLiteral("library_document_copies") &&
                   context_.switches.flag(requestScope(context_, request), QStringLiteral("copies_missing")))) {
        return missingTable(request, name);
    }
    if (request.method == "GET") {
        return read(request, *table);
    }
    if (request.method == "POST") {
        return insert(request, *table);
    }
    if (request.method == "PATCH") {
        return update(request, *table);
    }
    return restError(405, QStringLiteral("PGRST101"), QStringLiteral("Unsupported HTTP method: %1").arg(QString::fromLatin1(request.method)));
}

namespace {

// The columns of `select=`: each must be a column of the table; "*" is every column the caller
// may read, so a column withheld from the role (a secret's hash) is never asked for.
QStringList selectedColumns(const SchemaCatalog::Table& table, const QString& select, bool anon)
{
    // Each comma-separated part must be a plain column name. An embedded table such as
    // "author(name)", an alias or a cast matches no column and is refused with 400.
    QStringList columns;
    const QStringList names = select.isEmpty() ? QStringList{QStringLiteral("*")} : select.split(QLatin1Char(','));
    for (const QString& raw : names) {
        const QString name = raw.trimmed();
        if (name == QStringLiteral("*")) {
            for (const auto& column : table.columns) {
                // For anon the flag is not consulted and "*" names each column of the table. The
                // statement runs under the anon role, so the database's grants decide.
                if (column.selectableByAuthenticated || anon) {
                    columns.append(quoteIdentifier(column.name));
                }
            }
            continue;
        }
        if (!table.column(name)) {
            throw unknownColumn(table, name);
        }
        columns.append(quoteIdentifier(name));
    }
    // Reached only when "*" left nothing to select. All columns are named then, and the database's
    // privileges decide the outcome.
    if (columns.isEmpty()) {
        for (const auto& column : table.columns) {
            columns.append(quoteIdentifier(column.name));
        }
    }
    return columns;
}

// Text that is empty, negative, not a number or too large for 64 bits gives 400. The result is an
// integer, so read() can put its digits straight into the SQL.
qint64 nonNegative(const QString& name, const QString& text)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok || value < 0) {
        throw HttpError(restError(400, QStringLiteral("PGRST100"), QStringLiteral("\"failed to parse %1 parameter (%2)\"").arg(name, text)));
    }
    return value;
}

} // namespace

namespace {

// Filters, order, limit and offset from the query string.
void parseRowQuery(const SchemaCatalog::Table& table, const HttpRequest& request, QStringList& where, QVariantList& values,
                   QStringList& order, std::optional<qint64>& limit, std::optional<qint64>& offset)
{
    // The SQL operator is taken from this table and never from the request, so a filter name that
    // is not a key here cannot reach the statement.
    static const QHash<QString, QString> operators = {
        {QStringLiteral("eq"), QStringLiteral("=")},  {QStringLiteral("neq"), QStringLiteral("<>")},
        {QStringLiteral("lt"), QStringLiteral("<")},  {QStringLiteral("lte"), QStringLiteral("<=")},
        {QStringLiteral("gt"), QStringLiteral(">")},  {QStringLiteral("gte"), QStringLiteral(">=")},
    };
    // Items are taken fully encoded and decoded once here, because the default form of
    // queryItems() may leave some escapes undecoded.
    for (const auto& item : request.query.queryItems(QUrl::FullyEncoded)) {
        const QString key = QUrl::fromPercentEncoding(item.first.toUtf8());
        const QString value = QUrl::fromPercentEncoding(item.second.toUtf8());
        if (key == QStringLiteral("apikey")) {
            continue;
        }
        // "order=name.desc.nullslast" becomes the quoted name followed by " desc nulls last".
        // Modifiers are appended in the order given, and repeated order parameters add further
        // terms.
        if (key == QStringLiteral("order")) {
            for (const QString& term : value.split(QLatin1Char(','))) {
                const QStringList parts = term.split(QLatin1Char('.'));
                if (!table.column(parts[0])) {
                    throw unknownColumn(table, parts[0]);
                }
                QString clause = quoteIdentifier(parts[0]);
                for (qsizetype i = 1; i < parts.size(); ++i) {
                    static const QHash<QString, QString> modifiers = {
                        {QStringLiteral("asc"), QStringLiteral(" asc")}, {QStringLiteral("desc"), QStringLiteral(" desc")},
                        {QStringLiteral("nullsfirst"), QStringLiteral(" nulls first")}, {QStringLiteral("nullslast"), QStringLiteral(" nulls last")}};
                    if (!modifiers.contains(parts[i])) {
                        throw HttpError(restError(400, QStringLiteral("PGRST100"), QStringLiteral("\"failed to parse order (%1)\"").arg(term)));
                    }
                    clause += modifiers.value(parts[i]);
                }
                order.append(clause);
            }
            continue;
        }
        // A repeated limit or offset replaces the earlier one, while repeated column filters add
        // up.
        if (key == QStringLiteral("limit")) {
            limit = nonNegative(key, value);
            continue;
        }
        if (key == QStringLiteral("offset")) {
            offset = nonNegative(key, value);
            continue;
        }
        if (reservedParameters.contains(key)) {
            continue;
        }
        const SchemaCatalog::Column* column = table.column(key);
        if (!column) {
            throw unknownColumn(table, key);
        }
        const QString quoted = quoteIdentifier(column->name);
        bool negated = false;
        QString rest = value;
        // Only one leading "not." is taken off. A second one would leave "not" as the operator,
        // which is refused.
        if (rest.startsWith(QStringLiteral("not."))) {
            negated = true;
            rest = rest.mid(4);
        }
        // Only the first dot separates, so "eq.1.5" compares with "1.5". For "not.gte.18" on a
        // column age, the rest is "gte.18", the operator ">=" and the operand "18", which gives
        // "not (age >= ?::type)" with the column's own type.
        const qsizetype dot = rest.indexOf(QLatin1Char('.'));
        const QString op = dot < 0 ? rest : rest.left(dot);
        const QString operand = dot < 0 ? QString() : rest.mid(dot + 1);
        QString condition;
        // SQL allows no bound parameter after "is", so the constant is chosen from a fixed list,
        // in any letter case.
        if (op == QStringLiteral("is")) {
            static const QHash<QString, QString> constants = {{QStringLiteral("null"), QStringLiteral("null")},
                                                              {QStringLiteral("true"), QStringLiteral("true")},
                                                              {QStringLiteral("false"), QStringLiteral("false")}};
            if (!constants.contains(operand.toLower())) {
                throw HttpError(restError(400, QStringLiteral("PGRST100"), QStringLiteral("\"failed to parse filter (%1)\"").arg(value)));
            }
            condition = quoted + QStringLiteral(" is ") + constants.value(operand.toLower());
        } else if (operators.contains(op) && dot >= 0) {
            condition = quoted + QLatin1Char(' ') + operators.value(op) + QStringLiteral(" ?::") + column->type;
            values.append(operand);
        } else {
            throw HttpError(restError(400, QStringLiteral("PGRST100"), QStringLiteral("\"failed to parse filter (%1)\"").arg(value)));
        }
        where.append(negated ? QStringLiteral("not (") + condition + QLatin1Char(')') : condition);
    }
}

// Filters are joined with "and". An empty list gives no clause at all, and the statement then
// covers each row the role may reach.
QString whereClause(const QStringList& where)
{
    return where.isEmpty() ? QString() : QStringLiteral(" where ") + where.join(QStringLiteral(" and "));
}

} // namespace

HttpReply RestService::read(const HttpRequest& request, const SchemaCatalog::Table& table)
{
    const RequestRole role = roleOf(request);
    QStringList where;
    QVariantList values;
    QStringList order;
    std::optional<qint64> limit;
    std::optional<qint64> offset;
    parseRowQuery(table, request, where, values, order, limit, offset);
    QString sql = QStringLiteral("select ") + selectedColumns(table, request.queryValue(QStringLiteral("select")), role.isAnon()).join(QLatin1Char(',')) +
                  QStringLiteral(" from public.") + quoteIdentifier(table.name) + whereClause(where);
    if (!order.isEmpty()) {
        sql += QStringLiteral(" order by ") + order.join(QLatin1Char(','));
    }
    if (limit) {
        sql += QStringLiteral(" limit ") + QString::number(*limit);
    }
    if (offset) {
        sql += QStringLiteral(" offset ") + QString::number(*offset);
    }
    // json_agg gives null over no rows, so coalesce supplies "[]". Sorting and limits sit in the
    // inner query and therefore apply before the rows are gathered.
    const QByteArray rows = runJson(role, {QStringLiteral("select coalesce(json_agg(_row), '[]')::text from (") + sql + QStringLiteral(") _row"), values});
    return rowsReply(request, 200, rows);
}

HttpReply RestService::insert(const HttpRequest& request, const SchemaCatalog::Table& table)
{
    const RequestRole role = roleOf(request);
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &parseError);
    if (parseError.error != QJsonParseError::NoError || (!document.isObject() && !document.isArray())) {
        return restError(400, QStringLiteral("PGRST102"), QStringLiteral("Empty or invalid json"));
    }
    // One object is treated as an array of one, so both body forms share the same statement.
    const QJsonArray objects = document.isArray() ? document.array() : QJsonArray{document.object()};
    QStringList columns;
    for (const QJsonValue& value : objects) {
        if (!value.isObject()) {
            return restError(400, QStringLiteral("PGRST102"), QStringLiteral("All object keys must match"));
        }
        // The column list is the union of the keys of all objects. For [{"a":1},{"a":2,"b":3}] it
        // is a and b, and the first row gets null for b. A column no object names is left out of
        // the insert and takes its default.
        for (const QString& key : value.toObject().keys()) {
            if (!table.column(key)) {
                return restError(400, QStringLiteral("PGRST204"),
                                 QStringLiteral("Could not find the '%1' column of '%2' in the schema cache").arg(key, table.name));
            }
            if (!columns.contains(quoteIdentifier(key))) {
                columns.append(quoteIdentifier(key));
            }
        }
    }
    // An empty array, or objects without keys, name no column, and an insert needs at least one.
    if (columns.isEmpty()) {
        return restError(400, QStringLiteral("PGRST102"), QStringLiteral("Empty or invalid json"));
    }
    const QString returnPreference = preference(request, QStringLiteral("return"));
    const bool representation = returnPreference == QStringLiteral("representation");
    const QString list = columns.join(QLatin1Char(','));
    // The body reaches the database as one bound JSON value; the database parses it into rows.
    QString sql = QStringLiteral("insert into public.%1 (%2) select %2 from json_populate_recordset(null::public.%1, ?::json)")
                      .arg(quoteIdentifier(table.name), list);
    // An insert cannot stand inside a plain subquery, so it goes into a "with" term whose returned
    // rows are gathered into one JSON text.
    if (representation) {
        sql += QStringLiteral(" returning ") +
               selectedColumns(table, request.queryValue(QStringLiteral("select")), role.isAnon()).join(QLatin1Char(','));
        const QByteArray rows = runJson(role, {QStringLiteral("with _rows as (") + sql +
                                                      QStringLiteral(") select coalesce(json_agg(_rows), '[]')::text from _rows"),
                                                  {QString::fromUtf8(QJsonDocument(objects).toJson(QJsonDocument::Compact))}});
        return rowsReply(request, 201, rows);
    }
    // "returning 1" names no column, so a role that may insert but not read can still use this
    // form. The count supplies the single text value that runJson() takes from the result.
    runJson(role, {QStringLiteral("with _rows as (") + sql + QStringLiteral(" returning 1) select count(*)::text from _rows"),
                      {QString::fromUtf8(QJsonDocument(objects).toJson(QJsonDocument::Compact))}});
    return HttpReply::empty(201);
}

HttpReply RestService::update(const HttpRequest& request, const SchemaCatalog::Table& table)
{
    const RequestRole role = roleOf(request);
    const QJsonDocument document = QJsonDocument::fromJson(request.body);
    // An empty object is refused because the "set" list needs at least one column.
    if (!document.isObject() || document.object().isEmpty()) {
        return restError(400, QStringLiteral("PGRST102"), QStringLiteral("Empty or invalid json"));
    }
    // The keys of a JSON object are already unique here, so no check for repeats is needed as in
    // insert().
    QStringList columns;
    for (const QString& key : document.object().keys()) {
        if (!table.column(key)) {
            return restError(400, QStringLiteral("PGRST204"),
                             QStringLiteral("Could not find the '%1' column of '%2' in the schema cache").arg(key, table.name));
        }
        columns.append(quoteIdentifier(key));
    }
    QStringList where;
    // The body must be the first value, since its placeholder stands in the "set" part ahead of
    // the filters. For id=eq.7 the list is the body, then "7". The raw body is bound, so numbers
    // keep the digits the client wrote.
    QVariantList values{QString::fromUtf8(request.body)};
    QStringList order;
    std::optional<qint64> limit;
    std::optional<qint64> offset;
    parseRowQuery(table, request, where, values, order, limit, offset);
    const QString list = columns.join(QLatin1Char(','));
    // One column is assigned from a scalar subquery, several as a row. Both take only the columns
    // the body names, so the others keep their values.
    const QString assignment = columns.size() == 1 ? QStringLiteral("%1 = (select %1 from json_populate_record(null::public.%2, ?::json))")
                                                   : QStringLiteral("(%1) = (select %1 from json_populate_record(null::public.%2, ?::json))");
    const QString sql = QStringLiteral("update public.") + quoteIdentifier(table.name) + QStringLiteral(" set ") +
                        assignment.arg(list, quoteIdentifier(table.name)) + whereClause(where) + QStringLiteral(" returning ") +
                        selectedColumns(table, request.queryValue(QStringLiteral("select")), role.isAnon()).join(QLatin1Char(','));
    const QByteArray rows = runJson(role, {QStringLiteral("with _rows as (") + sql +
                                                  QStringLiteral(") select coalesce(json_agg(_rows), '[]')::text from _rows"),
                                              values});
    // The statement has already run and committed here; the preference only decides between the
    // rows with 200 and an empty 204.
    if (preference(request, QStringLiteral("return")) != QStringLiteral("representation")) {
        return HttpReply::empty(204);
    }
    return rowsReply(request, 200, rows);
}

HttpReply RestService::call(const HttpRequest& request, const QString& name)
{
    const RequestRole role = roleOf(request);
    QJsonObject arguments;
    // A blank body means no arguments. It is replaced by "{}" again where the values are bound,
    // because an empty string is not valid JSON for the "?::json" cast.
    if (!request.body.trimmed().isEmpty()) {
        // A body that is not one JSON object is refused, never taken for "no arguments".
        QJsonParseError parseError{};
        const QJsonDocument document = QJsonDocument::fromJson(request.body, &parseError);
        if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
            return restError(400, QStringLiteral("PGRST102"), QStringLiteral("Empty or invalid json"));
        }
        arguments = document.object();
    }
    const SchemaCatalog::Function* function = catalog_.function(name);
    // An unknown function, a missing required argument and a surplus argument all get this reply,
    // since a function is looked up by name and parameters together. The text lists the names the
    // client sent, not the declared ones.
    const auto notFound = [&] {
        QStringList names = arguments.keys();
        return restError(404, QStringLiteral("PGRST202"),
                         QStringLiteral("Could not find the function public.%1(%2) in the schema cache").arg(name, names.join(QStringLiteral(", "))),
                         QStringLiteral("Searched for the function public.%1 with parameters %2 or with a single unnamed json/jsonb parameter,"
                                        " but no matches were found in the schema cache.")
                             .arg(name, names.join(QStringLiteral(", "))));
    };
    if (!function || (name == QStringLiteral("account_vault_pin_change_available") &&
                      context_.switches.flag(requestScope(context_, request), QStringLiteral("pin_change_missing")))) {
        return notFound();
    }
    // The arguments reach the database as one bound JSON value and are taken out of it there, so
    // numbers keep their exact digits and nothing of the body is pasted into the statement.
    QStringList passed;
    for (const auto& argument : function->arguments) {
        // An argument with a default is left out of the call so that the database fills it in. A
        // key present with the value null counts as given and is passed on.
        if (!arguments.contains(argument.name)) {
            if (!argument.hasDefault) {
                return notFound();
            }
            continue;
        }
        // "->" keeps a JSON value as JSON, while "->>" yields text that the cast can turn into the
        // declared type. An int4 argument n becomes "n => ((select a from _args) ->> 'n')::int4".
        const bool json = argument.type == QStringLiteral("json") || argument.type == QStringLiteral("jsonb");
        QString key = argument.name;
        // The name also appears inside a quoted SQL string, where a single quote has to be
        // doubled.
        key.replace(QLatin1Char('\''), QStringLiteral("''"));
        passed.append(QStringLiteral("%1 => ((select a from _args) %2 '%3')::%4")
                          .arg(quoteIdentifier(argument.name), json ? QStringLiteral("->") : QStringLiteral("->>"), key, argument.type));
    }
    const QVariantList values{request.body.trimmed().isEmpty() ? QStringLiteral("{}") : QString::fromUtf8(request.body)};
    // The loop above looks only at declared arguments, so a key the function does not have is
    // caught here and not silently dropped.
    for (const QString& key : arguments.keys()) {
        if (std::none_of(function->arguments.begin(), function->arguments.end(), [&key](const auto& a) { return a.name == key; })) {
            return notFound();
        }
    }
    const QString invocation = QStringLiteral("public.") + quoteIdentifier(function->name) + QLatin1Char('(') + passed.join(QLatin1Char(',')) + QLatin1Char(')');
    const QString argumentSource = QStringLiteral("with _args as (select ?::json as a) ");
    // A void result has nothing to convert to JSON. The "is null" test still calls the function
    // and gives runJson() a text value, which is discarded.
    if (function->returnsVoid) {
        runJson(role, {argumentSource + QStringLiteral("select (") + invocation + QStringLiteral(" is null)::text"), values});
        return HttpReply::empty(204);
    }
    // A set becomes an array, "[]" when it has no rows; any other result is converted as one
    // value.
    const QString sql = function->returnsSet
                            ? argumentSource + QStringLiteral("select coalesce(json_agg(_r), '[]')::text from ") + invocation + QStringLiteral(" _r")
                            : argumentSource + QStringLiteral("select to_json(") + invocation + QStringLiteral(")::text");
    return HttpReply::rawJson(200, runJson(role, {sql, values}));
}

// Expects a statement whose first value is the finished JSON text. A DatabaseError from any step
// in here leaves as an HttpError with the mapped status.
QByteArray RestService::runJson(const RequestRole& role, const Statement& statement)
{
    try {
        SqlTransaction transaction(context_.requests);
        // The role and claims must be in place before the statement, because the database checks
        // privileges and row rules against them.
        enterRole(transaction, role);
        const SqlRows rows = transaction.exec(statement.sql, statement.values);
        // The reply is built only after commit() has returned, so a success is never reported for
        // a write that is still open.
        transaction.commit();
        return rows.first().toString().toUtf8();
    } catch (const DatabaseError& error) {
        throw HttpError(databaseFailure(error, role.isAnon()));
    }
}

// Returns the array unchanged unless the Accept header asks for one object. Then exactly one row
// is required, and none or several give 406.
HttpReply RestService::rowsReply(const HttpRequest& request, int status, const QByteArray& rows) const
{
    if (!wantsObject(request)) {
        return HttpReply::rawJson(status, rows);
    }
    // Parsed only to count the rows.
    const QJsonArray array = QJsonDocument::fromJson(rows).array();
    if (array.size() != 1) {
        return restError(406, QStringLiteral("PGRST116"), QStringLiteral("JSON object requested, multiple (or no) rows returned"),
                         QStringLiteral("The result contains %1 rows").arg(array.size()));
    }
    // Cut the one object out of the database's text, so numbers keep their exact digits.
    const QByteArray trimmed = rows.trimmed();
    // Dropping the first and last character removes the brackets: the 9 characters of [{"a":1}]
    // leave the 7 of {"a":1}.
    return HttpReply::rawJson(status, trimmed.mid(1, trimmed.size() - 2).trimmed());
}

} // namespace backend
