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

// "LINE 3: ...": the part of the statement where a failure was found.
bool isStatementExcerpt(const QString& line)
{
    if (!line.startsWith(QStringLiteral("LINE "))) {
        return false;
    }
    qsizetype at = 5;
    while (at < line.size() && line[at].isDigit()) {
        ++at;
    }
    return at > 5 && at < line.size() && line[at] == QLatin1Char(':');
}

// PostgreSQL's text arrives as labelled lines ("ERROR:  message", "DETAIL:  ...", "HINT:  ...",
// and also "LINE n:" excerpts of the statement, "QUERY:" and "CONTEXT:" of the function that
// raised it), and the driver appends the SQLSTATE in parentheses. Only the message, details and
// hint are the protocol's answer; the rest shows the server's own statements.
DatabaseError toError(const QSqlError& error)
{
    const QString code = error.nativeErrorCode().isEmpty() ? QStringLiteral("XX000") : error.nativeErrorCode();
    QString text = error.databaseText().trimmed();
    if (text.isEmpty()) {
        text = error.text().trimmed();
    }
    const QString suffix = QLatin1Char('(') + code + QLatin1Char(')');
    if (text.endsWith(suffix)) {
        text.chop(suffix.size());
    }
    enum class Part { message, details, hint, dropped };
    static const QList<QPair<QString, Part>> labels = {
        {QStringLiteral("ERROR:"), Part::message},     {QStringLiteral("FATAL:"), Part::message},
        {QStringLiteral("PANIC:"), Part::message},     {QStringLiteral("DETAIL:"), Part::details},
        {QStringLiteral("HINT:"), Part::hint},         {QStringLiteral("QUERY:"), Part::dropped},
        {QStringLiteral("CONTEXT:"), Part::dropped},   {QStringLiteral("STATEMENT:"), Part::dropped},
        {QStringLiteral("LOCATION:"), Part::dropped},
    };
    QStringList parts[3];
    Part current = Part::message;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        QString rest = line;
        bool labelled = false;
        for (const auto& [label, part] : labels) {
            if (line.startsWith(label)) {
                current = part;
                rest = line.mid(label.size()).trimmed();
                labelled = true;
                break;
            }
        }
        if (!labelled && isStatementExcerpt(line)) {
            current = Part::dropped;
        }
        if (current != Part::dropped) {
            parts[static_cast<int>(current)].append(rest);
        }
    }
    const auto joined = [](const QStringList& lines) { return lines.join(QLatin1Char('\n')).trimmed(); };
    return DatabaseError(code, joined(parts[0]), joined(parts[1]), joined(parts[2]));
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
