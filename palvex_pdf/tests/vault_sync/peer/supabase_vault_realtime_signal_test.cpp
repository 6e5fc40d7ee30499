// Guards the vault's realtime signal against the devserver: one device's announcement reaches the
// owner's other device once per publication, a second start opens no second channel, nothing is
// called back while the account service names no one, someone else or an unconfirmed owner, nor
// after stop; a channel that comes back after a dropped socket calls back exactly once, a first
// subscription never; and a publication without authorisation sends no request at all.
#include "account/peer/backend_fixture.h"
#include "account/scripted_account_service.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/vault_sync/supabase_vault_realtime_signal.h"
#include "support/manual_timer_source.h"
#include "vault_sync/account_vault_test_ids.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>

namespace app {
namespace {

using namespace std::chrono_literals;
using backend::testing::DevServerControl;
using testing::BackendDevice;
using testing::FakeSecureKeyStore;
using testing::ManualTimerSource;
using testing::run;
using testing::ScriptedAccountService;

const QString& vaultId = testing::accountVault;
const QString& otherVaultId = testing::otherAccountVault;
// An id of nobody this run created.
const QString& strangerId = testing::accountOwner;

// One device of the owner: its backend client on a hand-moved clock, the account service saying
// who is signed in, and what its signal called back.
struct SignalDevice {
    std::unique_ptr<BackendDevice> backend;
    ScriptedAccountService service;
    std::unique_ptr<SupabaseVaultRealtimeSignal> signal;
    int heard = 0;

    // The signal's removal of its channel resumes from the event loop once the client has
    // answered or gone; the application's loop runs on, a test's must be given the turn.
    ~SignalDevice()
    {
        signal.reset();
        backend.reset();
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }

    void listen(const QString& ownerId)
    {
        signal = std::make_unique<SupabaseVaultRealtimeSignal>(service, *backend->client, ownerId, vaultId);
        signal->start([this] { ++heard; });
    }
    bool awaitHeard(int count) { return QTest::qWaitFor([&] { return heard >= count; }, 60'000); }
    bool awaitJoined() { return QTest::qWaitFor([&] { return signal->isJoined(); }, 60'000); }
};

class SupabaseVaultRealtimeSignalTest : public testing::BackendTest {
protected:
    void SetUp() override
    {
        BackendTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        email = DevServerControl::uniqueEmail(QStringLiteral("vault-signal"));
        server->createUser(email, testing::devicePassword);
        a = deviceOf(email, keyringA, timersA);
        b = deviceOf(email, keyringB, timersB);
        ownerId = *a->backend->auth().currentUserId();
    }

    std::unique_ptr<SignalDevice> deviceOf(const QString& address, FakeSecureKeyStore& keyring, ManualTimerSource& timers)
    {
        auto made = std::make_unique<SignalDevice>();
        made->backend = device(keyring, timers);
        EXPECT_TRUE(run(made->backend->auth().signInWithPassword(address, testing::devicePassword)).session);
        VelmoraAccount account;
        account.id = *made->backend->auth().currentUserId();
        account.email = address;
        account.emailConfirmed = true;
        made->service.current = account;
        return made;
    }

    // The requests and websocket messages the devserver logged for `scope`.
    QList<QJsonObject> logged(const QString& scope, const QString& path, const QString& socketEvent = {})
    {
        QList<QJsonObject> out;
        for (const QJsonValue& entry : server->requestLog(scope)) {
            const QJsonObject shape = entry[QStringLiteral("shape")].toObject();
            if (entry[QStringLiteral("scope")].toString() == scope && entry[QStringLiteral("path")].toString() == path &&
                (socketEvent.isEmpty() || shape[QStringLiteral("event")].toString() == socketEvent)) {
                out.append(entry.toObject());
            }
        }
        return out;
    }

    // A broadcast on another vault's topic that device B hears on the same socket after anything
    // sent before it: once it arrived, an announcement sent earlier has been handled.
    void passMarker()
    {
        if (!marker) {
            marker = b->backend->client->realtime().channel(SupabaseVaultRealtimeSignal::topic(ownerId, otherVaultId), {});
            marker->onBroadcast(QString::fromLatin1(SupabaseVaultRealtimeSignal::event), [this](const OrderedJson&) { ++markers; });
            marker->subscribe([](BackendChannelStatus, const QString&) {});
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return marker->isJoined(); }, 60'000));
        const int before = markers;
        auto sender = a->backend->client->realtime().channel(marker->topic(), {});
        run(sender->httpSend(QString::fromLatin1(SupabaseVaultRealtimeSignal::event), OrderedJson::object()));
        run(a->backend->client->realtime().removeChannel(sender));
        ASSERT_TRUE(QTest::qWaitFor([&] { return markers > before; }, 60'000));
    }

    SupabaseVaultRealtimeSignal publisher() { return SupabaseVaultRealtimeSignal(a->service, *a->backend->client, ownerId, vaultId); }

    QString email;
    QString ownerId;
    FakeSecureKeyStore keyringA;
    FakeSecureKeyStore keyringB;
    ManualTimerSource timersA;
    ManualTimerSource timersB;
    std::unique_ptr<SignalDevice> a;
    std::unique_ptr<SignalDevice> b;
    std::shared_ptr<BackendRealtimeChannel> marker;
    int markers = 0;
};

TEST_F(SupabaseVaultRealtimeSignalTest, OwnerAndVaultIdsAreChecked)
{
    struct Case {
        QString owner;
        QString vault;
        QString message;
    };
    const QString account = QStringLiteral("Invalid PDF VELMORA account ID.");
    const QString vault = QStringLiteral("Invalid encrypted vault ID.");
    const Case cases[] = {
        {ownerId.toUpper(), vaultId, account},
        {QLatin1Char('{') + ownerId + QLatin1Char('}'), vaultId, account},
        {QString(), vaultId, account},
        {ownerId, vaultId.toUpper(), vault},
        {ownerId, vaultId.left(31), vault},
        {ownerId, vaultId + QLatin1Char('0'), vault},
    };
    for (const Case& c : cases) {
        try {
            SupabaseVaultRealtimeSignal made(b->service, *b->backend->client, c.owner, c.vault);
            ADD_FAILURE() << "accepted " << c.owner.toStdString() << " / " << c.vault.toStdString();
        } catch (const FormatException& error) {
            EXPECT_EQ(error.message(), c.message) << c.owner.toStdString() << " / " << c.vault.toStdString();
        }
    }
    EXPECT_EQ(SupabaseVaultRealtimeSignal::topic(ownerId, vaultId), QStringLiteral("vault-sync:") + ownerId + QLatin1Char(':') + vaultId);
}

TEST_F(SupabaseVaultRealtimeSignalTest, AnAnnouncementReachesTheOtherDeviceOnlyWhileItsAccountIsTheOwners)
{
    const QString topic = QStringLiteral("realtime:") + SupabaseVaultRealtimeSignal::topic(ownerId, vaultId);
    b->listen(ownerId);
    int secondCallback = 0;
    b->signal->start([&] { ++secondCallback; });
    ASSERT_TRUE(b->awaitJoined());
    passMarker();
    EXPECT_EQ(b->heard, 0) << "a first subscription called back";

    // One join for two starts.
    const auto joinsOfTopic = [&] {
        int count = 0;
        for (const QJsonObject& join : logged(email, QStringLiteral("/realtime/v1/websocket"), QStringLiteral("phx_join"))) {
            count += join[QStringLiteral("shape")][QStringLiteral("topic")].toString() == topic ? 1 : 0;
        }
        return count;
    };
    EXPECT_EQ(joinsOfTopic(), 1);

    SupabaseVaultRealtimeSignal fromA = publisher();
    const qsizetype broadcasts = logged(email, QStringLiteral("/realtime/v1/api/broadcast")).size();
    run(fromA.publish());
    // One request over HTTP, from a channel that never joined.
    EXPECT_EQ(logged(email, QStringLiteral("/realtime/v1/api/broadcast")).size(), broadcasts + 1);
    ASSERT_TRUE(b->awaitHeard(1));
    passMarker();
    EXPECT_EQ(b->heard, 1);
    EXPECT_EQ(secondCallback, 0) << "the second start replaced the callback";
    EXPECT_EQ(joinsOfTopic(), 1) << "the publisher joined the topic";

    // Device B's account service no longer names the confirmed owner: announcements still arrive
    // on the socket but call nothing back.
    const VelmoraAccount signedIn = *b->service.current;
    struct Case {
        const char* name;
        std::optional<VelmoraAccount> account;
    };
    VelmoraAccount unconfirmed = signedIn;
    unconfirmed.emailConfirmed = false;
    VelmoraAccount someoneElse = signedIn;
    someoneElse.id = strangerId;
    const Case cases[] = {{"signed out", std::nullopt}, {"another account", someoneElse}, {"e-mail not confirmed", unconfirmed}};
    for (const Case& c : cases) {
        b->service.current = c.account;
        run(fromA.publish());
        passMarker();
        EXPECT_EQ(b->heard, 1) << c.name;
        b->service.current = signedIn;
    }
    run(fromA.publish());
    ASSERT_TRUE(b->awaitHeard(2)) << "the signal did not come back with the owner";

    // After stop nothing is heard, and the channel left its topic.
    b->signal->stop();
    EXPECT_FALSE(b->signal->isStarted());
    run(fromA.publish());
    passMarker();
    EXPECT_EQ(b->heard, 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !logged(email, QStringLiteral("/realtime/v1/websocket"), QStringLiteral("phx_leave")).isEmpty(); }, 60'000));
}

TEST_F(SupabaseVaultRealtimeSignalTest, AChannelBackAfterADroppedSocketCallsBackExactlyOnce)
{
    b->listen(ownerId);
    ASSERT_TRUE(b->awaitJoined());
    passMarker();
    ASSERT_EQ(b->heard, 0);

    // The socket drops at its next message, the heartbeat; the client's reconnection brings the
    // channel back and the signal calls back once for what it may have missed.
    server->addFault({{QStringLiteral("kind"), QStringLiteral("websocket_drop")}, {QStringLiteral("scope"), email}});
    timersB.advance(25s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !b->signal->isJoined(); }, 60'000));
    EXPECT_EQ(b->heard, 0) << "the interruption itself called back";
    timersB.advance(1s);
    ASSERT_TRUE(b->awaitHeard(1));
    EXPECT_TRUE(b->signal->isJoined());
    passMarker();
    EXPECT_EQ(b->heard, 1);

    // Back to one callback per announcement.
    SupabaseVaultRealtimeSignal fromA = publisher();
    run(fromA.publish());
    ASSERT_TRUE(b->awaitHeard(2));
    passMarker();
    EXPECT_EQ(b->heard, 2);
}

TEST_F(SupabaseVaultRealtimeSignalTest, NothingIsSentOrStartedWithoutTheOwnersAuthorisation)
{
    // The account service signed out while the client still holds the owner's session.
    a->service.current.reset();
    SupabaseVaultRealtimeSignal fromA = publisher();
    run(fromA.publish());
    fromA.start([] {});
    EXPECT_FALSE(fromA.isStarted());

    // A client signed in as someone else, whatever the account service says.
    const QString stranger = DevServerControl::uniqueEmail(QStringLiteral("vault-signal-stranger"));
    server->createUser(stranger, testing::devicePassword);
    FakeSecureKeyStore keyringC;
    ManualTimerSource timersC;
    auto c = deviceOf(stranger, keyringC, timersC);
    c->service.current = *b->service.current;
    SupabaseVaultRealtimeSignal fromC(c->service, *c->backend->client, ownerId, vaultId);
    run(fromC.publish());
    fromC.start([] {});
    EXPECT_FALSE(fromC.isStarted());

    EXPECT_TRUE(logged(email, QStringLiteral("/realtime/v1/api/broadcast")).isEmpty());
    EXPECT_TRUE(logged(stranger, QStringLiteral("/realtime/v1/api/broadcast")).isEmpty());
    EXPECT_TRUE(logged(stranger, QStringLiteral("/realtime/v1/websocket")).isEmpty());
    EXPECT_FALSE(a->backend->client->realtime().isConnected());

    // Authorised again, the same signal publishes.
    a->service.current = *b->service.current;
    run(fromA.publish());
    EXPECT_EQ(logged(email, QStringLiteral("/realtime/v1/api/broadcast")).size(), 1);
}

} // namespace
} // namespace app
