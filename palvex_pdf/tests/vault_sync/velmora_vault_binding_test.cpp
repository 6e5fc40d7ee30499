// Guards the vault's account binding: its encoding is compared as text, so it must never vary;
// a stored binding is never replaced by another account's, and a migration replaces only the
// exact binding the caller verified, each write proven by reading it back.
#include "account/fake_secure_key_store.h"
#include "palvex_pdf/vault_sync/velmora_vault_binding.h"
#include "support/test_support.h"
#include "vault_sync/account_vault_test_ids.h"

#include <gtest/gtest.h>

namespace app {
namespace {

using testing::accountOwner;
using testing::accountVault;
using testing::otherAccountVault;

using testing::failureOfTask;
using testing::FakeSecureKeyStore;

// The encoded texts written out in full below repeat this origin, so changing it here means
// changing those literals too.
const QString origin = QStringLiteral("https://abcd.supabase.co");
// The store's own key lets the fixture tests look at and plant entries in the fake key store
// directly, beneath the store under test.
const QString bindingKey = QString::fromLatin1(KeychainVelmoraVaultBindingStore::bindingKey);
const QString invalidBinding = QStringLiteral("Invalid PDF VELMORA Vault binding.");

// The owner is fixed to accountOwner, so a binding for another owner has to be built by hand, as
// the migration test does. The flags default to true and false, which makes
// bindingOf(accountVault) the common binding that the tests compare against.
VelmoraVaultBinding bindingOf(const QString& vaultId, bool legacy = true, bool firstUpload = false, const QString& projectOrigin = origin)
{
    return VelmoraVaultBinding({.projectOrigin = projectOrigin,
                                .ownerUserId = accountOwner,
                                .vaultId = vaultId,
                                .allowLegacyMigration = legacy,
                                .allowFirstUploadFromPairedVault = firstUpload});
}

// Returns the message of the FormatException, or an empty string when the constructor accepts the
// values. Any other exception type passes through and fails the test.
QString constructionError(const QString& projectOrigin, const QString& ownerUserId = accountOwner, const QString& vaultId = accountVault)
{
    try {
        (void)VelmoraVaultBinding({.projectOrigin = projectOrigin, .ownerUserId = ownerUserId, .vaultId = vaultId});
    } catch (const FormatException& e) {
        return e.message();
    }
    return {};
}

// Same convention as constructionError, for decode: an empty string means the text was accepted.
QString decodeError(const QString& text)
{
    try {
        (void)VelmoraVaultBinding::decode(text);
    } catch (const FormatException& e) {
        return e.message();
    }
    return {};
}

TEST(VelmoraVaultBinding, EncodingIsByteStable)
{
    // The expected text is spelled out instead of built, so a change in key order, spacing or the
    // form of a flag fails here.
    EXPECT_EQ(bindingOf(accountVault).encode(),
              QStringLiteral(R"({"version":1,"projectOrigin":"https://abcd.supabase.co","ownerUserId":"5f0c2d9e-7b1a-4c3e-9d2f-0a1b2c3d4e5f",)"
                             R"("vaultId":"0123456789abcdef0123456789abcdef","allowLegacyMigration":true,"allowFirstUploadFromPairedVault":false})"));
    // Both flags are flipped against the first sample, so an encoder that writes a constant for
    // either of them cannot pass both.
    EXPECT_EQ(bindingOf(accountVault, false, true).encode(),
              QStringLiteral(R"({"version":1,"projectOrigin":"https://abcd.supabase.co","ownerUserId":"5f0c2d9e-7b1a-4c3e-9d2f-0a1b2c3d4e5f",)"
                             R"("vaultId":"0123456789abcdef0123456789abcdef","allowLegacyMigration":false,"allowFirstUploadFromPairedVault":true})"));
    // A port must survive the round trip. Encodings are compared, so any normalising during decode
    // would show.
    const VelmoraVaultBinding ported = bindingOf(accountVault, true, false, QStringLiteral("https://abcd.supabase.co:8443"));
    EXPECT_EQ(VelmoraVaultBinding::decode(ported.encode()).encode(), ported.encode());
}

TEST(VelmoraVaultBinding, OriginsWithAnythingBeyondSchemeHostAndPortAreRefused)
{
    // The accepted case comes first: an empty result means no error, which shows that a port by
    // itself is not what gets the origins below refused.
    EXPECT_EQ(constructionError(QStringLiteral("https://abcd.supabase.co:8443")), QString());
    // Some entries hold only a delimiter: a trailing "?" with no query, or "@" with no user before
    // it. They are refused as well, so testing whether the query or user part is empty would not
    // be enough.
    const char* refused[] = {
        "https://abcd.supabase.co/",      "https://abcd.supabase.co/rest",  "https://abcd.supabase.co?x=1",
        "https://abcd.supabase.co?",      "https://abcd.supabase.co#top",   "https://user@abcd.supabase.co",
        "https://@abcd.supabase.co",      "https://u:p@abcd.supabase.co",   "http://abcd.supabase.co",
        "ftp://abcd.supabase.co",         "https://",                       "abcd.supabase.co",
        "https:abcd.supabase.co",         " https://abcd.supabase.co",      "",
    };
    for (const char* text : refused) {
        EXPECT_EQ(constructionError(QString::fromLatin1(text)), invalidBinding) << text;
    }
    // The ids are held to one spelling: upper-case hex is refused, not lowered. The vault id has
    // 32 digits, so left(31) is one short.
    EXPECT_EQ(constructionError(origin, accountOwner.toUpper()), invalidBinding);
    EXPECT_EQ(constructionError(origin, accountOwner, accountVault.toUpper()), invalidBinding);
    EXPECT_EQ(constructionError(origin, accountOwner, accountVault.left(31)), invalidBinding);
}

TEST(VelmoraVaultBinding, DecodeIsStrictInTypesAndIgnoresFurtherKeys)
{
    const QString body = QStringLiteral(R"("projectOrigin":"https://abcd.supabase.co","ownerUserId":"5f0c2d9e-7b1a-4c3e-9d2f-0a1b2c3d4e5f",)"
                                        R"("vaultId":"0123456789abcdef0123456789abcdef")");
    // Places the version as raw JSON, so a case can pass 1.0 or a quoted "1". The flags follow the
    // body directly and must bring their own leading comma: version 1 gives {"version":1, then the
    // body, then ,"allowLegacyMigration":... and the closing brace.
    const auto text = [&](const QString& version, const QString& flags) { return QStringLiteral("{\"version\":") + version + QLatin1Char(',') + body + flags + QLatin1Char('}'); };
    const QString flags = QStringLiteral(R"(,"allowLegacyMigration":true,"allowFirstUploadFromPairedVault":false)");

    // Keys in another order and unknown keys decode to the same binding.
    EXPECT_EQ(VelmoraVaultBinding::decode(text(QStringLiteral("1"), flags + QStringLiteral(R"(,"later":{"x":[1]})"))), bindingOf(accountVault));
    EXPECT_EQ(VelmoraVaultBinding::decode(QStringLiteral(R"({"allowFirstUploadFromPairedVault":false,"allowLegacyMigration":true,)") + body +
                                          QStringLiteral(R"(,"version":1})")),
              bindingOf(accountVault));

    // The object cases each spoil one thing in an otherwise accepted text. 1.0 equals 1 as a
    // number yet is refused, and a missing flag is an error in decode although the constructor
    // lets it be left out. The array is valid JSON but no object, and gives the same message.
    const struct {
        const char* name;
        QString text;
    } refused[] = {
        {"version 1.0", text(QStringLiteral("1.0"), flags)},
        {"version 2", text(QStringLiteral("2"), flags)},
        {"version text", text(QStringLiteral("\"1\""), flags)},
        {"flag as number", text(QStringLiteral("1"), QStringLiteral(R"(,"allowLegacyMigration":1,"allowFirstUploadFromPairedVault":false)"))},
        {"flag as text", text(QStringLiteral("1"), QStringLiteral(R"(,"allowLegacyMigration":"true","allowFirstUploadFromPairedVault":false)"))},
        {"flag missing", text(QStringLiteral("1"), QStringLiteral(R"(,"allowLegacyMigration":true)"))},
        {"array", QStringLiteral("[1]")},
        {"origin with a path", QStringLiteral(R"({"version":1,"projectOrigin":"https://abcd.supabase.co/","ownerUserId":"5f0c2d9e-7b1a-4c3e-9d2f-0a1b2c3d4e5f","vaultId":"0123456789abcdef0123456789abcdef","allowLegacyMigration":true,"allowFirstUploadFromPairedVault":false})")},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(decodeError(c.text), invalidBinding) << c.name;
    }
    // Not JSON at all: the parser's own error.
    const QString notJson = decodeError(QStringLiteral("{\"version\":1,"));
    // Only the start of the message is checked, which leaves the parser free to add details. The
    // error must still be a FormatException, since decodeError catches nothing else.
    EXPECT_TRUE(notJson.startsWith(QStringLiteral("invalid JSON"))) << notJson.toStdString();
}

TEST(VelmoraVaultBinding, MatchesComparesExactTexts)
{
    // matches takes owner, origin, vault, while the fields are named in the order origin, owner,
    // vault. All three are strings, so a swapped call compiles and simply returns false.
    const VelmoraVaultBinding binding = bindingOf(accountVault);
    EXPECT_TRUE(binding.matches(accountOwner, origin, accountVault));
    EXPECT_FALSE(binding.matches(accountOwner.toUpper(), origin, accountVault));
    EXPECT_FALSE(binding.matches(accountOwner, origin, accountVault.toUpper()));
    EXPECT_FALSE(binding.matches(accountOwner, origin + QLatin1Char('/'), accountVault));
    // Host names ignore case on the network, but here a difference in case is a mismatch.
    EXPECT_FALSE(binding.matches(accountOwner, QStringLiteral("https://ABCD.supabase.co"), accountVault));
}

// Each test gets a new, empty key store. keys must stay declared before store, because members are
// initialised in that order and store is built from keys.
struct BindingStoreTest : ::testing::Test {
    FakeSecureKeyStore keys;
    KeychainVelmoraVaultBindingStore store{keys};

    // Counts write attempts from the log, so a write that leaves the same value behind is still
    // noticed.
    QStringList writes() const { return keys.log.filter(QStringLiteral("write ")); }
};

TEST_F(BindingStoreTest, BindWritesOnceAndNeverRebindsToAnotherBinding)
{
    // An empty key store loads as no binding, not as an error.
    EXPECT_EQ(testing::run(store.load()), std::nullopt);
    testing::run(store.bind(bindingOf(accountVault)));
    EXPECT_EQ(keys.items.value(bindingKey), bindingOf(accountVault).encode());
    EXPECT_EQ(writes().size(), 1);

    // The same binding again writes nothing.
    testing::run(store.bind(bindingOf(accountVault)));
    EXPECT_EQ(writes().size(), 1);

    // Another vault, or the same vault with one flag changed, is another binding.
    for (const VelmoraVaultBinding& other : {bindingOf(otherAccountVault), bindingOf(accountVault, false)}) {
        // A differing flag is refused with the same message as a differing vault: the whole
        // binding counts, not just the vault id.
        EXPECT_EQ(failureOfTask<StateError>(store.bind(other)).message(), QStringLiteral("This device already has a PDF VELMORA Vault binding."));
    }
    // The count is still one, so the refusals came before any write.
    EXPECT_EQ(writes().size(), 1);
    EXPECT_EQ(testing::run(store.load()), bindingOf(accountVault));
}

TEST_F(BindingStoreTest, WritesThatDoNotReadBackAreErrors)
{
    // The keyring keeps answering with what it held before the write.
    keys.readOverrides.insert(bindingKey, std::nullopt);
    // With the override, the key reads as absent both before and after the write. bind therefore
    // finds nothing in its way, writes, and fails when the read-back does not return the new
    // binding.
    EXPECT_EQ(failureOfTask<StateError>(store.bind(bindingOf(accountVault))).message(), QStringLiteral("The PDF VELMORA Vault binding was not saved."));

    keys.readOverrides.clear();
    keys.items.insert(bindingKey, bindingOf(accountVault).encode());
    // The override answers with the old binding. It equals the verified previous one, so the
    // migration gets as far as writing, and then reads back the old text where the new one is
    // expected.
    keys.readOverrides.insert(bindingKey, bindingOf(accountVault).encode());
    EXPECT_EQ(failureOfTask<StateError>(store.replaceAfterVerifiedMigration(bindingOf(accountVault), bindingOf(otherAccountVault))).message(),
              QStringLiteral("The new Vault authorization was not saved."));

    // Failures of the keyring itself reach the caller unchanged.
    keys.readOverrides.clear();
    keys.failReads = true;
    EXPECT_EQ(failureOfTask<StateError>(store.load()).message(), QStringLiteral("keyring locked (read)"));
}

TEST_F(BindingStoreTest, MigrationReplacesOnlyTheVerifiedBindingOfTheSameAccount)
{
    testing::run(store.bind(bindingOf(accountVault)));
    // The raw text is kept so that each refusal below can be checked against the entry itself,
    // without going through load.
    const QString stored = keys.items.value(bindingKey);
    const QString cannotMove = QStringLiteral("The Vault cannot move to another account.");
    const QString changed = QStringLiteral("The previous Vault authorization changed.");
    // The vault id differs too; with the same id the case would be refused for that reason and
    // prove nothing about the owner.
    const VelmoraVaultBinding otherOwner({.projectOrigin = origin, .ownerUserId = QStringLiteral("00000000-7b1a-4c3e-9d2f-0a1b2c3d4e5f"), .vaultId = otherAccountVault});

    // In the first three cases previous equals the stored binding, so only the pairing with next
    // can cause the refusal. In the last two the pair is acceptable, with the same owner and
    // origin and a different vault, but previous is not what is stored. The last is refused even
    // though next is already the stored binding.
    const struct {
        const char* name;
        VelmoraVaultBinding previous;
        VelmoraVaultBinding next;
        QString message;
    } refused[] = {
        {"same vault id", bindingOf(accountVault), bindingOf(accountVault), cannotMove},
        {"another project", bindingOf(accountVault), bindingOf(otherAccountVault, true, false, QStringLiteral("https://other.supabase.co")), cannotMove},
        {"another owner", bindingOf(accountVault), otherOwner, cannotMove},
        {"previous differs in a flag", bindingOf(accountVault, true, true), bindingOf(otherAccountVault), changed},
        {"previous names another vault", bindingOf(otherAccountVault), bindingOf(accountVault), changed},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(failureOfTask<StateError>(store.replaceAfterVerifiedMigration(c.previous, c.next)).message(), c.message) << c.name;
        EXPECT_EQ(keys.items.value(bindingKey), stored) << c.name;
    }
    // The single write is the bind at the start. Comparing the stored text alone would miss a
    // refusal that wrote the same value again.
    EXPECT_EQ(writes().size(), 1);

    testing::run(store.replaceAfterVerifiedMigration(bindingOf(accountVault), bindingOf(otherAccountVault, true, false)));
    EXPECT_EQ(testing::run(store.load()), bindingOf(otherAccountVault));
    // Nothing stored: nothing was verified to replace.
    keys.items.clear();
    // The two vaults differ and the account is the same, so the pair itself is acceptable and the
    // refusal comes from the empty store.
    EXPECT_EQ(failureOfTask<StateError>(store.replaceAfterVerifiedMigration(bindingOf(otherAccountVault), bindingOf(accountVault))).message(), changed);
    // The successful migration overwrote the entry in place. Removing it first would leave the
    // device without a binding if the following write failed.
    EXPECT_TRUE(keys.log.filter(QStringLiteral("remove ")).isEmpty());
}

} // namespace
} // namespace app
