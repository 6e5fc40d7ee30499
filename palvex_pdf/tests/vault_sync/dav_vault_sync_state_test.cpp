// Guards the WebDAV synchronisation's state file: written with its keys in order and "seen"
// sorted, read back only within its limits (anything else is the "damaged" text, never a
// half-read state), another account's file refused, and the older single file taken over only
// for its own vault and left in place.
#include "palvex_pdf/core/sha256.h"
#include "palvex_pdf/vault_sync/dav_vault_sync_state.h"
#include "palvex_pdf/vault_sync/vault_sync_exception.h"
#include "palvex_pdf/vault_sync/vault_sync_messages.h"
#include "support/test_support.h"

#include <QFile>

#include <gtest/gtest.h>

namespace app {
namespace {

using detail::DavVaultSyncState;
using testing::failureOfTask;
using testing::run;

// Hashes the decimal text of the number, so the same number gives the same name in any test. The
// names are lower-case hex, the form decode accepts for "seen", and their sort order has nothing
// to do with the order of the numbers.
QString davHashOf(int number) { return Sha256::hexOf(QByteArray::number(number)); }

// Builds the JSON array by hand instead of through encode, so a list longer than the limit can be
// put in front of decode. A count of 2 gives ["hash of 1","hash of 2"]. The names follow the
// numbers and are not sorted, so the accepted list of 200 also shows that decode does not insist
// on sorted input.
std::string davHashList(int count)
{
    std::string out = "[";
    for (int i = 1; i <= count; ++i) {
        out += (i > 1 ? ",\"" : "\"") + davHashOf(i).toStdString() + "\"";
    }
    return out + "]";
}

const QString stateVault = QString(32, QLatin1Char('a'));
const QString stateOtherVault = QString(32, QLatin1Char('b'));
const QString stateUrl = QStringLiteral("https://cloud.example/nc");

// Turns the outcome of decode into a text, so accepted and refused inputs fit in one table. A
// VaultSyncException is the one type caught; any other exception escapes and fails the test.
QString davDamagedOf(QByteArrayView bytes)
{
    try {
        (void)DavVaultSyncState::decode(bytes);
    } catch (const VaultSyncException& e) {
        return e.message();
    }
    return QStringLiteral("accepted");
}

TEST(DavVaultSyncState, WritesKeysInOrderWithSeenSortedAndReadsOnlyWithinItsLimits)
{
    // The hashes are handed over as 2, then 1. The hash of "1" starts with 6b and that of "2" with
    // d4, so this is the reverse of the sorted order and encode has to sort them. The expected
    // text takes std::min and std::max, so it does not depend on which hash is smaller.
    const DavVaultSyncState state{stateVault, stateUrl, QStringLiteral("ana"), {davHashOf(2), davHashOf(1)}};
    const QByteArray text = state.encode();
    EXPECT_EQ(text, QStringLiteral(R"({"version":1,"vaultId":"%1","instanceUrl":"%2","userId":"ana","seen":["%3","%4"]})")
                        .arg(stateVault, stateUrl, std::min(davHashOf(1), davHashOf(2)), std::max(davHashOf(1), davHashOf(2)))
                        .toUtf8());
    EXPECT_EQ(DavVaultSyncState::decode(text), state);

    // Varies the version and the list while the other fields stay fixed. The row with 200 names is
    // accepted with the ids "v", "u" and "w", so decode does not check the form of the ids;
    // comparing them with the wanted account is left to read.
    const auto file = [](const std::string& version, const std::string& seen) {
        return QByteArray::fromStdString(R"({"version":)" + version + R"(,"vaultId":"v","instanceUrl":"u","userId":"w","seen":)" + seen + "}");
    };
    const QString damaged = vault_sync_messages::localStateDamaged;
    // The pair 200 and 201 marks the limit from both sides. The oversized row is a valid state
    // followed by spaces, which JSON allows at the end, so its length is the one reason to refuse
    // it.
    const struct {
        const char* what;
        QByteArray bytes;
        QString expected;
    } cases[] = {
        {"200 seen", file("1", davHashList(200)), QStringLiteral("accepted")},
        {"201 seen", file("1", davHashList(201)), damaged},
        {"an upper-case name", file("1", "[\"" + davHashOf(1).toUpper().toStdString() + "\"]"), damaged},
        {"seen not a list", file("1", "{}"), damaged},
        {"version 2", file("2", "[]"), damaged},
        {"no user id", QByteArrayLiteral(R"({"version":1,"vaultId":"v","instanceUrl":"u","seen":[]})"), damaged},
        {"not JSON", QByteArrayLiteral("vault-sync"), damaged},
        {"over 1 MiB", file("1", "[]") + QByteArray(DavVaultSyncState::maximumFileBytes, ' '), damaged},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(davDamagedOf(c.bytes), c.expected) << c.what;
    }
}

// Gives every test its own temporary folder, so a state file written by one test cannot be read by
// another.
class DavVaultSyncStateFiles : public ::testing::Test {
protected:
    [[nodiscard]] QString own() const { return folder.file(DavVaultSyncState::fileName(stateVault)); }
    [[nodiscard]] QString legacy() const { return folder.file(DavVaultSyncState::legacyFileName()); }
    DavVaultSyncState read(const QString& user = QStringLiteral("ana")) { return run(DavVaultSyncState::read(folder.path(), stateVault, stateUrl, user)); }
    // Reads with the same folder, vault and address as read(), but expects a VaultSyncException
    // and hands back its message.
    QString failure(const QString& user = QStringLiteral("ana"))
    {
        return failureOfTask<VaultSyncException>(DavVaultSyncState::read(folder.path(), stateVault, stateUrl, user)).message();
    }

    testing::TempFolder folder;
    // The state that read returns when the folder holds nothing for this vault: the requested
    // identity with an empty "seen".
    const DavVaultSyncState fresh{stateVault, stateUrl, QStringLiteral("ana"), {}};
};

TEST_F(DavVaultSyncStateFiles, AnotherAccountsFileIsRefusedAndNoFileIsAFreshState)
{
    EXPECT_EQ(read(), fresh);
    DavVaultSyncState mine = fresh;
    mine.seen = {davHashOf(1)};
    run(mine.write(folder.path()));
    EXPECT_EQ(read(), mine);
    // The file on disk is ana's, and vault and address still match, so the user id alone causes
    // the refusal.
    EXPECT_EQ(failure(QStringLiteral("bob")), vault_sync_messages::wrongAccount);
}

TEST_F(DavVaultSyncStateFiles, TheOlderFileIsTakenOverOnlyForItsOwnVaultAndStays)
{
    DavVaultSyncState older = fresh;
    older.seen = {davHashOf(1), davHashOf(2)};
    // Written under the older name while this vault has no file of its own, so the state that read
    // returns can come from nowhere else.
    testing::writeFile(legacy(), older.encode());
    EXPECT_EQ(read(), older);
    // Nothing in the test wrote this file: read itself stored the state it took over, under this
    // vault's own name.
    EXPECT_EQ(testing::readFile(own()), older.encode());
    EXPECT_EQ(testing::readFile(legacy()), older.encode());

    // An older file of another vault is left for that vault.
    QFile::remove(own());
    // The file made by the first read was removed just before, so the older file is again the
    // single source.
    DavVaultSyncState another = older;
    another.vaultId = stateOtherVault;
    testing::writeFile(legacy(), another.encode());
    // A different vault is no error here: read answers with the fresh state and copies nothing.
    EXPECT_EQ(read(), fresh);
    EXPECT_FALSE(QFile::exists(own()));

    // One that names no valid vault is read with the rules of this vault's own file.
    another.vaultId = QStringLiteral("not-a-vault");
    testing::writeFile(legacy(), another.encode());
    // The text decodes, since decode does not check the form of the vault id. The refusal comes
    // from comparing the identity, hence the wrong-account message and not the damaged one.
    EXPECT_EQ(failure(), vault_sync_messages::wrongAccount);

    // This one names the right vault and is valid JSON, so the size limit has to refuse it. The
    // check below shows that a refused file is not taken over.
    testing::writeFile(legacy(), older.encode() + QByteArray(DavVaultSyncState::maximumFileBytes, ' '));
    EXPECT_EQ(failure(), vault_sync_messages::localStateDamaged);
    EXPECT_FALSE(QFile::exists(own()));
}

} // namespace
} // namespace app
