#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrlQuery>

#include <stdexcept>

namespace backend {

// One request as the services see it: header names in lower case, the path percent-decoded.
struct HttpRequest {
    QByteArray method;
    QString path;
    QUrlQuery query;
    QHash<QByteArray, QByteArray> headers;
    QByteArray body;
    QHostAddress peer;

    [[nodiscard]] QByteArray header(const QByteArray& lowerName) const { return headers.value(lowerName); }
    // The bearer token of the Authorization header, or empty.
    [[nodiscard]] QByteArray bearerToken() const;
    // A query value, percent-decoded ("+" stays a plus sign).
    [[nodiscard]] QString queryValue(const QString& key) const;
};

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

struct HttpReply {
    int status = 200;
    HeaderList headers;
    QByteArray body;
    // When set, the body is this file's first `streamLength` bytes, sent from disk as the
    // connection drains rather than read into memory.
    QString streamFile;
    qint64 streamLength = 0;

    static HttpReply json(int status, const QJsonObject& object, HeaderList headers = {});
    static HttpReply rawJson(int status, QByteArray body, HeaderList headers = {});
    static HttpReply empty(int status, HeaderList headers = {});
};

// A failure a handler answers with: the status and the finished reply.
class HttpError : public std::runtime_error {
public:
    explicit HttpError(HttpReply reply) : std::runtime_error("http error"), reply_(std::move(reply)) {}
    [[nodiscard]] const HttpReply& reply() const { return reply_; }

private:
    HttpReply reply_;
};

// The reason phrase of a status code.
QByteArray reasonPhrase(int status);
// The whole response head and body as written to the connection (the head alone for a streamed
// reply, whose Content-Length is its stream length, and for the answer to a HEAD request).
QByteArray serializeReply(const HttpReply& reply, bool closeAfter, bool withBody = true);

} // namespace backend
