/*
 * Reads the bearer token and query values out of a request, builds the replies that handlers
 * return and turns a reply into HTTP/1.1 bytes. serializeReply writes the status line, the reply's
 * own headers in their order, then the length and connection headers it works out itself, so a
 * handler should not add those. For a streamed file it gives only the head; the file's bytes
 * travel separately.
 */
#include "http_types.h"

#include <QJsonDocument>

namespace backend {

// The scheme matches in any letter case: "Bearer abc" and "bearer abc" both give "abc". Another
// scheme, a missing header or a scheme with no token gives an empty array.
QByteArray HttpRequest::bearerToken() const
{
    const QByteArray value = header("authorization").trimmed();
    static const QByteArray prefix = QByteArrayLiteral("bearer ");
    if (value.size() <= prefix.size() || value.left(prefix.size()).toLower() != prefix) {
        return {};
    }
    return value.mid(prefix.size()).trimmed();
}

QString HttpRequest::queryValue(const QString& key) const
{
    // QUrlQuery would turn an encoded "+" into a space in some modes; take the raw item and decode
    // it ourselves so "%2B" stays a plus sign and a literal "+" stays one too.
    const auto items = query.queryItems(QUrl::FullyEncoded);
    // Names are decoded before the comparison and the first match wins, so a repeated key yields
    // its first value.
    for (const auto& item : items) {
        if (QUrl::fromPercentEncoding(item.first.toUtf8()) == key) {
            return QUrl::fromPercentEncoding(item.second.toUtf8());
        }
    }
    return {};
}

HttpReply HttpReply::json(int status, const QJsonObject& object, HeaderList headers)
{
    return rawJson(status, QJsonDocument(object).toJson(QJsonDocument::Compact), std::move(headers));
}

// Content-Type is appended to the caller's headers, so a caller that passes its own would send
// two.
HttpReply HttpReply::rawJson(int status, QByteArray body, HeaderList headers)
{
    headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json; charset=utf-8")});
    HttpReply reply;
    reply.status = status;
    reply.headers = std::move(headers);
    reply.body = std::move(body);
    return reply;
}

HttpReply HttpReply::empty(int status, HeaderList headers)
{
    HttpReply reply;
    reply.status = status;
    reply.headers = std::move(headers);
    return reply;
}

// A code outside the table still makes a well-formed status line, such as "HTTP/1.1 418 Status";
// clients go by the number.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
    }
}

QByteArray serializeReply(const HttpReply& reply, bool closeAfter, bool withBody)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    for (const auto& [name, value] : reply.headers) {
        out += name + ": " + value + "\r\n";
    }
    // A 204 must not carry a length and a 304 may omit it. The length does not depend on withBody,
    // so the answer to a HEAD request announces what a GET would send.
    if (reply.status != 204 && reply.status != 304) {
        const qint64 length = reply.streamFile.isEmpty() ? reply.body.size() : reply.streamLength;
        out += "Content-Length: " + QByteArray::number(length) + "\r\n";
    }
    if (closeAfter) {
        out += "Connection: close\r\n";
    }
    out += "\r\n";
    if (withBody) {
        out += reply.body;
    }
    return out;
}

} // namespace backend
