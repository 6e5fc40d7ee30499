// Guards recovery, password change and reverification against the devserver: a mailed code of
// exactly eight ASCII digits binds the account and the new password it completes signs in as a
// derived one; malformed, expired or foreign-owner codes bind nothing; a password change is
// refused before any request when the migration flag does not fit the account, without the vault
// preparation when a vault is escrowed, and with a wrong current password; a legacy account
// migrates; reverification never sends the typed password of a derived account; a refused update
// undoes the preparation, a lost one does not.
#include "account/peer/account_service_fixture.h"
#include "palvex_pdf/account/velmora_account_service_access.h"
#include "palvex_pdf/account/velmora_password_derivation.h"
#include "palvex_pdf/vault_sync/account_vault_directory.h"
#include "palvex_pdf/vault_sync/account_vault_envelope.h"

namespace app {
namespace {

using backend::testing::DevServerControl;
using testing::AccountDevice;
using testing::FakeSecureKeyStore;
using testing::password;
using testing::run;
using Code = VelmoraAccountErrorCode;

const QString newPassword = QStringLiteral("Fresh-Horse-42");
const QString tokenPath = QStringLiteral("/auth/v1/token");
const QString userUpdatePath = QStringLiteral("/auth/v1/user");

class VelmoraAccountRecoveryTest : public testing::AccountServiceTest {
protected:
    VelmoraPasswordMaterial materialFor(const QString& email, const QString& typed)
    {
        return run(VelmoraPasswordDerivation::derive(email, typed, server->origin()));
    }
    static QString base64(const SecureBytes& bytes) { return QString::fromLatin1(bytes.view().toByteArray().toBase64()); }
    // Whether the backend takes this sign-in password for the address, asked from a device of its own.
    bool backendAccepts(const QString& email, const QString& signInPassword)
    {
        FakeSecureKeyStore keys;
        auto raw = device(keys);
        try {
            return run(raw->auth().signInWithPassword(email, signInPassword)).session;
        } catch (const BackendAuthError&) {
            return false;
        }
    }
    // A confirmed account made before derived passwords, signed in on the device as legacy.
    QString legacyAccount(AccountDevice& device, const QString& label)
    {
        const QString email = DevServerControl::uniqueEmail(label);
        server->createUser(email, password);
        (void)run(device.service->signIn(email, password, true));
        EXPECT_TRUE(device.service->requiresLegacyAccountMigration());
        return email;
    }
    // Requests that could change the account: sign-ins and user updates.
    int changingRequests(const QString& email) { return requestsTo(QStringLiteral("POST"), tokenPath, email) + requestsTo(QStringLiteral("PUT"), userUpdatePath, email); }
};

// A preparation that records the branch it was given and hands back a counted roll-back.
struct RecordingPreparation {
    QByteArray branch;
    int calls = 0;
    int rollBacks = 0;

    PrepareVaultBranch hook()
    {
        return [this](const SecureBytes& newBranch) -> QCoro::Task<VaultBranchRollback> {
            ++calls;
            branch = newBranch.view().toByteArray();
            co_return VaultBranchRollback([this]() -> QCoro::Task<> {
                ++rollBacks;
                co_return;
            });
        };
    }
};

TEST_F(VelmoraAccountRecoveryTest, AMailedCodeBindsTheAccountAndItsNewPasswordSignsInAsDerived)
{
    FakeSecureKeyStore keys;
    auto device = accountDevice(keys);
    const QString email = signedUp(*device, QStringLiteral("recovery-complete"));
    const QString userId = device->service->currentAccount()->id;
    run(device->service->signOut());

    run(device->service->requestPasswordReset(QStringLiteral(" ") + email.toUpper()));
    const QString code = server->latestCode(email, QStringLiteral("recovery"));
    ASSERT_EQ(code.size(), 8);
    // The page's access brings the real vault preparation (this account escrows no vault).
    VelmoraAccountServiceAccess access(*device->service);
    const VelmoraAccount account = run(access.verifyPasswordRecoveryCode(code, email));
    EXPECT_EQ(account.id, userId);
    EXPECT_EQ(device->service->currentAccount(), account);
    // A code proves the address, not the password scheme.
    EXPECT_TRUE(device->service->requiresLegacyAccountMigration());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !device->published.empty() && device->published.back() == account; }, 20000));

    run(access.completePasswordRecovery(newPassword));
    EXPECT_FALSE(device->service->requiresLegacyAccountMigration());
    EXPECT_FALSE(device->service->needsDerivedReauthentication());
    VelmoraPasswordMaterial material = materialFor(email, newPassword);
    EXPECT_EQ(device->storedBranch(userId), base64(material.vaultBranch()));
    EXPECT_TRUE(backendAccepts(email, material.signInPassword()));
    VelmoraPasswordMaterial old = materialFor(email, password);
    EXPECT_FALSE(backendAccepts(email, old.signInPassword()));
    const QJsonArray scheme = server->sql(QStringLiteral("select raw_user_meta_data ->> 'pdf_velmora_auth_scheme' from auth.users where id = ?::uuid"), {userId});
    EXPECT_EQ(scheme[0].toArray()[0].toString(), QStringLiteral("argon2id-hkdf-v1"));
}

TEST_F(VelmoraAccountRecoveryTest, TheConfirmationIsMailedAgainForAnAddressThatAwaitsIt)
{
    FakeSecureKeyStore keys;
    auto device = accountDevice(keys);
    const QString email = DevServerControl::uniqueEmail(QStringLiteral("recovery-resend"));
    ASSERT_EQ(run(device->service->signUp(QStringLiteral("Ana"), email, password)).status, VelmoraSignUpStatus::checkEmail);
    const int mailed = server->outbox(email).size();
    run(device->service->resendConfirmation(QStringLiteral(" ") + email.toUpper()));
    EXPECT_EQ(server->outbox(email).size(), mailed + 1);
    EXPECT_EQ(server->outbox(email).last().toObject()[QStringLiteral("kind")].toString(), QStringLiteral("signup"));
    EXPECT_EQ(device->failureOf(device->service->resendConfirmation(QStringLiteral("not-an-address"))), Code::invalidInput);
}

TEST_F(VelmoraAccountRecoveryTest, MalformedExpiredOrForeignOwnerCodesBindNobody)
{
    FakeSecureKeyStore keys;
    auto device = accountDevice(keys);
    const QString email = signedUp(*device, QStringLiteral("recovery-refused"));
    // Signed in, no code is taken.
    EXPECT_EQ(device->failureOf(device->service->verifyPasswordRecoveryCode(QStringLiteral("12345678"), email)), Code::invalidInput);
    run(device->service->signOut());

    // The service takes the code exactly as given: the page trims, it does not.
    for (const QString& code : {QStringLiteral("1234567"), QStringLiteral("1234567a"), QStringLiteral(" 12345678"), QStringLiteral("12345678 "),
                                QStringLiteral("123456789"), QString::fromUtf8("١٢٣٤٥٦٧٨")}) {
        SCOPED_TRACE(code.toStdString());
        EXPECT_EQ(device->failureOf(device->service->verifyPasswordRecoveryCode(code, email)), Code::invalidRecoveryCode);
    }
    EXPECT_EQ(requestsTo(QStringLiteral("POST"), QStringLiteral("/auth/v1/verify"), email), 0);

    server->setSwitches({{QStringLiteral("otp_lifetime"), 0}}, email);
    run(device->service->requestPasswordReset(email));
    EXPECT_EQ(device->failureOf(device->service->verifyPasswordRecoveryCode(server->latestCode(email, QStringLiteral("recovery")), email)),
              Code::invalidRecoveryCode);
    EXPECT_EQ(device->backend->auth().currentSession(), nullptr);
    server->resetSwitches(email);

    // A good code of an account that does not own this device's library leaves no session.
    FakeSecureKeyStore otherKeys;
    auto other = accountDevice(otherKeys);
    run(other->owners.writeOwnerId(QStringLiteral("00000000-0000-4000-8000-000000000000")));
    run(other->service->requestPasswordReset(email));
    EXPECT_EQ(other->failureOf(other->service->verifyPasswordRecoveryCode(server->latestCode(email, QStringLiteral("recovery")), email)),
              Code::differentLibraryOwner);
    EXPECT_EQ(other->backend->auth().currentSession(), nullptr);
    EXPECT_EQ(other->service->currentAccount(), std::nullopt);
}

TEST_F(VelmoraAccountRecoveryTest, AMigrationFlagThatDoesNotFitTheAccountIsRefusedBeforeAnyRequest)
{
    struct Case {
        const char* label;
        bool legacy;
        bool migrate;
    };
    for (const Case& c : {Case{"change-derived-migrate", false, true}, Case{"change-legacy-no-migrate", true, false}}) {
        SCOPED_TRACE(c.label);
        FakeSecureKeyStore keys;
        auto device = accountDevice(keys);
        const QString email = c.legacy ? legacyAccount(*device, QString::fromLatin1(c.label)) : signedUp(*device, QString::fromLatin1(c.label));
        const int before = changingRequests(email);
        RecordingPreparation preparation;
        EXPECT_EQ(device->failureOf(device->service->changePassword(password, newPassword, preparation.hook(), c.migrate)), Code::legacyMigrationRequired);
        EXPECT_EQ(changingRequests(email), before);
        EXPECT_EQ(preparation.calls, 0);
    }
}

TEST_F(VelmoraAccountRecoveryTest, AChangeNeedsThePreparationForAnEscrowedVaultAndTheRightCurrentPassword)
{
    FakeSecureKeyStore keys;
    auto device = accountDevice(keys);
    const QString email = signedUp(*device, QStringLiteral("change-password"));
    const QString userId = device->service->currentAccount()->id;
    const QString branchBefore = device->storedBranch(userId);

    // A wrong current password changes nothing, and the preparation never runs.
    RecordingPreparation preparation;
    EXPECT_EQ(device->failureOf(device->service->changePassword(QStringLiteral("Wrong-Horse-1"), newPassword, preparation.hook())),
              Code::invalidCredentials);
    EXPECT_EQ(preparation.calls, 0);
    EXPECT_EQ(device->storedBranch(userId), branchBefore);
    VelmoraPasswordMaterial current = materialFor(email, password);
    EXPECT_TRUE(backendAccepts(email, current.signInPassword()));

    // Without an escrowed vault no preparation is needed.
    const QString second = QStringLiteral("Second-Horse-7");
    run(device->service->changePassword(password, second));
    VelmoraPasswordMaterial secondMaterial = materialFor(email, second);
    EXPECT_TRUE(backendAccepts(email, secondMaterial.signInPassword()));
    EXPECT_EQ(device->storedBranch(userId), base64(secondMaterial.vaultBranch()));

    // With one, the envelopes would stay sealed for the old password: refused before any change.
    AccountVaultEnvelopeCodec codec;
    const QString secret = codec.generateRotationSecret();
    const QString escrowedVaultId = QStringLiteral("0123456789abcdef0123456789abcdef");
    SupabaseAccountVaultDirectory directory(*device->backend->client, *device->service);
    (void)run(directory.createIfAbsent(run(codec.seal(userId, QStringLiteral("{}"), secret, secondMaterial.vaultBranch(), escrowedVaultId)), userId,
                                       AccountVaultEnvelopeCodec::rotationSecretHash(secret), escrowedVaultId));
    const int before = changingRequests(email);
    EXPECT_EQ(device->failureOf(device->service->changePassword(second, newPassword)), Code::vaultMigrationRequired);
    EXPECT_EQ(changingRequests(email), before);

    // The preparation runs with the new password's branch, before the backend changes it.
    run(device->service->changePassword(second, newPassword, preparation.hook()));
    VelmoraPasswordMaterial material = materialFor(email, newPassword);
    EXPECT_EQ(preparation.calls, 1);
    EXPECT_EQ(preparation.branch, material.vaultBranch().view().toByteArray());
    EXPECT_EQ(preparation.rollBacks, 0);
    EXPECT_TRUE(backendAccepts(email, material.signInPassword()));
    EXPECT_EQ(device->storedBranch(userId), base64(material.vaultBranch()));
}

TEST_F(VelmoraAccountRecoveryTest, ALegacyAccountThatChangesItsPasswordWithMigrationEndsDerived)
{
    FakeSecureKeyStore keys;
    auto device = accountDevice(keys);
    const QString email = legacyAccount(*device, QStringLiteral("change-legacy"));
    const QString userId = device->service->currentAccount()->id;
    run(device->service->changePassword(password, newPassword, {}, true));
    EXPECT_FALSE(device->service->requiresLegacyAccountMigration());
    EXPECT_FALSE(device->service->needsDerivedReauthentication());
    VelmoraPasswordMaterial material = materialFor(email, newPassword);
    EXPECT_EQ(device->storedBranch(userId), base64(material.vaultBranch()));

    // The next sign-in takes the derived password without the legacy retry.
    FakeSecureKeyStore otherKeys;
    auto other = accountDevice(otherKeys);
    (void)run(other->service->signIn(email, newPassword));
    EXPECT_FALSE(other->service->requiresLegacyAccountMigration());
}

TEST_F(VelmoraAccountRecoveryTest, ReverificationProvesTheSchemeAndNeverSendsADerivedAccountsTypedPassword)
{
    // A legacy account: only the typed password signs in, and a stored branch goes.
    {
        FakeSecureKeyStore keys;
        auto device = accountDevice(keys);
        (void)legacyAccount(*device, QStringLiteral("reverify-legacy"));
        const QString userId = device->service->currentAccount()->id;
        keys.items.insert(device->branchKey(userId), QString::fromLatin1(QByteArray(32, 'b').toBase64()));
        EXPECT_EQ(run(device->service->reverifyCurrentAccountPasswordForVault(password)), VelmoraVaultPasswordVerification::legacy);
        EXPECT_FALSE(keys.items.contains(device->branchKey(userId)));
        EXPECT_TRUE(device->service->requiresLegacyAccountMigration());
    }
    // A derived password whose account lacks the scheme marker: the marker is written.
    {
        const QString email = DevServerControl::uniqueEmail(QStringLiteral("reverify-marker"));
        VelmoraPasswordMaterial material = materialFor(email, password);
        const QString userId = server->createUser(email, material.signInPassword());
        FakeSecureKeyStore keys;
        auto device = accountDevice(keys);
        (void)run(device->service->signIn(email, password));
        keys.items.remove(device->branchKey(userId));
        EXPECT_EQ(run(device->service->reverifyCurrentAccountPasswordForVault(password)), VelmoraVaultPasswordVerification::derived);
        const QJsonArray scheme = server->sql(QStringLiteral("select raw_user_meta_data ->> 'pdf_velmora_auth_scheme' from auth.users where id = ?::uuid"), {userId});
        EXPECT_EQ(scheme[0].toArray()[0].toString(), QStringLiteral("argon2id-hkdf-v1"));
        EXPECT_EQ(device->storedBranch(userId), base64(material.vaultBranch()));
        EXPECT_FALSE(device->service->needsDerivedReauthentication());
    }
    // A derived account with a mistyped password: one sign-in, with the derived password only.
    {
        FakeSecureKeyStore keys;
        auto device = accountDevice(keys);
        const QString email = signedUp(*device, QStringLiteral("reverify-wrong"));
        const int before = requestsTo(QStringLiteral("POST"), tokenPath, email);
        EXPECT_EQ(device->failureOf(device->service->reverifyCurrentAccountPasswordForVault(QStringLiteral("Wrong-Horse-1"))), Code::invalidCredentials);
        EXPECT_EQ(requestsTo(QStringLiteral("POST"), tokenPath, email) - before, 1);
    }
}

TEST_F(VelmoraAccountRecoveryTest, ARefusedUpdateUndoesThePreparationALostOneDoesNot)
{
    struct Case {
        const char* kind;
        Code failure;
        int rollBacks;
    };
    for (const Case& c : {Case{"status", Code::backendUnavailable, 1}, Case{"close", Code::network, 0}}) {
        SCOPED_TRACE(c.kind);
        FakeSecureKeyStore keys;
        auto device = accountDevice(keys);
        const QString email = signedUp(*device, QStringLiteral("change-refused-") + QString::fromLatin1(c.kind));
        server->addFault({{QStringLiteral("kind"), QString::fromLatin1(c.kind)}, {QStringLiteral("status"), 422}, {QStringLiteral("method"), QStringLiteral("PUT")},
                          {QStringLiteral("path"), userUpdatePath}, {QStringLiteral("scope"), email}, {QStringLiteral("times"), 10}});
        RecordingPreparation preparation;
        EXPECT_EQ(device->failureOf(device->service->changePassword(password, newPassword, preparation.hook())), c.failure);
        EXPECT_EQ(preparation.calls, 1);
        EXPECT_EQ(preparation.rollBacks, c.rollBacks);
    }
}

} // namespace
} // namespace app
