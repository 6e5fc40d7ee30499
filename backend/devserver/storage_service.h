#pragma once

#include "http_types.h"
#include "request_role.h"
#include "server_context.h"
#include "sql.h"

namespace backend {

// The storage subset under /storage/v1/: upload (raw body, no overwrite unless x-upsert), object
// info, streamed download, listing with folder entries and prefix deletion. Every operation is a
// statement on storage.objects in a transaction under the caller's role and claims, so the
// object rules of the schema decide. Bytes live in the data folder in files named by the row's
// uuid, never by the requested name: written to a temporary file, synced, and renamed into place
// once the row committed.
class StorageService {
public:
    StorageService(ServerContext& context, QString objectsFolder);

    // `route` is the path after "/storage/v1".
    HttpReply handle(const HttpRequest& request, const QString& route);

private:
    HttpReply upload(const HttpRequest& request, const QString& bucket, const QString& name, bool upsert);
    HttpReply info(const HttpRequest& request, const QString& bucket, const QString& name);
    HttpReply download(const HttpRequest& request, const QString& bucket, const QString& name);
    HttpReply list(const HttpRequest& request, const QString& bucket);
    HttpReply remove(const HttpRequest& request, const QString& bucket);

    [[nodiscard]] RequestRole roleOf(const HttpRequest& request) const;
    // One statement in its own transaction under the caller's role and claims.
    SqlRows asCaller(const HttpRequest& request, const QString& sql, const QVariantList& values);
    [[nodiscard]] HttpError failure(const HttpRequest& request, int status, const QString& error, const QString& message) const;
    [[nodiscard]] HttpError absent(const HttpRequest& request) const;
    [[nodiscard]] HttpError fromDatabase(const HttpRequest& request, const class DatabaseError& error) const;
    [[nodiscard]] QString objectPath(const QString& id) const;

    ServerContext& context_;
    QString objects_;
};

// Whether an object name may be stored: non-empty segments other than "." and "..", no
// backslash, no control character, at most 1,024 bytes.
bool validObjectName(const QString& name);

} // namespace backend
