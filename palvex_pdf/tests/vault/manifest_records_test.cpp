// Guards the manifest's records: their JSON (compared as text by merges), the name rule, the
// revision history, and the refusal of manifests with repeated ids or broken references.
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/vault/manifest_records.h"
#include "palvex_pdf/vault/vault_exceptions.h"
#include "vault/vault_test_support.h"

#include <gtest/gtest.h>

namespace app {
namespace {

using namespace detail;
using testing::idOf;

// Spells manifests out as literal JSON text and checks what parseManifest,
// encodeManifestPlaintext, vaultSafeName and VaultFolderRecord::changed make of them. The text
// comes from nested helpers: single records are joined with commas, wrapped into a manifest and
// turned into a SecureBytes. Parsing is expected to consume that buffer, so each parse gets one of
// its own. The tests share no state and can run in any order.
SecureBytes plaintextOf(const QString& json) { return SecureBytes(json.toUtf8()); }

// Both arguments are records already joined by commas; an empty string gives an empty JSON array.
// The field order is part of the expected text, since the round trip compares it character by
// character.
QString manifestJson(const QString& folders, const QString& documents)
{
    return QStringLiteral(R"({"version":1,"vaultId":")") + idOf('0') + QStringLiteral(R"(","folders":[)") + folders + QStringLiteral(R"(],"documents":[)") +
           documents + QStringLiteral("]}");
}

// The parent goes in as raw JSON, so null stays a bare word and an id has to bring its own quotes.
QString folderJson(char id, const char* parent = "null", const char* deleted = "false", const char* name = "Notas")
{
    return QStringLiteral(R"({"id":"%1","name":"%2","parentId":%3,"deleted":%4,"revision":"%5","ancestors":[]})")
        .arg(idOf(id), QString::fromUtf8(name), QString::fromLatin1(parent), QString::fromLatin1(deleted), idOf('e'));
}

QString documentJson(char id, const char* folder = "null")
{
    return QStringLiteral(R"({"id":"%1","name":"a.pdf","folderId":%2,"createdAt":"2023-11-14T22:13:20.123456Z","deleted":false,"revision":"%3","ancestors":[]})")
        .arg(idOf(id), QString::fromLatin1(folder), idOf('e'));
}

TEST(VaultManifestRecords, WriteTheirFieldsInOrderAndReadThemBackExactly)
{
    // Folder 2 lies in folder 1 and document 3 in folder 2, so a parent reference and a folder
    // reference both have to resolve.
    const QString text = manifestJson(folderJson('1') + QLatin1Char(',') + folderJson('2', "\"11111111111111111111111111111111\""),
                                      documentJson('3', "\"22222222222222222222222222222222\""));
    SecureBytes plaintext = plaintextOf(text);
    const VaultManifest manifest = parseManifest(plaintext, idOf('0'));
    // Holds for a buffer zeroed in place and for one already emptied, since all_of is true on an
    // empty range.
    EXPECT_TRUE(std::all_of(plaintext.data(), plaintext.data() + plaintext.size(), [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(encodeManifestPlaintext(idOf('0'), manifest.folders, manifest.documents).view(), text.toUtf8());
    // 22:13:20 UTC on that day is second 1,700,000,000, and the fraction .123456 adds 123,456
    // microseconds.
    EXPECT_EQ(manifest.documents.find(idOf('3'))->createdAt.microsecondsSinceEpoch(), 1'700'000'000'123'456);
}

TEST(VaultManifestRecords, RefusesDamagedManifests)
{
    const struct {
        const char* what;
        QString json;
        // Picks the expected exception: false for a record or header that is itself unacceptable,
        // true for records that read well one by one but whose references do not hold together.
        bool conflict;
    } cases[] = {
        {"repeated folder id", manifestJson(folderJson('1') + QLatin1Char(',') + folderJson('1'), {}), false},
        {"repeated document id", manifestJson({}, documentJson('3') + QLatin1Char(',') + documentJson('3')), false},
        {"name with a leading blank", manifestJson(folderJson('1', "null", "false", " a.pdf"), {}), false},
        {"upper-case id", manifestJson(QString(folderJson('1')).replace(idOf('1'), QString(32, QLatin1Char('A'))), {}), false},
        {"another vault", QString(manifestJson({}, {})).replace(idOf('0'), idOf('9')), false},
        {"version 2", QString(manifestJson({}, {})).replace(QStringLiteral(R"("version":1)"), QStringLiteral(R"("version":2)")), false},
        {"not a date", manifestJson({}, QString(documentJson('3')).replace(QStringLiteral("2023-11-14T22:13:20.123456Z"), QStringLiteral("yesterday"))), false},
        {"live document in a deleted folder", manifestJson(folderJson('1', "null", "true"), documentJson('3', "\"11111111111111111111111111111111\"")), true},
        {"folder that is its own ancestor", manifestJson(folderJson('1', "\"11111111111111111111111111111111\""), {}), true},
        {"two folders in a cycle",
         manifestJson(folderJson('1', "\"22222222222222222222222222222222\"") + QLatin1Char(',') + folderJson('2', "\"11111111111111111111111111111111\""), {}), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SecureBytes plaintext = plaintextOf(c.json);
        if (c.conflict) {
            EXPECT_THROW((void)parseManifest(plaintext, idOf('0')), VaultConflictException);
        } else {
            EXPECT_THROW((void)parseManifest(plaintext, idOf('0')), VaultCorruptException);
        }
        // The buffer must be emptied on the throwing path too, or the decrypted names would stay
        // in memory.
        EXPECT_TRUE(plaintext.empty());
    }
    // A tombstone may point anywhere.
    SecureBytes tombstone = plaintextOf(manifestJson(QString(folderJson('1', "\"99999999999999999999999999999999\"", "true")), {}));
    // The parent made of nines matches no folder here, which would not matter to a deleted record
    // but would break a live one.
    EXPECT_NO_THROW((void)parseManifest(tombstone, idOf('0')));
}

TEST(VaultManifestRecords, NamesAreTrimmedAndBounded)
{
    // Blanks around a name are trimmed here, while the same " a.pdf" inside a stored manifest is
    // refused as corrupt.
    EXPECT_EQ(vaultSafeName(QStringLiteral(" a.pdf ")), QStringLiteral("a.pdf"));
    EXPECT_EQ(vaultSafeName(QString(120, QLatin1Char('n'))).size(), 120);
    // Three blanks trim down to nothing and fail like the empty name; 120 characters pass and 121
    // do not.
    for (const QString& bad : {QString(), QStringLiteral("   "), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("a/b"), QStringLiteral("a\\b"),
                               QStringLiteral("a\x7f"), QStringLiteral("a\tb"), QString(121, QLatin1Char('n'))}) {
        SCOPED_TRACE(bad.toStdString());
        EXPECT_THROW((void)vaultSafeName(bad), FormatException);
    }
}

TEST(VaultManifestRecords, EveryChangeIsANewRevisionKeepingAtMost256Ancestors)
{
    testing::ScriptedRandom random;
    VaultFolderRecord folder = testing::folderRecord(idOf('1'), QStringLiteral("A"), idOf('2'));
    // The name stays "A", yet the call still has to yield a new revision.
    const VaultFolderRecord renamed = folder.changed(random.source(), QStringLiteral("A"));
    EXPECT_NE(renamed.revision, folder.revision);
    EXPECT_EQ(renamed.ancestors, QStringList{folder.revision});
    EXPECT_EQ(renamed.parentId, idOf('2'));
    // An absent parent means "keep it", as the rename above shows, so a move to the root needs the
    // separate flag.
    EXPECT_EQ(folder.changed(random.source(), std::nullopt, std::nullopt, true).parentId, std::nullopt);

    for (int i = 0; i < 256; ++i) {
        folder.ancestors.append(idOf('a'));
    }
    const VaultFolderRecord next = folder.changed(random.source(), std::nullopt, std::nullopt, false, true);
    EXPECT_TRUE(next.deleted);
    EXPECT_EQ(next.ancestors.size(), 256);
    // 256 ancestors plus the folder's own revision would make 257. The newest goes to the front
    // and one old entry drops out.
    EXPECT_EQ(next.ancestors.front(), folder.revision);
}

} // namespace
} // namespace app
