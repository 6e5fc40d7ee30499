#pragma once

#include "http_types.h"
#include "request_log.h"
#include "server_context.h"

#include <QJsonObject>
#include <QObject>
#include <QTimer>
#include <QWebSocket>

#include <memory>
#include <vector>

namespace backend {

// Private broadcast channels over the websocket of the same TLS port (Phoenix messages
// {topic, event, payload, ref, join_ref}, protocol 1.0.0) and the HTTP broadcast endpoint. A
// channel is authorised as the platform does it: in a transaction under the user's role and
// claims with realtime.topic set, the join and send rules of realtime.messages are tried and the
// transaction rolled back. A channel lives no longer than the token it was joined or refreshed
// with: it closes when that token expires or its session ends. Fan-out never waits for a slow
// socket: a socket that stops reading and falls far behind is closed.
class RealtimeService : public QObject {
    Q_OBJECT
public:
    RealtimeService(ServerContext& context, RequestLog& log);
    ~RealtimeService() override;

    void accept(std::unique_ptr<QWebSocket> socket);
    // POST /realtime/v1/api/broadcast
    HttpReply broadcast(const HttpRequest& request);

    // Control port faults: push an event to every client joined to a topic; drop sockets.
    int pushToTopic(const QString& topic, const QString& event);
    int dropSockets(const QString& scope);
    // Closes every channel whose token belongs to a session that no longer exists (after a
    // sign-out, a revocation or a reused refresh token).
    void closeRevokedChannels();

private:
    struct Channel {
        QString joinRef;
        bool ack = false;
        bool self = false;
        bool canSend = false;
        qint64 expiresAt = 0; // the token's "exp" in seconds; 0 for a token without one
        QString sessionId;    // the token's session, empty for the anonymous key
    };
    struct Client {
        std::unique_ptr<QWebSocket> socket;
        QString scope;
        QHash<QString, Channel> channels; // by full topic ("realtime:...")
        QTimer expiry;                    // the next channel expiry; ends with the client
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
    // The live client of a socket, or none once the socket closed.
    [[nodiscard]] Client* findClient(const QWebSocket* socket) const;
    void keepChannel(Client* client, const QString& topic, Channel channel, const QJsonObject& claims);
    void armExpiry(Client* client);
    void closeExpiredChannels(Client* client);
    // Verified claims of a token (anon claims for an empty one); none when invalid or expired.
    [[nodiscard]] std::optional<QJsonObject> claimsOf(const QString& token) const;
    // The account a message acts for, to match scoped faults: the client's, or before its first
    // join the joining token's.
    [[nodiscard]] QString messageScope(const Client* client, const QJsonObject& message) const;
    Access authorize(const QJsonObject& claims, const QString& topic);

    ServerContext& context_;
    RequestLog& log_;
    std::vector<std::unique_ptr<Client>> clients_;
};

} // namespace backend
