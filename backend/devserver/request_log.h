#pragma once

#include "http_types.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QHash>
#include <QList>
#include <QString>

#include <deque>
#include <optional>

namespace backend {

// The last requests the server answered, for tests that check what a client sent. It keeps the
// method, the path, the query without credentials, the status, the scope and the request's shape
// (see requestShape); never a credential's or a body's value, so no token or password is ever
// written down.
//
// The newest entries are kept per scope (each test works under accounts of its own), so a test's
// requests are never pushed out by the tests running beside it; a bound on all entries together
// drops the oldest of any scope only far beyond what one test reads.
class RequestLog {
public:
    static constexpr qsizetype maximumPerScope = 5000;
    static constexpr qsizetype maximumEntries = 50000;

    void add(const QString& method, const QString& path, const QString& query, int status, const QString& scope,
             const QJsonObject& shape = {});
    void clear();
    // Every entry in the order the server answered, or only those of `scope`.
    [[nodiscard]] QJsonArray toJson(const std::optional<QString>& scope = std::nullopt) const;

private:
    struct Entry {
        quint64 sequence = 0;
        QString time;
        QString method;
        QString path;
        QString query;
        int status = 0;
        QString scope;
        QJsonObject shape;
    };
    QHash<QString, QList<Entry>> byScope_;
    // The scope of every entry since `oldestSequence_`, in the order they came, for the bound on
    // all entries (some may have left their scope already).
    std::deque<QString> arrivals_;
    quint64 oldestSequence_ = 0;
    quint64 nextSequence_ = 0;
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
