/*
 * Sends a stored file's bytes after its head has been written, holding only a small part in
 * memory. The constructor starts pump, which fills the socket's buffer up to a limit and runs
 * again whenever the socket has written some. A stall pauses it until the fault's scope is
 * released, and a truncation closes the connection early.
 */
#include "file_streamer.h"

#include <QSslSocket>

namespace backend {

namespace {

constexpr qint64 chunkBytes = 64 * 1024;
constexpr qint64 bufferedBytes = 256 * 1024;

} // namespace

FileStreamer::FileStreamer(QTcpSocket* socket, const QString& path, qint64 length, bool closeAfter, const FaultTable* faults,
                           std::optional<Fault> stall, std::optional<Fault> truncate)
    : QObject(socket), socket_(socket), file_(path), length_(length), closeAfter_(closeAfter), faults_(faults), stall_(std::move(stall)),
      truncate_(std::move(truncate))
{
    if (!file_.open(QIODevice::ReadOnly)) {
        // The head has already gone out with its status, so a failure can be shown only by
        // breaking the connection.
        socket->abort();
        return;
    }
    connect(socket, &QTcpSocket::bytesWritten, this, &FileStreamer::pump);
    if (auto* secure = qobject_cast<QSslSocket*>(socket)) {
        connect(secure, &QSslSocket::encryptedBytesWritten, this, &FileStreamer::pump);
    }
    stallPoll_.setInterval(50);
    connect(&stallPoll_, &QTimer::timeout, this, [this] {
        if (faults_->releases(stall_->scope) != stalledAt_) {
            stallPoll_.stop();
            // Cleared before pump runs, or it would stall again at the same byte.
            stall_.reset();
            pump();
        }
    });
    pump();
}

qint64 FileStreamer::pending() const
{
    // Under TLS, bytes wait both before and after encryption, so the two amounts are added.
    qint64 waiting = socket_->bytesToWrite();
    if (const auto* secure = qobject_cast<const QSslSocket*>(socket_.data())) {
        waiting += secure->encryptedBytesToWrite();
    }
    return waiting;
}

void FileStreamer::pump()
{
    if (!socket_ || stallPoll_.isActive()) {
        return;
    }
    while (sent_ < length_ && pending() < bufferedBytes) {
        qint64 want = std::min(chunkBytes, length_ - sent_);
        if (stall_) {
            if (sent_ >= stall_->afterBytes) {
                stalledAt_ = faults_->releases(stall_->scope);
                stallPoll_.start();
                return;
            }
            // Shortens the chunk to stop at the exact byte: with afterBytes at 100000, chunks of
            // 65536 and 34464 go out first.
            want = std::min(want, stall_->afterBytes - sent_);
        }
        if (truncate_) {
            if (sent_ >= truncate_->afterBytes) {
                socket_->disconnectFromHost();
                deleteLater();
                return;
            }
            want = std::min(want, truncate_->afterBytes - sent_);
        }
        const QByteArray chunk = file_.read(want);
        if (chunk.isEmpty()) {
            // The file is shorter than announced: end the connection rather than hang.
            socket_->disconnectFromHost();
            deleteLater();
            return;
        }
        socket_->write(chunk);
        sent_ += chunk.size();
    }
    if (sent_ >= length_) {
        // Later write signals must not call pump again before the deferred deletion.
        disconnect(socket_, nullptr, this, nullptr);
        if (closeAfter_) {
            socket_->disconnectFromHost();
        }
        deleteLater();
    }
}

} // namespace backend
