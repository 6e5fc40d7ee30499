/*
 * Builds the credential headers and addresses for the backend's requests. A null token and an
 * empty one are treated alike, so the bearer value falls back to the publishable key.
 */
#include "palvex_pdf/account/platform/backend/backend_endpoint.h"

#include "palvex_pdf/core/secure_bytes.h"

#include <QUrl>

namespace app {

QList<QPair<QByteArray, QByteArray>> BackendEndpoint::credentials(const SecureBytes* accessToken) const
{
    QByteArray bearer = QByteArrayLiteral("Bearer ");
    if (accessToken != nullptr && !accessToken->empty()) {
        bearer.append(accessToken->view());
    } else {
        bearer.append(key_);
    }
    return {{QByteArrayLiteral("apikey"), key_}, {QByteArrayLiteral("Authorization"), bearer}};
}

QUrl BackendEndpoint::url(const QString& path, const QString& encodedQuery) const
{
    // Strict parsing leaves a malformed address invalid instead of repairing it.
    QUrl url(origin_ + path, QUrl::StrictMode);
    if (!encodedQuery.isEmpty()) {
        url.setQuery(encodedQuery, QUrl::StrictMode);
    }
    return url;
}

QString encodedQueryItem(const QString& key, const QString& value)
{
    // Percent-encoding yields plain ASCII, so fromLatin1 loses nothing: "q" and "a+b" give
    // "q=a%2Bb".
    return QString::fromLatin1(QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value));
}

} // namespace app
