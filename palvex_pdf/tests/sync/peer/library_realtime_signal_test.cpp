// Guards the cloud library's realtime signal against the devserver: only a lower-case account id
// is taken; a first subscription asks for a sync only when it came late, a resubscription always
// once; a channel the service closes is reopened after 2, 5, 15 and then 30 s, the wait starting
// over after a subscription, and a sign-out during the wait stops the signal for good; an
// announcement goes over the subscribed channel, or over HTTP while there is none; a stopped
// signal hears nothing; and the other device's engine syncs as soon as one device pushed.
#include "account/scripted_account_service.h"
#include "sync/library_engine_support.h"
#include "sync/peer/library_device.h"
#include "support/manual_timer_source.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/sync/library_realtime_signal.h"
#include "palvex_pdf/vault/vault_idle_settings.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>

namespace app::testing {
namespace {

using namespace std::chrono_literals;
using backend::testing::DevServerControl;

const QString websocket = QStringLiteral("/realtime/v1/websocket");
const QString httpBroadcast = QStringLiteral("/realtime/v1/api/broadcast");

// One device of the owner: its backend client on hand-moved time, the account service naming who
// is signed in, its signal on time of its own, and how often the signal asked for a sync.
struct SignalSide {
    std::unique_ptr<BackendDevice> backend;
    ScriptedAccountService service;
    ManualTimerSource clientTimers;
    ManualTimerSource signalTimers;
    std::unique_ptr<SupabaseLibraryRealtimeSignal> signal;
    int syncs = 0;

    ~SignalSide()
    {
        signal.reset();
        backend.reset();
        // Removals of channels resume from the event loop.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }
    void listen()
    {
        signal = std::make_unique<SupabaseLibraryRealtimeSignal>(service, *backend->client, service.current->id, signalTimers);
        signal->start([this] { ++syncs; });
    }
    bool awaitSubscribed() { return QTest::qWaitFor([&] { return signal->isSubscribed(); }, 60'000); }
};

class LibraryRealtimeSignalTest : public BackendTest {
protected:
    void SetUp() override
    {
        BackendTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        email = DevServerControl::uniqueEmail(QStringLiteral("library-signal"));
        server->createUser(email, devicePassword);
    }

    std::unique_ptr<SignalSide> sideOf(FakeSecureKeyStore& keyring)
    {
        auto made = std::make_unique<SignalSide>();
        made->backend = device(keyring, made->clientTimers);
        EXPECT_TRUE(run(made->backend->auth().signInWithPassword(email, devicePassword)).session);
        VelmoraAccount account;
        account.id = made->backend->auth().currentUserId().value_or(QString());
        account.email = email;
        account.emailConfirmed = true;
        made->service.current = account;
        return made;
    }
    // What the devserver logged of this account at a path, websocket messages by their event.
    int logged(const QString& path, const QString& socketEvent = {})
    {
        int count = 0;
        for (const QJsonValue& entry : server->requestLog(email)) {
            count += entry[QStringLiteral("path")].toString() == path &&
                     (socketEvent.isEmpty() || entry[QStringLiteral("shape")].toObject()[QStringLiteral("event")].toString() == socketEvent);
        }
        return count;
    }
    // The service closes the owner's channel on every device that holds it.
    void closeChannels(const QString& ownerId)
    {
        server->call("POST", QStringLiteral("/realtime/push"),
                     {{QStringLiteral("topic"), SupabaseLibraryRealtimeSignal::topic(ownerId)}, {QStringLiteral("event"), QStringLiteral("phx_close")}});
    }
    // The next answer the realtime service gives this account waits a minute.
    void holdNextSocketAnswer()
    {
        server->addFault({{QStringLiteral("kind"), QStringLiteral("delay")}, {QStringLiteral("delay_ms"), 60000}, {QStringLiteral("path"), websocket},
                          {QStringLiteral("scope"), email}});
    }
    // A plain channel of the owner's topic on `side`'s client that counts what it hears.
    std::shared_ptr<BackendRealtimeChannel> listener(SignalSide& side, int& heard)
    {
        auto channel = side.backend->client->realtime().channel(SupabaseLibraryRealtimeSignal::topic(side.service.current->id), {});
        channel->onBroadcast(QString::fromLatin1(SupabaseLibraryRealtimeSignal::event), [&heard](const OrderedJson&) { ++heard; });
        channel->subscribe([](BackendChannelStatus, const QString&) {});
        EXPECT_TRUE(QTest::qWaitFor([&] { return channel->isJoined(); }, 60'000));
        return channel;
    }

    QString email;
    FakeSecureKeyStore keyringA;
    FakeSecureKeyStore keyringB;
    FakeSecureKeyStore keyringC;
};

TEST_F(LibraryRealtimeSignalTest, OnlyALowerCaseAccountIdNamesTheTopic)
{
    auto a = sideOf(keyringA);
    const QString id = a->service.current->id;
    for (const QString& wrong : {id.toUpper(), QLatin1Char('{') + id + QLatin1Char('}'), QString(), id.left(35)}) {
        try {
            SupabaseLibraryRealtimeSignal made(a->service, *a->backend->client, wrong);
            ADD_FAILURE() << "accepted " << wrong.toStdString();
        } catch (const FormatException& error) {
            EXPECT_EQ(error.message(), QStringLiteral("Invalid PDF VELMORA account ID."));
        }
    }
    EXPECT_EQ(SupabaseLibraryRealtimeSignal::topic(id), QStringLiteral("library-sync:") + id);
}

TEST_F(LibraryRealtimeSignalTest, AFirstSubscriptionAsksForASyncOnlyWhenItCameLate)
{
    const struct {
        std::chrono::milliseconds after;
        int syncs;
    } cases[] = {{2s, 0}, {31s, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.after.count());
        auto a = sideOf(keyringA);
        a->listen();
        // Time passes before the service's answer is handled.
        a->signalTimers.advance(c.after);
        ASSERT_TRUE(a->awaitSubscribed());
        EXPECT_EQ(a->syncs, c.syncs);
    }
}

TEST_F(LibraryRealtimeSignalTest, AResubscriptionAfterADroppedSocketAsksForOneSync)
{
    auto a = sideOf(keyringA);
    a->listen();
    ASSERT_TRUE(a->awaitSubscribed());
    ASSERT_EQ(a->syncs, 0);
    // The socket drops at its next message, the heartbeat; the client's own rejoin brings the
    // channel back, and the signal keeps it.
    server->addFault({{QStringLiteral("kind"), QStringLiteral("websocket_drop")}, {QStringLiteral("scope"), email}});
    a->clientTimers.advance(25s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !a->signal->isSubscribed(); }, 60'000));
    EXPECT_EQ(a->syncs, 0);
    EXPECT_TRUE(a->signal->hasChannel()) << "the signal reconnected by itself";
    a->clientTimers.advance(1s);
    ASSERT_TRUE(a->awaitSubscribed());
    EXPECT_EQ(a->syncs, 1);
}

TEST_F(LibraryRealtimeSignalTest, AClosedChannelIsReopenedAfterGrowingWaitsThatStartOverOnSuccess)
{
    auto a = sideOf(keyringA);
    const QString ownerId = a->service.current->id;
    a->listen();
    // The start-up window is over: only reconnects are timed below.
    a->signalTimers.advance(30s);
    ASSERT_TRUE(a->awaitSubscribed());
    const int firstSyncs = a->syncs;

    closeChannels(ownerId);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !a->signal->hasChannel(); }, 60'000));
    EXPECT_EQ(a->signalTimers.earliestDueIn(), std::chrono::milliseconds(2s));
    // Closed again each time while the new channel still waits for the service's answer to its
    // join: the waits grow.
    const struct {
        std::chrono::milliseconds wait;
        std::chrono::milliseconds next;
    } closes[] = {{2s, 5s}, {5s, 15s}, {15s, 30s}, {30s, 30s}};
    for (const auto& c : closes) {
        SCOPED_TRACE(c.wait.count());
        holdNextSocketAnswer();
        const int joins = logged(websocket, QStringLiteral("phx_join"));
        a->signalTimers.advance(c.wait);
        ASSERT_TRUE(a->signal->hasChannel());
        ASSERT_TRUE(QTest::qWaitFor([&] { return logged(websocket, QStringLiteral("phx_join")) > joins; }, 60'000));
        closeChannels(ownerId);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !a->signal->hasChannel(); }, 60'000));
        EXPECT_EQ(a->signalTimers.earliestDueIn(), c.next);
    }
    EXPECT_FALSE(a->signal->isSubscribed());
    EXPECT_EQ(a->syncs, firstSyncs);

    // The next one subscribes: a sync for what was missed, and the wait starts over.
    a->signalTimers.advance(30s);
    ASSERT_TRUE(a->awaitSubscribed());
    EXPECT_EQ(a->syncs, firstSyncs + 1);
    closeChannels(ownerId);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !a->signal->hasChannel(); }, 60'000));
    EXPECT_EQ(a->signalTimers.earliestDueIn(), std::chrono::milliseconds(2s));

    // Signed out while it waits: the signal gives up, and publishes nothing.
    a->service.current.reset();
    a->signalTimers.advance(2s);
    EXPECT_FALSE(a->signal->isStarted());
    EXPECT_FALSE(a->signal->hasChannel());
    const int broadcasts = logged(httpBroadcast);
    run(a->signal->publish());
    EXPECT_EQ(logged(httpBroadcast), broadcasts);
}

TEST_F(LibraryRealtimeSignalTest, AnAnnouncementTakesTheChannelOnceSubscribedAndHttpBefore)
{
    auto a = sideOf(keyringA);
    auto b = sideOf(keyringB);
    // A third device hears every announcement on a plain channel of its own.
    auto c = sideOf(keyringC);
    int heard = 0;
    const auto ear = listener(*c, heard);

    holdNextSocketAnswer();
    const int joins = logged(websocket, QStringLiteral("phx_join"));
    a->listen();
    ASSERT_TRUE(QTest::qWaitFor([&] { return logged(websocket, QStringLiteral("phx_join")) > joins; }, 60'000));
    ASSERT_FALSE(a->signal->isSubscribed());
    const int broadcasts = logged(httpBroadcast);
    run(a->signal->publish());
    EXPECT_EQ(logged(httpBroadcast), broadcasts + 1) << "still connecting: over HTTP";
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard == 1; }, 60'000));

    // Subscribed: over the channel, acknowledged by the service.
    a->signal->stop();
    a->listen();
    ASSERT_TRUE(a->awaitSubscribed());
    run(a->signal->publish());
    EXPECT_EQ(logged(httpBroadcast), broadcasts + 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard == 2; }, 60'000));

    // B hears A's announcements until it stops.
    b->listen();
    ASSERT_TRUE(b->awaitSubscribed());
    run(a->signal->publish());
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard == 3 && b->syncs == 1; }, 60'000));
    b->signal->stop();
    run(a->signal->publish());
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard == 4; }, 60'000));
    EXPECT_EQ(b->syncs, 1);
    EXPECT_EQ(a->syncs, 0) << "heard its own announcement";
}

TEST_F(LibraryRealtimeSignalTest, TheOtherDevicesEngineSyncsAsSoonAsOneDevicePushed)
{
    TempFolder support;
    VaultIdleSettings idle{[&] { return support.path(); }};
    VaultRouteGrace grace{idle};
    // Follow-up runs and debounces never come: only the signal can start B's run.
    ManualTimerSource engineTimers;
    {
        LibraryDevice a(*config, *transport, email, grace);
        LibraryDevice b(*config, *transport, email, grace);
        const auto signalOf = [&](LibraryDevice& d) {
            return std::make_unique<SupabaseLibraryRealtimeSignal>(*d.service, *d.backend.client, d.ownerId, engineTimers);
        };
        auto signalB = signalOf(b);
        const SupabaseLibraryRealtimeSignal& listening = *signalB;
        auto engineA = a.engine(signalOf(a), engineTimers);
        auto engineB = b.engine(std::move(signalB), engineTimers);
        run(engineA->start());
        run(engineB->start());
        ASSERT_FALSE(engineB->lastError()) << lastErrorText(*engineB).toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return listening.isSubscribed(); }, 60'000));

        a.import(onePagePdf("rings"), QStringLiteral("Timbre.pdf"));
        run(engineA->syncNow());
        eventually([&] { return !engineA->syncing(); }, "A's run ends");
        ASSERT_FALSE(engineA->lastError()) << lastErrorText(*engineA).toStdString();
        EXPECT_TRUE(eventually([&] { return b.repository->documents().size() == 1; }, "B downloads A's document"));
        eventually([&] { return !engineB->syncing(); }, "B's run ends");
        EXPECT_FALSE(engineB->lastError()) << lastErrorText(*engineB).toStdString();
        engineA->dispose();
        engineB->dispose();
    }
    // The removals of the signals' channels resume from the event loop once their clients are gone.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

} // namespace
} // namespace app::testing
