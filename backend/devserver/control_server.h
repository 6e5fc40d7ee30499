#pragma once

#include "http_types.h"
#include "server_context.h"

#include <QAbstractHttpServer>
#include <QSqlDatabase>

namespace backend {

class RequestLog;
class RealtimeService;

// The test control port: plain HTTP on a loopback address, off unless asked for on the command
// line. Every call needs the control token and must come from a loopback peer. It reads the
// outbox, manages users and sessions, sets switches, arms faults, drops and restores optional
// schema parts, runs SQL fixtures and returns the request log.
//
// SQL fixtures run on their own login, the fixture role: it reads and writes the auth, public and
// storage rows tests fill (past the row rules), and nothing else. It is no superuser, so a
// fixture cannot run programs, read server files or take another role.
class ControlServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    static const QString fixtureRole;
    // Creates the fixture role when missing and grants it the tables it may use (again after a
    // schema part was restored).
    static void grantFixtureRole(QSqlDatabase admin);

    // `fixture` is a connection logged in as the fixture role.
    ControlServer(ServerContext& context, RequestLog& log, RealtimeService& realtime, QByteArray token, QSqlDatabase fixture,
                  QObject* parent = nullptr);

signals:
    // An optional table or function was dropped or restored: the REST whitelist is read again.
    void schemaChanged();

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    HttpReply dispatch(const HttpRequest& request);
    HttpReply outbox(const HttpRequest& request);
    HttpReply createUser(const QJsonObject& body);
    HttpReply confirmUser(const QJsonObject& body);
    HttpReply revokeSessions(const QJsonObject& body);
    HttpReply setSwitches(const QJsonObject& body);
    HttpReply addFault(const QJsonObject& body);
    HttpReply schemaPart(const QString& part, const QJsonObject& body);
    HttpReply runSql(const QJsonObject& body);

    ServerContext& context_;
    RequestLog& log_;
    RealtimeService& realtime_;
    QByteArray token_;
    QSqlDatabase fixture_;
};

} // namespace backend
