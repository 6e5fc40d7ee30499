/*
 * Reads, writes, lists and deletes objects through the storage service's HTTP routes. A call first
 * turns bucket and path into a checked, encoded route, then asks request() for a URL with the
 * session's credentials, and hands the result to send(), json() or the transport's stream(). A
 * status outside 200 to 299 becomes a BackendStorageError built from the answer's body. Request
 * bodies and receiving buffers are passed on by reference or pointer, so they live in the frame of
 * the coroutine that awaits the transfer.
 */
#include "palvex_pdf/account/platform/backend/backend_storage.h"

#include "palvex_pdf/account/platform/backend/backend_auth.h"
#include "palvex_pdf/account/platform/backend/backend_storage_error.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/network_exception.h"
#include "palvex_pdf/core/posix_file.h"

#include <QBuffer>
#include <QFile>

namespace app {

namespace {

using namespace std::chrono_literals;

// A listing of 10,000 entries with their metadata stays well below this.
constexpr qint64 maximumAnswerBytes = 32 * 1024 * 1024;
// A refusal is a short JSON object.
constexpr qint64 maximumRefusalBytes = 64 * 1024;
// A transfer is bounded by its pauses, not by its length: a large object on a slow line may take
// long, a stalled one fails at its idle bound. The service stores an upload whole before it
// answers, so the answer may take a while after the last byte.
constexpr HttpsLimits transferLimits{15s, 60s, 30s, 30min};

// Dot segments can be resolved away in a URL, and percent-encoding leaves dots as they are, so
// encoding alone would not stop them.
bool isPlainSegment(const QString& segment)
{
    return !segment.isEmpty() && segment != QStringLiteral(".") && segment != QStringLiteral("..");
}

// The bucket and the object path as one percent-encoded route; each segment is encoded on its
// own, so no name can reach another route or another object.
QString objectRoute(const QString& bucket, const QString& path, bool folder = false)
{
    if (!isPlainSegment(bucket) || bucket.contains(QLatin1Char('/'))) {
        throw ArgumentError(QStringLiteral("bucket"), QStringLiteral("is not a bucket name"), bucket);
    }
    // split() on "" yields one empty segment, so a root folder ends up with no segments and the
    // route is the bucket alone. The folder "a/b/" gives a and b; "a//" still holds an empty
    // segment after the removal and is refused, as "a/" is for an object.
    QStringList segments = path.split(QLatin1Char('/'));
    // A folder may be the bucket's root ("") and may end with its "/".
    if (folder && !segments.isEmpty() && segments.last().isEmpty()) {
        segments.removeLast();
    }
    QString route = QString::fromLatin1(QUrl::toPercentEncoding(bucket));
    for (const QString& segment : std::as_const(segments)) {
        if (!isPlainSegment(segment)) {
            throw ArgumentError(QStringLiteral("path"), QStringLiteral("is not an object path"), path);
        }
        // The slash goes between encoded segments: bucket "docs" and path "a b/c#1" give
        // docs/a%20b/c%231.
        route += QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(segment));
    }
    return route;
}

BackendStorageError refusal(int status, QByteArrayView body)
{
    return BackendStorageError::fromAnswer(status, body);
}

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

std::optional<std::int64_t> sizeIn(const OrderedJson& object)
{
    const auto found = object.is_object() ? object.find("size") : object.end();
    return found != object.end() ? storageInteger(*found) : std::nullopt;
}

BackendStorageEntry entryOf(const OrderedJson& item)
{
    // A missing field reads as null, so an absent id and an explicit null both mark a folder.
    const auto field = [&item](const char* key) {
        const auto found = item.find(key);
        return found != item.end() ? *found : OrderedJson();
    };
    const OrderedJson name = field("name");
    const OrderedJson id = field("id");
    const OrderedJson created = field("created_at");
    const OrderedJson metadata = field("metadata");
    // Name, id and metadata have to fit their types or the whole listing fails; created_at is
    // lenient, and text that does not parse just leaves the entry without a time.
    if (!name.is_string() || !(id.is_null() || id.is_string()) || !(metadata.is_null() || metadata.is_object())) {
        throw FormatException(QStringLiteral("A storage listing entry is not readable."));
    }
    BackendStorageEntry entry;
    entry.name = jsonString(name);
    if (id.is_string()) {
        entry.id = jsonString(id);
    }
    if (created.is_string()) {
        entry.createdAt = DateTime::tryParse(jsonString(created));
    }
    entry.metadata = metadata;
    return entry;
}

} // namespace

std::optional<std::int64_t> BackendStorageEntry::size() const
{
    return sizeIn(metadata);
}

QCoro::Task<HttpsRequest> BackendStorage::request(QByteArray method, QString path, QString query)
{
    // The auth object is asked anew for each request; when it gives no token, the credentials are
    // built from a null one, which is the anonymous case.
    const std::optional<SecureBytes> token = co_await auth_.accessTokenForRequest();
    HttpsRequest out;
    out.method = std::move(method);
    out.url = endpoint_.url(QStringLiteral("/storage/v1") + path, query);
    out.headers = endpoint_.credentials(token ? &*token : nullptr);
    co_return out;
}

// Takes body and options by reference, so the caller keeps both alive until this task ends; upload
// and uploadFile do so by awaiting it in their own frames.
QCoro::Task<> BackendStorage::send(HttpsRequest request, QIODevice& body, const BackendUploadOptions& options)
{
    request.headers.append({QByteArrayLiteral("x-upsert"), options.upsert ? QByteArrayLiteral("true") : QByteArrayLiteral("false")});
    request.headers.append({QByteArrayLiteral("cache-control"), QByteArrayLiteral("max-age=") + options.cacheControl.toLatin1()});
    request.headers.append({QByteArrayLiteral("content-type"), options.contentType});
    request.body = &body;
    request.limits = transferLimits;
    // Should the connection close before any answer, the transport may send the request again;
    // that is safe here: an upload that did arrive is then refused as existing (or, with upsert,
    // stored again with the same bytes).
    const HttpsBodyResponse response = co_await endpoint_.transport().fetch(std::move(request), maximumRefusalBytes);
    // The 64 KiB limit covers success answers too: a longer one fails inside fetch() as a protocol
    // error and does not get here.
    if (!isSuccess(response.head.status)) {
        throw refusal(response.head.status, response.body.view());
    }
}

QCoro::Task<OrderedJson> BackendStorage::json(HttpsRequest request, const std::optional<OrderedJson>& body)
{
    QByteArray text;
    QBuffer device(&text);
    if (body) {
        // QBuffer reads through its pointer to text, so text is filled before the device is
        // opened, and both stay in this frame until the answer is in.
        text = toJsonText(*body);
        device.open(QIODevice::ReadOnly);
        request.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
        request.body = &device;
    }
    const HttpsBodyResponse response = co_await endpoint_.transport().fetch(std::move(request), maximumAnswerBytes);
    if (!isSuccess(response.head.status)) {
        throw refusal(response.head.status, response.body.view());
    }
    co_return parseStrictJson(response.body.view());
}

QCoro::Task<> BackendStorage::upload(QString bucket, QString path, QByteArray bytes, BackendUploadOptions options)
{
    // Comes before the first await, so a refused name needs neither a token nor a connection.
    const QString route = objectRoute(bucket, path);
    QBuffer body(&bytes);
    body.open(QIODevice::ReadOnly);
    HttpsRequest post = co_await request(QByteArrayLiteral("POST"), QStringLiteral("/object/") + route);
    co_await send(std::move(post), body, options);
}

QCoro::Task<> BackendStorage::uploadFile(QString bucket, QString path, QString localFile, BackendUploadOptions options)
{
    const QString route = objectRoute(bucket, path);
    QFile body;
    // Opened here, so that a FIFO or a folder is refused instead of read.
    UniqueFd fd = posix::openRegularForReading(localFile);
    // AutoCloseHandle makes the QFile close the descriptor. Until open() succeeds fd still owns
    // it, so the throw below leaves the closing to fd; the release afterwards leaves exactly one
    // owner.
    if (!body.open(fd.get(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        throw FileSystemException(QStringLiteral("The file could not be read."), localFile);
    }
    (void)fd.release();
    HttpsRequest post = co_await request(QByteArrayLiteral("POST"), QStringLiteral("/object/") + route);
    co_await send(std::move(post), body, options);
}

QCoro::Task<BackendObjectInfo> BackendStorage::info(QString bucket, QString path)
{
    const QString route = objectRoute(bucket, path);
    HttpsRequest get = co_await request(QByteArrayLiteral("GET"), QStringLiteral("/object/info/") + route);
    OrderedJson answer = co_await json(std::move(get), std::nullopt);
    if (!answer.is_object()) {
        throw FormatException(QStringLiteral("The storage service's object information is not an object."));
    }
    BackendObjectInfo out;
    out.size = sizeIn(answer);
    // A size at the top level wins; with {"metadata": {"size": "2048"}} the first look finds none
    // and the second gives 2048.
    if (!out.size) {
        const auto metadata = answer.find("metadata");
        out.size = metadata != answer.end() ? sizeIn(*metadata) : std::nullopt;
    }
    out.raw = std::move(answer);
    co_return out;
}

QCoro::Task<std::int64_t> BackendStorage::download(QString bucket, QString path, ChunkCallback onChunk, BackendDownloadOptions options)
{
    const QString route = objectRoute(bucket, path);
    const QString query = options.cacheNonce ? encodedQueryItem(QStringLiteral("cacheNonce"), QString::number(*options.cacheNonce)) : QString();
    HttpsRequest download = co_await request(QByteArrayLiteral("GET"), QStringLiteral("/object/") + route, query);
    download.limits = transferLimits;
    // One option sets both waits, for the headers and between pieces; the connect and total limits
    // of transferLimits stay.
    download.limits.responseHeaders = options.idle;
    download.limits.idle = options.idle;
    // Set by onHead, which the transport calls before the first piece, so onPiece can tell the
    // object's bytes from a refusal's text.
    int status = 0;
    QByteArray refused;
    std::int64_t received = 0;
    // Named before the await: GCC 12 mishandles lambdas written inside a co_await expression.
    HttpsTransport::HeadCallback onHead = [&status](const HttpsResponse& head) { status = head.status; };
    HttpsTransport::ChunkCallback onPiece = [&](QByteArrayView chunk) {
        if (!isSuccess(status)) {
            // A refusal's text is collected here and kept away from onChunk. Past 64 KiB the
            // refusal is thrown without its body, which also ends the transfer, and the error
            // falls back on the HTTP status.
            if (refused.size() + chunk.size() > maximumRefusalBytes) {
                throw refusal(status, {});
            }
            refused.append(chunk);
            return;
        }
        received += chunk.size();
        onChunk(chunk);
    };
    co_await endpoint_.transport().stream(std::move(download), std::move(onHead), std::move(onPiece));
    if (!isSuccess(status)) {
        throw refusal(status, refused);
    }
    co_return received;
}

QCoro::Task<SecureBytes> BackendStorage::downloadBytes(QString bucket, QString path, std::int64_t maxBytes, BackendDownloadOptions options)
{
    SecureBytes out;
    ChunkCallback collect = [&out, maxBytes](QByteArrayView chunk) {
        // Tested before appending, so out holds no more than maxBytes: with a limit of 100 and 90
        // held, a piece of 10 fits and one of 11 ends the transfer.
        if (static_cast<std::int64_t>(out.size()) + chunk.size() > maxBytes) {
            throw NetworkException(NetworkException::Kind::protocol, QStringLiteral("Storage: the object is larger than allowed"));
        }
        out.append(chunk);
    };
    co_await download(std::move(bucket), std::move(path), std::move(collect), options);
    co_return out;
}

QCoro::Task<QList<BackendStorageEntry>> BackendStorage::list(QString bucket, QString prefix, BackendListOptions options)
{
    static const QStringList columns{QStringLiteral("name"), QStringLiteral("created_at"), QStringLiteral("updated_at"),
                                     QStringLiteral("last_accessed_at")};
    if (options.limit < 1 || options.offset < 0 || !columns.contains(options.sortColumn)) {
        throw ArgumentError(QStringLiteral("options"), QStringLiteral("are not listing options"));
    }
    // The route built from the prefix is thrown away; the call is there for its checks. The prefix
    // itself travels unencoded in the JSON body, with its final slash if it has one.
    if (!prefix.isEmpty()) {
        (void)objectRoute(bucket, prefix, true);
    }
    const QString route = QStringLiteral("/object/list/") + objectRoute(bucket, {}, true);
    OrderedJson body{{"limit", options.limit},
                     {"offset", options.offset},
                     {"sortBy", {{"column", options.sortColumn.toStdString()}, {"order", options.ascending ? "asc" : "desc"}}},
                     {"prefix", prefix.toStdString()}};
    HttpsRequest post = co_await request(QByteArrayLiteral("POST"), route);
    const OrderedJson answer = co_await json(std::move(post), body);
    if (!answer.is_array()) {
        throw FormatException(QStringLiteral("The storage service's listing is not a list."));
    }
    QList<BackendStorageEntry> entries;
    entries.reserve(static_cast<qsizetype>(answer.size()));
    for (const OrderedJson& item : answer) {
        if (!item.is_object()) {
            throw FormatException(QStringLiteral("A storage listing entry is not readable."));
        }
        entries.append(entryOf(item));
    }
    co_return entries;
}

QCoro::Task<QStringList> BackendStorage::remove(QString bucket, QStringList paths)
{
    OrderedJson prefixes = OrderedJson::array();
    // All paths are checked before anything is sent, so one bad path fails the call with nothing
    // deleted. They are checked as objects, not folders, so "a/" is refused too.
    for (const QString& path : std::as_const(paths)) {
        (void)objectRoute(bucket, path);
        prefixes.push_back(path.toStdString());
    }
    const QString route = QStringLiteral("/object/") + objectRoute(bucket, {}, true);
    // An empty list needs no request, but the bucket name has been checked by then.
    if (prefixes.empty()) {
        co_return QStringList();
    }
    const OrderedJson body{{"prefixes", std::move(prefixes)}};
    HttpsRequest del = co_await request(QByteArrayLiteral("DELETE"), route);
    const OrderedJson answer = co_await json(std::move(del), body);
    if (!answer.is_array()) {
        throw FormatException(QStringLiteral("The storage service's deletion answer is not a list."));
    }
    QStringList removed;
    for (const OrderedJson& item : answer) {
        const auto name = item.is_object() ? item.find("name") : item.end();
        // An exception here comes after the service answered with success, so it does not mean
        // that nothing was deleted.
        if (name == item.end() || !name->is_string()) {
            throw FormatException(QStringLiteral("A deleted storage object is not readable."));
        }
        removed.append(jsonString(*name));
    }
    co_return removed;
}

} // namespace app
