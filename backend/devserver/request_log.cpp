/*
 * Keeps a bounded record of answered requests, and builds the value-free shapes stored with them.
 * requestShape() and messageShape() reduce a request or a websocket message to key names and a few
 * protocol values, and add() stores such a shape beside the path and the masked query. Entries
 * live in one list per scope, while arrivals_ remembers the scope of each arrival so that the
 * oldest can be found without searching the lists. The two are tied together by sequence numbers,
 * so add() and clear() must change lists, arrivals and counters together.
 */
#include "request_log.h"

#include <algorithm>

#include "secure_random.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

namespace backend {

namespace {

// A masked item stays in the query, so a reader can still see that the client sent it. Removing
// and adding again moves it to the end and merges repeats: for "apikey=abc&select=id" the select
// item comes first and one hidden apikey follows. Names match by exact case.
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

QString credentialKind(const QByteArray& value, const QByteArray& publishableKey)
{
    return constantTimeEquals(value, publishableKey) ? QStringLiteral("key") : QStringLiteral("other");
}

} // namespace

// A header the client did not send is left out of the shape, which keeps "not sent" apart from
// "other".
QJsonObject requestShape(const HttpRequest& request, const QByteArray& publishableKey)
{
    QJsonObject headers;
    if (request.headers.contains("apikey")) {
        headers.insert(QStringLiteral("apikey"), credentialKind(request.header("apikey"), publishableKey));
    }
    if (request.headers.contains("authorization")) {
        const QByteArray bearer = request.bearerToken();
        // An authorization header from which bearerToken() takes nothing is "other"; only a
        // non-empty token is compared with the publishable key.
        headers.insert(QStringLiteral("authorization"), bearer.isEmpty() ? QStringLiteral("other")
                                                        : constantTimeEquals(bearer, publishableKey) ? QStringLiteral("key")
                                                                                                     : QStringLiteral("bearer"));
    }
    for (const char* name : {"x-supabase-api-version", "prefer", "accept", "content-type", "accept-profile", "content-profile", "x-upsert"}) {
        if (request.headers.contains(name)) {
            headers.insert(QLatin1String(name), QString::fromLatin1(request.header(name)));
        }
    }
    QJsonObject shape{{QStringLiteral("headers"), headers}};
    // A body of 65536 bytes or more, or of another content type, gets no "bodyKeys" at all, while
    // one that fails to parse gets an empty list. The prefix test also accepts "application/json;
    // charset=utf-8".
    if (request.body.size() < 65536 && request.header("content-type").startsWith("application/json")) {
        const QJsonDocument body = QJsonDocument::fromJson(request.body);
        // A single object is wrapped so that both forms share one loop. The keys are a union:
        // [{"b":1},{"a":2,"b":3}] gives ["a","b"].
        const QJsonArray objects = body.isArray() ? body.array() : QJsonArray{body.object()};
        QStringList keys;
        for (const QJsonValue& object : objects) {
            for (const QString& key : object.toObject().keys()) {
                if (!keys.contains(key)) {
                    keys.append(key);
                }
            }
        }
        keys.sort();
        shape.insert(QStringLiteral("bodyKeys"), QJsonArray::fromStringList(keys));
        // The one body value the shape takes. For an array body, object() is empty, so nothing is
        // added.
        const QJsonValue challenge = body.object().value(QStringLiteral("code_challenge"));
        if (challenge.isString()) {
            shape.insert(QStringLiteral("codeChallenge"), challenge);
        }
    }
    return shape;
}

namespace {

// A client's payload may nest deeply; the shape stops at a depth no protocol message reaches.
void collectKeyPaths(const QJsonObject& object, const QString& prefix, QStringList& out, int depth = 0)
{
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString path = prefix + it.key();
        out.append(path);
        // Arrays are listed under their own key but not entered. The first call has depth 0 and
        // the last descent starts at depth 7, so a path holds at most nine keys.
        if (it.value().isObject() && depth < 8) {
            collectKeyPaths(it.value().toObject(), path + QLatin1Char('.'), out, depth + 1);
        }
    }
}

} // namespace

// A payload that is missing or is not an object gives an empty "payloadKeys".
QJsonObject messageShape(const QJsonObject& message)
{
    QStringList keys;
    collectKeyPaths(message.value(QStringLiteral("payload")).toObject(), {}, keys);
    keys.sort();
    return {{QStringLiteral("event"), message.value(QStringLiteral("event"))},
            {QStringLiteral("topic"), message.value(QStringLiteral("topic"))},
            {QStringLiteral("payloadKeys"), QJsonArray::fromStringList(keys)}};
}

void RequestLog::add(const QString& method, const QString& path, const QString& query, int status, const QString& scope,
                     const QJsonObject& shape)
{
    QList<Entry>& entries = byScope_[scope];
    // Only the list shrinks here. The dropped entry's record stays in arrivals_, and the loop
    // below has to allow for that.
    if (entries.size() >= maximumPerScope) {
        entries.removeFirst();
    }
    entries.append({nextSequence_++, QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs), method, path, withoutCredentials(query),
                    status, scope, shape});
    arrivals_.push_back(scope);
    // The front of arrivals_ always belongs to sequence oldestSequence_, so both advance together.
    // The bound counts arrivals, including entries their scope has already dropped.
    while (static_cast<qsizetype>(arrivals_.size()) > maximumEntries) {
        const auto oldest = byScope_.find(arrivals_.front());
        // After 5001 entries of one scope its list starts at sequence 1. When arrival 0 comes up
        // for removal the numbers differ, so only the arrival record goes and the newer entry
        // stays.
        if (oldest != byScope_.end() && oldest->first().sequence == oldestSequence_) {
            oldest->removeFirst();
            // An emptied list is erased, because first() above needs at least one entry in any
            // list it finds.
            if (oldest->isEmpty()) {
                byScope_.erase(oldest);
            }
        }
        arrivals_.pop_front();
        ++oldestSequence_;
    }
}

void RequestLog::clear()
{
    byScope_.clear();
    arrivals_.clear();
    // Sequence numbers run on after a clear. The empty arrivals_ must start at the next number, or
    // the comparison in add() would no longer match and the overall bound would stop removing
    // entries.
    oldestSequence_ = nextSequence_;
}

// No scope means all entries, whereas an empty string is looked up as a scope of its own. An
// unknown scope gives an empty array.
QJsonArray RequestLog::toJson(const std::optional<QString>& scope) const
{
    QList<const Entry*> chosen;
    if (scope) {
        if (const auto entries = byScope_.constFind(*scope); entries != byScope_.cend()) {
            for (const Entry& entry : *entries) {
                chosen.append(&entry);
            }
        }
    } else {
        for (const QList<Entry>& entries : byScope_) {
            for (const Entry& entry : entries) {
                chosen.append(&entry);
            }
        }
        // A hash has no useful order, so the lists are merged by sequence. A single scope's list
        // is already in that order.
        std::sort(chosen.begin(), chosen.end(), [](const Entry* a, const Entry* b) { return a->sequence < b->sequence; });
    }
    QJsonArray out;
    for (const Entry* entry : chosen) {
        out.append(QJsonObject{{QStringLiteral("time"), entry->time},
                               {QStringLiteral("method"), entry->method},
                               {QStringLiteral("path"), entry->path},
                               {QStringLiteral("query"), entry->query},
                               {QStringLiteral("status"), entry->status},
                               {QStringLiteral("scope"), entry->scope},
                               {QStringLiteral("shape"), entry->shape}});
    }
    return out;
}

} // namespace backend
