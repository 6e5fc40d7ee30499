// Guards the account service against the devserver: the derived password is what the backend
// stores and the branch what the keyring keeps; a restart restores the account; a revoked session
// (either error form) signs out, locks a vault held across routes and says why, but a newer
// session that replaced it meanwhile stays; a refresh without an answer keeps the session; an
// owner mismatch, an unconfirmed sign-up or a session replaced behind the service's back leave no
// trusted session; a legacy account signs in only when asked; sign-out is single flight and
// completes offline.
#include "account/peer/account_service_fixture.h"
#include "palvex_pdf/account/velmora_password_derivation.h"
#include "vault/vault_test_support.h"

#include <QJsonArray>
#include <QSignalSpy>

namespace app {
namespace {

using backend::testing::DevServerControl;
using testing::AccountDevice;
using testing::FakeSecureKeyStore;
using testing::run;
using testing::password;
using Code = VelmoraAccountErrorCode;

class VelmoraAccountServiceTest : public testing::AccountServiceTest {
protected:
    // An unlocked vault of the device's account, held open across routes.
    std::shared_ptr<VaultRepository> heldVault(testing::VaultWorld& world, AccountDevice& device)
    {
        std::shared_ptr<VaultRepository> vault = world.repository();
        run(vault->createPin(testing::securePin(QStringLiteral("1234"))));
        grace.hold(vault, device.service->currentAccount()->id, DateTime::nowLocal(), std::nullopt, std::nullopt, world.root());
        return vault;
    }
};

TEST_F(VelmoraAccountServiceTest, SignUpStoresTheDerivedPasswordAndBranchAndARestartRestoresTheAccount)
{
    const QString email = DevServerControl::uniqueEmail(QStringLiteral("account-sign-up"));
    server->setSwitches({{QStringLiteral("auto_confirm"), true}}, email);
    FakeSecureKeyStore keys;
    auto first = accountDevice(keys);
    const VelmoraSignUpResult result = run(first->service->signUp(QStringLiteral("  Ana  "), QStringLiteral(" ") + email.toUpper() + QStringLiteral(" "), password));
    EXPECT_EQ(result.status, VelmoraSignUpStatus::signedIn);
    EXPECT_EQ(result.email, email);
    const std::optional<VelmoraAccount> account = first->service->currentAccount();
    ASSERT_TRUE(account);
    EXPECT_EQ(account->email, email);
    EXPECT_TRUE(account->emailConfirmed);
    EXPECT_EQ(account->displayName, QStringLiteral("Ana"));
    EXPECT_FALSE(first->service->needsDerivedReauthentication());
    EXPECT_FALSE(first->service->requiresLegacyAccountMigration());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !first->published.empty(); }, 20000));
    EXPECT_EQ(first->published.back(), account);

    // The backend holds the derived sign-in password, and the keyring the derived branch.
    VelmoraPasswordMaterial material = run(VelmoraPasswordDerivation::derive(email, password, server->origin()));
    EXPECT_EQ(keys.items.value(first->branchKey(account->id)), QString::fromLatin1(material.vaultBranch().view().toByteArray().toBase64()));
    FakeSecureKeyStore otherKeys;
    auto raw = device(otherKeys);
    EXPECT_TRUE(run(raw->auth().signInWithPassword(email, material.signInPassword())).session);
    material.destroy();
    const std::optional<SecureBytes> branch = run(first->service->loadVaultBranchForCurrentAccount());
    EXPECT_TRUE(branch && branch->size() == 32);
    EXPECT_FALSE(run(first->service->verifiedAccessToken()).isEmpty());

    // A restart over the same keyring restores the account from the saved session.
    first.reset();
    auto restarted = accountDevice(keys);
    EXPECT_EQ(restarted->service->currentAccount(), std::nullopt);
    EXPECT_EQ(run(restarted->service->loadCurrentAccount()), account);
    EXPECT_EQ(restarted->service->currentAccount(), account);

    run(restarted->service->signOut());
    EXPECT_EQ(restarted->service->currentAccount(), std::nullopt);
    EXPECT_EQ(restarted->backend->auth().currentSession(), nullptr);
    EXPECT_FALSE(keys.items.contains(restarted->branchKey(account->id)));
    EXPECT_EQ(run(restarted->service->loadCurrentAccount()), std::nullopt);
}

TEST_F(VelmoraAccountServiceTest, ARevokedSessionSignsOutLocksTheHeldVaultAndSaysWhy)
{
    for (const bool olderErrorForm : {false, true}) {
        SCOPED_TRACE(olderErrorForm ? "older error form" : "error code");
        FakeSecureKeyStore keys;
        auto signedIn = accountDevice(keys);
        const QString email = signedUp(*signedIn, QStringLiteral("account-revoked"));
        testing::VaultWorld world;
        std::shared_ptr<VaultRepository> vault = heldVault(world, *signedIn);
        ASSERT_TRUE(grace.holding());
        if (olderErrorForm) {
            server->setSwitches({{QStringLiteral("legacy_session_error"), true}}, email);
        }
        EXPECT_EQ(server->revokeSessions(email), 1);

        EXPECT_EQ(testing::accountFailureCode([&] { (void)run(signedIn->service->loadCurrentAccount()); }), Code::signedOut);
        EXPECT_EQ(signedIn->service->lastErrorCode(), Code::signedOut);
        EXPECT_FALSE(grace.holding());
        EXPECT_FALSE(vault->isUnlocked());
        EXPECT_EQ(signedIn->backend->auth().currentSession(), nullptr);
        EXPECT_EQ(signedIn->service->currentAccount(), std::nullopt);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !signedIn->published.empty() && !signedIn->published.back(); }, 20000));
    }
}

TEST_F(VelmoraAccountServiceTest, ARevokedAnswerLeavesANewerSessionAlone)
{
    FakeSecureKeyStore keys;
    auto signedIn = accountDevice(keys);
    const QString email = signedUp(*signedIn, QStringLiteral("account-newer-session"));
    testing::VaultWorld world;
    std::shared_ptr<VaultRepository> vault = heldVault(world, *signedIn);
    EXPECT_EQ(server->revokeSessions(email), 1);

    // The server answers the user lookup of the revoked session, but the answer is held until the
    // client has signed in again: the revocation arrives when a newer session is in place.
    const QString userPath = QStringLiteral("/auth/v1/user");
    server->addFault({{QStringLiteral("kind"), QStringLiteral("delay")}, {QStringLiteral("delay_ms"), 60000},
                      {QStringLiteral("path"), userPath}, {QStringLiteral("scope"), email}});
    const auto lookedUp = [&] {
        for (const QJsonValue& entry : server->requestLog(email)) {
            if (entry[QStringLiteral("path")].toString() == userPath && entry[QStringLiteral("scope")].toString() == email) {
                return true;
            }
        }
        return false;
    };
    // Derived first: the held request waits only for the sign-in.
    VelmoraPasswordMaterial material = run(VelmoraPasswordDerivation::derive(email, password, server->origin()));
    QCoro::Task<QString> verifying = signedIn->service->verifiedAccessToken();
    ASSERT_TRUE(QTest::qWaitFor(lookedUp, 60000));
    EXPECT_TRUE(run(signedIn->backend->auth().signInWithPassword(email, material.signInPassword())).session);
    material.destroy();
    const SecureBytes newer = signedIn->backend->auth().currentSession()->accessToken.clone();
    server->call("POST", QStringLiteral("/faults/release"), {{QStringLiteral("scope"), email}});

    // The call that saw the revocation fails; the newer session, the binding and the held vault stay.
    EXPECT_EQ(testing::accountFailureCode([&] { (void)run(std::move(verifying)); }), Code::signedOut);
    ASSERT_NE(signedIn->backend->auth().currentSession(), nullptr);
    EXPECT_TRUE(signedIn->backend->auth().currentSession()->accessToken == newer);
    EXPECT_EQ(signedIn->service->lastErrorCode(), std::nullopt);
    EXPECT_TRUE(grace.holding());
    EXPECT_TRUE(vault->isUnlocked());
    ASSERT_TRUE(signedIn->service->currentAccount());
    EXPECT_EQ(signedIn->service->currentAccount()->email, email);
    EXPECT_FALSE(run(signedIn->service->verifiedAccessToken()).isEmpty());
}

TEST_F(VelmoraAccountServiceTest, ARefreshThatGetsNoAnswerFailsAsNetworkAndKeepsTheSession)
{
    const QString email = DevServerControl::uniqueEmail(QStringLiteral("account-offline-refresh"));
    server->setSwitches({{QStringLiteral("auto_confirm"), true}, {QStringLiteral("token_lifetime"), 2}}, email);
    FakeSecureKeyStore keys;
    {
        auto signedIn = accountDevice(keys);
        ASSERT_EQ(run(signedIn->service->signUp(QStringLiteral("Ana"), email, password)).status, VelmoraSignUpStatus::signedIn);
    }
    // The next start finds its expiring session but reaches no server (the project's host, a port
    // where nothing listens): the refresh gets no answer.
    const VelmoraAccountConfig unreachable = VelmoraAccountConfig::fromValues(QStringLiteral("https://127.0.0.1:1"), server->publishableKey());
    AccountDevice offline(std::make_unique<testing::BackendDevice>(unreachable, *transport, keys), unreachable, keys, grace);
    ASSERT_NE(offline.backend->auth().currentSession(), nullptr);
    EXPECT_EQ(testing::accountFailureCode([&] { (void)run(offline.service->loadCurrentAccount()); }), Code::network);
    EXPECT_NE(offline.backend->auth().currentSession(), nullptr);
    EXPECT_TRUE(keys.items.contains(offline.backend->storage.sessionKey()));
    EXPECT_EQ(offline.service->lastErrorCode(), std::nullopt);
}

TEST_F(VelmoraAccountServiceTest, AnotherOwnersLibraryOrAnUnconfirmedSignUpLeavesNoSession)
{
    FakeSecureKeyStore ownerKeys;
    auto firstDevice = accountDevice(ownerKeys);
    const QString email = signedUp(*firstDevice, QStringLiteral("account-owner"));
    run(firstDevice->service->signOut());
    // This device's library belongs to another account: the sign-in the backend accepted is undone.
    FakeSecureKeyStore keys;
    auto device = accountDevice(keys);
    run(device->owners.writeOwnerId(QStringLiteral("00000000-0000-4000-8000-000000000000")));
    EXPECT_EQ(device->failureOf(device->service->signIn(email, password)), Code::differentLibraryOwner);
    EXPECT_EQ(device->service->lastErrorCode(), Code::differentLibraryOwner);
    EXPECT_EQ(device->backend->auth().currentSession(), nullptr);
    EXPECT_EQ(device->service->currentAccount(), std::nullopt);

    // Without automatic confirmation the backend waits for the mail: nothing is bound or published.
    const QString pending = DevServerControl::uniqueEmail(QStringLiteral("account-check-email"));
    FakeSecureKeyStore freshKeys;
    auto fresh = accountDevice(freshKeys);
    const VelmoraSignUpResult result = run(fresh->service->signUp(QStringLiteral("Bea"), QStringLiteral("  ") + pending.toUpper(), password));
    EXPECT_EQ(result.status, VelmoraSignUpStatus::checkEmail);
    EXPECT_EQ(result.email, pending);
    EXPECT_EQ(fresh->backend->auth().currentSession(), nullptr);
    EXPECT_EQ(fresh->service->currentAccount(), std::nullopt);
    QCoreApplication::processEvents();
    EXPECT_TRUE(fresh->published.empty());
}

TEST_F(VelmoraAccountServiceTest, ALegacyAccountSignsInOnlyWhenAskedAndNeedsMigration)
{
    const QString email = DevServerControl::uniqueEmail(QStringLiteral("account-legacy"));
    // Made before derived passwords: the backend stores the password as typed.
    const QString userId = server->createUser(email, password);
    FakeSecureKeyStore keys;
    auto device = accountDevice(keys);
    EXPECT_EQ(device->failureOf(device->service->signIn(email, password)), Code::invalidCredentials);
    EXPECT_EQ(device->backend->auth().currentSession(), nullptr);

    // A branch stored earlier for the user no longer matches its password.
    keys.items.insert(device->branchKey(userId), QString::fromLatin1(QByteArray(32, 'b').toBase64()));
    const VelmoraAccount account = run(device->service->signIn(email, password, true));
    EXPECT_EQ(account.id, userId);
    EXPECT_FALSE(keys.items.contains(device->branchKey(userId)));
    EXPECT_TRUE(device->service->requiresLegacyAccountMigration());
    EXPECT_FALSE(device->service->needsDerivedReauthentication());
    keys.items.insert(device->branchKey(userId), QString::fromLatin1(QByteArray(32, 'b').toBase64()));
    EXPECT_EQ(run(device->service->loadVaultBranchForCurrentAccount()), std::nullopt);
}

TEST_F(VelmoraAccountServiceTest, SignOutIsSharedCompletesOfflineAndAForeignSessionIsDropped)
{
    FakeSecureKeyStore keys;
    auto device = accountDevice(keys);
    const QString email = signedUp(*device, QStringLiteral("account-sign-out"));
    const QString userId = device->service->currentAccount()->id;
    ASSERT_TRUE(keys.items.contains(device->branchKey(userId)));
    const auto logoutRequests = [&] {
        int count = 0;
        for (const QJsonValue& entry : server->requestLog(email)) {
            count += entry[QStringLiteral("path")].toString() == QStringLiteral("/auth/v1/logout") && entry[QStringLiteral("scope")].toString() == email;
        }
        return count;
    };
    const int before = logoutRequests();
    QCoro::Task<> first = device->service->signOut();
    QCoro::Task<> second = device->service->signOut();
    run(std::move(first));
    run(std::move(second));
    EXPECT_EQ(logoutRequests() - before, 1);
    EXPECT_EQ(device->backend->auth().currentSession(), nullptr);
    EXPECT_FALSE(keys.items.contains(device->branchKey(userId)));
    EXPECT_EQ(device->service->currentAccount(), std::nullopt);

    // The server cannot be reached for the sign-out; the device drops its session all the same.
    (void)run(device->service->signIn(email, password));
    ASSERT_TRUE(keys.items.contains(device->branchKey(userId)));
    server->addFault({{QStringLiteral("kind"), QStringLiteral("close")}, {QStringLiteral("path"), QStringLiteral("/auth/v1/logout")},
                      {QStringLiteral("scope"), email}, {QStringLiteral("times"), 4}});
    run(device->service->signOut());
    EXPECT_EQ(device->backend->auth().currentSession(), nullptr);
    EXPECT_FALSE(keys.items.contains(device->branchKey(userId)));

    // Another account signs in on the client behind the service's back: the service unbinds,
    // publishes nothing but the sign-out, and signs the client out.
    (void)run(device->service->signIn(email, password));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !device->published.empty() && device->published.back(); }, 20000));
    const QString other = DevServerControl::uniqueEmail(QStringLiteral("account-foreign"));
    server->createUser(other, testing::devicePassword);
    const qsizetype logged = keys.log.size();
    EXPECT_TRUE(run(device->backend->auth().signInWithPassword(other, testing::devicePassword)).session);
    // The client's sign-out ends with the removal of its code verifier.
    const QString verifierRemoved = QStringLiteral("remove ") + device->backend->storage.codeVerifierKey();
    ASSERT_TRUE(QTest::qWaitFor([&] { return keys.log.mid(logged).contains(verifierRemoved); }, 20000));
    EXPECT_EQ(device->backend->auth().currentSession(), nullptr);
    EXPECT_EQ(device->service->currentAccount(), std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !device->published.back(); }, 20000));
    for (const auto& published : device->published) {
        EXPECT_TRUE(!published || published->email == email);
    }
}

TEST_F(VelmoraAccountServiceTest, TheStartUpServiceTrustsTheConfiguredCaAndRestoresTheSignInAtTheNextStart)
{
    const QString email = DevServerControl::uniqueEmail(QStringLiteral("account-start-up"));
    server->setSwitches({{QStringLiteral("auto_confirm"), true}}, email);
    FakeSecureKeyStore keys;
    SecureLibraryOwnerStore owners(keys);
    LibraryOwnerGuard guard(owners);
    const auto start = [&](VelmoraSecureAuthStorage& storage) {
        return BackendVelmoraAccountService::createForProcess(*config, storage, guard, keys, server->caFile());
    };
    {
        VelmoraSecureAuthStorage storage(QUrl(config->projectOrigin()), keys);
        auto service = start(storage);
        EXPECT_EQ(run(service->loadCurrentAccount()), std::nullopt);
        EXPECT_EQ(run(service->signUp(QStringLiteral("Ana"), email, password)).status, VelmoraSignUpStatus::signedIn);
    }
    VelmoraSecureAuthStorage storage(QUrl(config->projectOrigin()), keys);
    auto restarted = start(storage);
    const std::optional<VelmoraAccount> account = run(restarted->loadCurrentAccount());
    ASSERT_TRUE(account);
    EXPECT_EQ(account->email, email);
    EXPECT_FALSE(restarted->needsDerivedReauthentication());
}

} // namespace
} // namespace app
