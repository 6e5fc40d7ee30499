/*
 * Runs SQL for tests and manages the program's own PostgreSQL database. The first call to shared()
 * copies the template into a database with a unique name, and connection() then opens named
 * connections to it. A separate cluster connection to "postgres" creates and drops databases,
 * because PostgreSQL cannot drop the one a session is connected to. dropShared must run while the
 * Qt application still exists, as Qt's SQL drivers need it.
 */
#include "support/test_database.h"

#include "support/peer_environment.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <QSqlRecord>

#include <memory>

#include <unistd.h>

namespace backend::testing {

SqlOutcome runSql(QSqlDatabase& db, const QString& sql, const QVariantList& values)
{
    QSqlQuery query(db);
    return runQuery(query, sql, values);
}

SqlOutcome runQuery(QSqlQuery& query, const QString& sql, const QVariantList& values)
{
    SqlOutcome outcome;
    bool done = false;
    // Without values the text is executed directly and no placeholders are looked for. With
    // values, they are bound in list order. If prepare fails, `done` stays false and its error is
    // reported below.
    if (values.isEmpty()) {
        done = query.exec(sql);
    } else if (query.prepare(sql)) {
        for (const QVariant& value : values) {
            query.addBindValue(value);
        }
        done = query.exec();
    }
    if (!done) {
        outcome.errorCode = query.lastError().nativeErrorCode();
        outcome.errorText = query.lastError().text();
        if (outcome.errorText.isEmpty()) {
            // ok() looks only at the two error fields, so a failure without any text still needs
            // one.
            outcome.errorText = QStringLiteral("failed");
        }
        return outcome;
    }
    outcome.affected = query.numRowsAffected();
    while (query.isSelect() && query.next()) {
        QVariantList row;
        const int columns = query.record().count();
        for (int i = 0; i < columns; ++i) {
            row.append(query.value(i));
        }
        outcome.rows.append(row);
    }
    return outcome;
}

QString claimsFor(const QString& userId)
{
    if (userId.isEmpty()) {
        return QStringLiteral(R"({"role":"anon","iss":"velmora-devserver"})");
    }
    return QStringLiteral(R"({"sub":"%1","role":"authenticated","aud":"authenticated"})").arg(userId);
}

namespace {

// Holding the pointer behind a function lets dropShared see whether a database was made without
// creating one.
std::unique_ptr<TestDatabase>& sharedInstance()
{
    static std::unique_ptr<TestDatabase> instance;
    return instance;
}

} // namespace

TestDatabase& TestDatabase::shared()
{
    if (!sharedInstance()) {
        // The constructor is private, so std::make_unique could not call it.
        sharedInstance().reset(new TestDatabase);
    }
    return *sharedInstance();
}

void TestDatabase::dropShared()
{
    if (sharedInstance()) {
        sharedInstance()->dropAll();
    }
}

// A connection name is reused while it points at the same database. The login is not compared, so
// keep each name to one login. A failed open still returns a handle, and the caller must check
// isOpen().
QSqlDatabase TestDatabase::open(const QString& database, Login login, const QString& connectionName)
{
    if (QSqlDatabase::contains(connectionName)) {
        QSqlDatabase existing = QSqlDatabase::database(connectionName);
        if (existing.databaseName() == database) {
            return existing;
        }
        existing.close();
        // Qt wants no handle left on a connection when it is removed, so this copy is released
        // first.
        existing = QSqlDatabase();
        QSqlDatabase::removeDatabase(connectionName);
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connectionName);
    // The PostgreSQL client library takes a host that starts with a slash as the directory of a
    // Unix socket.
    db.setHostName(peerValue(QStringLiteral("VELMORA_PG_SOCKET_DIR")).value_or(QString()));
    db.setPort(peerValue(QStringLiteral("VELMORA_PG_PORT")).value_or(QStringLiteral("5432")).toInt());
    db.setUserName(login == Login::admin ? peerValue(QStringLiteral("VELMORA_PG_USER")).value_or(QString())
                                         : QStringLiteral("authenticator"));
    db.setDatabaseName(database);
    db.open();
    return db;
}

TestDatabase::TestDatabase()
{
    const auto socketDir = peerValue(QStringLiteral("VELMORA_PG_SOCKET_DIR"));
    const auto templateName = peerValue(QStringLiteral("VELMORA_PG_TEMPLATE"));
    if (!socketDir || !templateName) {
        reason_ = QStringLiteral("PostgreSQL is not running: start it with scripts/peers start");
        return;
    }
    // Database names cannot be bound as values, so the name is pasted into the SQL. Lower-case
    // letters, digits and underscores need no quoting: process 4711 and number 42 give
    // "velmora_t4711_0000002a".
    const QString name = QStringLiteral("velmora_t%1_%2")
                             .arg(::getpid())
                             .arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
    QSqlDatabase admin = open(QStringLiteral("postgres"), Login::admin, QStringLiteral("backend-test-cluster"));
    if (!admin.isOpen()) {
        reason_ = QStringLiteral("PostgreSQL refused the connection: ") + admin.lastError().text();
        return;
    }
    const SqlOutcome created = runSql(admin, QStringLiteral("create database %1 template %2").arg(name, *templateName));
    if (!created.ok()) {
        reason_ = QStringLiteral("could not create the test database: ") + created.errorText;
        return;
    }
    // The name is set last, so after any early return available() stays false and reason_ tells
    // why.
    name_ = name;
}

QSqlDatabase TestDatabase::connection(Login login, const QString& connectionName)
{
    const QString connection = connectionName.isEmpty()
                                   ? (login == Login::admin ? QStringLiteral("backend-test-admin") : QStringLiteral("backend-test-user"))
                                   : connectionName;
    return open(name_, login, connection);
}

// Call it only when available() is true, since it needs the cluster connection and name_. The
// suffix goes into the SQL unquoted. Returns an empty string when creation fails, for example
// because a database of that name is still in use and could not be dropped.
QString TestDatabase::createEmptyDatabase(const QString& suffix)
{
    const QString name = name_ + QLatin1Char('_') + suffix;
    QSqlDatabase admin = QSqlDatabase::database(QStringLiteral("backend-test-cluster"));
    runSql(admin, QStringLiteral("drop database if exists %1").arg(name));
    // template0 is PostgreSQL's unmodified template, so nothing from the platform or application
    // schemas gets in.
    const SqlOutcome created = runSql(admin, QStringLiteral("create database %1 template template0").arg(name));
    if (!created.ok()) {
        return {};
    }
    extra_.append(name);
    return name;
}

void TestDatabase::dropAll()
{
    if (name_.isEmpty()) {
        return;
    }
    // Every connection to the test databases closes before they can be dropped.
    for (const QString& connection : QSqlDatabase::connectionNames()) {
        if (connection != QStringLiteral("backend-test-cluster")) {
            // Passing false fetches the connection without opening it again.
            QSqlDatabase::database(connection, false).close();
        }
    }
    QSqlDatabase admin = QSqlDatabase::database(QStringLiteral("backend-test-cluster"));
    for (const QString& name : extra_ + QStringList{name_}) {
        // The force option ends sessions that are still connected, which would otherwise block the
        // drop.
        runSql(admin, QStringLiteral("drop database if exists %1 with (force)").arg(name));
    }
    // With the name cleared, available() turns false and a second call does nothing.
    name_.clear();
}

} // namespace backend::testing
