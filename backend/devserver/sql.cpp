#include "sql.h"

#include <QHash>
#include <QSqlError>
#include <QSqlRecord>

#include <memory>

namespace backend {

DatabaseError::DatabaseError(QString code, QString message, QString details, QString hint)
    : std::runtime_error(message.toStdString()), code_(std::move(code)), message_(std::move(message)), details_(std::move(details)),
      hint_(std::move(hint))
{
}

namespace {

// PostgreSQL's text arrives as "ERROR:  message\nDETAIL:  details\nHINT:  hint".
DatabaseError toError(const QSqlError& error)
{
    QString text = error.databaseText().trimmed();
    if (text.isEmpty()) {
        text = error.text();
    }
    const auto cut = [&text](const QString& label) {
        const qsizetype at = text.indexOf(QLatin1Char('\n') + label);
        if (at < 0) {
            return QString();
        }
        const QString rest = text.mid(at + 1 + label.size()).trimmed();
        text = text.left(at);
        return rest;
    };
    const QString hint = cut(QStringLiteral("HINT:"));
    const QString details = cut(QStringLiteral("DETAIL:"));
    for (const QString& prefix : {QStringLiteral("ERROR:"), QStringLiteral("FATAL:")}) {
        if (text.startsWith(prefix)) {
            text = text.mid(prefix.size()).trimmed();
        }
    }
    const QString code = error.nativeErrorCode().isEmpty() ? QStringLiteral("XX000") : error.nativeErrorCode();
    return DatabaseError(code, text, details, hint);
}

SqlRows collect(QSqlQuery& query)
{
    SqlRows result;
    result.affected = query.numRowsAffected();
    if (query.isSelect()) {
        const int columns = query.record().count();
        while (query.next()) {
            QVariantList row;
            row.reserve(columns);
            for (int i = 0; i < columns; ++i) {
                row.append(query.value(i));
            }
            result.rows.append(std::move(row));
        }
    }
    return result;
}

using StatementCache = QHash<QString, QHash<QString, std::shared_ptr<QSqlQuery>>>;

StatementCache& statementCache()
{
    static StatementCache cache;
    return cache;
}

// A statement with values runs as a prepared statement kept per connection and reused:
// preparing anew would cost two more round trips (prepare and deallocate) each time, and a
// statement that failed inside a transaction could not even be deallocated until it ended.
SqlRows runStatement(QSqlDatabase& db, const QString& sql, const QVariantList& values)
{
    if (values.isEmpty()) {
        QSqlQuery query(db);
        if (!query.exec(sql)) {
            throw toError(query.lastError());
        }
        return collect(query);
    }
    constexpr qsizetype maximumCached = 512;
    auto& statements = statementCache()[db.connectionName()];
    std::shared_ptr<QSqlQuery> query = statements.value(sql);
    if (!query) {
        query = std::make_shared<QSqlQuery>(db);
        if (!query->prepare(sql)) {
            throw toError(query->lastError());
        }
        if (statements.size() >= maximumCached) {
            statements.clear();
        }
        statements.insert(sql, query);
    }
    for (qsizetype i = 0; i < values.size(); ++i) {
        query->bindValue(static_cast<int>(i), values[i]);
    }
    if (!query->exec()) {
        const QSqlError error = query->lastError();
        query->finish();
        throw toError(error);
    }
    SqlRows rows = collect(*query);
    query->finish();
    return rows;
}

} // namespace

SqlRows sqlExec(QSqlDatabase db, const QString& sql, const QVariantList& values)
{
    return runStatement(db, sql, values);
}

void sqlScript(QSqlDatabase db, const QString& script)
{
    QSqlQuery query(db);
    if (!query.exec(script)) {
        throw toError(query.lastError());
    }
}

void clearStatementCache()
{
    statementCache().clear();
}

SqlTransaction::SqlTransaction(QSqlDatabase db) : db_(std::move(db))
{
    if (!db_.transaction()) {
        throw toError(db_.lastError());
    }
    open_ = true;
}

SqlTransaction::~SqlTransaction()
{
    if (open_) {
        db_.rollback();
    }
}

SqlRows SqlTransaction::exec(const QString& sql, const QVariantList& values)
{
    return runStatement(db_, sql, values);
}

void SqlTransaction::commit()
{
    open_ = false;
    if (!db_.commit()) {
        const QSqlError error = db_.lastError();
        db_.rollback();
        throw toError(error);
    }
}

QSqlDatabase openConnection(const QString& connectionName, const QString& host, int port, const QString& user,
                            const QString& database)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connectionName);
    db.setHostName(host);
    db.setPort(port);
    db.setUserName(user);
    db.setDatabaseName(database);
    if (!db.open()) {
        throw toError(db.lastError());
    }
    // Every timestamp the server formats is UTC.
    sqlExec(db, QStringLiteral("set timezone = 'UTC'"));
    sqlExec(db, QStringLiteral("set client_min_messages = warning"));
    return db;
}

} // namespace backend
