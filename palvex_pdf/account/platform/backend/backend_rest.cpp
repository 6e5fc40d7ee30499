/*
 * Turns table queries and procedure calls into HTTPS requests and their answers into JSON.
 * BackendQuery gathers key and value pairs that become the query string, and the BackendRest
 * methods choose the HTTP verb, path and body, then all go through send. That method gets the
 * access token, adds the headers, throws on a status outside 200 to 299 and parses the rest. Two
 * helpers convert times between JSON and DateTime.
 */
#include "palvex_pdf/account/platform/backend/backend_rest.h"

#include "palvex_pdf/account/platform/backend/backend_auth.h"
#include "palvex_pdf/account/platform/backend/backend_database_error.h"
#include "palvex_pdf/account/platform/backend/secure_body_device.h"
#include "palvex_pdf/core/errors.h"


namespace app {

namespace {

// A page of rows is small; ten thousand rows of the largest table stay well below this.
constexpr qint64 maximumRowsAnswerBytes = 32 * 1024 * 1024;
const QByteArray schema = QByteArrayLiteral("public");

// Slashes are encoded too, so a name stays one path segment: "a/b" becomes "a%2Fb".
QString pathSegment(const QString& name)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(name));
}

} // namespace

BackendQuery& BackendQuery::select(const QString& columns)
{
    items_.append({QStringLiteral("select"), columns});
    return *this;
}

// The operator is part of the value: column "age" with 5 gives age=eq.5 once encoded.
BackendQuery& BackendQuery::eq(const QString& column, const BackendValue& value)
{
    items_.append({column, QStringLiteral("eq.") + value.text()});
    return *this;
}

BackendQuery& BackendQuery::isNull(const QString& column)
{
    items_.append({column, QStringLiteral("is.null")});
    return *this;
}

BackendQuery& BackendQuery::notNull(const QString& column)
{
    items_.append({column, QStringLiteral("not.is.null")});
    return *this;
}

// Direction and null placement are both spelled out, so neither is left to the database's default:
// "name", ascending, nulls last gives name.asc.nullslast.
BackendQuery& BackendQuery::order(const QString& column, bool ascending, bool nullsFirst)
{
    items_.append({QStringLiteral("order"), column + (ascending ? QStringLiteral(".asc") : QStringLiteral(".desc")) +
                                                (nullsFirst ? QStringLiteral(".nullsfirst") : QStringLiteral(".nullslast"))});
    return *this;
}

// Appends like the other builders; a second call adds another item and does not replace the first.
BackendQuery& BackendQuery::limit(std::int64_t rows)
{
    items_.append({QStringLiteral("limit"), QString::number(rows)});
    return *this;
}

BackendQuery& BackendQuery::offset(std::int64_t rows)
{
    items_.append({QStringLiteral("offset"), QString::number(rows)});
    return *this;
}

QString BackendQuery::encoded() const
{
    QStringList parts;
    for (const auto& [key, value] : items_) {
        parts.append(encodedQueryItem(key, value));
    }
    return parts.join(QLatin1Char('&'));
}

QCoro::Task<OrderedJson> BackendRest::send(QByteArray method, QString path, QString query, std::optional<OrderedJson> body,
                                           bool representation)
{
    // No token means an anonymous request, for which credentials() gets a null pointer. The token
    // stays in this coroutine's frame while the pointer is used.
    const std::optional<SecureBytes> token = co_await auth_.accessTokenForRequest();
    HttpsRequest request;
    request.method = method;
    request.url = endpoint_.url(QStringLiteral("/rest/v1/") + path, query);
    request.headers = endpoint_.credentials(token ? &*token : nullptr);
    std::unique_ptr<SecureBodyDevice> device;
    // The schema is named in a different header for reads and for writes.
    if (method == "GET") {
        request.headers.append({QByteArrayLiteral("Accept-Profile"), schema});
    } else {
        request.headers.append({QByteArrayLiteral("Content-Profile"), schema});
        request.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
        // Arguments can be secrets (a vault's rotation secret).
        QByteArray text = toJsonText(body ? *body : OrderedJson::object());
        // The request holds only a raw pointer to the device, which therefore lives in this frame
        // until the fetch is over. The plain text is wiped as soon as the device has been made.
        device = std::make_unique<SecureBodyDevice>(SecureBytes(text));
        SecureBytes::wipe(text);
        request.body = device.get();
    }
    if (representation) {
        request.headers.append({QByteArrayLiteral("Prefer"), QByteArrayLiteral("return=representation")});
    }
    const HttpsBodyResponse response = co_await endpoint_.transport().fetch(std::move(request), maximumRowsAnswerBytes);
    if (response.head.status < 200 || response.head.status > 299) {
        throw BackendDatabaseError::fromAnswer(response.head.status, response.body.view());
    }
    // An empty body is a success without a result and becomes JSON null; rpc passes that on, while
    // select rejects it as not a list.
    if (response.body.empty()) {
        co_return OrderedJson();
    }
    co_return parseStrictJson(response.body.view());
}

QCoro::Task<OrderedJson> BackendRest::select(BackendQuery query)
{
    OrderedJson rows = co_await send(QByteArrayLiteral("GET"), pathSegment(query.table()), query.encoded(), std::nullopt, false);
    if (!rows.is_array()) {
        throw FormatException(QStringLiteral("The rows of %1 are not a list.").arg(query.table()));
    }
    co_return rows;
}

QCoro::Task<std::optional<OrderedJson>> BackendRest::selectAtMostOne(BackendQuery query)
{
    // Two rows are enough to tell one match from several without fetching them all.
    query.limit(2);
    OrderedJson rows = co_await select(std::move(query));
    if (rows.size() > 1) {
        // Built to look like the interface's own refusal, so callers handle both alike.
        throw BackendDatabaseError(406, QStringLiteral("PGRST116"), QStringLiteral("JSON object requested, multiple (or no) rows returned"),
                                   QStringLiteral("Results contain %1 rows").arg(rows.size()));
    }
    if (rows.empty()) {
        co_return std::nullopt;
    }
    co_return std::move(rows.front());
}

QCoro::Task<OrderedJson> BackendRest::insert(QString table, OrderedJson rows, QString returning)
{
    // With no columns named, the select item is left out and the service returns every column.
    const QString query = returning.isEmpty() ? QString() : encodedQueryItem(QStringLiteral("select"), returning);
    co_return co_await send(QByteArrayLiteral("POST"), pathSegment(table), query, std::move(rows), true);
}

// The query does two jobs: its filters choose the rows to change and its select item the columns
// returned. Without filters it addresses the whole table.
QCoro::Task<OrderedJson> BackendRest::update(BackendQuery query, OrderedJson values)
{
    co_return co_await send(QByteArrayLiteral("PATCH"), pathSegment(query.table()), query.encoded(), std::move(values), true);
}

// The slash after "rpc" must stay literal, so only the function's name is encoded. No
// representation is asked for, as the answer is the function's own result.
QCoro::Task<OrderedJson> BackendRest::rpc(QString function, OrderedJson arguments)
{
    co_return co_await send(QByteArrayLiteral("POST"), QStringLiteral("rpc/") + pathSegment(function), {}, std::move(arguments), false);
}

std::optional<DateTime> backendTime(const OrderedJson& value)
{
    if (value.is_null()) {
        return std::nullopt;
    }
    // Null was handled above, so a missing time here means a wrong type or unreadable text;
    // throwing keeps that apart from a column that is simply null.
    std::optional<DateTime> time = value.is_string() ? DateTime::tryParse(jsonString(value)) : std::nullopt;
    if (!time) {
        throw FormatException(QStringLiteral("Not a date-time of the database."));
    }
    return time;
}

OrderedJson backendTimeJson(const DateTime& time)
{
    return time.toUtc().toIso8601String().toStdString();
}

} // namespace app
