#pragma once

#include "palvex_pdf/account/platform/backend/https_transport.h"
#include "palvex_pdf/core/secure_bytes.h"
#include "palvex_pdf/vault_sync/dav_multistatus.h"
#include "palvex_pdf/vault_sync/dav_remote_item.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace app {

// A small WebDAV client for one user's files on a Nextcloud server, just enough to carry sealed
// vault files: look at one resource, list one folder, create a chain of folders, download one
// vault file into a new local file, upload one new vault file and delete one it knows. It trusts
// the server with nothing: HTTPS only, no redirects followed, every answer read within size and
// time bounds, listings read defensively, no path outside the user's file root or the vault
// folder, no remote file overwritten, every download tied to the ETag it expected.
//
// Paths are lists of safe segments below the file root ("<instance path>/remote.php/dav/files/
// <user id>"). Failures are the DavException kinds (dav_exception.h), ArgumentError for a
// malformed path, name or ETag, and FileSystemException for the local file. The app password goes
// only over verified TLS, and into no message or log.
//
// One run uses a client at a time and awaits each operation before the next; `close` ends it.
class NextcloudDavClient {
public:
    struct Parameters {
        QString instanceUrl; // "https://" with a host, an optional port and path
        QString loginName;
        QString userId;
        QString appPassword;
    };

    // Throws ArgumentError: ("loginName", "Invalid login name"), ("appPassword", "Required"),
    // ("instanceUrl", "HTTPS is required"), ("instanceUrl", "Invalid instance URL") and
    // ("path", "Unsafe path segment") for the user id or a segment of the instance path.
    // `transport`: the HTTPS client to use (tests hand one that trusts their CA and runs on their
    // clock); by default one over the system's CAs.
    explicit NextcloudDavClient(const Parameters& parameters, std::unique_ptr<HttpsTransport> transport = {});
    ~NextcloudDavClient();
    NextcloudDavClient(const NextcloudDavClient&) = delete;
    NextcloudDavClient& operator=(const NextcloudDavClient&) = delete;

    // The resource at `path`, or none when the server has nothing there.
    QCoro::Task<std::optional<DavRemoteItem>> stat(QStringList path);
    // The folder's direct children.
    QCoro::Task<QList<DavRemoteItem>> listDirectory(QStringList folder);
    // Completes when every folder of `folder` exists.
    QCoro::Task<> ensureDirectory(QStringList folder);
    // Downloads the vault file at `remotePath` into `destination`, which must not exist; with
    // `expectedEtag` only that version. On any failure no destination is left behind.
    QCoro::Task<DavRemoteItem> downloadFile(QString destination, std::optional<QString> expectedEtag, QStringList remotePath);
    // Uploads `localFile` as the new vault file `remotePath`; a path already taken is a conflict.
    QCoro::Task<DavRemoteItem> uploadNewFile(QStringList remotePath, QString localFile);
    // Deletes the vault file at `remotePath` if it is still the version `etag`: true when deleted,
    // false when it was already gone; a changed file is left alone as a conflict.
    QCoro::Task<bool> deleteFile(QStringList remotePath, QString etag);
    // Closes the HTTP client and its connections; call it once the run's operations have ended.
    void close();

    [[nodiscard]] const QUrl& fileRoot() const { return root_.url; }

    // A vault path: at least three segments, the first ".pdfvelmora-vault-v1", the last ending in
    // ".aead". Throws ArgumentError ("remotePath", "Encrypted vault path required") otherwise.
    static void checkVaultPath(const QStringList& path);

private:
    struct Exchange;

    QUrl urlOf(const QStringList& path) const;
    HttpsRequest request(const QByteArray& method, const QStringList& path) const;
    QCoro::Task<HttpsResponse> send(Exchange exchange);
    QCoro::Task<std::optional<QList<DavRemoteItem>>> propfind(QStringList path, int depth);
    QCoro::Task<> makeCollection(QStringList folder);

    DavFileRoot root_;
    SecureBytes authorization_;
    std::unique_ptr<HttpsTransport> transport_;
};

} // namespace app
