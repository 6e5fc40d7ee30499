/*
 * Serves object storage over HTTP, with one row per object in storage.objects and its bytes in a
 * file named by that row's id. handle() splits the route and picks one operation, which runs its
 * statement through asCaller(), so the database judges it under the caller's role. The order of
 * steps keeps rows and files in agreement: upload writes a temporary file, commits the row and
 * then renames the file, while remove deletes the rows before the files. The error helpers build
 * HttpError values that their callers throw. The operations share the context and the objects
 * folder.
 */
#include "storage_service.h"

#include "secure_random.h"
#include "sql.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <fcntl.h>
#include <unistd.h>

namespace backend {

namespace {

// Writes the bytes to a new file and forces them to disk before the row that names them commits.
bool writeSynced(const QString& path, const QByteArray& bytes)
{
    // O_EXCL makes the open fail if the path already exists, so an existing file is not
    // overwritten. The mode 0600 keeps the file to the server's own user.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    qint64 written = 0;
    // write() may take fewer bytes than asked, so the loop goes on from where the last call
    // stopped. Empty input skips the loop and leaves an empty file, which counts as success.
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
        if (n <= 0) {
            ::close(fd);
            // The partly written file stays on disk here; removing it is the caller's job.
            return false;
        }
        written += n;
    }
    const bool synced = ::fsync(fd) == 0;
    // close() comes first in the condition so that the descriptor is released even when fsync
    // failed. A failure of either one makes the result false.
    return ::close(fd) == 0 && synced;
}

// A rename is an entry in the folder, so the folder itself needs an fsync before the new name is
// sure to survive a power loss. This is best effort: a failure is not reported.
void syncFolder(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

bool validObjectName(const QString& name)
{
    // The limit counts UTF-8 bytes, not characters: 600 letters of two bytes each make 1,200 bytes
    // and are refused.
    if (name.isEmpty() || name.toUtf8().size() > 1024 || name.contains(QLatin1Char('\\'))) {
        return false;
    }
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            return false;
        }
    }
    // split() keeps empty parts, so "/a", "a/" and "a//b" each produce an empty segment and are
    // refused.
    for (const QString& segment : name.split(QLatin1Char('/'))) {
        if (segment.isEmpty() || segment == QStringLiteral(".") || segment == QStringLiteral("..")) {
            return false;
        }
    }
    return true;
}

StorageService::StorageService(ServerContext& context, QString objectsFolder) : context_(context), objects_(std::move(objectsFolder)) {}

RequestRole StorageService::roleOf(const HttpRequest& request) const
{
    // The callback puts role errors into the storage error form. A 401 goes out as 400, in the
    // HTTP status and in the body's statusCode alike; other statuses pass unchanged.
    return requestRole(context_, request, [this, &request](int status, const QString&, const QString& message) {
        return failure(request, status == 401 ? 400 : status, QStringLiteral("Unauthorized"), message);
    });
}

HttpError StorageService::failure(const HttpRequest&, int status, const QString& error, const QString& message) const
{
    // statusCode is a string in the body, so 403 is sent as "403". The error is returned, not
    // thrown, so each caller writes the throw itself.
    return HttpError(HttpReply::json(status, QJsonObject{{QStringLiteral("statusCode"), QString::number(status)},
                                                        {QStringLiteral("error"), error},
                                                        {QStringLiteral("message"), message}}));
}

HttpError StorageService::absent(const HttpRequest& request) const
{
    // The switch is looked up for the request's scope and changes the HTTP status alone: the body
    // says "404" in both forms.
    const bool asBadRequest =
        context_.switches.value(requestScope(context_, request), QStringLiteral("storage_absent_form")).toString() == QStringLiteral("400");
    HttpReply reply = HttpReply::json(asBadRequest ? 400 : 404, QJsonObject{{QStringLiteral("statusCode"), QStringLiteral("404")},
                                                                           {QStringLiteral("error"), QStringLiteral("not_found")},
                                                                           {QStringLiteral("message"), QStringLiteral("Object not found")}});
    return HttpError(reply);
}

HttpError StorageService::fromDatabase(const HttpRequest& request, const DatabaseError& error) const
{
    // 42501 is PostgreSQL's insufficient_privilege, which a row-level security policy raises when
    // it refuses a new row.
    if (error.code() == QStringLiteral("42501")) {
        return failure(request, 403, QStringLiteral("Unauthorized"), QStringLiteral("new row violates row-level security policy"));
    }
    // 23505 is a unique violation, here a second object of the same name. Without the switch the
    // HTTP status is 400 while the body's statusCode is "409", so a client has to read the body to
    // tell a duplicate from other bad requests.
    if (error.code() == QStringLiteral("23505")) {
        const bool asConflict =
            context_.switches.value(requestScope(context_, request), QStringLiteral("storage_duplicate_form")).toString() == QStringLiteral("409");
        return HttpError(HttpReply::json(asConflict ? 409 : 400, QJsonObject{{QStringLiteral("statusCode"), QStringLiteral("409")},
                                                                            {QStringLiteral("error"), QStringLiteral("Duplicate")},
                                                                            {QStringLiteral("message"), QStringLiteral("The resource already exists")}}));
    }
    // Other database errors are logged in full here, while the client gets a general message
    // without the database's text.
    qWarning("storage database failure %s: %s", qPrintable(error.code()), qPrintable(error.message()));
    return failure(request, 500, QStringLiteral("internal"), QStringLiteral("Internal Server Error"));
}

SqlRows StorageService::asCaller(const HttpRequest& request, const QString& sql, const QVariantList& values)
{
    const RequestRole role = roleOf(request);
    try {
        SqlTransaction transaction(context_.requests);
        // The role must be entered before the statement and in the same transaction, or the
        // statement would not be judged by the caller's policies.
        enterRole(transaction, role);
        SqlRows rows = transaction.exec(sql, values);
        // Rows are handed back after the commit, so callers may act on files knowing that the
        // change is permanent. A DatabaseError from the commit takes the same path to the client
        // as one from the statement.
        transaction.commit();
        return rows;
    } catch (const DatabaseError& error) {
        throw fromDatabase(request, error);
    }
}

QString StorageService::objectPath(const QString& id) const
{
    // The id comes from the database, not from the request, so a requested name has no part in the
    // path.
    return QDir(objects_).filePath(id);
}

HttpReply StorageService::handle(const HttpRequest& request, const QString& route)
{
    // route: /object/<bucket>/<name>, /object/authenticated/<bucket>/<name>, /object/info/[authenticated/]<bucket>/<name>,
    // /object/list/<bucket>
    QStringList parts = route.split(QLatin1Char('/'));
    // The leading slash gives an empty first part: "/object/photos/a/b.png" splits into "",
    // "object", "photos", "a", "b.png". At least three parts are needed so that parts[0] still
    // exists after the first two are dropped.
    if (parts.size() < 3 || !parts[0].isEmpty() || parts[1] != QStringLiteral("object")) {
        throw failure(request, 404, QStringLiteral("not_found"), QStringLiteral("Route not found"));
    }
    parts = parts.mid(2);
    const auto bucketAndName = [&](qsizetype from) -> std::pair<QString, QString> {
        if (parts.size() < from + 2) {
            throw failure(request, 400, QStringLiteral("Invalid Key"), QStringLiteral("An object name is required"));
        }
        // Names may contain slashes, so everything after the bucket is joined again: from 0,
        // "photos", "a", "b.png" gives bucket "photos" and name "a/b.png".
        return {parts[from], parts.mid(from + 1).join(QLatin1Char('/'))};
    };
    // This check stands before the upload branch, which would otherwise read POST
    // /object/list/photos as an upload of "photos" into a bucket called "list".
    if (parts[0] == QStringLiteral("list") && parts.size() == 2 && request.method == "POST") {
        return list(request, parts[1]);
    }
    if (parts[0] == QStringLiteral("info")) {
        const qsizetype from = parts.size() > 1 && parts[1] == QStringLiteral("authenticated") ? 2 : 1;
        const auto [bucket, name] = bucketAndName(from);
        return info(request, bucket, name);
    }
    // A deletion names the bucket alone in the path and the objects in the body. A DELETE with a
    // longer path falls through to the 405 at the end.
    if (request.method == "DELETE" && parts.size() == 1) {
        return remove(request, parts[0]);
    }
    if (request.method == "GET" || request.method == "HEAD") {
        const qsizetype from = parts[0] == QStringLiteral("authenticated") ? 1 : 0;
        const auto [bucket, name] = bucketAndName(from);
        return download(request, bucket, name);
    }
    if (request.method == "POST" || request.method == "PUT") {
        const auto [bucket, name] = bucketAndName(0);
        // PUT replaces an existing object by itself; POST does so when x-upsert is "true" in any
        // letter case.
        const bool upsert = request.method == "PUT" || request.header("x-upsert").toLower() == "true";
        return upload(request, bucket, name, upsert);
    }
    throw failure(request, 405, QStringLiteral("method_not_allowed"), QStringLiteral("Method not allowed"));
}

HttpReply StorageService::upload(const HttpRequest& request, const QString& bucket, const QString& name, bool upsert)
{
    // Resolved before any other check, so a caller whose role is refused learns nothing about the
    // bucket. The role is used again below to fill in the owner.
    const RequestRole role = roleOf(request);
    if (!validObjectName(name)) {
        throw failure(request, 400, QStringLiteral("Invalid Key"), QStringLiteral("Invalid key: %1").arg(name));
    }
    // Read through the admin connection, so the bucket's limits apply even if the caller's role
    // cannot read the bucket row.
    const SqlRows buckets = sqlExec(context_.admin,
                                    QStringLiteral("select file_size_limit, coalesce(array_to_json(allowed_mime_types)::text, '')"
                                                   " from storage.buckets where id = ?"),
                                    {bucket});
    if (buckets.isEmpty()) {
        throw failure(request, 404, QStringLiteral("Bucket not found"), QStringLiteral("Bucket not found"));
    }
    // A null limit becomes -1, which turns the size check off. A limit of 0 admits empty bodies
    // alone, and a body of exactly the limit passes.
    const qint64 limit = buckets.first().isNull() ? -1 : buckets.first().toLongLong();
    if (limit >= 0 && request.body.size() > limit) {
        throw failure(request, 413, QStringLiteral("Payload too large"), QStringLiteral("The object exceeded the maximum allowed size"));
    }
    // Parameters are cut off, so "text/plain; charset=utf-8" is checked and stored as
    // "text/plain".
    const QString contentType = QString::fromLatin1(request.header("content-type").split(';').first().trimmed());
    const QString allowedText = buckets.value(0, 1).toString();
    // A null list of types arrives as empty text and allows everything, whereas an empty array
    // arrives as "[]" and allows nothing. The comparison is exact, and a request without a content
    // type fails it whenever there is a list.
    if (!allowedText.isEmpty()) {
        const QJsonArray allowed = QJsonDocument::fromJson(allowedText.toUtf8()).array();
        if (!allowed.contains(QJsonValue(contentType))) {
            throw failure(request, 415, QStringLiteral("invalid_mime_type"), QStringLiteral("mime type %1 is not supported").arg(contentType));
        }
    }
    QString cacheControl = QString::fromLatin1(request.header("cache-control"));
    if (cacheControl.isEmpty()) {
        cacheControl = QStringLiteral("max-age=3600");
    }
    // The quotes belong to the HTTP ETag syntax and are stored with the MD5 value, so download()
    // can send the text as it is.
    const QString etag = QStringLiteral("\"%1\"").arg(QString::fromLatin1(QCryptographicHash::hash(request.body, QCryptographicHash::Md5).toHex()));
    // info() and download() read these keys back by name, so a renamed key must change there as
    // well.
    const QString metadata = QString::fromUtf8(QJsonDocument(QJsonObject{
        {QStringLiteral("eTag"), etag},
        {QStringLiteral("size"), request.body.size()},
        {QStringLiteral("mimetype"), contentType.isEmpty() ? QStringLiteral("application/octet-stream") : contentType},
        {QStringLiteral("cacheControl"), cacheControl},
        {QStringLiteral("contentLength"), request.body.size()},
        {QStringLiteral("httpStatusCode"), 200},
    }).toJson(QJsonDocument::Compact));

    // The temporary file lies in the objects folder itself, which lets the later rename stay
    // within one folder instead of moving bytes between file systems.
    const QString temporary = QDir(objects_).filePath(QStringLiteral(".upload-") + randomHex(16));
    if (!writeSynced(temporary, request.body)) {
        QFile::remove(temporary);
        throw failure(request, 500, QStringLiteral("internal"), QStringLiteral("The object could not be stored"));
    }
    QString id;
    try {
        const QString insert = QStringLiteral("insert into storage.objects (bucket_id, name, owner, owner_id, metadata)"
                                              " values (?, ?, ?::uuid, ?, ?::jsonb)");
        // An upsert updates the existing row, so "returning id" gives the old id and the rename
        // below replaces the old bytes under the same path. Without the clause a taken name raises
        // 23505, which the client sees as a duplicate.
        const QString conflict = upsert ? QStringLiteral(" on conflict (bucket_id, name) do update set metadata = excluded.metadata,"
                                                         " owner = excluded.owner, owner_id = excluded.owner_id, updated_at = now()")
                                        : QString();
        // An anonymous caller has no user id, so a null variant is bound as SQL NULL. The same
        // value fills owner as a uuid and owner_id as text.
        const QVariant owner = role.isAnon() ? QVariant(QMetaType::fromType<QString>()) : QVariant(role.userId());
        id = asCaller(request, insert + conflict + QStringLiteral(" returning id::text"), {bucket, name, owner, owner, metadata}).first().toString();
    } catch (...) {
        // Whatever stopped the insert, the temporary file has no row and must go. The bare throw
        // passes the prepared HttpError on unchanged.
        QFile::remove(temporary);
        throw;
    }
    // The bytes move into place once the row committed; if they cannot, the row goes too.
    if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(objectPath(id)).constData()) != 0) {
        QFile::remove(temporary);
        sqlExec(context_.admin, QStringLiteral("delete from storage.objects where id = ?::uuid"), {id});
        throw failure(request, 500, QStringLiteral("internal"), QStringLiteral("The object could not be stored"));
    }
    syncFolder(objects_);
    return HttpReply::json(200, QJsonObject{{QStringLiteral("Key"), bucket + QLatin1Char('/') + name}, {QStringLiteral("Id"), id}});
}

HttpReply StorageService::info(const HttpRequest& request, const QString& bucket, const QString& name)
{
    const SqlRows rows = asCaller(request,
                                  QStringLiteral("select id::text, name, bucket_id, %1, %2, %3, coalesce(metadata, '{}')::text from storage.objects"
                                                 " where bucket_id = ? and name = ?")
                                      .arg(isoTimestampSql(QStringLiteral("created_at")), isoTimestampSql(QStringLiteral("updated_at")), isoTimestampSql(QStringLiteral("last_accessed_at"))),
                                  {bucket, name});
    // A row that the caller's policies hide looks the same as one that does not exist, so both get
    // the absent reply.
    if (rows.isEmpty()) {
        throw absent(request);
    }
    const QVariantList& row = rows.rows.front();
    // Without stored metadata this is an empty object. Its lookups then give undefined values,
    // which QJsonObject drops, so the reply has no size, content_type, cache_control or etag key.
    const QJsonObject metadata = QJsonDocument::fromJson(row[6].toString().toUtf8()).object();
    return HttpReply::json(200, QJsonObject{
        {QStringLiteral("id"), row[0].toString()},
        {QStringLiteral("name"), row[1].toString()},
        {QStringLiteral("bucket_id"), row[2].toString()},
        {QStringLiteral("created_at"), row[3].toString()},
        {QStringLiteral("updated_at"), row[4].toString()},
        {QStringLiteral("last_accessed_at"), row[5].toString()},
        {QStringLiteral("size"), metadata.value(QStringLiteral("size"))},
        {QStringLiteral("content_type"), metadata.value(QStringLiteral("mimetype"))},
        {QStringLiteral("cache_control"), metadata.value(QStringLiteral("cacheControl"))},
        {QStringLiteral("etag"), metadata.value(QStringLiteral("eTag"))},
        {QStringLiteral("metadata"), metadata},
    });
}

HttpReply StorageService::download(const HttpRequest& request, const QString& bucket, const QString& name)
{
    const SqlRows rows = asCaller(
        request, QStringLiteral("select id::text, coalesce(metadata, '{}')::text from storage.objects where bucket_id = ? and name = ?"), {bucket, name});
    if (rows.isEmpty()) {
        throw absent(request);
    }
    const QString path = objectPath(rows.first().toString());
    const QJsonObject metadata = QJsonDocument::fromJson(rows.value(0, 1).toString().toUtf8()).object();
    QFile file(path);
    // A row whose file is missing is answered like a missing object rather than as a server error.
    if (!file.exists()) {
        throw absent(request);
    }
    HttpReply reply;
    reply.status = 200;
    reply.headers = {{QByteArrayLiteral("Content-Type"), metadata.value(QStringLiteral("mimetype")).toString(QStringLiteral("application/octet-stream")).toUtf8()},
                     {QByteArrayLiteral("Cache-Control"), metadata.value(QStringLiteral("cacheControl")).toString(QStringLiteral("no-cache")).toUtf8()},
                     {QByteArrayLiteral("ETag"), metadata.value(QStringLiteral("eTag")).toString().toUtf8()}};
    // The reply carries the path and length instead of the bytes, so a large object is not read
    // into memory here.
    reply.streamFile = path;
    reply.streamLength = file.size();
    return reply;
}

HttpReply StorageService::list(const HttpRequest& request, const QString& bucket)
{
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    QString prefix = body.value(QStringLiteral("prefix")).toString();
    // The added slash makes the prefix a whole folder: "photos" becomes "photos/" and does not
    // match "photos2/a.png".
    if (!prefix.isEmpty() && !prefix.endsWith(QLatin1Char('/'))) {
        prefix += QLatin1Char('/');
    }
    // Without a usable number the page holds 100 entries. Values are forced into 0 to 10,000, so
    // -5 becomes 0 and gives an empty page.
    const qint64 limit = std::clamp<qint64>(body.value(QStringLiteral("limit")).toInteger(100), 0, 10000);
    const qint64 offset = std::max<qint64>(body.value(QStringLiteral("offset")).toInteger(0), 0);
    const QJsonObject sortBy = body.value(QStringLiteral("sortBy")).toObject();
    // A column name cannot be bound as a value and is put into the SQL text, so it must come from
    // this table. Unknown columns fall back to "name", and the order is reduced to "asc" or "desc"
    // for the same reason.
    static const QHash<QString, QString> columns = {{QStringLiteral("name"), QStringLiteral("name")},
                                                    {QStringLiteral("created_at"), QStringLiteral("created_at")},
                                                    {QStringLiteral("updated_at"), QStringLiteral("updated_at")},
                                                    {QStringLiteral("last_accessed_at"), QStringLiteral("last_accessed_at")}};
    const QString column = columns.value(sortBy.value(QStringLiteral("column")).toString(), QStringLiteral("name"));
    const QString order = sortBy.value(QStringLiteral("order")).toString().toLower() == QStringLiteral("desc") ? QStringLiteral("desc")
                                                                                                            : QStringLiteral("asc");
    // Not null: a null QString would be bound as NULL and match nothing.
    const QString search = body.value(QStringLiteral("search")).toString(QStringLiteral(""));
    // Names are relative to the prefix; a name with a further "/" is a folder, listed once.
    const QString sql = QStringLiteral(
        "with e as (select substr(name, length(?) + 1) as rest, id, created_at, updated_at, last_accessed_at, metadata"
        "  from storage.objects where bucket_id = ? and left(name, length(?)) = ?),"
        " entries as ("
        "  select distinct split_part(rest, '/', 1) as name, null::uuid as id, null::timestamptz as created_at,"
        "   null::timestamptz as updated_at, null::timestamptz as last_accessed_at, null::jsonb as metadata"
        "  from e where position('/' in rest) > 0"
        "  union all select rest, id, created_at, updated_at, last_accessed_at, metadata from e where position('/' in rest) = 0)"
        " select coalesce(json_agg(json_build_object('name', name, 'id', id, 'created_at', %1, 'updated_at', %2,"
        "   'last_accessed_at', %3, 'metadata', metadata)), '[]')::text"
        " from (select * from entries where strpos(lower(name), lower(?)) > 0 order by %4 %5, name asc limit %6 offset %7) page")
        .arg(isoTimestampSql(QStringLiteral("created_at")), isoTimestampSql(QStringLiteral("updated_at")), isoTimestampSql(QStringLiteral("last_accessed_at")), column, order)
        .arg(limit)
        .arg(offset);
    // With prefix "a/", the names "a/x.txt", "a/b/1" and "a/b/2" give the file "x.txt" and one
    // folder "b" with a null id and times. The bound values must follow the order of the question
    // marks. The aggregate yields one row even when nothing matches, so first() has a value, then
    // "[]".
    return HttpReply::rawJson(200, asCaller(request, sql, {prefix, bucket, prefix, prefix, search}).first().toString().toUtf8());
}

HttpReply StorageService::remove(const HttpRequest& request, const QString& bucket)
{
    const QJsonArray prefixes = QJsonDocument::fromJson(request.body).object().value(QStringLiteral("prefixes")).toArray();
    // A body that is not JSON or has no such array also ends here, because it parses to an empty
    // list.
    if (prefixes.isEmpty() || prefixes.size() > 1000) {
        throw failure(request, 400, QStringLiteral("Invalid request"), QStringLiteral("prefixes must list 1 to 1,000 names"));
    }
    // Despite the key "prefixes", each entry is compared with the whole name, so "a/" does not
    // delete "a/x.txt". The array is bound as one JSON value, which keeps the statement the same
    // for any number of names.
    const SqlRows rows = asCaller(request,
                                  QStringLiteral("delete from storage.objects where bucket_id = ? and name in (select json_array_elements_text(?::json))"
                                                 " returning id::text, name, bucket_id, coalesce(metadata, '{}')::text"),
                                  {bucket, QString::fromUtf8(QJsonDocument(prefixes).toJson(QJsonDocument::Compact))});
    QJsonArray deleted;
    // The rows are already committed as deleted, so no request can find these files any more.
    // Names that did not exist or that the policies kept are simply missing from the reply.
    for (const QVariantList& row : rows.rows) {
        QFile::remove(objectPath(row[0].toString()));
        deleted.append(QJsonObject{{QStringLiteral("id"), row[0].toString()},
                                   {QStringLiteral("name"), row[1].toString()},
                                   {QStringLiteral("bucket_id"), row[2].toString()},
                                   {QStringLiteral("metadata"), QJsonDocument::fromJson(row[3].toString().toUtf8()).object()}});
    }
    return HttpReply::rawJson(200, QJsonDocument(deleted).toJson(QJsonDocument::Compact));
}

} // namespace backend
