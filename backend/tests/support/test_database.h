#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <optional>

namespace backend::testing {

// The outcome of one statement: the rows it returned (each a list of column values), the rows it
// changed, and its SQLSTATE when it failed.
struct SqlOutcome {
    QList<QVariantList> rows;
    int affected = -1;
    QString errorCode;
    QString errorText;

    [[nodiscard]] bool ok() const { return errorCode.isEmpty() && errorText.isEmpty(); }
};

// Runs one statement with bound values on an open connection.
SqlOutcome runSql(QSqlDatabase& db, const QString& sql, const QVariantList& values = {});
// The same on a query the caller keeps: a prepared statement can only be freed after the
// transaction it failed in has ended.
SqlOutcome runQuery(QSqlQuery& query, const QString& sql, const QVariantList& values = {});

// Request claims as the platform sets them for a user's access token (or the anonymous key when
// the user id is empty).
QString claimsFor(const QString& userId);

// A database of the test cluster made for this test program from the template that holds the
// platform and application schemas; dropped when the program ends. Without the peers started
// it is unavailable and tests skip.
class TestDatabase {
public:
    enum class Login { admin, authenticator };

    static TestDatabase& shared();
    // Drops the shared database (and the empty ones it made) if this program created it.
    static void dropShared();

    [[nodiscard]] bool available() const { return !name_.isEmpty(); }
    [[nodiscard]] QString unavailableReason() const { return reason_; }
    [[nodiscard]] QString name() const { return name_; }

    // A connection to this database, opened on first use and kept under its connection name.
    QSqlDatabase connection(Login login = Login::admin, const QString& connectionName = {});
    // A connection to another database of the cluster (an empty one the test creates itself).
    static QSqlDatabase open(const QString& database, Login login, const QString& connectionName);
    // A new empty database, dropped with this one at the end of the program.
    QString createEmptyDatabase(const QString& suffix);

private:
    void dropAll();

    TestDatabase();

    QString name_;
    QString reason_;
    QStringList extra_;
};

} // namespace backend::testing
