#pragma once

#include "http_types.h"
#include "server_context.h"

#include <QJsonObject>
#include <QObject>
#include <QWebSocket>

#include <memory>
#include <vector>

namespace backend {

// Private broadcast channels over the websocket of the same TLS port (Phoenix messages
// {topic, event, payload, ref, join_ref}, protocol 1.0.0) and the HTTP broadcast endpoint. A
// channel is authorised as the platform does it: in a transaction under the user's role and
// claims with realtime.topic set, the join and send rules of realtime.messages are tried and the
// transaction rolled back. Fan-out never waits for a slow socket: a socket that stops reading
// and falls far behind is closed.
class RealtimeService : public QObject {
    Q_OBJECT
public:
    explicit RealtimeService(ServerContext& context);
    ~RealtimeService() override;

    void accept(std::unique_ptr<QWebSocket> socket);
    // POST /realtime/v1/api/broadcast
    HttpReply broadcast(const HttpRequest& request);

    // Control port faults: push an event to every client joined to a topic; drop sockets.
    int pushToTopic(const QString& topic, const QString& event);
    int dropSockets(const QString& scope);

private:
    struct Channel {
        QString joinRef;
        bool ack = false;
        bool self = false;
        bool canSend = false;
    };
    struct Client {
        std::unique_ptr<QWebSocket> socket;
        QJsonObject claims;
        QString scope;
        QHash<QString, Channel> channels; // by full topic ("realtime:...")
    };
    struct Access {
        bool read = false;
        bool write = false;
    };

    void onMessage(Client* client, const QString& text);
    void join(Client* client, const QJsonObject& message);
    void clientBroadcast(Client* client, const QJsonObject& message);
    void refreshToken(Client* client, const QJsonObject& message);
    void leave(Client* client, const QJsonObject& message);
    void closeChannel(Client* client, const QString& topic, const QString& reason);
    void reply(Client* client, const QJsonObject& message, const QString& status, const QJsonObject& response);
    void send(Client* client, const QJsonObject& message);
    void deliver(const QString& topic, const QJsonObject& payload, const Client* sender);
    void removeClient(Client* client);
    // Verified claims of a token (anon claims for an empty one); none when invalid or expired.
    [[nodiscard]] std::optional<QJsonObject> claimsOf(const QString& token) const;
    Access authorize(const QJsonObject& claims, const QString& topic);

    ServerContext& context_;
    std::vector<std::unique_ptr<Client>> clients_;
};

} // namespace backend
