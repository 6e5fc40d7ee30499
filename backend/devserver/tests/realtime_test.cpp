// Guards the private channels the library and vault signals use, seen by raw websocket clients:
// who may join which topic, acknowledgement and self-delivery, heartbeats, leaving, token
// refresh, the HTTP broadcast, and the faults a signal must recover from.
#include "devserver_fixture.h"

#include "support/peer_environment.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>

using namespace backend::testing;

namespace {

// Vault ids in topics are 32 lower-case hexadecimal digits; the join test uses this one in upper
// case as an example that is refused.
const QString vault = QStringLiteral("0123456789abcdef0123456789abcdef");

// One socket speaking the Phoenix protocol, keeping every message it received.
class Socket {
public:
    // The constructor blocks until the socket connects, fails or 10 s have passed, and reports
    // none of these itself. Callers check connected(), or notice it when join() returns "timeout".
    Socket(const DevServerControl& server)
    {
        // The run's own CA replaces the default list, so the server's certificate is accepted
        // without being known to the system, and a certificate from elsewhere is not.
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setCaCertificates(QSslCertificate::fromPath(server.caFile()));
        socket_.setSslConfiguration(configuration);
        // The handler runs only while an event loop is turning, so messages pile up unseen between
        // waits. It captures this object's address, so a Socket has to stay where it was built.
        // Text that is not a JSON object is kept as an empty one, which matches no wait.
        QObject::connect(&socket_, &QWebSocket::textMessageReceived, &socket_,
                         [this](const QString& text) { received_.append(QJsonDocument::fromJson(text.toUtf8()).object()); });
        // The API key travels in the query because the address is all that is set for the
        // handshake. Version 1.0.0 of the Phoenix serializer sends messages as JSON objects with
        // named fields, which is what send() writes and the waits read.
        QUrl url(server.origin() + QStringLiteral("/realtime/v1/websocket?apikey=") + server.publishableKey() + QStringLiteral("&vsn=1.0.0"));
        url.setScheme(QStringLiteral("wss"));
        QEventLoop loop;
        // The signals are connected before open() so that neither outcome can be missed. The loop
        // is the context of the timer too, so leaving the constructor cancels a timer that has not
        // fired.
        QObject::connect(&socket_, &QWebSocket::connected, &loop, &QEventLoop::quit);
        QObject::connect(&socket_, &QWebSocket::disconnected, &loop, &QEventLoop::quit);
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        socket_.open(url);
        loop.exec();
    }

    [[nodiscard]] bool connected() const { return socket_.state() == QAbstractSocket::ConnectedState; }

    // The topic goes out as given, so a channel message needs the full "realtime:" name, while
    // "phoenix" stands alone for heartbeats.
    void send(const QString& topic, const QString& event, const QJsonObject& payload, const QString& ref, const QString& joinRef = {})
    {
        // A message that belongs to no join, such as a heartbeat, carries a null join_ref rather
        // than an empty string.
        socket_.sendTextMessage(QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("topic"), topic},
                                                                            {QStringLiteral("event"), event},
                                                                            {QStringLiteral("payload"), payload},
                                                                            {QStringLiteral("ref"), ref},
                                                                            {QStringLiteral("join_ref"), joinRef.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(joinRef)}})
                                                          .toJson(QJsonDocument::Compact)));
    }

    // The first message (received already or within the wait) that matches.
    std::optional<QJsonObject> waitFor(const std::function<bool(const QJsonObject&)>& match, int timeoutMs = 5000)
    {
        // The wait polls: the 20 ms timer keeps ending the inner loop so that the list is searched
        // again, and messages arrive only during that loop. Expecting that nothing comes therefore
        // costs the full timeout, which is why such calls pass a short one.
        QEventLoop loop;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(20);
        QElapsedTimer elapsed;
        elapsed.start();
        // The list is searched before the loop runs, so a message that came during an earlier wait
        // is found at once.
        while (elapsed.elapsed() < timeoutMs) {
            for (qsizetype i = 0; i < received_.size(); ++i) {
                if (match(received_[i])) {
                    // Taking the match out means one message cannot satisfy two waits. The others
                    // stay in order of arrival, so tests may wait for messages in a different
                    // order from the one they came in.
                    return received_.takeAt(i);
                }
            }
            loop.exec();
        }
        return std::nullopt;
    }

    std::optional<QJsonObject> replyTo(const QString& ref, int timeoutMs = 5000)
    {
        // A reply that reports an error matches as well, since only the ref is compared; callers
        // that care look at the payload's status.
        return waitFor([ref](const QJsonObject& m) { return m[QStringLiteral("event")] == QStringLiteral("phx_reply") && m[QStringLiteral("ref")] == ref; },
                       timeoutMs);
    }

    std::optional<QJsonObject> event(const QString& topic, const QString& name, int timeoutMs = 3000)
    {
        // The topic is compared in full, prefix included, unlike the bare one that join() takes.
        // Capturing by reference works because waitFor() calls the match only before it returns.
        return waitFor([&](const QJsonObject& m) { return m[QStringLiteral("topic")] == topic && m[QStringLiteral("event")] == name; }, timeoutMs);
    }

    // Joins a private channel; the reply's status and reason.
    QPair<QString, QString> join(const QString& topic, const QByteArray& token, bool self = false, bool ack = true)
    {
        // One number serves as both ref and join_ref. On a new socket the first join gets "1",
        // which is why the tests pass "1" as the join_ref of later messages. A second join on the
        // same socket gets a higher number.
        const QString ref = QString::number(++ref_);
        // Presence and database changes are switched off, so broadcasts are the only feature in
        // use. "ack" asks for a reply to each broadcast sent and "self" for a copy of the socket's
        // own.
        const QJsonObject config{{QStringLiteral("broadcast"), QJsonObject{{QStringLiteral("ack"), ack}, {QStringLiteral("self"), self}}},
                                 {QStringLiteral("presence"), QJsonObject{{QStringLiteral("key"), QString()}, {QStringLiteral("enabled"), false}}},
                                 {QStringLiteral("postgres_changes"), QJsonArray()},
                                 {QStringLiteral("private"), true}};
        // The prefix is added here, so callers pass the bare topic, the same form the HTTP
        // broadcast and the control port's push take.
        send(QStringLiteral("realtime:") + topic, QStringLiteral("phx_join"),
             {{QStringLiteral("config"), config}, {QStringLiteral("access_token"), QString::fromLatin1(token)}}, ref, ref);
        const auto answer = replyTo(ref);
        if (!answer) {
            // "timeout" is this helper's own word, not a server status. It makes an unanswered
            // join readable in a failed comparison and keeps the empty optional from being
            // dereferenced.
            return {QStringLiteral("timeout"), {}};
        }
        const QJsonObject payload = (*answer)[QStringLiteral("payload")].toObject();
        // An accepted join has no reason to give; the missing field then reads as an empty string.
        return {payload[QStringLiteral("status")].toString(), payload[QStringLiteral("response")][QStringLiteral("reason")].toString()};
    }

    // This draws on the same counter as join(), so a reply can be matched by its ref alone on that
    // socket.
    QString nextRef() { return QString::number(++ref_); }
    // Gives tests what the wrapper does not offer: the disconnected signal, and abort() for ending
    // the connection abruptly.
    QWebSocket& raw() { return socket_; }

private:
    QWebSocket socket_;
    // Messages that no wait has taken yet, oldest first.
    QList<QJsonObject> received_;
    // The last ref handed out; it is raised before use, so the first is 1.
    int ref_ = 0;
};

using Realtime = DevServerTest;

// Runs the event loop for a while.
void pause(int ms)
{
    // A plain sleep would stop this thread's sockets. Here queued writes still go out and incoming
    // messages are still collected.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// An HTTP broadcast of "library_changed" on a private topic (without a token when it is empty).
HttpResult broadcastOverHttp(HttpsClient& client, const DevServerControl& server, const QString& topic, const QByteArray& token)
{
    // The topic is sent without the "realtime:" prefix, and none is added here, so a caller can
    // also try the prefixed form and see it refused.
    const QJsonObject body{{QStringLiteral("messages"), QJsonArray{QJsonObject{{QStringLiteral("topic"), topic},
                                                                               {QStringLiteral("event"), QStringLiteral("library_changed")},
                                                                               {QStringLiteral("payload"), QJsonObject{}},
                                                                               {QStringLiteral("private"), true}}}}};
    QList<QPair<QByteArray, QByteArray>> headers{{"apikey", server.publishableKey().toLatin1()}, {"Content-Type", "application/json"}};
    // Without a token the header is left out entirely; the publishable key is still sent, so the
    // request is identified but has no user.
    if (!token.isEmpty()) {
        headers.append({"Authorization", "Bearer " + token});
    }
    return client.request("POST", server.origin() + QStringLiteral("/realtime/v1/api/broadcast"), headers, QJsonDocument(body).toJson());
}

TEST_F(Realtime, OnlyTheUserNamedInATopicJoinsIt)
{
    const Account a = account(QStringLiteral("rt-a"));
    const Account b = account(QStringLiteral("rt-b"));
    // One socket serves all the cases, so a refused join must also leave the connection usable for
    // the next one.
    Socket socket(*server);
    ASSERT_TRUE(socket.connected());
    struct Case {
        QString topic;
        QByteArray token;
        bool allowed;
    };
    // The vault of 32 "f" digits is not created here and is still allowed: the rule looks at the
    // user's id and the form of the topic. Upper-case versions are refused even with the owner's
    // token, so two spellings cannot stand for one channel.
    const std::vector<Case> cases = {
        {QStringLiteral("library-sync:") + a.id, a.token, true},
        {QStringLiteral("vault-sync:") + a.id + QLatin1Char(':') + vault, a.token, true},
        {QStringLiteral("vault-sync:") + a.id + QLatin1Char(':') + QString(32, QLatin1Char('f')), a.token, true},
        {QStringLiteral("library-sync:") + a.id, b.token, false},
        {QStringLiteral("vault-sync:") + a.id + QLatin1Char(':') + vault, b.token, false},
        {QStringLiteral("vault-sync:") + a.id + QLatin1Char(':') + vault.toUpper(), a.token, false},
        {QStringLiteral("library-sync:") + a.id.toUpper(), a.token, false},
        {QStringLiteral("library-sync:") + a.id, QByteArray(), false},
    };
    for (const Case& c : cases) {
        // The first topic comes back with the other account's token and with none. The socket has
        // already joined it by then, so this also shows that an earlier success does not carry
        // over to a new join.
        const auto [status, reason] = socket.join(c.topic, c.token);
        EXPECT_EQ(status, c.allowed ? QStringLiteral("ok") : QStringLiteral("error")) << c.topic.toStdString();
        if (!c.allowed) {
            EXPECT_TRUE(reason.startsWith(QStringLiteral("Unauthorized"))) << reason.toStdString();
        }
    }
}

TEST_F(Realtime, BroadcastsReachTheOtherSocketsWithAckAndWithoutSelf)
{
    const Account a = account(QStringLiteral("rt-fanout"));
    const QString topic = QStringLiteral("library-sync:") + a.id;
    const QString full = QStringLiteral("realtime:") + topic;
    // All three sockets belong to one account and differ only in "self", so any difference in what
    // they receive comes from that setting.
    Socket sender(*server);
    Socket receiver(*server);
    Socket echo(*server);
    ASSERT_EQ(sender.join(topic, a.token).first, QStringLiteral("ok"));
    ASSERT_EQ(receiver.join(topic, a.token).first, QStringLiteral("ok"));
    ASSERT_EQ(echo.join(topic, a.token, true).first, QStringLiteral("ok"));

    const QString ref = sender.nextRef();
    // There are two levels of event: the outer message is always "broadcast", and the signal's own
    // name, "library_changed", sits inside the payload. The check on the delivered message reads
    // the inner one.
    const QJsonObject message{{QStringLiteral("type"), QStringLiteral("broadcast")}, {QStringLiteral("event"), QStringLiteral("library_changed")},
                              {QStringLiteral("payload"), QJsonObject{}}};
    sender.send(full, QStringLiteral("broadcast"), message, ref, QStringLiteral("1"));
    const auto ack = sender.replyTo(ref);
    ASSERT_TRUE(ack);
    EXPECT_EQ((*ack)[QStringLiteral("payload")][QStringLiteral("status")].toString(), QStringLiteral("ok"));
    const auto delivered = receiver.event(full, QStringLiteral("broadcast"));
    ASSERT_TRUE(delivered);
    EXPECT_EQ((*delivered)[QStringLiteral("payload")][QStringLiteral("event")].toString(), QStringLiteral("library_changed"));
    // A short wait is enough, because the receiver already has its copy and one for the sender
    // would have left at about the same time.
    EXPECT_FALSE(sender.event(full, QStringLiteral("broadcast"), 300)) << "no self-delivery";

    // With self on, the sender hears its own broadcast.
    const QString echoRef = echo.nextRef();
    echo.send(full, QStringLiteral("broadcast"), message, echoRef, QStringLiteral("1"));
    EXPECT_TRUE(echo.event(full, QStringLiteral("broadcast")));
    // The sender held no broadcast a moment ago, as the check before showed, so this one has to be
    // the one echo sent.
    EXPECT_TRUE(sender.event(full, QStringLiteral("broadcast")));

    // Heartbeats are answered on the "phoenix" topic.
    const QString beat = sender.nextRef();
    // The heartbeat concerns the connection and not a channel, so it has no join_ref, and its
    // reply is found by ref alone.
    sender.send(QStringLiteral("phoenix"), QStringLiteral("heartbeat"), {}, beat);
    EXPECT_TRUE(sender.replyTo(beat));

    // The HTTP broadcast reaches the subscribers; other topics and missing tokens are refused.
    const auto post = [&](const QString& t, const QByteArray& token) { return broadcastOverHttp(*client, *server, t, token); };
    // 202 means accepted, not delivered, so the sockets are asked separately whether the message
    // arrived.
    EXPECT_EQ(post(topic, a.token).status, 202);
    EXPECT_TRUE(receiver.event(full, QStringLiteral("broadcast")));
    // The sender has already taken echo's broadcast, so the one found here can only come from the
    // HTTP request.
    EXPECT_TRUE(sender.event(full, QStringLiteral("broadcast")));
    const Account b = account(QStringLiteral("rt-fanout-b"));
    // 403 answers a valid token that has no right to the topic; the missing token further down
    // gets 401 instead.
    EXPECT_EQ(post(topic, b.token).status, 403);
    EXPECT_EQ(post(full, a.token).status, 403) << "the HTTP topic carries no prefix";
    EXPECT_EQ(post(topic, {}).status, 401);

    // Leaving: ok, then the channel's close.
    const QString leave = receiver.nextRef();
    // "1" names the join being left. The reply is matched by ref and the close by topic, so both
    // are found whichever arrives first.
    receiver.send(full, QStringLiteral("phx_leave"), {}, leave, QStringLiteral("1"));
    EXPECT_TRUE(receiver.replyTo(leave));
    EXPECT_TRUE(receiver.event(full, QStringLiteral("phx_close")));
}

TEST_F(Realtime, ATokenRefreshKeepsTheChannelAndAnExpiredOneClosesIt)
{
    const QString email = DevServerControl::uniqueEmail(QStringLiteral("rt-token"));
    const QString password = QStringLiteral("derived-password-of-forty-seven-characters-0007");
    const QString id = confirmedUser(email, password);
    const QByteArray token = signIn(email, password).value(QStringLiteral("access_token")).toString().toLatin1();
    const QString topic = QStringLiteral("library-sync:") + id;
    const QString full = QStringLiteral("realtime:") + topic;
    Socket socket(*server);
    ASSERT_EQ(socket.join(topic, token).first, QStringLiteral("ok"));

    // The new token comes from a second sign-in for the same user, which is enough to replace the
    // one the channel joined with.
    const QByteArray fresh = signIn(email, password).value(QStringLiteral("access_token")).toString().toLatin1();
    // No reply is awaited for the new token. That it was accepted shows in two other ways: no
    // close follows, and the next broadcast is acknowledged.
    socket.send(full, QStringLiteral("access_token"), {{QStringLiteral("access_token"), QString::fromLatin1(fresh)}}, socket.nextRef(), QStringLiteral("1"));
    EXPECT_FALSE(socket.event(full, QStringLiteral("phx_close"), 300));
    const QString ref = socket.nextRef();
    socket.send(full, QStringLiteral("broadcast"), {{QStringLiteral("type"), QStringLiteral("broadcast")}, {QStringLiteral("event"), QStringLiteral("x")}},
                ref, QStringLiteral("1"));
    EXPECT_EQ((*socket.replyTo(ref))[QStringLiteral("payload")][QStringLiteral("status")].toString(), QStringLiteral("ok"));

    // A lifetime of -10 s makes the next sign-in issue a token that expired ten seconds before it
    // was made, so no waiting is needed. The switch covers only this e-mail and is reset straight
    // after that sign-in.
    server->setSwitches({{QStringLiteral("token_lifetime"), -10}}, email);
    const QByteArray expired = signIn(email, password).value(QStringLiteral("access_token")).toString().toLatin1();
    server->resetSwitches(email);
    // The token the channel held until now is still valid. Handing over an expired one must end
    // the channel all the same, first with a "system" error and then with the close.
    socket.send(full, QStringLiteral("access_token"), {{QStringLiteral("access_token"), QString::fromLatin1(expired)}}, socket.nextRef(), QStringLiteral("1"));
    const auto system = socket.event(full, QStringLiteral("system"));
    // The message is dereferenced next, so a missing one has to stop the test here.
    ASSERT_TRUE(system);
    EXPECT_EQ((*system)[QStringLiteral("payload")][QStringLiteral("status")].toString(), QStringLiteral("error"));
    EXPECT_TRUE(socket.event(full, QStringLiteral("phx_close")));
}

TEST_F(Realtime, FaultsAreSeenByTheSocket)
{
    const Account a = account(QStringLiteral("rt-faults"));
    const QString topic = QStringLiteral("vault-sync:") + a.id + QLatin1Char(':') + vault;
    const QString full = QStringLiteral("realtime:") + topic;
    Socket socket(*server);
    ASSERT_EQ(socket.join(topic, a.token).first, QStringLiteral("ok"));

    // The push puts a message on the topic as if the server had raised it. The count returned is
    // the number of sockets it went to, here the only one joined.
    EXPECT_EQ(server->call("POST", QStringLiteral("/realtime/push"), {{QStringLiteral("topic"), topic}, {QStringLiteral("event"), QStringLiteral("phx_error")}})
                  .value(QStringLiteral("pushed"))
                  .toInt(),
              1);
    EXPECT_TRUE(socket.event(full, QStringLiteral("phx_error")));

    // After phx_error the same connection joins again, as a recovering client would, and the
    // server has to accept it without a new socket.
    ASSERT_EQ(socket.join(topic, a.token).first, QStringLiteral("ok"));
    // A heartbeat carries no token, so the server can tie it to this account only through the join
    // made on the same socket.
    server->addFault({{QStringLiteral("kind"), QStringLiteral("heartbeat_silence")}, {QStringLiteral("scope"), a.email}});
    const QString beat = socket.nextRef();
    socket.send(QStringLiteral("phoenix"), QStringLiteral("heartbeat"), {}, beat);
    // Half a second is spent here to be sure that no reply comes. The connection itself stays up,
    // as the next heartbeat shows.
    EXPECT_FALSE(socket.replyTo(beat, 500)) << "the silenced heartbeat";
    const QString next = socket.nextRef();
    socket.send(QStringLiteral("phoenix"), QStringLiteral("heartbeat"), {}, next);
    EXPECT_TRUE(socket.replyTo(next)) << "armed once";

    // The loop and its connection are set up before the drop is requested, because the disconnect
    // may already be handled while that call waits for its answer.
    QEventLoop closed;
    QObject::connect(&socket.raw(), &QWebSocket::disconnected, &closed, &QEventLoop::quit);
    QTimer::singleShot(5000, &closed, &QEventLoop::quit);
    EXPECT_EQ(server->call("POST", QStringLiteral("/realtime/drop"), {{QStringLiteral("scope"), a.email}}).value(QStringLiteral("dropped")).toInt(), 1);
    // If the socket is already down, the quit signal came before this loop started and was lost,
    // so running it would sit out the full 5 s.
    if (socket.connected()) {
        closed.exec();
    }
    EXPECT_FALSE(socket.connected());

    // An armed drop takes the account's socket down at its next message, here its join.
    Socket dropped(*server);
    ASSERT_TRUE(dropped.connected());
    server->addFault({{QStringLiteral("kind"), QStringLiteral("websocket_drop")}, {QStringLiteral("scope"), a.email}});
    QEventLoop gone;
    QObject::connect(&dropped.raw(), &QWebSocket::disconnected, &gone, &QEventLoop::quit);
    QTimer::singleShot(5000, &gone, &QEventLoop::quit);
    // The join is sent by hand because join() would wait 5 s for a reply that does not come. The
    // first ref of a new socket is "1", so it agrees with the join_ref given here.
    dropped.send(full, QStringLiteral("phx_join"),
                 {{QStringLiteral("config"), QJsonObject{{QStringLiteral("private"), true}}}, {QStringLiteral("access_token"), QString::fromLatin1(a.token)}},
                 dropped.nextRef(), QStringLiteral("1"));
    if (dropped.connected()) {
        gone.exec();
    }
    EXPECT_FALSE(dropped.connected());
    // A third connection joins with the same account and token, so the drop was used up by one
    // socket and left nothing behind on the account.
    Socket after(*server);
    EXPECT_EQ(after.join(topic, a.token).first, QStringLiteral("ok")) << "armed once";
}

TEST_F(Realtime, ADelayedReplyToASocketThatClosedMeanwhileIsDropped)
{
    // The held reply's timer and the socket's close fire in one pass of a server that was busy:
    // the reply must find its client gone rather than write through a freed one.
    const Account a = account(QStringLiteral("rt-late"));
    const QString topic = QStringLiteral("library-sync:") + a.id;
    const QString full = QStringLiteral("realtime:") + topic;
    // The address is taken apart for its host and port because the request below goes over a plain
    // TCP socket, which allows writing it now and reading the answer later.
    const QUrl control(peerValue(QStringLiteral("VELMORA_DEVSERVER_CONTROL")).value_or(QString()));
    const QByteArray controlToken = peerValue(QStringLiteral("VELMORA_DEVSERVER_CONTROL_TOKEN")).value_or(QString()).toLatin1();
    // The statement keeps the server occupied for one second, long enough for both the held reply
    // and the close to fall due in the meantime.
    const QByteArray sleep = R"json({"statement":"select pg_sleep(1)"})json";
    // Each round uses a new socket and arms its own fault, since the socket of the round before
    // was aborted.
    for (int round = 0; round < 3; ++round) {
        Socket socket(*server);
        // With "self" on and "ack" off, the broadcast's own return is the sign that the server has
        // read this far, and no acknowledgement gets mixed in.
        ASSERT_EQ(socket.join(topic, a.token, true, false).first, QStringLiteral("ok"));
        // On the websocket path a delay holds back the reply to a message. The heartbeat is sent
        // next, so it is the one that takes the fault, and its reply falls due 300 ms later.
        server->addFault({{QStringLiteral("kind"), QStringLiteral("delay")}, {QStringLiteral("delay_ms"), 300},
                          {QStringLiteral("path"), QStringLiteral("/realtime/v1/websocket")}, {QStringLiteral("scope"), a.email}});
        socket.send(QStringLiteral("phoenix"), QStringLiteral("heartbeat"), {}, socket.nextRef());
        // The broadcast comes back at once (self on): the heartbeat before it has been taken.
        socket.send(full, QStringLiteral("broadcast"), {{QStringLiteral("type"), QStringLiteral("broadcast")}, {QStringLiteral("event"), QStringLiteral("x")}},
                    socket.nextRef(), QStringLiteral("1"));
        ASSERT_TRUE(socket.event(full, QStringLiteral("broadcast")));

        QTcpSocket busy;
        busy.connectToHost(control.host(), static_cast<quint16>(control.port()));
        ASSERT_TRUE(busy.waitForConnected(5000));
        // Content-Length is taken from the statement's real size, so changing the SQL cannot leave
        // the server waiting for bytes that never come.
        busy.write("POST /sql HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + controlToken +
                   "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(sleep.size()) + "\r\n\r\n" + sleep);
        ASSERT_TRUE(busy.waitForBytesWritten(5000));
        // The timing of a round: the reply is due 300 ms after the heartbeat, the statement starts
        // soon after it, and the socket is aborted 200 ms later. When the statement ends, about a
        // second after it began, both events are waiting. The pause has to stay well below that
        // second, or the close would arrive at an idle server.
        pause(200);
        // abort() drops the connection without a closing handshake, so nothing waits for the busy
        // server to agree.
        socket.raw().abort();
        // Waiting for the answer also means that the server is past its busy second before the
        // next round starts.
        ASSERT_TRUE(busy.waitForReadyRead(10000));
        EXPECT_TRUE(busy.readAll().startsWith("HTTP/1.1 200"));
    }
    EXPECT_EQ(call("GET", QStringLiteral("/auth/v1/health")).status, 200) << "the server is still there";
}

TEST_F(Realtime, AChannelEndsWithItsTokenAndWithItsSession)
{
    const QString password = QStringLiteral("derived-password-of-forty-seven-characters-0079");
    struct Case {
        QString what;
        int lifetime; // of the channel's token, in seconds
        bool signOut; // a global sign-out right after joining
    };
    const std::vector<Case> cases = {
        // Long enough to join on a busy machine, short enough to watch it end.
        {QStringLiteral("a six-second token expires"), 6, false},
        {QStringLiteral("a global sign-out"), 3600, true},
    };
    for (const Case& c : cases) {
        const QString email = DevServerControl::uniqueEmail(QStringLiteral("rt-end"));
        const QString id = confirmedUser(email, password);
        // The lifetime is fixed when the token is issued, so the switch is needed only for this
        // one sign-in; the fresh token further down gets the normal lifetime.
        server->setSwitches({{QStringLiteral("token_lifetime"), c.lifetime}}, email);
        const QByteArray token = signIn(email, password).value(QStringLiteral("access_token")).toString().toLatin1();
        server->resetSwitches(email);
        const QString topic = QStringLiteral("library-sync:") + id;
        const QString full = QStringLiteral("realtime:") + topic;
        Socket socket(*server);
        // The join has to finish inside the six seconds of the first case, so no other request
        // comes between the sign-in and the connection.
        ASSERT_EQ(socket.join(topic, token, false, false).first, QStringLiteral("ok")) << c.what.toStdString();
        if (c.signOut) {
            // This token still has almost an hour to run, so the close that follows can only come
            // from the session having ended.
            EXPECT_EQ(call("POST", QStringLiteral("/auth/v1/logout?scope=global"), {}, token).status, 204);
        }

        // 15 s covers the six-second token with room to spare. The socket sends nothing while it
        // waits, so the server has to end the channel on its own.
        const auto system = socket.event(full, QStringLiteral("system"), 15000);
        ASSERT_TRUE(system) << c.what.toStdString();
        EXPECT_EQ((*system)[QStringLiteral("payload")][QStringLiteral("status")].toString(), QStringLiteral("error"));
        EXPECT_TRUE(socket.event(full, QStringLiteral("phx_close"))) << c.what.toStdString();
        // Nothing reaches the closed channel, and its token does not open it again.
        const QByteArray fresh = signIn(email, password).value(QStringLiteral("access_token")).toString().toLatin1();
        // The fresh token shows that the account itself still works: the broadcast is accepted
        // with 202 even though no channel is left to receive it.
        EXPECT_EQ(broadcastOverHttp(*client, *server, topic, fresh).status, 202);
        EXPECT_FALSE(socket.event(full, QStringLiteral("broadcast"), 500)) << c.what.toStdString();
        // The old token is refused for a different reason in each case: in the first it has
        // expired, in the second it has not but its session is gone.
        EXPECT_EQ(socket.join(topic, token).first, QStringLiteral("error")) << c.what.toStdString();
    }
}

} // namespace
