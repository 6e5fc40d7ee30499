// Guards the backend client's sessions against the devserver: a session lives in the keyring and
// comes back on the next start, it is refreshed once however many ask, a session the service
// refuses is dropped while one that merely got no answer is kept, events arrive in order and only
// on their own client, and sign-out ends the session on the service and on the device.
#include "account/peer/backend_fixture.h"
#include "palvex_pdf/account/platform/backend/backend_auth_error.h"
#include "palvex_pdf/core/sha256.h"
#include "support/manual_timer_source.h"

#include <QJsonArray>
#include <QJsonObject>

namespace app {
namespace {

using namespace std::chrono_literals;
using backend::testing::DevServerControl;
using testing::BackendTest;
using testing::devicePassword;
using testing::FakeSecureKeyStore;
using testing::failureOfTask;
using testing::run;
using Event = BackendAuthEvent;

using BackendAuthTest = BackendTest;

// The request log's entry of the newest request to the path for the account.
QJsonObject lastRequest(DevServerControl& server, const QString& path, const QString& scope)
{
    // Each match overwrites the one before, so the last in log order is returned. Without a match
    // the object stays empty and its fields read as empty texts, which makes the caller's
    // comparison fail instead of crashing.
    QJsonObject found;
    for (const QJsonValue& entry : server.requestLog(scope)) {
        if (entry[QStringLiteral("path")].toString() == path && entry[QStringLiteral("scope")].toString() == scope) {
            found = entry.toObject();
        }
    }
    return found;
}

// The steps build on one keyring: the sign-up fills it, a second client restores from it and then
// renews what it holds. Their order cannot be changed, because each event list includes the events
// of the steps before.
TEST_F(BackendAuthTest, ASessionIsKeptRestoredAndRefreshedOnceWithItsEventsInOrder)
{
    const QString email = DevServerControl::uniqueEmail(QStringLiteral("sessions"));
    // Has to be set before the sign-up, since the assertions after it expect a session and a
    // confirmed user straight away.
    server->setSwitches({{QStringLiteral("auto_confirm"), true}}, email);
    FakeSecureKeyStore keyring;
    auto first = device(keyring);
    const BackendAuthResult signedUp = run(first->auth().signUp(email, devicePassword, {{"display_name", "Ana"}}));
    ASSERT_TRUE(signedUp.session);
    ASSERT_TRUE(signedUp.user && signedUp.user->isConfirmed());
    EXPECT_EQ(signedUp.user->userMetadata.value("display_name", ""), "Ana");
    // The number is the total of events since the client was made, not of further ones, which is
    // why later waits ask for 2, 3 and 4.
    ASSERT_TRUE(first->awaitEvents(1));
    EXPECT_EQ(first->events, std::vector<Event>{Event::signedIn});
    ASSERT_TRUE(keyring.items.contains(first->storage.sessionKey()));

    // The verifier was stored before the request, and the request carried its challenge.
    const QString verifier = keyring.items.value(first->storage.codeVerifierKey());
    EXPECT_EQ(verifier.size(), 112);
    // The challenge is worked out again here, apart from the client: SHA-256 over the verifier's
    // characters as they stand, then URL-safe base64 without padding. The 32 bytes of the digest
    // give 43 characters.
    const Sha256::Digest digest = Sha256::of(verifier.toLatin1());
    const QString challenge = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest.data()), 32)
                                                      .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    const QJsonObject shape = lastRequest(*server, QStringLiteral("/auth/v1/signup"), email)[QStringLiteral("shape")].toObject();
    EXPECT_EQ(shape[QStringLiteral("codeChallenge")].toString(), challenge);
    EXPECT_TRUE(shape[QStringLiteral("bodyKeys")].toArray().contains(QStringLiteral("code_challenge_method")));

    // A second start over the same keyring finds the session without asking anyone.
    testing::ManualTimerSource timers;
    // Time for this client moves only by advance(), so its scheduled refresh cannot slip in early
    // and upset the event counts.
    auto restarted = device(keyring, timers);
    run(restarted->auth().initialize());
    ASSERT_TRUE(restarted->awaitEvents(1));
    EXPECT_EQ(restarted->events, std::vector<Event>{Event::initialSession});
    EXPECT_EQ(restarted->auth().currentUserId(), signedUp.user->id);
    // The same access token on both clients shows that the session was restored as stored and not
    // renewed on the way.
    EXPECT_EQ(restarted->auth().currentSession()->accessToken, first->auth().currentSession()->accessToken);

    // Short-lived tokens from here on: two callers at once share one refresh (a second request
    // with the same refresh token would be refused as reused).
    server->setSwitches({{QStringLiteral("token_lifetime"), 2}}, email);
    // Both tasks are started before either is awaited, because a QCoro task runs as soon as it is
    // called. Awaiting the first before making the second would run them one after the other and
    // test nothing about sharing.
    auto both = [&]() -> QCoro::Task<> {
        auto a = restarted->auth().refreshSession();
        auto b = restarted->auth().refreshSession();
        co_await a;
        co_await b;
    };
    run(both());
    ASSERT_TRUE(restarted->awaitEvents(2));
    // Two seconds of life already count as expiring when the token is issued, so the test needs no
    // real waiting.
    EXPECT_TRUE(restarted->auth().isExpiring(*restarted->auth().currentSession()));
    // The scheduled refresh comes on its own; a request on an expiring session refreshes first.
    timers.advance(30s);
    ASSERT_TRUE(restarted->awaitEvents(3));
    // The lookup itself causes the fourth event. The count is one for the restored session, one
    // for the shared refresh, one for the timer and one for this call.
    const BackendUser user = run(restarted->auth().getUser());
    EXPECT_EQ(user.id, signedUp.user->id);
    ASSERT_TRUE(restarted->awaitEvents(4));
    EXPECT_EQ(restarted->events,
              (std::vector<Event>{Event::initialSession, Event::tokenRefreshed, Event::tokenRefreshed, Event::tokenRefreshed}));
    // What the keyring holds is the newest session.
    const BackendSession stored = BackendSession::fromStored(keyring.items.value(first->storage.sessionKey()).toUtf8());
    EXPECT_EQ(stored.refreshToken, restarted->auth().currentSession()->refreshToken);
}

// Three starts over the same keyring, each finding what the step before left there: an expiring
// session, one the service has ended, and a text that cannot be parsed.
TEST_F(BackendAuthTest, AtStartAnExpiringSessionIsRefreshedAndARefusedOrUnreadableOneIsGone)
{
    const QString email = DevServerControl::uniqueEmail(QStringLiteral("startup"));
    // Set before signing in, so the session that reaches the keyring is already an expiring one.
    server->setSwitches({{QStringLiteral("token_lifetime"), 2}}, email);
    FakeSecureKeyStore keyring;
    auto signedIn = signedInDevice(keyring, email);
    const QString sessionKey = signedIn->storage.sessionKey();

    auto refreshed = device(keyring);
    run(refreshed->auth().initialize());
    ASSERT_TRUE(refreshed->awaitEvents(2));
    EXPECT_EQ(refreshed->events, (std::vector<Event>{Event::initialSession, Event::tokenRefreshed}));
    // The first client still holds the old session in memory, which gives the value to compare
    // with: a refresh replaces the refresh token too.
    EXPECT_NE(refreshed->auth().currentSession()->refreshToken, signedIn->auth().currentSession()->refreshToken);

    // This ends the session on the service only. The keyring still has it, so the next client
    // first announces it as its initial session and learns of the refusal when it tries to
    // refresh.
    server->revokeSessions(email);
    auto refused = device(keyring);
    // A refused refresh must not come out of initialize() as an exception, which run() would pass
    // on here; it shows only as the signedOut event.
    run(refused->auth().initialize());
    ASSERT_TRUE(refused->awaitEvents(2));
    EXPECT_EQ(refused->events, (std::vector<Event>{Event::initialSession, Event::signedOut}));
    EXPECT_EQ(refused->auth().currentSession(), nullptr);
    EXPECT_FALSE(keyring.items.contains(sessionKey));

    // The refused start removed the item, so a cut-off JSON text is put in its place.
    keyring.items.insert(sessionKey, QStringLiteral("{\"access_token\":\"cut"));
    auto unreadable = device(keyring);
    run(unreadable->auth().initialize());
    // Listeners still get an event when nothing could be restored, so code waiting for the start
    // to finish is not left hanging.
    ASSERT_TRUE(unreadable->awaitEvents(1));
    EXPECT_EQ(unreadable->auth().currentSession(), nullptr);
    EXPECT_FALSE(keyring.items.contains(sessionKey));
}

TEST_F(BackendAuthTest, ASessionTheServiceNoLongerKnowsIsDropped)
{
    struct Case {
        const char* name;
        bool legacyForm;
        bool byRefresh;
    };
    const Case cases[] = {
        {"refresh after revocation", false, true},
        {"user lookup after revocation", false, false},
        {"refresh, older error form", true, true},
        {"user lookup, older error form", true, false},
    };
    for (const Case& c : cases) {
        const QString email = DevServerControl::uniqueEmail(QStringLiteral("revoked"));
        FakeSecureKeyStore keyring;
        auto signedIn = signedInDevice(keyring, email);
        // Switched on after the sign-in, so only the refusals that follow take the older form.
        if (c.legacyForm) {
            server->setSwitches({{QStringLiteral("legacy_session_error"), true}}, email);
        }
        // The count of 1 confirms that the sign-in had opened exactly one session on the service,
        // and that it is now ended.
        EXPECT_EQ(server->revokeSessions(email), 1) << c.name;
        const BackendAuthError error =
            c.byRefresh ? failureOfTask<BackendAuthError>(signedIn->auth().refreshSession()) : failureOfTask<BackendAuthError>(signedIn->auth().getUser());
        EXPECT_FALSE(error.isRetryableFetch()) << c.name;
        // Only the user lookup has to name the session as revoked. For a refresh it is enough that
        // the error is not worth retrying, and the session is dropped all the same.
        if (!c.byRefresh) {
            EXPECT_TRUE(error.isRevokedSession()) << c.name;
        }
        EXPECT_EQ(signedIn->auth().currentSession(), nullptr) << c.name;
        EXPECT_FALSE(keyring.items.contains(signedIn->storage.sessionKey())) << c.name;
        ASSERT_TRUE(signedIn->awaitEvents(2)) << c.name;
        EXPECT_EQ(signedIn->events, (std::vector<Event>{Event::signedIn, Event::signedOut})) << c.name;
    }
}

TEST_F(BackendAuthTest, AFailureWithoutAnAnswerOrOfTheServiceKeepsTheSession)
{
    const QString email = DevServerControl::uniqueEmail(QStringLiteral("retryable"));
    FakeSecureKeyStore keyring;
    auto signedIn = signedInDevice(keyring, email);
    const QString path = QStringLiteral("/auth/v1/user");
    // The transport sends a request again by itself when the connection closes before any answer
    // (three times at most), so the close is armed for every try.
    const QJsonObject faults[] = {
        {{QStringLiteral("kind"), QStringLiteral("close")}, {QStringLiteral("path"), path}, {QStringLiteral("scope"), email}, {QStringLiteral("times"), 4}},
        {{QStringLiteral("kind"), QStringLiteral("status")}, {QStringLiteral("status"), 503}, {QStringLiteral("path"), path}, {QStringLiteral("scope"), email}},
    };
    for (const QJsonObject& fault : faults) {
        // For the close, the first send and three repeats make the 4 times it is armed. With 3,
        // the last repeat would be answered and no error would come.
        server->addFault(fault);
        const BackendAuthError error = failureOfTask<BackendAuthError>(signedIn->auth().getUser());
        EXPECT_TRUE(error.isRetryableFetch()) << fault[QStringLiteral("kind")].toString().toStdString();
        EXPECT_NE(signedIn->auth().currentSession(), nullptr);
    }
    // A refresh that reaches no server (the same project host, a port where nothing listens)
    // keeps the session it could not renew.
    const VelmoraAccountConfig unreachable = VelmoraAccountConfig::fromValues(QStringLiteral("https://127.0.0.1:1"), server->publishableKey());
    // This client shares the keyring with the signed-in one, so initialize() gives it that session
    // and there is something to lose when the refresh fails.
    testing::BackendDevice offline(unreachable, *transport, keyring);
    run(offline.auth().initialize());
    const BackendAuthError offlineError = failureOfTask<BackendAuthError>(offline.auth().refreshSession());
    EXPECT_TRUE(offlineError.isRetryableFetch());
    // Both kinds of failure are worth retrying, but only the one without any answer is a transport
    // failure.
    EXPECT_TRUE(offlineError.isTransportFailure());
    EXPECT_NE(offline.auth().currentSession(), nullptr);
    EXPECT_TRUE(keyring.items.contains(signedIn->storage.sessionKey()));

    // The faults are used up by now, so the same session must work again without a new sign-in.
    EXPECT_EQ(run(signedIn->auth().getUser()).email, email);
    // The absence of an event cannot be awaited. Running the event loop once delivers what is
    // still queued, so a wrong signedOut would be in the list before it is compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(signedIn->events, std::vector<Event>{Event::signedIn});
}

TEST_F(BackendAuthTest, TwoClientsKeepTheirOwnSessionsAndEventsAndSignOutEndsOnlyOne)
{
    const QString emailA = DevServerControl::uniqueEmail(QStringLiteral("device-a"));
    const QString emailB = DevServerControl::uniqueEmail(QStringLiteral("device-b"));
    FakeSecureKeyStore keyringA;
    FakeSecureKeyStore keyringB;
    auto a = signedInDevice(keyringA, emailA);
    auto b = signedInDevice(keyringB, emailB);
    // Copied before the sign-out, because currentSession() is null afterwards and the token is
    // needed to ask the service directly.
    const SecureBytes oldToken = a->auth().currentSession()->accessToken.clone();

    run(a->auth().signOut());
    ASSERT_TRUE(a->awaitEvents(2));
    EXPECT_EQ(a->events, (std::vector<Event>{Event::signedIn, Event::signedOut}));
    EXPECT_EQ(b->events, std::vector<Event>{Event::signedIn});
    EXPECT_EQ(a->auth().currentSession(), nullptr);
    // The whole keyring must be empty, so no other item of the account may stay behind with the
    // session gone.
    EXPECT_TRUE(keyringA.items.isEmpty());
    EXPECT_TRUE(keyringB.items.contains(b->storage.sessionKey()));
    EXPECT_EQ(run(b->auth().getUser()).email, emailB);

    // The service ended A's session: its old token is refused.
    HttpsRequest lookup;
    // Sent past the client, which no longer has a session to send. Only a bare request with the
    // old token can show that the service itself refuses it.
    lookup.method = "GET";
    lookup.url = QUrl(server->origin() + QStringLiteral("/auth/v1/user"));
    lookup.headers = {{"apikey", server->publishableKey().toLatin1()}, {"Authorization", "Bearer " + oldToken.view().toByteArray()}};
    EXPECT_EQ(run(transport->fetch(lookup, 65536)).head.status, 403);
    // The signed-out client gives its own code for having no session, and not the 403 that the
    // service gave above.
    EXPECT_EQ(failureOfTask<BackendAuthError>(a->auth().getUser()).code(), QStringLiteral("session_missing"));
}

TEST_F(BackendAuthTest, RecoveryConfirmationAndUserChanges)
{
    const QString email = DevServerControl::uniqueEmail(QStringLiteral("recovery"));
    const QString newPassword = devicePassword + QStringLiteral("-next");
    FakeSecureKeyStore keyring;
    auto signedIn = signedInDevice(keyring, email);

    const BackendUser renamed = run(signedIn->auth().updateUser({std::nullopt, std::nullopt, OrderedJson{{"display_name", "Bea"}}}));
    EXPECT_EQ(renamed.userMetadata.value("display_name", ""), "Bea");
    // The change must also reach the user held inside the current session, or the old name would
    // show until the next refresh.
    EXPECT_EQ(signedIn->auth().currentSession()->user.userMetadata.value("display_name", ""), "Bea");
    ASSERT_TRUE(signedIn->awaitEvents(2));
    EXPECT_EQ(signedIn->events.back(), Event::userUpdated);

    run(signedIn->auth().resetPasswordForEmail(email));
    const QString code = server->latestCode(email, QStringLiteral("recovery"));
    ASSERT_EQ(code.size(), 8);
    FakeSecureKeyStore otherKeyring;
    auto recovering = device(otherKeyring);
    // The wrong code is tried first on purpose of order: the right one must still work after a
    // failed attempt.
    const BackendAuthError wrong = failureOfTask<BackendAuthError>(recovering->auth().verifyRecovery(email, QStringLiteral("00000000")));
    EXPECT_EQ(wrong.code(), QStringLiteral("otp_expired"));
    // The code alone opens a session on a device whose keyring was empty, and that session is what
    // lets the next call set a password without the old one.
    EXPECT_TRUE(run(recovering->auth().verifyRecovery(email, code)).session);
    run(recovering->auth().updateUser({newPassword, std::nullopt, std::nullopt}));
    FakeSecureKeyStore thirdKeyring;
    // The client is a temporary that lives to the end of this statement, so run() has to finish
    // the task within it.
    EXPECT_TRUE(run(device(thirdKeyring)->auth().signInWithPassword(email, newPassword)).session);
    // Signing in with the old password must fail even though this keyring already holds a valid
    // session from the line before.
    const BackendAuthError old = failureOfTask<BackendAuthError>(device(thirdKeyring)->auth().signInWithPassword(email, devicePassword));
    EXPECT_EQ(old.code(), QStringLiteral("invalid_credentials"));
    EXPECT_EQ(old.status(), 400);

    // An address that waits for its confirmation gets the mail again.
    const QString unconfirmed = DevServerControl::uniqueEmail(QStringLiteral("resend"));
    // The last argument leaves the address unconfirmed, which both the resend and the refused
    // sign-in below depend on.
    server->createUser(unconfirmed, devicePassword, false);
    run(signedIn->auth().resend(unconfirmed));
    EXPECT_EQ(server->latestCode(unconfirmed, QStringLiteral("signup")).size(), 8);
    // The password is right here, so the refusal has to name the missing confirmation and not
    // invalid credentials.
    EXPECT_EQ(failureOfTask<BackendAuthError>(signedIn->auth().signInWithPassword(unconfirmed, devicePassword)).code(),
              QStringLiteral("email_not_confirmed"));
}

} // namespace
} // namespace app
