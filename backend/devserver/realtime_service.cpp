/*
 * Serves Phoenix-style channels over websockets: clients join private topics, broadcast, renew
 * tokens and leave, and other code can push to the same channels or close them. accept registers a
 * client and onMessage dispatches its messages; a join passes claimsOf for the token and authorize
 * for the topic before keepChannel stores the channel and arms its expiry. The shared state is
 * clients_, which the fan-out and closing methods walk. A client leaves that list through
 * removeClient when its socket disconnects, so code that walks the list must not disconnect a
 * socket on the spot.
 */
#include "realtime_service.h"

#include "secure_random.h"
#include "sql.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>
#include <QUuid>

#include <algorithm>
#include <limits>

namespace backend {

namespace {

// Topics on the websocket carry this prefix, while the database checks use the bare name:
// "realtime:room1" is checked as "room1".
const QString topicPrefix = QStringLiteral("realtime:");
const QString websocketPath = QStringLiteral("/realtime/v1/websocket");
// A socket with this much unsent data has stopped reading; it is closed instead of buffering more.
constexpr qint64 maximumBacklog = 8 * 1024 * 1024;

// An absent or non-string ref goes back as JSON null.
QJsonValue stringOrNull(const QJsonValue& value)
{
    return value.isString() ? value : QJsonValue(QJsonValue::Null);
}

} // namespace

RealtimeService::RealtimeService(ServerContext& context, RequestLog& log) : context_(context), log_(log) {}

RealtimeService::~RealtimeService() = default;

// Takes ownership of a connected socket. One with the wrong path or key is closed with the policy
// code and never becomes a client; the others join clients_ but have no channels until they send
// phx_join.
void RealtimeService::accept(std::unique_ptr<QWebSocket> socket)
{
    const QUrl url = socket->requestUrl();
    const QUrlQuery query(url);
    const QByteArray key = query.queryItemValue(QStringLiteral("apikey"), QUrl::FullyDecoded).toUtf8();
    if (url.path() != websocketPath || !constantTimeEquals(key, context_.publishableKey.toUtf8())) {
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("invalid path or API key"));
        // No client owns this socket, so nothing else would free it; it is left to the event loop
        // to delete.
        socket.release()->deleteLater();
        return;
    }
    auto client = std::make_unique<Client>();
    client->socket = std::move(socket);
    // The handlers below keep this bare pointer. It stays valid when clients_ grows because the
    // list holds owning pointers, and removeClient cuts the socket's signals before the client is
    // destroyed.
    Client* raw = client.get();
    raw->expiry.setSingleShot(true);
    // Qt's default coarse timers may be off by about 5 percent, which is three minutes on a
    // one-hour token.
    raw->expiry.setTimerType(Qt::PreciseTimer);
    connect(&raw->expiry, &QTimer::timeout, this, [this, raw] { closeExpiredChannels(raw); });
    connect(raw->socket.get(), &QWebSocket::textMessageReceived, this, [this, raw](const QString& text) { onMessage(raw, text); });
    connect(raw->socket.get(), &QWebSocket::disconnected, this, [this, raw] { removeClient(raw); });
    clients_.push_back(std::move(client));
}

// Compares addresses without touching the socket, and returns nullptr once its client has been
// removed.
RealtimeService::Client* RealtimeService::findClient(const QWebSocket* socket) const
{
    for (const auto& client : clients_) {
        if (client->socket.get() == socket) {
            return client.get();
        }
    }
    return nullptr;
}

// Runs inside the socket's own disconnected signal, so the socket cannot be deleted here: it is
// released, disconnected from this service and deleted from the event loop. The Client goes at
// once with its channels and timer, and the pointer must not be used afterwards. An unknown client
// is ignored.
void RealtimeService::removeClient(Client* client)
{
    for (auto it = clients_.begin(); it != clients_.end(); ++it) {
        if (it->get() == client) {
            QWebSocket* socket = (*it)->socket.release();
            socket->disconnect(this);
            socket->deleteLater();
            clients_.erase(it);
            return;
        }
    }
}

// Turns a token into the claims used for access checks, or nothing if it is refused. An empty
// token or the publishable key counts as anonymous, with no expiry or session. A signed anon token
// needs no session, and a role other than anon or authenticated is refused.
std::optional<QJsonObject> RealtimeService::claimsOf(const QString& token) const
{
    if (token.isEmpty() || token == context_.publishableKey) {
        return QJsonObject{{QStringLiteral("role"), QStringLiteral("anon")}};
    }
    const auto verified = context_.signer.verify(token.toUtf8(), ServerContext::nowSeconds());
    if (!verified.claims) {
        return std::nullopt;
    }
    const QString role = verified.claims->value(QStringLiteral("role")).toString();
    if (role == QStringLiteral("anon")) {
        return verified.claims;
    }
    // A signed-in token counts only while its session lives: a channel closed at sign-out must
    // not be joined again with the same token.
    const QString session = verified.claims->value(QStringLiteral("session_id")).toString();
    // The id is checked as a UUID first, because PostgreSQL would raise an error on the cast of
    // malformed text instead of returning no row.
    if (role != QStringLiteral("authenticated") || QUuid::fromString(session).isNull() ||
        sqlExec(context_.admin, QStringLiteral("select 1 from auth.sessions where id = ?::uuid"), {session}).isEmpty()) {
        return std::nullopt;
    }
    return verified.claims;
}

// Says whose message this is, for matching faults and for the log. While the client has no scope,
// a phx_join is attributed to the email in its token, so even a join that is later refused can be
// matched; any other early message gives an empty scope.
QString RealtimeService::messageScope(const Client* client, const QJsonObject& message) const
{
    if (!client->scope.isEmpty() || message.value(QStringLiteral("event")).toString() != QStringLiteral("phx_join")) {
        return client->scope;
    }
    const QByteArray token = message.value(QStringLiteral("payload")).toObject().value(QStringLiteral("access_token")).toString().toUtf8();
    const auto verified = context_.signer.verify(token, ServerContext::nowSeconds());
    return verified.claims ? verified.claims->value(QStringLiteral("email")).toString().toLower() : QString();
}

// Lets the database decide: under the claims' role it tries to see a probe row and then to insert
// one, and the two outcomes become read and write. A database error anywhere except in the insert
// attempt denies both.
RealtimeService::Access RealtimeService::authorize(const QJsonObject& claims, const QString& topic)
{
    Access access;
    try {
        // The row is inserted before the role changes, so that the read test does not depend on
        // the user's right to write.
        SqlTransaction transaction(context_.admin);
        // The probe row the read rule is tried on; the whole transaction is rolled back.
        const QVariant probe = transaction.exec(QStringLiteral("insert into realtime.messages (topic, extension, private)"
                                                               " values (?, 'broadcast', true) returning id"),
                                                {topic})
                                   .first();
        // SET ROLE takes no bound parameter, so one of two fixed statements is chosen. LOCAL here,
        // and the true given to set_config below, end these settings with the transaction;
        // otherwise later queries on the shared admin connection would run as this user.
        transaction.exec(claims.value(QStringLiteral("role")).toString() == QStringLiteral("authenticated") ? QStringLiteral("set local role authenticated")
                                                                                                              : QStringLiteral("set local role anon"));
        transaction.exec(QStringLiteral("select set_config('request.jwt.claims', ?, true)"),
                         {QString::fromUtf8(QJsonDocument(claims).toJson(QJsonDocument::Compact))});
        transaction.exec(QStringLiteral("select set_config('realtime.topic', ?, true)"), {topic});
        access.read = !transaction.exec(QStringLiteral("select 1 from realtime.messages where id = ?"), {probe}).isEmpty();
        // A refused insert leaves a PostgreSQL transaction in a failed state. Going back to the
        // savepoint clears that, and the inner handler keeps the refusal from reaching the outer
        // one, which would throw away the read result too.
        transaction.exec(QStringLiteral("savepoint send_probe"));
        try {
            transaction.exec(QStringLiteral("insert into realtime.messages (topic, extension, event, payload, private)"
                                            " values (?, 'broadcast', 'probe', '{}', true)"),
                             {topic});
            access.write = true;
        } catch (const DatabaseError&) {
            transaction.exec(QStringLiteral("rollback to savepoint send_probe"));
        }
    } catch (const DatabaseError& error) {
        qWarning("realtime authorisation failed: %s %s", qPrintable(error.code()), qPrintable(error.message()));
        return {};
    }
    return access;
}

// All outgoing messages pass through here. The backlog is checked before queueing, so one message
// may carry it over the limit; the next one is then dropped and the socket aborted.
void RealtimeService::send(Client* client, const QJsonObject& message)
{
    if (client->socket->bytesToWrite() > maximumBacklog) {
        // Later, from the event loop: closing now would remove the client while a fan-out runs.
        QMetaObject::invokeMethod(client->socket.get(), &QWebSocket::abort, Qt::QueuedConnection);
        return;
    }
    client->socket->sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

// Echoes the request's topic, ref and join_ref, by which the client matches the answer to its
// request. A delay fault holds back this answer alone, so messages sent later can overtake it.
void RealtimeService::reply(Client* client, const QJsonObject& message, const QString& status, const QJsonObject& response)
{
    const QJsonObject answer{{QStringLiteral("topic"), message.value(QStringLiteral("topic"))},
                             {QStringLiteral("event"), QStringLiteral("phx_reply")},
                             {QStringLiteral("payload"), QJsonObject{{QStringLiteral("status"), status}, {QStringLiteral("response"), response}}},
                             {QStringLiteral("ref"), stringOrNull(message.value(QStringLiteral("ref")))},
                             {QStringLiteral("join_ref"), stringOrNull(message.value(QStringLiteral("join_ref")))}};
    if (const auto delay = context_.faults.take(Fault::Kind::delay, QString(), websocketPath, client->scope)) {
        // The client may be gone by then (its socket closed): it is looked up when the timer
        // fires, and the timer ends with the socket.
        QWebSocket* socket = client->socket.get();
        QTimer::singleShot(delay->delayMs, socket, [this, socket, answer] {
            if (Client* target = findClient(socket)) {
                send(target, answer);
            }
        });
        return;
    }
    send(client, answer);
}

// Handles one text message: size limit, drop fault, log, then dispatch by event. Text that is not
// a JSON object becomes an empty object, which has no joined topic and so ends in the "unmatched
// topic" error.
void RealtimeService::onMessage(Client* client, const QString& text)
{
    // Counted in UTF-16 units, not bytes; a message of exactly 1,048,576 units still passes.
    if (text.size() > 1024 * 1024) {
        client->socket->close(QWebSocketProtocol::CloseCodeTooMuchData);
        return;
    }
    const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
    const QString topic = message.value(QStringLiteral("topic")).toString();
    const QString event = message.value(QStringLiteral("event")).toString();
    // Comes before the log and the dispatch, so a message that triggers the drop is neither
    // recorded nor acted on.
    if (context_.faults.take(Fault::Kind::websocketDrop, QString(), websocketPath, messageScope(client, message))) {
        // Later, from the event loop: the socket is still delivering this message.
        QMetaObject::invokeMethod(client->socket.get(), &QWebSocket::abort, Qt::QueuedConnection);
        return;
    }
    // Heartbeats use the phoenix topic and would otherwise fill the log.
    if (topic != QStringLiteral("phoenix")) {
        log_.add(QStringLiteral("WS"), websocketPath, client->socket->requestUrl().query(QUrl::FullyEncoded), 0, messageScope(client, message),
                 messageShape(message));
    }
    if (topic == QStringLiteral("phoenix") && event == QStringLiteral("heartbeat")) {
        // A silenced heartbeat gets no answer while the socket stays open, which looks to the
        // client like a server that hangs.
        if (!context_.faults.take(Fault::Kind::heartbeatSilence, QString(), websocketPath, client->scope)) {
            reply(client, message, QStringLiteral("ok"), {});
        }
        return;
    }
    // A join is the one event allowed on a topic that is not in channels yet. The handlers after
    // the contains check rely on it and look their channel up without testing again.
    if (event == QStringLiteral("phx_join")) {
        join(client, message);
    } else if (!client->channels.contains(topic)) {
        reply(client, message, QStringLiteral("error"), {{QStringLiteral("reason"), QStringLiteral("unmatched topic")}});
    } else if (event == QStringLiteral("broadcast")) {
        clientBroadcast(client, message);
    } else if (event == QStringLiteral("access_token")) {
        refreshToken(client, message);
    } else if (event == QStringLiteral("phx_leave")) {
        leave(client, message);
    } else {
        reply(client, message, QStringLiteral("ok"), {});
    }
}

// Admits the client if the token is accepted, the channel is requested as private and the database
// lets the user read the topic. Each refusal is an error reply that leaves existing channels as
// they were. Lacking the write right does not prevent joining; it only clears canSend. Joining a
// topic again replaces its channel.
void RealtimeService::join(Client* client, const QJsonObject& message)
{
    const QString topic = message.value(QStringLiteral("topic")).toString();
    const QJsonObject payload = message.value(QStringLiteral("payload")).toObject();
    const QJsonObject config = payload.value(QStringLiteral("config")).toObject();
    const auto refuse = [&](const QString& reason) {
        reply(client, message, QStringLiteral("error"), {{QStringLiteral("reason"), reason}});
    };
    // The prefix alone is refused as well, since it leaves no topic name to authorize.
    if (!topic.startsWith(topicPrefix) || topic.size() == topicPrefix.size()) {
        refuse(QStringLiteral("Unauthorized: invalid topic"));
        return;
    }
    const auto claims = claimsOf(payload.value(QStringLiteral("access_token")).toString());
    if (!claims) {
        refuse(QStringLiteral("Unauthorized: invalid or expired access token"));
        return;
    }
    if (!config.value(QStringLiteral("private")).toBool()) {
        refuse(QStringLiteral("Unauthorized: public channels are not enabled on this project"));
        return;
    }
    const QString subTopic = topic.mid(topicPrefix.size());
    const Access access = authorize(*claims, subTopic);
    if (!access.read) {
        refuse(QStringLiteral("Unauthorized: You do not have permissions to read from this Channel topic: ") + subTopic);
        return;
    }
    // A socket has a single scope, the email of its latest successful join, kept in lower case
    // because dropSockets compares it that way.
    client->scope = claims->value(QStringLiteral("email")).toString().toLower();
    const QJsonObject broadcast = config.value(QStringLiteral("broadcast")).toObject();
    Channel channel;
    // Falls back to the message's ref when join_ref is missing. Later close messages carry this
    // value, so that the client can tell which join they end.
    channel.joinRef = message.value(QStringLiteral("join_ref")).toString(message.value(QStringLiteral("ref")).toString());
    channel.ack = broadcast.value(QStringLiteral("ack")).toBool();
    channel.self = broadcast.value(QStringLiteral("self")).toBool();
    channel.canSend = access.write;
    // Stored before the answer, so broadcasts already reach the client even if a delay fault holds
    // the "ok" back.
    keepChannel(client, topic, channel, *claims);
    reply(client, message, QStringLiteral("ok"), {{QStringLiteral("postgres_changes"), QJsonArray()}});
}

// Relays a client's message to the topic's other members. The right to send is the one stored at
// the join or the last token refresh, so no database query is needed per message.
void RealtimeService::clientBroadcast(Client* client, const QJsonObject& message)
{
    const QString topic = message.value(QStringLiteral("topic")).toString();
    const Channel& channel = client->channels[topic];
    // Without ack the refusal is silent, since the client did not ask to hear about the outcome.
    if (!channel.canSend) {
        if (channel.ack) {
            reply(client, message, QStringLiteral("error"),
                  {{QStringLiteral("reason"), QStringLiteral("Unauthorized: You do not have permissions to write to this Channel topic: ") +
                                                  topic.mid(topicPrefix.size())}});
        }
        return;
    }
    deliver(topic, message.value(QStringLiteral("payload")).toObject(), channel.self ? nullptr : client);
    if (channel.ack) {
        reply(client, message, QStringLiteral("ok"), {});
    }
}

// Sends the payload to the clients joined to topic except sender; with nullptr nobody is left out.
// The topic must carry the prefix, as the keys in channels do.
void RealtimeService::deliver(const QString& topic, const QJsonObject& payload, const Client* sender)
{
    // Collected first: a send may close a socket that stopped reading.
    std::vector<std::pair<Client*, QString>> targets;
    for (const auto& client : clients_) {
        const auto channel = client->channels.constFind(topic);
        if (client.get() != sender && channel != client->channels.constEnd()) {
            targets.emplace_back(client.get(), channel->joinRef);
        }
    }
    for (const auto& [target, joinRef] : targets) {
        send(target, QJsonObject{{QStringLiteral("topic"), topic},
                                 {QStringLiteral("event"), QStringLiteral("broadcast")},
                                 {QStringLiteral("payload"), payload},
                                 {QStringLiteral("ref"), QJsonValue::Null},
                                 {QStringLiteral("join_ref"), QJsonValue::Null}});
    }
}

// Forgets the channel, then sends the reason as a system message followed by phx_close. The join
// ref is read first because it is gone after the removal. The expiry timer is not rearmed here: if
// it fires for a channel already closed, closeExpiredChannels finds nothing due and arms it for
// the rest.
void RealtimeService::closeChannel(Client* client, const QString& topic, const QString& reason)
{
    const QString joinRef = client->channels.value(topic).joinRef;
    client->channels.remove(topic);
    send(client, QJsonObject{{QStringLiteral("topic"), topic},
                             {QStringLiteral("event"), QStringLiteral("system")},
                             {QStringLiteral("payload"),
                              QJsonObject{{QStringLiteral("status"), QStringLiteral("error")},
                                          {QStringLiteral("extension"), QStringLiteral("system")},
                                          {QStringLiteral("channel"), topic.mid(topicPrefix.size())},
                                          {QStringLiteral("message"), reason}}},
                             {QStringLiteral("ref"), QJsonValue::Null},
                             {QStringLiteral("join_ref"), joinRef}});
    send(client, QJsonObject{{QStringLiteral("topic"), topic},
                             {QStringLiteral("event"), QStringLiteral("phx_close")},
                             {QStringLiteral("payload"), QJsonObject{}},
                             {QStringLiteral("ref"), joinRef},
                             {QStringLiteral("join_ref"), joinRef}});
}

// A new access token for a joined channel: checked like a join, and the channel closes when the
// token or the user's right to the topic is gone.
void RealtimeService::refreshToken(Client* client, const QJsonObject& message)
{
    const QString topic = message.value(QStringLiteral("topic")).toString();
    const auto claims = claimsOf(message.value(QStringLiteral("payload")).toObject().value(QStringLiteral("access_token")).toString());
    // claimsOf accepts an empty token as anonymous, but a refresh must come from a signed-in user.
    // A successful refresh sends no reply; only a closed channel is announced.
    if (!claims || claims->value(QStringLiteral("role")).toString() != QStringLiteral("authenticated")) {
        closeChannel(client, topic, QStringLiteral("Token has expired or is invalid"));
        return;
    }
    const Access access = authorize(*claims, topic.mid(topicPrefix.size()));
    if (!access.read) {
        closeChannel(client, topic, QStringLiteral("You no longer have permissions to read from this Channel topic"));
        return;
    }
    // Starts from the existing channel so that its join ref, ack and self settings survive;
    // canSend, the expiry and the session come from the new token.
    Channel channel = client->channels.value(topic);
    channel.canSend = access.write;
    keepChannel(client, topic, channel, *claims);
}

// Ties the channel to its token and stores it, replacing an entry for the same topic. Claims
// without exp give 0, which means no expiry, and claims without session_id give an empty id, which
// closeRevokedChannels passes over.
void RealtimeService::keepChannel(Client* client, const QString& topic, Channel channel, const QJsonObject& claims)
{
    channel.expiresAt = claims.value(QStringLiteral("exp")).toInteger(0);
    channel.sessionId = claims.value(QStringLiteral("session_id")).toString();
    client->channels.insert(topic, channel);
    armExpiry(client);
}

// One timer per client serves all its channels by waiting for the earliest expiry: with 0, 500 and
// 300 it waits for 300, as 0 never expires. Call it again whenever channels gain or lose an
// expiry.
void RealtimeService::armExpiry(Client* client)
{
    qint64 earliest = 0;
    for (const Channel& channel : std::as_const(client->channels)) {
        if (channel.expiresAt > 0 && (earliest == 0 || channel.expiresAt < earliest)) {
            earliest = channel.expiresAt;
        }
    }
    if (earliest == 0) {
        client->expiry.stop();
        return;
    }
    // expiresAt is in seconds and the timer takes an int of milliseconds, at most about 24.8 days.
    // A past expiry gives 0 and fires at once; for one further off the timer fires early, closes
    // nothing and is armed again.
    const qint64 wait = earliest * 1000 - QDateTime::currentMSecsSinceEpoch();
    client->expiry.start(static_cast<int>(std::clamp<qint64>(wait, 0, std::numeric_limits<int>::max())));
}

void RealtimeService::closeExpiredChannels(Client* client)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Gathered first because closeChannel removes entries from the hash being walked.
    QStringList expired;
    for (auto it = client->channels.constBegin(); it != client->channels.constEnd(); ++it) {
        if (it->expiresAt > 0 && it->expiresAt * 1000 <= now) {
            expired.append(it.key());
        }
    }
    for (const QString& topic : expired) {
        closeChannel(client, topic, QStringLiteral("Token has expired"));
    }
    // Arms the timer for the next channel due, or for the remainder if it fired a moment too soon.
    armExpiry(client);
}

// Closes the channels whose session is no longer in auth.sessions, without waiting for their
// tokens to expire. The first pass asks the database once per distinct session, so three channels
// sharing one session cost one query; the second pass does the closing.
void RealtimeService::closeRevokedChannels()
{
    QHash<QString, bool> ended; // by session id
    for (const auto& client : clients_) {
        for (const Channel& channel : std::as_const(client->channels)) {
            if (!channel.sessionId.isEmpty() && !ended.contains(channel.sessionId)) {
                ended.insert(channel.sessionId,
                             sqlExec(context_.admin, QStringLiteral("select 1 from auth.sessions where id = ?::uuid"), {channel.sessionId}).isEmpty());
            }
        }
    }
    // Walking clients_ directly is possible here because send only queues an abort, so no client
    // is removed during the loop.
    for (const auto& client : clients_) {
        QStringList revoked;
        for (auto it = client->channels.constBegin(); it != client->channels.constEnd(); ++it) {
            // A channel without a session was never entered in the hash, and value() then gives
            // false, so it stays open.
            if (ended.value(it->sessionId)) {
                revoked.append(it.key());
            }
        }
        for (const QString& topic : revoked) {
            closeChannel(client.get(), topic, QStringLiteral("Token has expired or is invalid"));
        }
        armExpiry(client.get());
    }
}

// Confirms the request, then sends phx_close with the ref of the join it ends, which is read
// before the channel is removed. Under a delay fault the close can arrive before the confirmation.
void RealtimeService::leave(Client* client, const QJsonObject& message)
{
    const QString topic = message.value(QStringLiteral("topic")).toString();
    const QString joinRef = client->channels.value(topic).joinRef;
    client->channels.remove(topic);
    reply(client, message, QStringLiteral("ok"), {});
    send(client, QJsonObject{{QStringLiteral("topic"), topic},
                             {QStringLiteral("event"), QStringLiteral("phx_close")},
                             {QStringLiteral("payload"), QJsonObject{}},
                             {QStringLiteral("ref"), joinRef},
                             {QStringLiteral("join_ref"), joinRef}});
}

// Broadcasts over HTTP, for which the sender needs a signed-in token but no websocket or joined
// channel. The messages are all checked before the first is delivered, so one refused message
// means that none goes out. A 202 does not say that anyone was listening.
HttpReply RealtimeService::broadcast(const HttpRequest& request)
{
    const auto failure = [](int status, const QString& message) {
        return HttpReply::json(status, QJsonObject{{QStringLiteral("message"), message}});
    };
    const QByteArray token = request.bearerToken();
    const auto claims = token.isEmpty() ? std::nullopt : claimsOf(QString::fromUtf8(token));
    if (!claims || claims->value(QStringLiteral("role")).toString() != QStringLiteral("authenticated")) {
        return failure(401, QStringLiteral("Invalid or missing access token"));
    }
    const QJsonArray messages = QJsonDocument::fromJson(request.body).object().value(QStringLiteral("messages")).toArray();
    if (messages.isEmpty() || messages.size() > 100) {
        return failure(400, QStringLiteral("messages must hold 1 to 100 messages"));
    }
    for (const QJsonValue& value : messages) {
        const QString topic = value[QStringLiteral("topic")].toString();
        // Topics are given here without the prefix, unlike on the websocket, and have to be marked
        // private. Each message costs its own authorize call, which the limit of 100 bounds.
        if (topic.isEmpty() || topic.startsWith(topicPrefix) || !value[QStringLiteral("private")].toBool() ||
            !authorize(*claims, topic).write) {
            return failure(403, QStringLiteral("Unauthorized: You do not have permissions to write to this Channel topic: ") + topic);
        }
    }
    for (const QJsonValue& value : messages) {
        // The prefix is added because channels are keyed by the full topic. With no sender to
        // leave out, the caller's own sockets receive the message too, whatever their self
        // setting.
        deliver(topicPrefix + value[QStringLiteral("topic")].toString(),
                QJsonObject{{QStringLiteral("type"), QStringLiteral("broadcast")},
                            {QStringLiteral("event"), value[QStringLiteral("event")]},
                            {QStringLiteral("payload"), value[QStringLiteral("payload")]}},
                nullptr);
    }
    return HttpReply::empty(202);
}

// Sends an event with an empty payload to the clients joined to a topic and returns how many there
// were. "room1" and "realtime:room1" name the same channel.
int RealtimeService::pushToTopic(const QString& topic, const QString& event)
{
    const QString full = topic.startsWith(topicPrefix) ? topic : topicPrefix + topic;
    int pushed = 0;
    std::vector<Client*> targets;
    for (const auto& client : clients_) {
        if (client->channels.contains(full)) {
            targets.push_back(client.get());
        }
    }
    for (Client* client : targets) {
        const QString joinRef = client->channels.value(full).joinRef;
        // Both events end the channel on the client's side, so it is forgotten here as well and
        // the client must join again. The join ref was read above, before this removal.
        if (event == QStringLiteral("phx_close") || event == QStringLiteral("phx_error")) {
            client->channels.remove(full);
        }
        send(client, QJsonObject{{QStringLiteral("topic"), full},
                                 {QStringLiteral("event"), event},
                                 {QStringLiteral("payload"), QJsonObject{}},
                                 {QStringLiteral("ref"), joinRef},
                                 {QStringLiteral("join_ref"), joinRef}});
        ++pushed;
    }
    return pushed;
}

// Cuts the sockets of one user, or of everyone when scope is empty, without a closing handshake,
// and returns their number. A socket that has not joined yet has no scope, so only the empty scope
// reaches it.
int RealtimeService::dropSockets(const QString& scope)
{
    // abort() may signal the disconnect at once, and removeClient then changes clients_, so the
    // sockets are gathered before the first is cut. The pointers outlast that, as removeClient
    // leaves the deletion to the event loop.
    std::vector<QWebSocket*> sockets;
    for (const auto& client : clients_) {
        if (scope.isEmpty() || client->scope == scope.toLower()) {
            sockets.push_back(client->socket.get());
        }
    }
    for (QWebSocket* socket : sockets) {
        socket->abort();
    }
    return static_cast<int>(sockets.size());
}

} // namespace backend
