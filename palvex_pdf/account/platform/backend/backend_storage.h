#pragma once

#include "palvex_pdf/account/platform/backend/backend_endpoint.h"
#include "palvex_pdf/core/date_time.h"
#include "palvex_pdf/core/secure_bytes.h"
#include "palvex_pdf/core/strict_json.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace app {

class BackendAuth;

struct BackendUploadOptions {
    QByteArray contentType = QByteArrayLiteral("application/octet-stream");
    // Seconds a cache may keep the object ("3600", "0"), sent as max-age.
    QString cacheControl = QStringLiteral("3600");
    // Replace an object that exists at the path; when false such an upload is refused (409).
    bool upsert = false;
};

struct BackendDownloadOptions {
    // The longest wait for the answer and between two pieces of the object.
    std::chrono::milliseconds idle{30000};
    // Sent with the request so that no cache on the way answers it (the caller's current time).
    std::optional<std::int64_t> cacheNonce;
};

struct BackendListOptions {
    int limit = 100;
    int offset = 0;
    // "name", "created_at", "updated_at" or "last_accessed_at".
    QString sortColumn = QStringLiteral("name");
    bool ascending = true;
};

// What the storage service knows of one object.
struct BackendObjectInfo {
    // The object's size: the answer's "size", or else its metadata's; none when neither holds a
    // count.
    std::optional<std::int64_t> size;
    OrderedJson raw;
};

// One entry of a listing: an object, or a folder (a deeper name's first segment), which has no id
// and no metadata.
struct BackendStorageEntry {
    QString name; // relative to the listed prefix
    std::optional<QString> id;
    // None when the service gave none or not a date-time.
    std::optional<DateTime> createdAt;
    OrderedJson metadata; // null for a folder

    [[nodiscard]] bool isFolder() const { return !id.has_value(); }
    // The metadata's "size" when it holds a count.
    [[nodiscard]] std::optional<std::int64_t> size() const;
};

// The backend's file storage: objects in buckets, reached as the signed-in user (or anonymously).
// Transfers stream in both directions, so neither an upload nor a download is ever held whole.
//
// A refusal of the service is a BackendStorageError, a request without a usable answer a
// NetworkException (a stalled or cut download included), a session that could not be refreshed a
// BackendAuthError, an answer that is not what the service sends a FormatException. Object paths
// are "folder/.../name" without empty, "." or ".." segments; anything else is refused with an
// ArgumentError before any request.
class BackendStorage {
public:
    using ChunkCallback = std::function<void(QByteArrayView)>;

    BackendStorage(const BackendEndpoint& endpoint, BackendAuth& auth) : endpoint_(endpoint), auth_(auth) {}

    QCoro::Task<> upload(QString bucket, QString path, QByteArray bytes, BackendUploadOptions options);
    // The content of a local regular file, read as the connection drains. A file that cannot be
    // opened throws FileSystemException before any request.
    QCoro::Task<> uploadFile(QString bucket, QString path, QString localFile, BackendUploadOptions options);

    QCoro::Task<BackendObjectInfo> info(QString bucket, QString path);

    // Streams the object to `onChunk` piece by piece and returns the number of bytes received.
    // A callback that throws cancels the transfer at once (nothing more is read) and its error is
    // what this throws; so does a pause longer than the idle bound, as a time-out.
    QCoro::Task<std::int64_t> download(QString bucket, QString path, ChunkCallback onChunk, BackendDownloadOptions options = {});
    // The whole object, which must not exceed `maxBytes` (a larger one fails as a protocol
    // failure as soon as it shows).
    QCoro::Task<SecureBytes> downloadBytes(QString bucket, QString path, std::int64_t maxBytes, BackendDownloadOptions options = {});

    // The entries directly under `prefix` (a folder path, with or without its final "/").
    QCoro::Task<QList<BackendStorageEntry>> list(QString bucket, QString prefix, BackendListOptions options = {});

    // Deletes the objects at these exact paths and returns the paths of those that were deleted
    // (an object the caller may not delete, or that is not there, is left out).
    QCoro::Task<QStringList> remove(QString bucket, QStringList paths);

private:
    QCoro::Task<HttpsRequest> request(QByteArray method, QString path, QString query = {});
    QCoro::Task<> send(HttpsRequest request, QIODevice& body, const BackendUploadOptions& options);
    QCoro::Task<OrderedJson> json(HttpsRequest request, const std::optional<OrderedJson>& body);

    BackendEndpoint endpoint_;
    BackendAuth& auth_;
};

} // namespace app
