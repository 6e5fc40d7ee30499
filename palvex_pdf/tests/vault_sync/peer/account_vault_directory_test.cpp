// Guards the account's vault row against the devserver's real procedures: two devices racing to
// create it end with one row; a replacement names the version it read, so a stale one changes
// nothing; PIN-change support reads a missing procedure as "no"; a sign-out while a read waits
// never returns the row.
#include "palvex_pdf/account/platform/backend/backend_database_error.h"
#include "palvex_pdf/core/errors.h"
#include "vault_sync/account_vault_test_ids.h"
#include "vault_sync/peer/account_vault_peer_fixture.h"

namespace app {
namespace {

using backend::testing::DevServerControl;
using testing::run;

// Each test works on an account it signs up itself, so rows, faults and schema switches stay apart
// between tests on the shared devserver. A device seals an envelope with its password branch,
// hands it to its directory, and the entry that comes back carries the version the next write has
// to name. Where the stored state matters, the tests also read the row by SQL through storedRow,
// so the directory's own answers are not the only evidence. Waiting reads are held by a server
// fault and let go by the test, which fixes the order of events.
class AccountVaultDirectoryTest : public testing::AccountVaultPeerTest {
protected:
    // The record is a fixed text because these tests compare envelopes and do not open them. The
    // device must be signed in with its branch stored, since passwordBranch() dereferences the
    // loaded branch unchecked.
    OrderedJson sealFor(testing::AccountVaultDevice& device, const QString& vaultId, const QString& secret)
    {
        const SecureBytes branch = device.passwordBranch();
        return run(codec.seal(device.userId(), QStringLiteral("{\"record\":1}"), secret, branch, vaultId));
    }
};

TEST_F(AccountVaultDirectoryTest, TwoDevicesCreatingAtOnceBothEndWithTheFirstRow)
{
    QString email;
    auto first = signedUpDevice(QStringLiteral("directory-create"), &email);
    auto second = signedInDevice(email);
    const QString ownerId = first->userId();
    // An account without a row loads as nullopt and not as an error.
    EXPECT_EQ(run(first->directory->load(ownerId)), std::nullopt);

    const QString secret = codec.generateRotationSecret();
    const QString hash = AccountVaultEnvelopeCodec::rotationSecretHash(secret);
    // QCoro tasks start eagerly, so this create is under way before the second is built. Both
    // carry the same secret and hash; only the envelope and vault id differ. Either may win, so
    // the checks below name no winner.
    QCoro::Task<AccountVaultDirectoryEntry> firstCreate =
        first->directory->createIfAbsent(sealFor(*first, testing::accountVault, secret), ownerId, hash, testing::accountVault);
    QCoro::Task<AccountVaultDirectoryEntry> secondCreate =
        second->directory->createIfAbsent(sealFor(*second, testing::otherAccountVault, secret), ownerId, hash, testing::otherAccountVault);
    const AccountVaultDirectoryEntry a = run(std::move(firstCreate));
    const AccountVaultDirectoryEntry b = run(std::move(secondCreate));

    // One row, version 1, whichever vault came first; the loser is handed that row to compare.
    EXPECT_EQ(a.vaultId(), b.vaultId());
    EXPECT_EQ(a.envelopes(), b.envelopes());
    // Version 1 also shows that the losing create did not count as a write.
    EXPECT_EQ(a.version(), 1);
    EXPECT_EQ(a.ownerId(), ownerId);
    ASSERT_EQ(a.envelopes().size(), 1U);
    EXPECT_FALSE(a.requiresDevicePairing());
    EXPECT_EQ(storedRow(ownerId), std::make_pair(QStringList{AccountVaultDirectoryEntry::envelopeId(a.envelopes()[0])}, qint64{1}));
    // Loading through the second device shows that the row belongs to the account and not to the
    // device that made it.
    const std::optional<AccountVaultDirectoryEntry> loaded = run(second->directory->load(ownerId));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->envelopes(), a.envelopes());
}

TEST_F(AccountVaultDirectoryTest, AReplacementNamesTheVersionItReadAndAStaleOneChangesNothing)
{
    auto device = signedUpDevice(QStringLiteral("directory-replace"));
    const QString ownerId = device->userId();
    const QString secret = codec.generateRotationSecret();
    const AccountVaultDirectoryEntry created = run(device->directory->createIfAbsent(
        sealFor(*device, testing::accountVault, secret), ownerId, AccountVaultEnvelopeCodec::rotationSecretHash(secret), testing::accountVault));

    const OrderedJson added = sealFor(*device, testing::accountVault, secret);
    // rotate takes the whole new list, not just the addition: the envelope to keep goes in first,
    // the new one after it, and the version moves from 1 to 2.
    const AccountVaultDirectoryEntry rotated = run(device->directory->rotate(created, {created.envelopes()[0], added}, secret));
    EXPECT_EQ(rotated.version(), 2);
    ASSERT_EQ(rotated.envelopes().size(), 2U);
    EXPECT_EQ(AccountVaultDirectoryEntry::envelopeId(rotated.envelopes()[1]), AccountVaultDirectoryEntry::envelopeId(added));
    const auto before = storedRow(ownerId);

    // The entry as first read is stale now; a wrong secret is refused alike.
    const OrderedJson replacement = sealFor(*device, testing::accountVault, secret);
    // The lambda runs the task to its failure and returns the database code. P0001 is PostgreSQL's
    // code for an exception raised in a procedure, so the refusal comes from the procedure itself.
    const auto refusedCode = [](QCoro::Task<AccountVaultDirectoryEntry> task) {
        return testing::failureOfTask<BackendDatabaseError>(std::move(task)).code();
    };
    // The secret is right here, but created names version 1 while the row is at 2, so the version
    // alone is the reason.
    EXPECT_EQ(refusedCode(device->directory->replacePinEnvelopes(created, {replacement}, secret)), QStringLiteral("P0001"));
    EXPECT_EQ(refusedCode(device->directory->rotate(created, {created.envelopes()[0]}, secret)), QStringLiteral("P0001"));
    // Here the version is current and only the secret differs.
    EXPECT_EQ(refusedCode(device->directory->replacePinEnvelopes(rotated, {replacement}, codec.generateRotationSecret())), QStringLiteral("P0001"));
    EXPECT_EQ(storedRow(ownerId), before);

    // The envelope refused above passes with the current entry and the right secret. It replaces
    // both stored envelopes, so the row shrinks from two to one at version 3.
    const AccountVaultDirectoryEntry replaced = run(device->directory->replacePinEnvelopes(rotated, {replacement}, secret));
    EXPECT_EQ(replaced.version(), 3);
    EXPECT_EQ(storedRow(ownerId), std::make_pair(QStringList{AccountVaultDirectoryEntry::envelopeId(replacement)}, qint64{3}));
}

TEST_F(AccountVaultDirectoryTest, PinChangeSupportReadsAMissingProcedureAsNo)
{
    QString email;
    auto device = signedUpDevice(QStringLiteral("directory-pin-change"), &email);
    const QString procedure = QStringLiteral("/rest/v1/rpc/account_vault_pin_change_available");
    const auto answerOnce = [&](int status, const QString& code) {
        server->addFault({{QStringLiteral("kind"), QStringLiteral("status")}, {QStringLiteral("status"), status}, {QStringLiteral("code"), code},
                          {QStringLiteral("path"), procedure}, {QStringLiteral("scope"), email}});
    };
    EXPECT_TRUE(run(device->directory->supportsPinChange()));

    // Not exposed by the interface, or no such function in the database.
    server->setSchemaPart(QStringLiteral("pin-change"), false, email);
    EXPECT_FALSE(run(device->directory->supportsPinChange()));
    // The procedure is restored first, so that the next "no" comes from the injected answer alone.
    server->setSchemaPart(QStringLiteral("pin-change"), true, email);
    // 42883 is PostgreSQL's code for an undefined function.
    answerOnce(404, QStringLiteral("42883"));
    EXPECT_FALSE(run(device->directory->supportsPinChange()));
    // The fault served one request and is spent, and the earlier "no" was not remembered.
    EXPECT_TRUE(run(device->directory->supportsPinChange()));

    // Any other refusal is not an answer.
    answerOnce(500, QStringLiteral("XX000"));
    // The error reaches the caller, so an outage cannot be mistaken for a backend without the
    // procedure.
    EXPECT_EQ(testing::failureOfTask<BackendDatabaseError>(device->directory->supportsPinChange()).code(), QStringLiteral("XX000"));

    run(device->service->signOut());
    // Without an account the probe answers "no", whereas load() throws.
    EXPECT_FALSE(run(device->directory->supportsPinChange()));
}

TEST_F(AccountVaultDirectoryTest, ASignOutWhileAReadWaitsNeverReturnsTheRow)
{
    QString email;
    auto device = signedUpDevice(QStringLiteral("directory-sign-out"), &email);
    // The id is copied now because userId() dereferences the current account, which is gone after
    // the sign-out.
    const QString ownerId = device->userId();
    const QString secret = codec.generateRotationSecret();
    (void)run(device->directory->createIfAbsent(sealFor(*device, testing::accountVault, secret), ownerId,
                                                AccountVaultEnvelopeCodec::rotationSecretHash(secret), testing::accountVault));

    const QString table = QStringLiteral("/rest/v1/account_vaults");
    server->addFault({{QStringLiteral("kind"), QStringLiteral("delay")}, {QStringLiteral("delay_ms"), 60000},
                      {QStringLiteral("path"), table}, {QStringLiteral("scope"), email}});
    // Earlier requests may already have reached the table, so the wait compares with this count
    // and not with zero.
    const int asked = requestsTo(table, email);
    QCoro::Task<std::optional<AccountVaultDirectoryEntry>> loading = device->directory->load(ownerId);
    // The sign-out must come after the server has the request; otherwise the test would only cover
    // a load refused at its start.
    ASSERT_TRUE(QTest::qWaitFor([&] { return requestsTo(table, email) > asked; }, 60000));
    run(device->service->signOut());
    // The answer is let go only after the sign-out has finished, so it arrives for an account that
    // is no longer current.
    server->call("POST", QStringLiteral("/faults/release"), {{QStringLiteral("scope"), email}});
    // A nullopt here would read as an account without a row, so the change of account has to be an
    // error.
    EXPECT_EQ(testing::failureOfTask<StateError>(std::move(loading)).message(), QStringLiteral("La cuenta de la Bóveda cambió."));
    // And nothing starts for an account that is gone.
    EXPECT_EQ(testing::failureOfTask<StateError>(device->directory->load(ownerId)).message(), QStringLiteral("La cuenta de la Bóveda cambió."));
}

} // namespace
} // namespace app
