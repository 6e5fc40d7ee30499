#pragma once

#include "http_types.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace backend {

// The last requests the server answered, for tests that check what a client sent. It keeps the
// method, the path, the query without credentials, the status, the scope and the request's shape
// (see requestShape); never a credential's or a body's value, so no token or password is ever
// written down.
class RequestLog {
public:
    void add(const QString& method, const QString& path, const QString& query, int status, const QString& scope,
             const QJsonObject& shape = {});
    void clear() { entries_.clear(); }
    [[nodiscard]] QJsonArray toJson() const;

private:
    struct Entry {
        QString time;
        QString method;
        QString path;
        QString query;
        int status = 0;
        QString scope;
        QJsonObject shape;
    };
    QList<Entry> entries_;
};

// What two clients of the same protocol must agree on, without a secret: which credentials the
// headers carry ("apikey" and "authorization" as "key" for the publishable key, "bearer" for any
// other bearer token, "other"), the values of the protocol headers (API version, Prefer, Accept,
// Content-Type, the profiles, the storage's x-upsert), the top-level keys of a JSON body (of every
// object of an array) and the PKCE challenge, which is public by design.
QJsonObject requestShape(const HttpRequest& request, const QByteArray& publishableKey);

// The same for a websocket message: its event and topic, and the paths of every key of its
// payload ("config", "config.broadcast", "config.broadcast.ack"...), sorted; never a value.
QJsonObject messageShape(const QJsonObject& message);

} // namespace backend
