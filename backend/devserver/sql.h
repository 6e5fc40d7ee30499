#pragma once

#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <stdexcept>

namespace backend {

// A statement the database refused, with PostgreSQL's SQLSTATE and its message parts.
class DatabaseError : public std::runtime_error {
public:
    DatabaseError(QString code, QString message, QString details, QString hint);
    [[nodiscard]] const QString& code() const { return code_; }
    [[nodiscard]] const QString& message() const { return message_; }
    [[nodiscard]] const QString& details() const { return details_; }
    [[nodiscard]] const QString& hint() const { return hint_; }

private:
    QString code_;
    QString message_;
    QString details_;
    QString hint_;
};

struct SqlRows {
    QList<QVariantList> rows;
    int affected = 0;

    [[nodiscard]] bool isEmpty() const { return rows.isEmpty(); }
    [[nodiscard]] QVariant value(int row, int column) const { return rows.value(row).value(column); }
    [[nodiscard]] QVariant first() const { return value(0, 0); }
};

// A timestamp column as the platform writes it: ISO-8601 UTC with microseconds, or null.
inline QString isoTimestampSql(const QString& column)
{
    return QStringLiteral("to_char(%1 at time zone 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.US\"Z\"')").arg(column);
}

// Runs one statement with every value bound (never pasted into the text) and autocommit.
SqlRows sqlExec(QSqlDatabase db, const QString& sql, const QVariantList& values = {});
// Runs a script of several statements without values (the schema files).
void sqlScript(QSqlDatabase db, const QString& script);

// Frees the prepared statements kept for reuse (before the connections close at exit).
void clearStatementCache();

// One transaction: rolled back unless committed.
class SqlTransaction {
public:
    explicit SqlTransaction(QSqlDatabase db);
    ~SqlTransaction();
    SqlTransaction(const SqlTransaction&) = delete;
    SqlTransaction& operator=(const SqlTransaction&) = delete;

    SqlRows exec(const QString& sql, const QVariantList& values = {});
    void commit();

private:
    QSqlDatabase db_;
    bool open_ = false;
};

// Opens a named connection to the cluster (Unix socket, no password).
QSqlDatabase openConnection(const QString& connectionName, const QString& host, int port, const QString& user,
                            const QString& database);

} // namespace backend
