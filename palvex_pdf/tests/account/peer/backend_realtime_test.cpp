// Guards the backend client's realtime channels against the devserver: a broadcast reaches the
// user's other device and not the sender, another user's topic is refused, a dropped or silent
// socket and a channel error end in "subscribed" again by themselves while only the service's
// close ends a channel, a removed channel says nothing more, a token refresh keeps the channel
// (the join's token would have expired), the HTTP broadcast reaches a subscriber, and the token
// never travels in the socket's address.
#include "account/peer/backend_fixture.h"
#include "palvex_pdf/account/platform/backend/backend_realtime_error.h"
#include "support/manual_timer_source.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QUrlQuery>

namespace app {
namespace {

using namespace std::chrono_literals;
using backend::testing::DevServerControl;
using testing::BackendDevice;
using testing::BackendTest;
using testing::FakeSecureKeyStore;
using testing::ManualTimerSource;
using testing::run;
using Status = BackendChannelStatus;

const QString changed = QStringLiteral("library_changed");
// As the library's signal joins its topic.
const BackendChannelConfig signalConfig{true, false, {}, true};

// One channel of a device and everything it reported.
struct Probe {
    void subscribe(BackendRealtime& realtime, const QString& topic)
    {
        channel = realtime.channel(topic, signalConfig);
        channel->onBroadcast(changed, [this](const OrderedJson&) { ++heard; });
        channel->subscribe([this](Status status, const QString& reason) {
            statuses.push_back(status);
            reasons.push_back(reason);
        });
    }

    bool awaitStatuses(std::size_t count) { return QTest::qWaitFor([&] { return statuses.size() >= count; }, 20000); }
    bool awaitHeard(int count) { return QTest::qWaitFor([&] { return heard >= count; }, 20000); }

    std::shared_ptr<BackendRealtimeChannel> channel;
    std::vector<Status> statuses;
    std::vector<QString> reasons;
    int heard = 0;
};

class BackendRealtimeTest : public BackendTest {
protected:
    // A signed-in device of the account (created on first use) whose realtime timers the test
    // moves by hand.
    std::unique_ptr<BackendDevice> deviceOf(const QString& email, FakeSecureKeyStore& keyring, ManualTimerSource& timers)
    {
        if (!created_.contains(email)) {
            server->createUser(email, testing::devicePassword);
            created_.append(email);
        }
        auto made = device(keyring, timers);
        EXPECT_TRUE(run(made->auth().signInWithPassword(email, testing::devicePassword)).session);
        return made;
    }

    static QString topicOf(BackendDevice& device) { return QStringLiteral("library-sync:") + *device.auth().currentUserId(); }

    // The websocket messages the account sent, as the devserver logged them.
    QList<QJsonObject> socketMessages(const QString& email, const QString& event)
    {
        QList<QJsonObject> out;
        for (const QJsonValue& entry : server->requestLog(email)) {
            if (entry[QStringLiteral("method")].toString() == QStringLiteral("WS") && entry[QStringLiteral("scope")].toString() == email &&
                entry[QStringLiteral("shape")][QStringLiteral("event")].toString() == event) {
                out.append(entry.toObject());
            }
        }
        return out;
    }

    void push(const QString& topic, const QString& event)
    {
        EXPECT_EQ(server->call("POST", QStringLiteral("/realtime/push"), {{QStringLiteral("topic"), topic}, {QStringLiteral("event"), event}})
                      .value(QStringLiteral("pushed"))
                      .toInt(),
                  1);
    }

private:
    QStringList created_;
};

// Lets what is already on its way arrive.
void settle()
{
    QTest::qWait(300);
}

TEST_F(BackendRealtimeTest, ABroadcastReachesTheUsersOtherDeviceAndNoOneElse)
{
    const QString email = DevServerControl::uniqueEmail(QStringLiteral("rt-pair"));
    const QString stranger = DevServerControl::uniqueEmail(QStringLiteral("rt-stranger"));
    FakeSecureKeyStore keyringA;
    FakeSecureKeyStore keyringA2;
    FakeSecureKeyStore keyringB;
    ManualTimerSource timersA;
    ManualTimerSource timersA2;
    ManualTimerSource timersB;
    auto a = deviceOf(email, keyringA, timersA);
    auto a2 = deviceOf(email, keyringA2, timersA2);
    auto b = deviceOf(stranger, keyringB, timersB);
    const QString topic = topicOf(*a);

    Probe sender;
    Probe receiver;
    sender.subscribe(a->client->realtime(), topic);
    receiver.subscribe(a2->client->realtime(), topic);
    ASSERT_TRUE(sender.awaitStatuses(1));
    ASSERT_TRUE(receiver.awaitStatuses(1));
    EXPECT_EQ(sender.statuses, std::vector<Status>{Status::subscribed});
    EXPECT_EQ(receiver.statuses, std::vector<Status>{Status::subscribed});
    EXPECT_EQ(run(sender.channel->send(changed, OrderedJson::object())), BackendSendResult::ok);
    ASSERT_TRUE(receiver.awaitHeard(1));
    settle();
    EXPECT_EQ(sender.heard, 0) << "the sender heard itself";

    // Another user's topic is refused, and a channel removed while it waits to rejoin says
    // nothing more.
    Probe intruder;
    intruder.subscribe(b->client->realtime(), topic);
    ASSERT_TRUE(intruder.awaitStatuses(1));
    EXPECT_EQ(intruder.statuses, std::vector<Status>{Status::channelError});
    EXPECT_TRUE(intruder.reasons[0].startsWith(QStringLiteral("Unauthorized"))) << intruder.reasons[0].toStdString();
    run(b->client->realtime().removeChannel(intruder.channel));
    timersB.advance(60s);
    settle();
    EXPECT_EQ(intruder.statuses.size(), 1u);
    EXPECT_FALSE(b->client->realtime().isConnected()) << "the last channel's removal leaves the socket open";

    // Over HTTP, from a channel object that is not subscribed; refused for the other user.
    auto unsubscribed = a->client->realtime().channel(topic, signalConfig);
    run(unsubscribed->httpSend(changed, OrderedJson::object()));
    ASSERT_TRUE(receiver.awaitHeard(2));
    run(a->client->realtime().removeChannel(unsubscribed));
    auto strangers = b->client->realtime().channel(topic, signalConfig);
    EXPECT_EQ(testing::failureOfTask<BackendRealtimeError>(strangers->httpSend(changed, OrderedJson::object())).status(), 403);

    // An acknowledgement that does not come in time is a time-out; a channel that is not joined
    // sends nothing.
    server->addFault({{QStringLiteral("kind"), QStringLiteral("delay")},
                      {QStringLiteral("path"), QStringLiteral("/realtime/v1/websocket")},
                      {QStringLiteral("scope"), email},
                      {QStringLiteral("delay_ms"), 3000}});
    std::optional<BackendSendResult> late;
    auto sendLate = [&]() -> QCoro::Task<> { late = co_await sender.channel->send(changed, OrderedJson::object()); };
    auto lateTask = sendLate();
    ASSERT_TRUE(receiver.awaitHeard(3));
    timersA.advance(10s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return late.has_value(); }, 60'000));
    EXPECT_EQ(late, BackendSendResult::timedOut);
    EXPECT_EQ(run(strangers->send(changed, OrderedJson::object())), BackendSendResult::error);

    // The token went in the join's payload only: the socket's address holds the publishable key.
    const QList<QJsonObject> joins = socketMessages(email, QStringLiteral("phx_join"));
    ASSERT_EQ(joins.size(), 2);
    for (const QJsonObject& join : joins) {
        const QUrlQuery query(join[QStringLiteral("query")].toString());
        QStringList names;
        for (const auto& [name, value] : query.queryItems()) {
            names.append(name);
        }
        names.sort();
        EXPECT_EQ(names, (QStringList{QStringLiteral("apikey"), QStringLiteral("vsn")}));
        EXPECT_EQ(query.queryItemValue(QStringLiteral("vsn")), QStringLiteral("1.0.0"));
        EXPECT_EQ(join[QStringLiteral("shape")][QStringLiteral("topic")].toString(), QStringLiteral("realtime:") + topic);
        EXPECT_TRUE(join[QStringLiteral("shape")][QStringLiteral("payloadKeys")].toArray().contains(QStringLiteral("access_token")));
    }

    // Removing leaves the topic; the receiver stays and the sender hears nothing more.
    run(a->client->realtime().removeChannel(sender.channel));
    EXPECT_EQ(socketMessages(email, QStringLiteral("phx_leave")).size(), 1);
    auto again = a->client->realtime().channel(topic, signalConfig);
    run(again->httpSend(changed, OrderedJson::object()));
    ASSERT_TRUE(receiver.awaitHeard(4));
    EXPECT_EQ(sender.statuses, std::vector<Status>{Status::subscribed});
    EXPECT_EQ(receiver.statuses, std::vector<Status>{Status::subscribed});
}

TEST_F(BackendRealtimeTest, AChannelComesBackAfterEveryFaultAndOnlyTheServicesCloseEndsIt)
{
    const QString email = DevServerControl::uniqueEmail(QStringLiteral("rt-faults"));
    FakeSecureKeyStore keyring;
    ManualTimerSource timers;
    auto a = deviceOf(email, keyring, timers);
    const QString topic = topicOf(*a);
    Probe probe;
    probe.subscribe(a->client->realtime(), topic);
    ASSERT_TRUE(probe.awaitStatuses(1));
    // An answered heartbeat changes nothing.
    timers.advance(25s);
    settle();
    timers.advance(25s);
    settle();
    ASSERT_EQ(probe.statuses, std::vector<Status>{Status::subscribed});

    struct Fault {
        const char* name;
        std::function<void()> arm;
        // Time moved after arming: the heartbeats that meet the fault.
        std::chrono::milliseconds until;
    };
    const QJsonObject dropAtNextMessage{{QStringLiteral("kind"), QStringLiteral("websocket_drop")}, {QStringLiteral("scope"), email}};
    const QJsonObject silence{{QStringLiteral("kind"), QStringLiteral("heartbeat_silence")}, {QStringLiteral("scope"), email}};
    const Fault faults[] = {
        {"the socket drops at its next message", [&] { server->addFault(dropAtNextMessage); }, 25s},
        {"the server drops the socket", [&] { server->call("POST", QStringLiteral("/realtime/drop"), {{QStringLiteral("scope"), email}}); }, 0s},
        {"a heartbeat goes unanswered", [&] { server->addFault(silence); }, 50s},
        {"the channel errs", [&] { push(topic, QStringLiteral("phx_error")); }, 0s},
    };
    for (const Fault& fault : faults) {
        const std::size_t before = probe.statuses.size();
        fault.arm();
        if (fault.until > 0s) {
            // One heartbeat at a time, so that its answer (or its absence) is seen.
            for (auto moved = 0s; moved < fault.until; moved += 25s) {
                timers.advance(25s);
                settle();
            }
        }
        ASSERT_TRUE(probe.awaitStatuses(before + 1)) << fault.name;
        EXPECT_EQ(probe.statuses[before], Status::channelError) << fault.name;
        EXPECT_FALSE(probe.channel->isJoined()) << fault.name;
        // The socket and the channel come back at the first delay.
        timers.advance(1s);
        ASSERT_TRUE(probe.awaitStatuses(before + 2)) << fault.name;
        EXPECT_EQ(probe.statuses[before + 1], Status::subscribed) << fault.name;
        EXPECT_TRUE(probe.channel->isJoined()) << fault.name;
    }
    // Still joined on the server: a broadcast arrives.
    auto other = a->client->realtime().channel(topic, signalConfig);
    run(other->httpSend(changed, OrderedJson::object()));
    ASSERT_TRUE(probe.awaitHeard(1));

    // The service's close ends the channel for good.
    const std::size_t before = probe.statuses.size();
    push(topic, QStringLiteral("phx_close"));
    ASSERT_TRUE(probe.awaitStatuses(before + 1));
    EXPECT_EQ(probe.statuses.back(), Status::closed);
    timers.advance(60s);
    settle();
    EXPECT_EQ(probe.statuses.size(), before + 1) << "a closed channel joined again";
    EXPECT_EQ(socketMessages(email, QStringLiteral("phx_join")).size(), 5);
}

TEST_F(BackendRealtimeTest, ATokenRefreshWhileJoinedKeepsTheChannelOnTheSameSocket)
{
    const QString email = DevServerControl::uniqueEmail(QStringLiteral("rt-refresh"));
    // Tokens of three seconds: the service closes a channel when its token expires.
    server->createUser(email, testing::devicePassword);
    server->setSwitches({{QStringLiteral("token_lifetime"), 3}}, email);
    FakeSecureKeyStore keyring;
    ManualTimerSource timers;
    auto a = device(keyring, timers);
    ASSERT_TRUE(run(a->auth().signInWithPassword(email, testing::devicePassword)).session);
    Probe probe;
    probe.subscribe(a->client->realtime(), topicOf(*a));
    ASSERT_TRUE(probe.awaitStatuses(1));
    ASSERT_EQ(probe.statuses, std::vector<Status>{Status::subscribed});

    server->setSwitches({{QStringLiteral("token_lifetime"), 3600}}, email);
    run(a->auth().refreshSession());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !socketMessages(email, QStringLiteral("access_token")).isEmpty(); }, 20000));
    const QJsonObject sent = socketMessages(email, QStringLiteral("access_token")).first();
    EXPECT_EQ(sent[QStringLiteral("shape")][QStringLiteral("payloadKeys")].toArray(), QJsonArray{QStringLiteral("access_token")});
    EXPECT_EQ(sent[QStringLiteral("shape")][QStringLiteral("topic")].toString(), QStringLiteral("realtime:") + topicOf(*a));

    // Past the join's token: the channel lives on and hears a broadcast.
    QTest::qWait(3500);
    auto other = a->client->realtime().channel(topicOf(*a), signalConfig);
    run(other->httpSend(changed, OrderedJson::object()));
    ASSERT_TRUE(probe.awaitHeard(1));
    EXPECT_EQ(probe.statuses, std::vector<Status>{Status::subscribed});
    EXPECT_EQ(socketMessages(email, QStringLiteral("phx_join")).size(), 1);
}

TEST_F(BackendRealtimeTest, TheSocketTrustsOnlyWhatTheTransportTrusts)
{
    // Without the test CA the devserver's certificate is unknown: no join, only errors.
    HttpsTransport systemOnly;
    FakeSecureKeyStore keyring;
    VelmoraSecureAuthStorage storage(QUrl(config->projectOrigin()), keyring);
    ManualTimerSource timers;
    BackendClient client(*config, systemOnly, storage, timers);
    Probe probe;
    probe.subscribe(client.realtime(), QStringLiteral("library-sync:00000000-0000-0000-0000-000000000000"));
    ASSERT_TRUE(probe.awaitStatuses(1));
    EXPECT_EQ(probe.statuses, std::vector<Status>{Status::channelError});
    EXPECT_FALSE(client.realtime().isConnected());
}

} // namespace
} // namespace app
