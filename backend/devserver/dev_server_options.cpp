/*
 * Turns the command line into a DevServerOptions value or throws a StartupError whose text tells
 * the user what to correct. Arguments are read as name and value pairs, each value is checked as
 * it is read, and the required ones are checked together at the end.
 */
#include "dev_server_options.h"

#include "data_folder.h"

#include <QUrl>
#include <QUrlQuery>

namespace backend {

namespace {

Endpoint parseEndpoint(const QString& option, const QString& text)
{
    // The last colon separates the port, so IPv6 works: "::1:8443" gives address ::1 and port
    // 8443.
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    bool portOk = false;
    const uint port = colon > 0 ? text.mid(colon + 1).toUInt(&portOk) : 0;
    QHostAddress address;
    // The range is checked before the cast to 16 bits, where 65536 would become 0. setAddress
    // takes numeric addresses only and looks up no names, so "localhost:8443" is refused.
    if (colon <= 0 || !portOk || port > 65535 || !address.setAddress(text.left(colon))) {
        throw StartupError(option.toStdString() + " needs ADDRESS:PORT, got " + text.toStdString());
    }
    return Endpoint{address, static_cast<quint16>(port)};
}

} // namespace

DevServerOptions DevServerOptions::parse(const QStringList& arguments)
{
    DevServerOptions options;
    bool listenGiven = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& name = arguments[i];
        // Each option needs a value, so a name in last place is an error even before it is
        // recognised. An option given twice keeps its last value.
        if (i + 1 >= arguments.size()) {
            throw StartupError("missing value after " + name.toStdString());
        }
        const QString value = arguments[++i];
        if (name == QStringLiteral("--data")) {
            options.dataFolder = value;
        } else if (name == QStringLiteral("--listen")) {
            options.listen = parseEndpoint(name, value);
            listenGiven = true;
        } else if (name == QStringLiteral("--test-control")) {
            options.testControl = parseEndpoint(name, value);
            if (!options.testControl->address.isLoopback()) {
                throw StartupError("--test-control must be a loopback address");
            }
        } else if (name == QStringLiteral("--database")) {
            const QUrl url(value);
            const QUrlQuery query(url);
            // The path holds the slash and the database name, so fewer than two characters means
            // that no name was given.
            if (url.scheme() != QStringLiteral("postgresql") || url.path().size() < 2) {
                throw StartupError("--database needs postgresql://USER@/DBNAME?host=SOCKET_DIR&port=N");
            }
            options.databaseUser = url.userName();
            options.databaseName = url.path().mid(1);
            options.databaseHost = query.queryItemValue(QStringLiteral("host"), QUrl::FullyDecoded);
            if (query.hasQueryItem(QStringLiteral("port"))) {
                options.databasePort = query.queryItemValue(QStringLiteral("port")).toInt();
            }
        } else if (name == QStringLiteral("--bcrypt-cost")) {
            options.bcryptCost = value.toInt();
            // Text that is not a number converts to 0 and is refused by this range check too.
            if (options.bcryptCost < 4 || options.bcryptCost > 14) {
                throw StartupError("--bcrypt-cost must be 4 to 14");
            }
        } else {
            throw StartupError("unknown option " + name.toStdString());
        }
    }
    // A separate flag records --listen, because port 0 is both the default and a valid choice.
    if (options.dataFolder.isEmpty() || !listenGiven || options.databaseName.isEmpty()) {
        throw StartupError("usage: velmora-devserver --data DIR --listen ADDRESS:PORT --database URI "
                           "[--test-control 127.0.0.1:PORT] [--bcrypt-cost N]");
    }
    return options;
}

} // namespace backend
