// Guards the keyring-backed account state: one owner per device library (first claim wins, exact
// ids, failures never block the queue) and the start-up probe that must never leave its item.
#include "account/fake_secure_key_store.h"
#include "palvex_pdf/account/library_owner_guard.h"
#include "palvex_pdf/account/library_owner_store.h"
#include "palvex_pdf/account/velmora_secure_auth_storage.h"
#include "palvex_pdf/data/document_repository.h"
#include "support/test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <gtest/gtest.h>

namespace app {
namespace {

using testing::FakeSecureKeyStore;

// The tests look at this item of the fake keyring directly, so they see what was really stored and
// not what the store or the guard reports about it.
const QString ownerKey = QString::fromLatin1(SecureLibraryOwnerStore::ownerKey);

// The two expected refusals stay apart from any other exception, so a check that fails for the
// wrong reason does not pass as a refusal.
enum class Outcome { allowed, mismatch, unavailable, other };

// Takes the task by value because running it consumes it; callers move a stored task in.
// Exceptions become values here, so several results can be compared in one expectation.
Outcome outcomeOf(QCoro::Task<> check)
{
    try {
        testing::run(std::move(check));
        return Outcome::allowed;
    } catch (const LibraryOwnerMismatch&) {
        return Outcome::mismatch;
    } catch (const LibraryOwnerUnavailable&) {
        return Outcome::unavailable;
    } catch (...) {
        return Outcome::other;
    }
}

// Runs several checks queued in the same turn and answers their outcomes in order.
std::vector<Outcome> runTogether(LibraryOwnerGuard& guard, const QStringList& userIds)
{
    // All checks are created before the first result is awaited. Creating and finishing them one
    // by one would only test checks that follow each other, not checks that compete for the slot.
    std::vector<QCoro::Task<>> checks;
    for (const QString& id : userIds) {
        checks.push_back(guard.allowVerifiedUser(id));
    }
    std::vector<Outcome> outcomes;
    for (auto& check : checks) {
        outcomes.push_back(outcomeOf(std::move(check)));
    }
    return outcomes;
}

// The order of the members matters: the store is built on the keyring and the guard on the store,
// and they are destroyed in reverse. GoogleTest builds a new fixture for each test, so every test
// starts with an empty slot.
struct OwnerGuardTest : ::testing::Test {
    FakeSecureKeyStore keys;
    SecureLibraryOwnerStore store{keys};
    LibraryOwnerGuard guard{store};
};

TEST_F(OwnerGuardTest, FirstVerifiedAccountClaimsAndLaterAccountsMustMatchExactly)
{
    EXPECT_EQ(outcomeOf(guard.allowVerifiedUser(QStringLiteral("a1b2"))), Outcome::allowed);
    EXPECT_EQ(keys.items.value(ownerKey), QStringLiteral("a1b2"));
    EXPECT_EQ(outcomeOf(guard.allowVerifiedUser(QStringLiteral("a1b2"))), Outcome::allowed);
    // Differs from the stored id in letter case only, so a comparison that ignores case would
    // wrongly allow it.
    EXPECT_EQ(outcomeOf(guard.allowVerifiedUser(QStringLiteral("A1B2"))), Outcome::mismatch);
    EXPECT_EQ(outcomeOf(guard.allowVerifiedUser(QStringLiteral("c3d4"))), Outcome::mismatch);
    // The refused accounts must not have replaced the owner on their way out.
    EXPECT_EQ(keys.items.value(ownerKey), QStringLiteral("a1b2"));
}

TEST_F(OwnerGuardTest, ChecksQueuedTogetherCannotBothClaimAnEmptySlot)
{
    // If both checks read the empty slot before either wrote to it, both would be allowed. The
    // expected pair shows that the second one sees the first one's claim.
    EXPECT_EQ(runTogether(guard, {QStringLiteral("first"), QStringLiteral("second")}),
              (std::vector<Outcome>{Outcome::allowed, Outcome::mismatch}));
    EXPECT_EQ(keys.items.value(ownerKey), QStringLiteral("first"));
}

TEST_F(OwnerGuardTest, AFailedCheckDoesNotBlockTheNextOne)
{
    keys.failReads = true;
    // Both checks are queued while reads fail, so the second is already waiting when the first one
    // ends in an exception.
    auto locked = guard.allowVerifiedUser(QStringLiteral("first"));
    auto next = guard.allowVerifiedUser(QStringLiteral("first"));
    EXPECT_EQ(outcomeOf(std::move(locked)), Outcome::unavailable);
    // Cleared only after the first check has ended. The second can be allowed only because it
    // reads the keyring in its own turn and does not inherit the failure before it.
    keys.failReads = false;
    EXPECT_EQ(outcomeOf(std::move(next)), Outcome::allowed);
}

TEST_F(OwnerGuardTest, UnusableSlotsAndIdsAreUnavailable)
{
    // A blank id fails before the keyring is asked.
    EXPECT_EQ(outcomeOf(guard.allowVerifiedUser(QStringLiteral("  "))), Outcome::unavailable);
    // The fake logs its reads, writes and removals, so an empty log shows that the blank id caused
    // none of them.
    EXPECT_TRUE(keys.log.isEmpty());

    // A claim whose read-back differs from what was written.
    keys.readOverrides.insert(ownerKey, std::nullopt);
    // The override answers every read of this key with nothing: the slot looks free, u1 is
    // written, and the read-back still finds nothing where u1 is expected.
    EXPECT_EQ(outcomeOf(guard.allowVerifiedUser(QStringLiteral("u1"))), Outcome::unavailable);

    // An empty stored owner fails every check.
    keys.readOverrides.clear();
    keys.items.insert(ownerKey, QString());
    EXPECT_EQ(outcomeOf(guard.allowVerifiedUser(QStringLiteral("u1"))), Outcome::unavailable);

    // The slot has to be empty for this step, since only a claim needs a write. With u1 already
    // stored, the check could match it and never meet the write failure.
    keys.items.remove(ownerKey);
    keys.failWrites = true;
    EXPECT_EQ(outcomeOf(guard.allowVerifiedUser(QStringLiteral("u1"))), Outcome::unavailable);
}

// An owner the library does not record would be forgotten by a start without the keyring, which
// would then open an owned library to anyone: such a binding fails, and the next check (the next
// start's sign-in) completes it.
TEST(OwnerGuard, ABindingTheLibraryCannotRecordFailsAndTheNextCheckCompletesIt)
{
    FakeSecureKeyStore keys;
    SecureLibraryOwnerStore store{keys};
    testing::TempFolder folder;
    const QString root = folder.file(QStringLiteral("library"));
    DocumentRepository repository(root, {});
    testing::run(repository.load());
    // The marker lies inside the library folder, so moving that folder away takes away the place
    // where it would be written.
    const QString marker = root + QStringLiteral("/library.owner-recorded");
    // The library's folder is gone for the moment (a disk unmounted): no marker can be written.
    ASSERT_TRUE(QDir().rename(root, root + QStringLiteral("-away")));
    // The guard is given the repository's recording step as a callback. The keyring works
    // throughout this test, so the first check can fail only through that step.
    LibraryOwnerGuard guard(store, [&repository] { return repository.recordOwner(); });
    EXPECT_EQ(outcomeOf(guard.allowVerifiedUser(QStringLiteral("u1"))), Outcome::unavailable);
    EXPECT_FALSE(repository.ownerMarked());

    ASSERT_TRUE(QDir().rename(root + QStringLiteral("-away"), root));
    // The same account is checked again by the same guard. Whatever the failed attempt left in the
    // keyring must not stand in its way, and the marker must now be written too.
    EXPECT_EQ(outcomeOf(guard.allowVerifiedUser(QStringLiteral("u1"))), Outcome::allowed);
    EXPECT_TRUE(repository.ownerMarked());
    EXPECT_TRUE(QFileInfo(marker).isFile());
    EXPECT_EQ(keys.items.value(ownerKey), QStringLiteral("u1"));
}

TEST(SecureLibraryOwnerStore, ReadsNothingWhenNoOwnerIsRecordedAndPropagatesKeyringFailures)
{
    FakeSecureKeyStore keys;
    SecureLibraryOwnerStore store(keys);
    EXPECT_EQ(testing::run(store.readOwnerId()), std::nullopt);
    testing::run(store.writeOwnerId(QStringLiteral("owner")));
    EXPECT_EQ(testing::run(store.readOwnerId()), QStringLiteral("owner"));
    keys.failReads = true;
    // A failed read must throw and not answer nothing as an empty slot does; otherwise a locked
    // keyring would look like a library without an owner, free to be claimed.
    EXPECT_THROW(testing::run(store.readOwnerId()), StateError);
}

TEST(VelmoraSecureAuthStorage, KeysAreNamedByTheLowerCasedHost)
{
    FakeSecureKeyStore keys;
    // Mixed case and a port are given on purpose: the keys below contain the host in lower case
    // and no port.
    const VelmoraSecureAuthStorage storage(QUrl(QStringLiteral("https://ABC.Supabase.co:8443")), keys);
    EXPECT_EQ(storage.keyPrefix(), QStringLiteral("pdf_velmora.auth.abc.supabase.co."));
    EXPECT_EQ(storage.sessionKey(), QStringLiteral("pdf_velmora.auth.abc.supabase.co.session.v1"));
    // The two dots in a row are intended: the prefix ends with one and the verifier's own name
    // starts with another.
    EXPECT_EQ(storage.codeVerifierKey(), QStringLiteral("pdf_velmora.auth.abc.supabase.co..pkce.supabase.auth.token-code-verifier"));

    // The first address has the wrong scheme, the second the right scheme but no host. Both are
    // refused with the same error.
    for (const QString& address : {QStringLiteral("http://abc.supabase.co"), QStringLiteral("https://")}) {
        try {
            VelmoraSecureAuthStorage refused(QUrl(address), keys);
            ADD_FAILURE() << address.toStdString();
        } catch (const ArgumentError& error) {
            EXPECT_EQ(error.name(), QStringLiteral("projectUrl"));
            EXPECT_EQ(error.message(), QStringLiteral("HTTPS required"));
        }
    }
}

TEST(VelmoraSecureAuthStorage, TheProbeNeverStaysBehind)
{
    const QString probe = QStringLiteral("pdf_velmora.auth.abc.supabase.co.probe");
    // Each fault stops the probe at a different step: the write, the read, or the comparison of
    // the value read with the value written.
    enum class Fault { none, mismatch, readFails, writeFails };
    struct Case {
        Fault fault;
        bool succeeds;
        QStringList expectedLog;
    };
    // The removal belongs to the full round even when the read fails or answers something else,
    // because by then the item has been written.
    const QStringList fullRound = {"write " + probe, "read " + probe, "remove " + probe};
    const std::vector<Case> cases = {
        {Fault::none, true, fullRound},
        {Fault::mismatch, false, fullRound},
        {Fault::readFails, false, fullRound},
        // Nothing was written, so nothing is deleted.
        {Fault::writeFails, false, {"write " + probe}},
    };
    for (const Case& c : cases) {
        FakeSecureKeyStore keys;
        keys.failReads = c.fault == Fault::readFails;
        keys.failWrites = c.fault == Fault::writeFails;
        if (c.fault == Fault::mismatch) {
            // The write still succeeds and only the answer to the read is replaced, so the probe's
            // item really exists and has to be removed.
            keys.readOverrides.insert(probe, QStringLiteral("availabl"));
        }
        VelmoraSecureAuthStorage storage(QUrl(QStringLiteral("https://abc.supabase.co")), keys);
        try {
            testing::run(storage.verifyAvailable());
            EXPECT_TRUE(c.succeeds);
        } catch (const VelmoraSecureStorageException&) {
            // Only a differing value is reported as the storage's own exception. Keyring failures
            // arrive as the StateError the key store threw, which the next handler checks.
            EXPECT_EQ(c.fault, Fault::mismatch);
        } catch (const StateError&) {
            EXPECT_TRUE(c.fault == Fault::readFails || c.fault == Fault::writeFails);
        }
        // The log is compared in order and in full, so a missing removal, an additional access or
        // a removal before the read fails the case.
        EXPECT_EQ(keys.log, c.expectedLog);
        EXPECT_FALSE(keys.items.contains(probe));
    }
}

TEST(VelmoraSecureAuthStorage, TheClientsSessionAndVerifierLiveUnderTheirOwnKeysOnly)
{
    FakeSecureKeyStore keys;
    VelmoraSecureAuthStorage storage(QUrl(QStringLiteral("https://abc.supabase.co")), keys);
    const QString session = QStringLiteral("pdf_velmora.auth.abc.supabase.co.session.v1");
    const QString verifier = QStringLiteral("pdf_velmora.auth.abc.supabase.co..pkce.supabase.auth.token-code-verifier");
    testing::run(storage.initialize());
    EXPECT_FALSE(testing::run(storage.hasAccessToken()));
    testing::run(storage.persistSession(SecureBytes(QByteArrayView("{\"s\":1}"))));
    // Whatever key the client names, the verifier has one item per host.
    testing::run(storage.setItem(QStringLiteral("any-client-key"), SecureBytes(QByteArrayView("v1"))));
    // Compares the whole keyring, not just the two keys, so an item left over from initialize or
    // one stored under the client's key name would show up here.
    EXPECT_EQ(keys.items, (QMap<QString, QString>{{session, QStringLiteral("{\"s\":1}")}, {verifier, QStringLiteral("v1")}}));
    EXPECT_TRUE(testing::run(storage.hasAccessToken()));
    EXPECT_EQ(testing::run(storage.accessToken())->view(), QByteArrayView("{\"s\":1}"));
    // Reads with a different name than the one used for storing and still gets v1, since the name
    // plays no part in the lookup. The removal below relies on the same rule.
    EXPECT_EQ(testing::run(storage.getItem(QStringLiteral("other")))->view(), QByteArrayView("v1"));
    testing::run(storage.removeItem(QStringLiteral("other")));
    testing::run(storage.removePersistedSession());
    EXPECT_TRUE(keys.items.isEmpty());
    EXPECT_FALSE(testing::run(storage.accessToken()));
    // Keyring failures reach the client as they are.
    keys.failReads = true;
    // After the removal above nothing is stored, so an answer of nothing would be plausible here.
    // The exception keeps an unreadable keyring distinguishable from a signed-out user.
    EXPECT_THROW(testing::run(storage.accessToken()), StateError);
}

} // namespace
} // namespace app
