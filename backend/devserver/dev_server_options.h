#pragma once

#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <optional>

namespace backend {

struct Endpoint {
    QHostAddress address;
    quint16 port = 0;
};

// What the command line sets:
//   --data DIR --listen 127.0.0.1:PORT [--test-control 127.0.0.1:PORT]
//   --database postgresql://USER@/DBNAME?host=SOCKET_DIR&port=N [--bcrypt-cost N]
struct DevServerOptions {
    QString dataFolder;
    Endpoint listen;
    std::optional<Endpoint> testControl;
    QString databaseHost;
    int databasePort = 5432;
    QString databaseUser;
    QString databaseName;
    int bcryptCost = 10;

    // Parses the arguments after the program name; a message on failure.
    static DevServerOptions parse(const QStringList& arguments);
};

} // namespace backend
