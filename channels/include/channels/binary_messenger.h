#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace channels {

// Answers one message. An empty optional means "no handler" (read as "not implemented").
using BinaryReply = std::function<void(std::optional<QByteArray>)>;
using BinaryMessageHandler = std::function<void(QByteArray message, BinaryReply reply)>;

class BinaryMessenger {
public:
    virtual ~BinaryMessenger() = default;
    // Delivers the message to the other side's handler for the channel; `onReply` runs exactly
    // once, on the messenger's thread.
    virtual void send(const QString& channel, QByteArray message, BinaryReply onReply) = 0;
    // Replaces the handler of this side for the channel; an empty handler removes it.
    virtual void setMessageHandler(const QString& channel, BinaryMessageHandler handler) = 0;
};

// The messenger between the host and the application library inside one process. Messages and
// replies are delivered asynchronously on the thread the messenger lives on (the UI thread), the
// way an engine's platform thread would deliver them. Handlers receive a reply that accepts one
// answer only, may be answered from any thread, and answers "no handler" if dropped unanswered.
class InProcessMessenger : public QObject {
    Q_OBJECT
public:
    explicit InProcessMessenger(QObject* parent = nullptr);
    ~InProcessMessenger() override;

    BinaryMessenger& host();
    BinaryMessenger& application();

private:
    class Endpoint;
    std::unique_ptr<Endpoint> host_;
    std::unique_ptr<Endpoint> application_;
};

} // namespace channels
