#pragma once

#include <QJsonArray>
#include <QList>
#include <QString>

namespace backend {

// The last requests the server answered, for tests that check what a client sent. It keeps the
// method, the path, the query without credentials, the status and the scope; never a header or
// a body, so no token or password is ever written down.
class RequestLog {
public:
    void add(const QString& method, const QString& path, const QString& query, int status, const QString& scope);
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
    };
    QList<Entry> entries_;
};

} // namespace backend
