#pragma once

#include "palvex_pdf/account/platform/backend/backend_endpoint.h"
#include "palvex_pdf/core/date_time.h"
#include "palvex_pdf/core/strict_json.h"

#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QString>

#include <cstdint>
#include <optional>

namespace app {

class BackendAuth;

// A value compared in a row filter, in the interface's text form: text as it is, integers in
// decimal, booleans as "true"/"false", times in UTC with their microseconds.
class BackendValue {
public:
    BackendValue(QString text) : text_(std::move(text)) {}
    BackendValue(const char* text) : text_(QString::fromUtf8(text)) {}
    BackendValue(std::int64_t number) : text_(QString::number(number)) {}
    BackendValue(int number) : text_(QString::number(number)) {}
    BackendValue(bool flag) : text_(flag ? QStringLiteral("true") : QStringLiteral("false")) {}
    BackendValue(const DateTime& time) : text_(time.toUtc().toIso8601String()) {}

    [[nodiscard]] const QString& text() const { return text_; }

private:
    QString text_;
};

// The rows of one table that a request reads or changes: the columns it returns, row filters,
// order and window.
class BackendQuery {
public:
    explicit BackendQuery(QString table) : table_(std::move(table)) {}

    // Comma-separated column names ("id,name"); every column when never called.
    BackendQuery& select(const QString& columns);
    BackendQuery& eq(const QString& column, const BackendValue& value);
    BackendQuery& isNull(const QString& column);
    BackendQuery& notNull(const QString& column);
    BackendQuery& order(const QString& column, bool ascending, bool nullsFirst);
    BackendQuery& limit(std::int64_t rows);
    BackendQuery& offset(std::int64_t rows);

    [[nodiscard]] const QString& table() const { return table_; }
    // The percent-encoded query string.
    [[nodiscard]] QString encoded() const;

private:
    QString table_;
    QList<QPair<QString, QString>> items_;
};

// The backend's database interface: rows of the project's tables and its remote procedures, as
// the signed-in user (through BackendAuth) or anonymously. Numbers keep their kind (an integer
// stays an integer), and answers are parsed strictly. A refusal is a BackendDatabaseError, a
// request without a usable answer a NetworkException, a session that could not be refreshed a
// BackendAuthError.
class BackendRest {
public:
    BackendRest(const BackendEndpoint& endpoint, BackendAuth& auth) : endpoint_(endpoint), auth_(auth) {}

    // The matching rows, as a JSON array.
    QCoro::Task<OrderedJson> select(BackendQuery query);
    // The one matching row or none. More than one fails as the interface's "PGRST116".
    QCoro::Task<std::optional<OrderedJson>> selectAtMostOne(BackendQuery query);
    // Inserts one row (an object) or several (an array) and returns the inserted rows with the
    // columns of `returning` (every column when empty).
    QCoro::Task<OrderedJson> insert(QString table, OrderedJson rows, QString returning = {});
    // Sets `values` in the rows the query's filters match and returns those rows with the
    // query's columns.
    QCoro::Task<OrderedJson> update(BackendQuery query, OrderedJson values);
    // Calls a remote procedure with named arguments (an object, empty for none) and returns its
    // result (null for a procedure without one).
    QCoro::Task<OrderedJson> rpc(QString function, OrderedJson arguments = OrderedJson::object());

private:
    QCoro::Task<OrderedJson> send(QByteArray method, QString path, QString query, std::optional<OrderedJson> body, bool representation);

    BackendEndpoint endpoint_;
    BackendAuth& auth_;
};

// A time as the database interface writes it; none for null, throws FormatException for any
// other value that is not a date-time text.
std::optional<DateTime> backendTime(const OrderedJson& value);
// A time for a JSON body: UTC ISO-8601 text with its microseconds.
OrderedJson backendTimeJson(const DateTime& time);

} // namespace app
