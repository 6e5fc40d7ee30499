#include "request_log.h"

#include <QDateTime>
#include <QJsonObject>
#include <QUrlQuery>

namespace backend {

namespace {

constexpr qsizetype maximumEntries = 5000;

QString withoutCredentials(const QString& query)
{
    QUrlQuery items(query);
    for (const QString& secret : {QStringLiteral("apikey"), QStringLiteral("access_token"), QStringLiteral("token")}) {
        if (items.hasQueryItem(secret)) {
            items.removeAllQueryItems(secret);
            items.addQueryItem(secret, QStringLiteral("[hidden]"));
        }
    }
    return items.toString(QUrl::FullyEncoded);
}

} // namespace

void RequestLog::add(const QString& method, const QString& path, const QString& query, int status, const QString& scope)
{
    if (entries_.size() >= maximumEntries) {
        entries_.removeFirst();
    }
    entries_.append({QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs), method, path, withoutCredentials(query), status, scope});
}

QJsonArray RequestLog::toJson() const
{
    QJsonArray out;
    for (const Entry& entry : entries_) {
        out.append(QJsonObject{{QStringLiteral("time"), entry.time},
                               {QStringLiteral("method"), entry.method},
                               {QStringLiteral("path"), entry.path},
                               {QStringLiteral("query"), entry.query},
                               {QStringLiteral("status"), entry.status},
                               {QStringLiteral("scope"), entry.scope}});
    }
    return out;
}

} // namespace backend
