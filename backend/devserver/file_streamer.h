#pragma once

#include "dev_server_switches.h"

#include <QFile>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <optional>

namespace backend {

// Sends a file's bytes on a connection as it drains, never holding more than a few chunks in
// memory, so a large download does not grow the server. Armed faults can stall it after some
// bytes until the control port releases stalls, or close the connection early.
class FileStreamer : public QObject {
    Q_OBJECT
public:
    FileStreamer(QTcpSocket* socket, const QString& path, qint64 length, bool closeAfter, const FaultTable* faults,
                 std::optional<Fault> stall, std::optional<Fault> truncate);

private:
    void pump();
    [[nodiscard]] qint64 pending() const;

    QPointer<QTcpSocket> socket_;
    QFile file_;
    qint64 length_;
    qint64 sent_ = 0;
    bool closeAfter_;
    const FaultTable* faults_;
    std::optional<Fault> stall_;
    std::optional<Fault> truncate_;
    int stalledAt_ = -1;
    QTimer stallPoll_;
};

} // namespace backend
