/*
 * Performs WebDAV operations below one user's file root on a Nextcloud server. Each operation
 * builds an Exchange, states what the answer's head means for it, and hands it to send, which runs
 * it on the transport and turns network failures into DAV exceptions. Listings and single lookups
 * share propfind, which bounds, decodes and parses the answer against root_. Downloads and uploads
 * end with a stat, so the item returned is what the server reports afterwards. Downloads, uploads
 * and deletions require an encrypted vault path. Once close has dropped the transport, further
 * sends fail with a StateError.
 */
#include "palvex_pdf/vault_sync/nextcloud_dav_client.h"

#include "palvex_pdf/core/durable_file.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/network_exception.h"
#include "palvex_pdf/core/posix_file.h"
#include "palvex_pdf/core/unique_fd.h"
#include "palvex_pdf/vault_sync/dav_exception.h"

#include <QBuffer>
#include <QFile>
#include <QStringDecoder>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

namespace app {

namespace {

using namespace std::chrono_literals;

// 30 s to open a connection, 30 s from the request to the answer's head, 30 s of silence within
// a body in either direction, 30 minutes for a whole exchange.
constexpr HttpsLimits davLimits{30s, 30s, 30s, 1800s};
// 8 MiB (8 x 1,048,576), because a listing is gathered in memory before it is parsed.
constexpr qint64 maxMultistatusBytes = 8'388'608;
// 250 MiB (250 x 1,048,576), held against the declared length and again against the bytes that
// arrive.
constexpr qint64 maxDownloadBytes = 262'144'000;
constexpr qsizetype maxEtagLength = 512;

const QString vaultFolder = QStringLiteral(".pdfvelmora-vault-v1");

// The properties a listing asks for: what a file is, its version, size and type, and when it
// changed (old versions are pruned by age).
const QByteArray propfindBody = QByteArrayLiteral(
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<d:propfind xmlns:d=\"DAV:\"><d:prop><d:resourcetype/><d:getetag/><d:getcontentlength/><d:getcontenttype/>"
    "<d:getlastmodified/></d:prop></d:propfind>");

QString encodedSegment(const QString& segment)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(segment));
}

// Segments are encoded one by one, so the joining slashes stay literal: {"a b", "c"} becomes
// "/a%20b/c". An empty list gives an empty string, not "/".
QString encodedPath(const QStringList& segments)
{
    QString out;
    for (const QString& segment : segments) {
        out += QLatin1Char('/') + encodedSegment(segment);
    }
    return out;
}

// The tag goes out as a header value, where a line break would end the header, so control
// characters are refused. `argument` lets the error name the caller's own parameter.
void checkEtag(const QString& etag, const QString& argument)
{
    if (etag.isEmpty() || etag.size() > maxEtagLength || hasDavControlCharacter(etag)) {
        throw ArgumentError(argument, QStringLiteral("Invalid ETag"));
    }
}

// `timedOut` is used only when the whole exchange ran too long, the one case whose wording depends
// on the operation.
DavTransportException transportFailure(const NetworkException& error, const QString& timedOut)
{
    using Detail = NetworkException::Detail;
    switch (error.detail()) {
    case Detail::tls:
        return DavTransportException(QStringLiteral("Could not verify Nextcloud TLS."));
    case Detail::idleLimit:
        return DavTransportException(QStringLiteral("Nextcloud transfer stalled."));
    case Detail::totalLimit:
        return DavTransportException(timedOut);
    case Detail::connectLimit:
    case Detail::responseLimit:
        return DavTransportException(QStringLiteral("Nextcloud did not respond in time."));
    case Detail::none:
        break;
    }
    // Without a detail, the kind still separates a timeout from a failed connection.
    return DavTransportException(error.kind() == NetworkException::Kind::timeout ? QStringLiteral("Nextcloud did not respond in time.")
                                                                                 : QStringLiteral("Could not connect to Nextcloud."));
}

// The destination of a download while it is written: removed unless the download completes, also
// when the awaiting task is dropped half-way.
class PartialDownload {
public:
    explicit PartialDownload(QString path) : path_(std::move(path)) {}
    ~PartialDownload()
    {
        fd_.close();
        // If create failed because the path was already taken, that file is not ours; created_
        // keeps it from being removed.
        if (created_ && !kept_) {
            ::unlink(QFile::encodeName(path_).constData());
        }
    }
    PartialDownload(const PartialDownload&) = delete;
    PartialDownload& operator=(const PartialDownload&) = delete;

    void create()
    {
        // O_EXCL makes this fail when the path exists, even if it appeared after downloadFile
        // looked, and O_NOFOLLOW refuses a symbolic link. Mode 0600 leaves the file to its owner
        // alone.
        fd_ = UniqueFd(::open(QFile::encodeName(path_).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd_.valid()) {
            throw DavConflictException(QStringLiteral("Could not create the destination."));
        }
        created_ = true;
    }

    void write(QByteArrayView chunk)
    {
        // Tested before writing, so the file does not grow past the limit: with 262,143,000 bytes
        // written, a chunk of 1,000 still fits and one of 1,001 is refused.
        if (written_ + chunk.size() > maxDownloadBytes) {
            throw DavProtocolException(QStringLiteral("PDF exceeds the download limit."));
        }
        DurableFile::writeAll(fd_.get(), chunk, path_);
        written_ += chunk.size();
    }

    void finish()
    {
        // close can report a write error that earlier writes did not show, so it must succeed
        // before the download counts as complete.
        if (fd_.close() != 0) {
            throwErrno(QStringLiteral("close"), path_);
        }
    }

    void keep() { kept_ = true; }

private:
    QString path_;
    UniqueFd fd_;
    qint64 written_ = 0;
    bool created_ = false;
    bool kept_ = false;
};

} // namespace

// One request: its answer's head decides whether the body is read (`readBody` true) or cancelled
// unread, and may throw the failure the head already shows.
struct NextcloudDavClient::Exchange {
    HttpsRequest request;
    // By default the body is cancelled unread; an operation that needs it must return true here
    // and set onChunk.
    std::function<bool(const HttpsResponse&)> readBody = [](const HttpsResponse&) { return false; };
    HttpsTransport::ChunkCallback onChunk = [](QByteArrayView) {};
    // The failure when the whole exchange outlasts its bound.
    QString timedOut = QStringLiteral("Nextcloud did not respond in time.");
};

NextcloudDavClient::NextcloudDavClient(const Parameters& parameters, std::unique_ptr<HttpsTransport> transport)
    : transport_(std::move(transport))
{
    const QString& login = parameters.loginName;
    if (login.isEmpty() || login.contains(QLatin1Char(':')) || hasDavControlCharacter(login)) {
        throw ArgumentError(QStringLiteral("loginName"), QStringLiteral("Invalid login name"));
    }
    if (parameters.appPassword.isEmpty()) {
        throw ArgumentError(QStringLiteral("appPassword"), QStringLiteral("Required"));
    }
    DavInstance instance = parseDavInstance(parameters.instanceUrl);
    QStringList& segments = instance.segments;
    segments << QStringLiteral("remote.php") << QStringLiteral("dav") << QStringLiteral("files") << parameters.userId;
    for (const QString& segment : std::as_const(segments)) {
        checkDavSegment(segment);
    }
    root_.segments = segments;
    root_.url = instance.url;
    // The path is already percent-encoded, so it must be set in a mode that reads "%" as an
    // escape; DecodedMode would encode it a second time.
    root_.url.setPath(encodedPath(root_.segments), QUrl::StrictMode);

    // The header value is "Basic " and the Base64 of "login:password". Both working arrays are
    // wiped, but only after the value has been appended to authorization_.
    QByteArray credentials = login.toUtf8() + ':' + parameters.appPassword.toUtf8();
    QByteArray encoded = credentials.toBase64();
    authorization_ = SecureBytes(QByteArrayView("Basic "));
    authorization_.append(encoded);
    SecureBytes::wipe(credentials);
    SecureBytes::wipe(encoded);
    if (!transport_) {
        transport_ = std::make_unique<HttpsTransport>();
    }
}

NextcloudDavClient::~NextcloudDavClient() = default;

void NextcloudDavClient::close()
{
    // The empty pointer is also the mark of a closed client that send tests.
    transport_.reset();
}

void NextcloudDavClient::checkVaultPath(const QStringList& path)
{
    // A folder must lie between the vault folder and the file: ".pdfvelmora-vault-v1/x/y.aead"
    // passes, ".pdfvelmora-vault-v1/y.aead" does not.
    if (path.size() < 3 || path.first() != vaultFolder || !path.last().endsWith(QLatin1String(".aead"))) {
        throw ArgumentError(QStringLiteral("remotePath"), QStringLiteral("Encrypted vault path required"));
    }
}

QUrl NextcloudDavClient::urlOf(const QStringList& path) const
{
    // Checked before joining, since a segment such as ".." would make the address point outside
    // the user's root.
    for (const QString& segment : path) {
        checkDavSegment(segment);
    }
    QUrl url = root_.url;
    // An empty path addresses the root itself, written with a closing slash.
    url.setPath(encodedPath(root_.segments) + (path.isEmpty() ? QStringLiteral("/") : encodedPath(path)), QUrl::StrictMode);
    return url;
}

HttpsRequest NextcloudDavClient::request(const QByteArray& method, const QStringList& path) const
{
    HttpsRequest out;
    out.method = method;
    out.url = urlOf(path);
    out.headers = {{QByteArrayLiteral("authorization"), authorization_.view().toByteArray()}};
    out.limits = davLimits;
    // A redirect is to come back as a status, which the operations then refuse like any other they
    // do not expect.
    out.redirectAsStatus = true;
    return out;
}

// The exchange is taken by value so that it lives in this coroutine's frame: the head callback
// refers to it for as long as the transfer runs.
QCoro::Task<HttpsResponse> NextcloudDavClient::send(Exchange exchange)
{
    if (!transport_) {
        throw StateError(QStringLiteral("The Nextcloud client is closed."));
    }
    // Thrown from the head callback to cancel a body nobody reads.
    struct Unread {};
    HttpsResponse head;
    HttpsTransport::HeadCallback onHead = [&head, &exchange](const HttpsResponse& answer) {
        // Copied before the decision, because the head is returned even when the body is
        // cancelled.
        head = answer;
        if (!exchange.readBody(answer)) {
            throw Unread{};
        }
    };
    std::optional<NetworkException> failure;
    // Unread is not a failure: the head is already captured, and it is all the operation wanted.
    try {
        (void)co_await transport_->stream(std::move(exchange.request), std::move(onHead), exchange.onChunk);
    } catch (const Unread&) {
    } catch (const NetworkException& error) {
        failure = error;
    }
    if (failure) {
        throw transportFailure(*failure, exchange.timedOut);
    }
    co_return head;
}

QCoro::Task<std::optional<QList<DavRemoteItem>>> NextcloudDavClient::propfind(QStringList path, int depth)
{
    // The buffer reads from this local copy and the request points at the buffer, so both must
    // stay alive until send has finished.
    QByteArray body = propfindBody;
    QBuffer device(&body);
    device.open(QIODevice::ReadOnly);
    Exchange exchange{request(QByteArrayLiteral("PROPFIND"), path)};
    // Depth 0 asks for the resource alone, depth 1 also for its direct children.
    exchange.request.headers.append({QByteArrayLiteral("Depth"), QByteArray::number(depth)});
    exchange.request.headers.append({QByteArrayLiteral("content-type"), QByteArrayLiteral("application/xml; charset=utf-8")});
    exchange.request.body = &device;
    bool missing = false;
    QByteArray answer;
    exchange.readBody = [&missing](const HttpsResponse& head) {
        // A 404 is an answer here, not an error: it becomes an empty result, and stat and
        // listDirectory each decide what that means.
        if (head.status == 404) {
            missing = true;
            return false;
        }
        if (head.status != 207) {
            throw DavHttpException(head.status, QStringLiteral("read metadata"));
        }
        return true;
    };
    exchange.onChunk = [&answer](QByteArrayView chunk) {
        // Checked before appending, so the gathered answer stays within the limit whatever the
        // chunk size.
        if (answer.size() + chunk.size() > maxMultistatusBytes) {
            throw DavProtocolException(QStringLiteral("DAV response is too large."));
        }
        answer.append(chunk);
    };
    exchange.timedOut = QStringLiteral("DAV response timed out.");
    co_await send(std::move(exchange));
    if (missing) {
        co_return std::nullopt;
    }
    // Stateless makes a character cut off at the end of the answer count as an error instead of
    // being held back for more input.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode works lazily; turning its result into a QString does the decoding, so hasError is
    // meaningful only after this line.
    const QString text = utf8.decode(answer);
    if (utf8.hasError()) {
        throw DavProtocolException(QStringLiteral("Invalid DAV response encoding."));
    }
    co_return parseDavMultistatus(text, root_);
}

QCoro::Task<std::optional<DavRemoteItem>> NextcloudDavClient::stat(QStringList path)
{
    const std::optional<QList<DavRemoteItem>> items = co_await propfind(path, 0);
    if (!items) {
        co_return std::nullopt;
    }
    for (const DavRemoteItem& item : *items) {
        // The entry is matched by its path rather than taken as the first. A successful answer
        // that does not describe the requested resource breaks the protocol, unlike a 404, which
        // gives an empty result.
        if (item.path == path) {
            co_return item;
        }
    }
    throw DavProtocolException(QStringLiteral("Missing resource in DAV response."));
}

QCoro::Task<QList<DavRemoteItem>> NextcloudDavClient::listDirectory(QStringList folder)
{
    const std::optional<QList<DavRemoteItem>> items = co_await propfind(folder, 1);
    if (!items) {
        throw DavNotFoundException(QStringLiteral("The remote file was not found."));
    }
    // A listing at depth 1 includes the folder itself. Its entry must be there and be a
    // collection, which shows that the path is not a plain file.
    const auto self = std::find_if(items->begin(), items->end(),
                                   [&folder](const DavRemoteItem& item) { return item.isCollection && item.path == folder; });
    if (self == items->end()) {
        throw DavProtocolException(QStringLiteral("DAV response is not a folder listing."));
    }
    QList<DavRemoteItem> children;
    for (auto item = items->begin(); item != items->end(); ++item) {
        // Compared by position, not by value: a second entry for the folder is not skipped and
        // fails the length check below.
        if (item == self) {
            continue;
        }
        // For the folder {a, b}, {a, b, c} is a child, while {a, x, c} and {a, b, c, d} are not.
        // One stray entry rejects the whole listing.
        if (item->path.size() != folder.size() + 1 || item->path.mid(0, folder.size()) != folder) {
            throw DavProtocolException(QStringLiteral("DAV listing escaped its folder."));
        }
        children.append(*item);
    }
    co_return children;
}

QCoro::Task<> NextcloudDavClient::makeCollection(QStringList folder)
{
    int status = 0;
    Exchange exchange{request(QByteArrayLiteral("MKCOL"), folder)};
    exchange.readBody = [&status](const HttpsResponse& head) {
        status = head.status;
        return false;
    };
    co_await send(std::move(exchange));
    if (status == 201) {
        co_return;
    }
    if (status != 405) {
        throw DavHttpException(status, QStringLiteral("create folder"));
    }
    // 405: something is there already; only a folder will do.
    const std::optional<DavRemoteItem> existing = co_await stat(folder);
    if (!existing || !existing->isCollection) {
        throw DavProtocolException(QStringLiteral("A file occupies a folder path."));
    }
}

// The whole path is checked before the first request, so an unsafe last segment is refused without
// leaving parent folders behind. An empty path creates nothing.
QCoro::Task<> NextcloudDavClient::ensureDirectory(QStringList folder)
{
    (void)urlOf(folder);
    // MKCOL needs an existing parent, so {a, b, c} is created as a, then a/b, then a/b/c. Folders
    // already there are accepted, which makes a repeated call harmless.
    for (qsizetype depth = 1; depth <= folder.size(); ++depth) {
        co_await makeCollection(folder.mid(0, depth));
    }
}

QCoro::Task<DavRemoteItem> NextcloudDavClient::downloadFile(QString destination, std::optional<QString> expectedEtag, QStringList remotePath)
{
    checkVaultPath(remotePath);
    // An early refusal that spares the request; the exclusive open in create is what settles the
    // matter.
    if (posix::exists(destination)) {
        throw DavConflictException(QStringLiteral("The destination already exists."));
    }
    Exchange exchange{request(QByteArrayLiteral("GET"), remotePath)};
    exchange.request.headers.append({QByteArrayLiteral("accept"), QByteArrayLiteral("application/octet-stream")});
    // Asks for the bytes as stored, so that the declared length and the limit refer to the file
    // itself and not to a compressed form.
    exchange.request.headers.append({QByteArrayLiteral("accept-encoding"), QByteArrayLiteral("identity")});
    if (expectedEtag) {
        checkEtag(*expectedEtag, QStringLiteral("expectedEtag"));
        // Lets the server answer 412 when its version is no longer the expected one.
        exchange.request.headers.append({QByteArrayLiteral("if-match"), expectedEtag->toUtf8()});
    }
    // Created before the exchange, so a failure from here on, or dropping the task, runs its
    // destructor and removes what was written.
    PartialDownload file(destination);
    QString etag;
    exchange.readBody = [&file, &etag, &expectedEtag](const HttpsResponse& head) {
        if (head.status == 404) {
            throw DavNotFoundException(QStringLiteral("The remote file was not found."));
        }
        if (head.status == 412) {
            throw DavConflictException(QStringLiteral("The remote PDF changed."));
        }
        if (head.status != 200) {
            throw DavHttpException(head.status, QStringLiteral("download PDF"));
        }
        etag = QString::fromUtf8(head.header("etag"));
        if (etag.isEmpty()) {
            throw DavProtocolException(QStringLiteral("Missing PDF ETag."));
        }
        // Also catches a server that ignores if-match and sends another version.
        if (expectedEtag && etag != *expectedEtag) {
            throw DavConflictException(QStringLiteral("The remote PDF changed."));
        }
        bool known = false;
        // A missing or unreadable length is accepted; the running count in write still enforces
        // the limit.
        const qint64 declared = head.header("content-length").toLongLong(&known);
        if (known && declared > maxDownloadBytes) {
            throw DavProtocolException(QStringLiteral("PDF exceeds the download limit."));
        }
        // The file is created only once the head has passed the checks, so a refused answer leaves
        // nothing on disk.
        file.create();
        return true;
    };
    exchange.onChunk = [&file](QByteArrayView chunk) { file.write(chunk); };
    exchange.timedOut = QStringLiteral("PDF download timed out.");
    co_await send(std::move(exchange));
    file.finish();
    // The file may have changed while it was read: the version now there must be the one read.
    const std::optional<DavRemoteItem> item = co_await stat(remotePath);
    if (!item || item->isCollection) {
        throw DavProtocolException(QStringLiteral("Downloaded PDF was not found."));
    }
    // An item without a tag is unequal too, and so counts as changed.
    if (item->etag != etag) {
        throw DavConflictException(QStringLiteral("The remote PDF changed."));
    }
    // The last step: a failure before this point still removes the file.
    file.keep();
    co_return *item;
}

QCoro::Task<DavRemoteItem> NextcloudDavClient::uploadNewFile(QStringList remotePath, QString localFile)
{
    checkVaultPath(remotePath);
    // Spares sending a whole file that would be refused.
    if (co_await stat(remotePath)) {
        throw DavConflictException(QStringLiteral("The file already exists or changed."));
    }
    QFile body;
    // Opened here, so that a FIFO or a folder is refused instead of read.
    UniqueFd fd = posix::openRegularForReading(localFile);
    // On success the QFile owns the descriptor and closes it, so `fd` must give it up. On failure
    // `fd` still owns it and closes it, which is why the release comes after this test.
    if (!body.open(fd.get(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        throw FileSystemException(QStringLiteral("The file could not be read."), localFile);
    }
    (void)fd.release();
    Exchange exchange{request(QByteArrayLiteral("PUT"), remotePath)};
    exchange.request.headers.append({QByteArrayLiteral("content-type"), QByteArrayLiteral("application/octet-stream")});
    // The second guard against replacing a file: the server refuses if one appeared since the stat.
    exchange.request.headers.append({QByteArrayLiteral("if-none-match"), QByteArrayLiteral("*")});
    exchange.request.body = &body;
    int status = 0;
    exchange.readBody = [&status](const HttpsResponse& head) {
        status = head.status;
        return false;
    };
    exchange.timedOut = QStringLiteral("PDF upload timed out.");
    co_await send(std::move(exchange));
    if (status == 409 || status == 412) {
        throw DavConflictException(QStringLiteral("The file already exists or changed."));
    }
    // Only 201, a newly created file, is success. A 204, the usual answer when an existing file
    // was replaced, is refused.
    if (status != 201) {
        throw DavHttpException(status, QStringLiteral("upload PDF"));
    }
    // The returned item, with its entity tag, comes from this lookup and not from the answer to
    // the PUT.
    const std::optional<DavRemoteItem> item = co_await stat(remotePath);
    if (!item || item->isCollection) {
        throw DavProtocolException(QStringLiteral("Uploaded PDF was not found."));
    }
    co_return *item;
}

QCoro::Task<bool> NextcloudDavClient::deleteFile(QStringList remotePath, QString etag)
{
    checkVaultPath(remotePath);
    checkEtag(etag, QStringLiteral("etag"));
    Exchange exchange{request(QByteArrayLiteral("DELETE"), remotePath)};
    // Ties the deletion to the version the caller knows; if the file has changed since, the server
    // answers 412 and the file stays.
    exchange.request.headers.append({QByteArrayLiteral("if-match"), etag.toUtf8()});
    int status = 0;
    exchange.readBody = [&status](const HttpsResponse& head) {
        status = head.status;
        return false;
    };
    co_await send(std::move(exchange));
    switch (status) {
    case 200:
    case 204:
        co_return true;
    case 404:
        // A file that is already gone is no failure, so deleting it again returns false.
        co_return false;
    case 412:
        throw DavConflictException(QStringLiteral("The remote PDF changed."));
    default:
        throw DavHttpException(status, QStringLiteral("delete PDF"));
    }
}

} // namespace app
