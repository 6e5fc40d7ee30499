#pragma once

#include "palvex_pdf/account/platform/backend/https_transport.h"

#include <QByteArray>
#include <QString>

namespace app {

class SecureBytes;

// Where the backend client's services send their requests: the project origin, the publishable
// key every request carries, and the transport.
class BackendEndpoint {
public:
    BackendEndpoint(QString origin, QString publishableKey, HttpsTransport& transport)
        : origin_(std::move(origin)), key_(publishableKey.toLatin1()), transport_(transport)
    {
    }

    [[nodiscard]] const QString& origin() const { return origin_; }
    [[nodiscard]] HttpsTransport& transport() const { return transport_; }
    [[nodiscard]] const QByteArray& publishableKey() const { return key_; }

    // "apikey" and "Authorization": the user's access token when there is one, else the
    // publishable key (as the platform's own clients send it).
    [[nodiscard]] QList<QPair<QByteArray, QByteArray>> credentials(const SecureBytes* accessToken) const;

    // The origin, the path and a query already percent-encoded ("" for none).
    [[nodiscard]] QUrl url(const QString& path, const QString& encodedQuery = {}) const;

private:
    QString origin_;
    QByteArray key_;
    HttpsTransport& transport_;
};

// "key=value" with both percent-encoded, every character but the unreserved ones; "+" above all,
// which a server reads as a space when it is left bare.
QString encodedQueryItem(const QString& key, const QString& value);

} // namespace app
