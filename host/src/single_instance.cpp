/*
 * Lets one running program per folder receive the files that later starts are asked to open. claim
 * takes a lock, tries to connect to the socket in the folder and either sends its URLs to the
 * program listening there or becomes the listener itself. When neither is possible it usually
 * reports standalone, so the program can run without the hand-off. SingleInstanceServer takes over
 * the listening socket, checks who connects, collects one message per connection, passes the URLs
 * to its handler and answers with one byte.
 */
#include "single_instance.h"

#include <channels/standard_codec.h>
#include <palvex_pdf/core/errors.h>
#include <palvex_pdf/core/private_temp.h>

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace host {
namespace {

Q_LOGGING_CATEGORY(lcInstance, "velmora.host.instance")

constexpr quint32 maxMessageBytes = 1024 * 1024;
// A second bound beside the message size, since 1 MiB has room for far more than 4096 short
// strings.
constexpr std::size_t maxUrls = 4096;
constexpr int connectionTimeoutMs = 10000;
constexpr char accepted = 1;
const QString socketName = QStringLiteral("socket");
const QString lockName = QStringLiteral("lock");

using app::UniqueFd;

std::optional<uid_t> peerUid(int fd)
{
    struct ucred credentials {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials) {
        return std::nullopt;
    }
    return credentials.uid;
}

std::optional<sockaddr_un> socketAddress(const QString& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(path);
    // The path must leave room for its terminating zero, which the zeroed structure supplies;
    // claim later passes sun_path to unlink as a C string. A path exactly as long as the array is
    // therefore refused.
    if (static_cast<std::size_t>(native.size()) >= sizeof address.sun_path) {
        return std::nullopt;
    }
    std::memcpy(address.sun_path, native.constData(), static_cast<std::size_t>(native.size()));
    return address;
}

QByteArray encodeUrls(const QList<QUrl>& urls)
{
    channels::EncodableList list;
    for (const QUrl& url : urls) {
        list.emplace_back(QString::fromUtf8(url.toEncoded()));
    }
    const QByteArray body = channels::StandardMessageCodec::encode(list);
    const auto size = static_cast<quint32>(body.size());
    QByteArray message;
    // The length goes first, as four bytes with the highest in front: a body of 300 bytes starts
    // with 00 00 01 2c. SingleInstanceServer::read puts it together in the same order.
    for (int shift = 24; shift >= 0; shift -= 8) {
        message.append(static_cast<char>((size >> shift) & 0xff));
    }
    return message + body;
}

// An undecodable body, too many entries or an entry that is no text fails the whole message, while
// a text that is no valid URL is just left out. The result can thus be an empty list.
std::optional<QList<QUrl>> decodeUrls(const QByteArray& body)
{
    channels::EncodableValue value;
    try {
        value = channels::StandardMessageCodec::decode(body);
    } catch (const channels::CodecException&) {
        return std::nullopt;
    }
    const channels::EncodableList* list = value.asList();
    if (list == nullptr || list->size() > maxUrls) {
        return std::nullopt;
    }
    QList<QUrl> urls;
    for (const channels::EncodableValue& item : *list) {
        const QString* text = item.asString();
        if (text == nullptr) {
            return std::nullopt;
        }
        const QUrl url(*text, QUrl::StrictMode);
        if (url.isValid()) {
            urls.append(url);
        }
    }
    return urls;
}

bool waitFor(int fd, short events, int timeoutMs)
{
    pollfd entry{fd, events, 0};
    int ready = 0;
    do {
        ready = ::poll(&entry, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    // A hang-up or error without the wanted event counts as not ready, the same as a timeout.
    return ready == 1 && (entry.revents & events) != 0;
}

bool sendAll(int fd, const QByteArray& message, int timeoutMs)
{
    qsizetype sent = 0;
    while (sent < message.size()) {
        if (!waitFor(fd, POLLOUT, timeoutMs)) {
            return false;
        }
        // MSG_NOSIGNAL turns a peer that has gone into an error return; without it the SIGPIPE
        // would end this program. An interrupted call adds nothing to sent and is tried again.
        const ssize_t n = ::send(fd, message.constData() + sent, static_cast<std::size_t>(message.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno != EINTR && errno != EAGAIN) {
            return false;
        }
        sent += n > 0 ? n : 0;
    }
    return true;
}

SingleInstance::Claim handOff(int fd, const QList<QUrl>& urls, int timeoutMs)
{
    SingleInstance::Claim claim;
    // Set first so that each early return below reports a refusal. An unknown peer uid also
    // differs from ours and is refused.
    claim.outcome = SingleInstance::Outcome::refused;
    // Our own folder should hold only our own program; check the listener anyway before
    // telling it which files we open.
    if (peerUid(fd) != ::getuid()) {
        claim.message = QStringLiteral("the running program belongs to another user");
        return claim;
    }
    char answer = 0;
    if (!sendAll(fd, encodeUrls(urls), timeoutMs) || !waitFor(fd, POLLIN, timeoutMs) || ::recv(fd, &answer, 1, 0) != 1
        || answer != accepted) {
        claim.message = QStringLiteral("the running program did not take the files");
        return claim;
    }
    claim.outcome = SingleInstance::Outcome::handedOff;
    return claim;
}

SingleInstance::Claim standalone(const QString& why)
{
    qCWarning(lcInstance) << "running without the single-instance hand-off:" << why;
    return {SingleInstance::Outcome::standalone, std::nullopt, why};
}

} // namespace

QList<QUrl> urlsFromArguments(const QStringList& arguments, const QString& workingFolder)
{
    static const QRegularExpression urlScheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
    const QDir base(workingFolder);
    QList<QUrl> urls;
    for (const QString& argument : arguments) {
        if (argument.isEmpty()) {
            continue;
        }
        // "C:" is no scheme on this system, but "file:" and "https:" are.
        if (!argument.startsWith(u'/') && urlScheme.match(argument).hasMatch() && argument.contains(QStringLiteral(":/"))) {
            urls.append(QUrl(argument, QUrl::StrictMode));
        } else {
            urls.append(QUrl::fromLocalFile(base.absoluteFilePath(argument)));
        }
    }
    return urls;
}

QString SingleInstance::defaultFolder()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) {
        return QFile::decodeName(runtime) + QStringLiteral("/palvex_pdf-instance");
    }
    // The temporary folder is shared between users, so the uid keeps their folders apart.
    return QDir::tempPath() + QStringLiteral("/palvex_pdf-instance-") + QString::number(::getuid());
}

SingleInstance::Listener::Listener(int fd, QString path) : fd_(fd), path_(std::move(path)) {}

int SingleInstance::Listener::release() { return fd_.release(); }

SingleInstance::Claim SingleInstance::claim(const QString& folder, const QList<QUrl>& urls, int answerTimeoutMs)
{
    // The folder must be ours and closed to everyone else; otherwise someone could listen in our
    // place and read the names of the files we open.
    try {
        app::ensurePrivateFolder(folder);
    } catch (const app::FileSystemException&) {
        return standalone(QStringLiteral("the folder %1 is not private").arg(folder));
    }
    const QString path = folder + QLatin1Char('/') + socketName;
    const std::optional<sockaddr_un> address = socketAddress(path);
    if (!address) {
        return standalone(QStringLiteral("the socket path is too long"));
    }
    // The lock covers everything from the connection attempt to listen. Without it two starts
    // could both find nobody, and the second would unlink the socket the first had just bound.
    // O_CLOEXEC keeps child processes from inheriting the descriptor and with it the lock.
    const UniqueFd lock(::open(QFile::encodeName(folder + QLatin1Char('/') + lockName).constData(),
                                 O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (lock.get() < 0 || ::flock(lock.get(), LOCK_EX) != 0) {
        return standalone(QStringLiteral("the lock file cannot be taken"));
    }
    const auto* raw = reinterpret_cast<const sockaddr*>(&*address);
    UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (client.get() < 0) {
        return standalone(QStringLiteral("no socket"));
    }
    if (::connect(client.get(), raw, sizeof *address) == 0) {
        ::flock(lock.get(), LOCK_UN);
        // The lock is already released here, so other starts need not wait for this one's answer.
        return handOff(client.get(), urls, answerTimeoutMs);
    }
    // Refused means a socket file without a listener, and ENOENT means no file at all; in both
    // cases the place is free. Other errors leave the existing file untouched.
    if (errno != ECONNREFUSED && errno != ENOENT) {
        return standalone(QStringLiteral("the socket cannot be reached: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    }
    // Nobody listens: a socket file left by a program that was killed is in the way.
    ::unlink(address->sun_path);
    UniqueFd server(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Listening starts before the lock is released on return, so the next start can connect and
    // wait in the queue even before the server object exists.
    if (server.get() < 0 || ::bind(server.get(), raw, sizeof *address) != 0 || ::listen(server.get(), 16) != 0) {
        return standalone(QStringLiteral("the socket cannot be bound: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    }
    return {Outcome::primary, Listener(server.release(), path), {}};
}

SingleInstanceServer::SingleInstanceServer(SingleInstance::Listener listener, UrlsHandler onUrls, QObject* parent)
    : SingleInstanceServer(std::move(listener), std::move(onUrls), ::getuid(), parent)
{
}

SingleInstanceServer::SingleInstanceServer(SingleInstance::Listener listener, UrlsHandler onUrls, uid_t acceptedUid, QObject* parent)
    : QObject(parent), server_(new QLocalServer(this)), onUrls_(std::move(onUrls)), acceptedUid_(acceptedUid), path_(listener.path())
{
    struct stat st {};
    // The inode identifies our own socket file. The destructor removes the path only while it
    // still has this inode, so a file another program has since put there stays.
    if (::lstat(QFile::encodeName(path_).constData(), &st) == 0) {
        inode_ = st.st_ino;
    }
    const int fd = listener.release();
    if (!server_->listen(fd)) {
        ::close(fd);
        qCWarning(lcInstance) << "cannot accept hand-offs:" << server_->errorString();
        return;
    }
    connect(server_, &QLocalServer::newConnection, this, &SingleInstanceServer::accept);
}

SingleInstanceServer::~SingleInstanceServer()
{
    server_->close();
    struct stat st {};
    const QByteArray native = QFile::encodeName(path_);
    if (inode_ != 0 && ::lstat(native.constData(), &st) == 0 && st.st_ino == inode_) {
        ::unlink(native.constData());
    }
}

void SingleInstanceServer::accept()
{
    // One signal can stand for several waiting connections, so the queue is emptied.
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (peerUid(static_cast<int>(socket->socketDescriptor())) != acceptedUid_) {
            qCWarning(lcInstance) << "refused a hand-off from another user";
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // A peer that never finishes its message does not keep the connection.
        QTimer::singleShot(connectionTimeoutMs, socket, [socket] { socket->abort(); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
        // Data may have arrived before readyRead was connected, and no further signal need follow
        // for it.
        read(socket);
    }
}

void SingleInstanceServer::read(QLocalSocket* socket)
{
    // Runs again whenever data arrives and starts over from the length, which peek leaves in the
    // buffer. With a length of 300 it returns until 304 bytes are there. An excessive length is
    // refused before its body is awaited.
    if (socket->bytesAvailable() < 4) {
        return;
    }
    const QByteArray head = socket->peek(4);
    quint32 size = 0;
    for (const char byte : head) {
        size = (size << 8) | static_cast<quint8>(byte);
    }
    if (size > maxMessageBytes) {
        socket->abort();
        return;
    }
    if (socket->bytesAvailable() < 4 + static_cast<qint64>(size)) {
        return;
    }
    socket->skip(4);
    const std::optional<QList<QUrl>> urls = decodeUrls(socket->read(size));
    if (!urls) {
        socket->abort();
        return;
    }
    // One message per connection: bytes that follow must not be read as another.
    disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
    // The handler runs before the answer, so the other program learns of success only after the
    // URLs have been passed on.
    onUrls_(*urls);
    socket->write(&accepted, 1);
    socket->disconnectFromServer();
}

} // namespace host
