// velmora-devserver: a local server speaking the subset of the hosted backend's protocol the
// application uses, over a real PostgreSQL database.
#include "control_server.h"
#include "data_folder.h"
#include "dev_server.h"
#include "dev_server_options.h"
#include "schema_installer.h"
#include "sql.h"

#include <QCoreApplication>
#include <QFile>
#include <QSslCertificate>
#include <QSslKey>

#include <cstdio>
#include <memory>

using namespace backend;

namespace {

// Reads the whole file or throws StartupError, which main turns into a message and a failing exit.
// The content is not checked here.
QByteArray readPem(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw StartupError("cannot read " + path.toStdString() + " (the data folder needs tls/server.crt and tls/server.key)");
    }
    return file.readAll();
}

QString endpointText(const QHostAddress& address, quint16 port)
{
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol ? QLatin1Char('[') + address.toString() + QLatin1Char(']')
                                                                              : address.toString();
    return host + QLatin1Char(':') + QString::number(port);
}

// Starts things in the order they depend on each other: database and schema, secrets, certificate,
// TLS listener, then the optional control server. A failing step throws to main before
// listening.env is written.
int run(QCoreApplication& application)
{
    const DevServerOptions options = DevServerOptions::parse(application.arguments().mid(1));
    const DataFolder folder(options.dataFolder);

    // The requests connection, the signer and several other members are placeholders, filled in
    // below as their sources become available. Being declared before the servers, the context is
    // also destroyed after them.
    ServerContext context{
        openConnection(QStringLiteral("admin"), options.databaseHost, options.databasePort, options.databaseUser, options.databaseName),
        QSqlDatabase(), JwtSigner({}), {}, {}, options.bcryptCost, {}, {}, {}};
    // Every start: the files are idempotent, and a database made by an older server gets what
    // was added since.
    SchemaInstaller::installAll(context.admin);
    // Must come before jwtSecret() and publishableKey() are read below.
    if (folder.isFresh()) {
        folder.createSecrets();
    }
    context.requests = openConnection(QStringLiteral("requests"), options.databaseHost, options.databasePort,
                                      QStringLiteral("authenticator"), options.databaseName);
    context.signer = JwtSigner(folder.jwtSecret());
    context.publishableKey = folder.publishableKey();

    const QSslCertificate certificate(readPem(folder.certificatePath()), QSsl::Pem);
    const QSslKey key(readPem(folder.privateKeyPath()), QSsl::Rsa, QSsl::Pem);
    // The PEM text does not say up front which algorithm to ask QSslKey for: a failed RSA parse
    // gives a null key, and the file is then tried as EC.
    const QSslKey ecKey = key.isNull() ? QSslKey(readPem(folder.privateKeyPath()), QSsl::Ec, QSsl::Pem) : QSslKey();
    if (certificate.isNull() || (key.isNull() && ecKey.isNull())) {
        throw StartupError("tls/server.crt or tls/server.key is not a PEM certificate and key");
    }
    DevServer server(context, folder.objectsPath());
    // Loaded before the port opens, so the first request already finds the catalog.
    server.rest().reloadCatalog();
    const quint16 port = server.listenTls(options.listen.address, options.listen.port, certificate, key.isNull() ? ecKey : key);
    if (port == 0) {
        throw StartupError("cannot listen on " + endpointText(options.listen.address, options.listen.port).toStdString());
    }
    // Built from the port listenTls returned, not from the requested one, and so only possible
    // after listening has succeeded.
    context.origin = QStringLiteral("https://") + endpointText(options.listen.address, port);
    QByteArray listening = "ORIGIN=" + context.origin.toUtf8() + '\n';

    // Declared after server and therefore destroyed first, since it is given the server's request
    // log and realtime service.
    std::unique_ptr<ControlServer> control;
    if (options.testControl) {
        // The grant comes before the connection that logs in as ControlServer::fixtureRole.
        ControlServer::grantFixtureRole(context.admin);
        control = std::make_unique<ControlServer>(context, server.requestLog(), server.realtime(), folder.controlToken(),
                                                  openConnection(QStringLiteral("fixture"), options.databaseHost, options.databasePort,
                                                                 ControlServer::fixtureRole, options.databaseName));
        // After a schema change both the cached statements and the REST catalog may describe
        // tables that no longer look that way, so both are renewed.
        QObject::connect(control.get(), &ControlServer::schemaChanged, &server, [&server] {
            clearStatementCache();
            server.rest().reloadCatalog();
        });
        const quint16 controlPort = control->listen(options.testControl->address, options.testControl->port);
        if (controlPort == 0) {
            throw StartupError("cannot listen on the control address");
        }
        listening += "CONTROL=http://" + endpointText(options.testControl->address, controlPort).toUtf8() + '\n';
    }
    // Written last: whoever waits for this file may use the server as soon as it appears.
    folder.writeFileAtomically(QStringLiteral("listening.env"), listening);
    std::fprintf(stdout, "velmora-devserver listening on %s\n", qPrintable(context.origin));
    std::fflush(stdout);
    const int status = application.exec();
    // Cleared while the context's database connections are still open; they go when this function
    // returns.
    clearStatementCache();
    return status;
}

} // namespace

// The two expected kinds of startup failure end in one line on stderr and status 1; otherwise the
// event loop's status is the exit status.
int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    try {
        return run(application);
    } catch (const StartupError& error) {
        std::fprintf(stderr, "velmora-devserver: %s\n", error.what());
    } catch (const DatabaseError& error) {
        std::fprintf(stderr, "velmora-devserver: database: %s %s\n", qPrintable(error.code()), qPrintable(error.message()));
    }
    return 1;
}
