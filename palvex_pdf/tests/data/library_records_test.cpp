// Guards the persisted JSON forms of library records: key order, omitted and defaulted keys, and dates with microseconds.
#include "library_fixtures.h"

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/data/library_change.h"

#include <gtest/gtest.h>

namespace app::testing {
namespace {

// Pins the exact JSON text in which library documents and folders are stored, the names that
// change kinds are stored by, and what the readers accept back. Texts are compared whole, so a
// moved key or another date form fails even where the data would still parse. Some cases send a
// record through toJson and back through fromJson, others hand the reader JSON text to reach
// absent, null and wrongly typed keys. The cases share no state and can run in any order.
std::string text(const OrderedJson& json) { return toJsonText(json).toStdString(); }

TEST(LibraryRecordsTest, DocumentJsonHasFixedKeysAndOrder)
{
    const QString id = docId(1);
    const QString other = docId(2);
    struct Case {
        LibraryDocument record;
        std::string expected;
    };
    // The first record uses its id as content hash, so contentHash is left out; the second has
    // another hash and must write it. The dates cover both fraction widths, as 120'000
    // microseconds give ".120" and 120'456 give ".120456", and the years -1 and 10000, which need
    // a sign and six digits.
    const Case cases[] = {
        {LibraryDocument(id, id, QStringLiteral("Informe.pdf"), at(1'709'647'629, 120'000), at(1'709'647'629, 120'456), false, std::nullopt, true),
         R"({"id":")" + id.toStdString() +
             R"(","name":"Informe.pdf","importedAt":"2024-03-05T14:07:09.120Z","lastOpenedAt":"2024-03-05T14:07:09.120456Z","isFavorite":false,"folderId":null,"cloudEligible":true})"},
        {LibraryDocument(id, other, QStringLiteral("ñ.pdf"), at(-62'198'755'200), at(253'402'300'800), true, folderId(1), false),
         R"({"id":")" + id.toStdString() + R"(","contentHash":")" + other.toStdString() +
             R"(","name":"ñ.pdf","importedAt":"-000001-01-01T00:00:00.000Z","lastOpenedAt":"+010000-01-01T00:00:00.000Z","isFavorite":true,"folderId":")" +
             folderId(1).toStdString() + R"(","cloudEligible":false})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text(c.record.toJson()), c.expected);
        const LibraryDocument back = LibraryDocument::fromJson(c.record.toJson());
        EXPECT_TRUE(back.sameRecord(c.record)) << c.expected;
        EXPECT_EQ(back.contentHash(), c.record.contentHash());
    }
}

TEST(LibraryRecordsTest, LocalDatesRoundTripWithoutZone)
{
    // The false flag makes this a local time. It is written without the trailing Z, which would
    // make the reader take it for UTC and shift the instant wherever the local zone is not UTC.
    const DateTime local = DateTime::fromMicrosecondsSinceEpoch(1'709'647'629'120'456, false);
    const LibraryDocument record(docId(1), docId(1), QStringLiteral("a.pdf"), local, local, false, std::nullopt, true);
    const std::string json = text(record.toJson());
    EXPECT_EQ(json.find("456Z"), std::string::npos);
    const LibraryDocument back = LibraryDocument::fromJson(record.toJson());
    EXPECT_EQ(back.lastOpenedAt(), local);
}

TEST(LibraryRecordsTest, DocumentReaderDefaultsAndErrors)
{
    const std::string id = docId(1).toStdString();
    const auto parse = [](const std::string& json) { return LibraryDocument::fromJson(parseStrictJson(QByteArray::fromStdString(json))); };
    // One date has no zone and must stay local; the other has an offset and must come back as UTC.
    const std::string dates = R"("importedAt":"2024-03-05T14:07:09.120","lastOpenedAt":"2024-03-05T14:07:09+02:00")";

    const LibraryDocument minimal = parse(R"({"id":")" + id + R"(","name":"a.pdf",)" + dates + "}");
    EXPECT_EQ(minimal.contentHash(), minimal.id());
    EXPECT_FALSE(minimal.isFavorite());
    EXPECT_TRUE(minimal.cloudEligible());
    EXPECT_FALSE(minimal.folderId().has_value());
    EXPECT_TRUE(minimal.lastOpenedAt().isUtc());
    EXPECT_FALSE(minimal.importedAt().isUtc());

    // An explicit null counts as an absent key: the hash falls back to the id and cloudEligible to
    // true.
    const LibraryDocument nulls =
        parse(R"({"id":")" + id + R"(","contentHash":null,"name":"a.pdf",)" + dates + R"(,"isFavorite":null,"folderId":null,"cloudEligible":null})");
    EXPECT_EQ(nulls.contentHash(), nulls.id());
    EXPECT_TRUE(nulls.cloudEligible());

    // In order: no id, a numeric id, text for a boolean, a numeric folder, a numeric date, and an
    // array where an object belongs.
    const std::string typeErrors[] = {
        R"({"name":"a.pdf",)" + dates + "}",
        R"({"id":5,"name":"a.pdf",)" + dates + "}",
        R"({"id":")" + id + R"(","name":"a.pdf",)" + dates + R"(,"cloudEligible":"yes"})",
        R"({"id":")" + id + R"(","name":"a.pdf",)" + dates + R"(,"folderId":7})",
        R"({"id":")" + id + R"(","name":"a.pdf","importedAt":1,"lastOpenedAt":"2024-03-05"})",
        R"([1])",
    };
    for (const std::string& json : typeErrors) {
        EXPECT_THROW(parse(json), TypeError) << json;
    }
    // A date that is a string but cannot be parsed is a format error, not a type error.
    EXPECT_THROW(parse(R"({"id":")" + id + R"(","name":"a.pdf","importedAt":"5 March","lastOpenedAt":"2024-03-05"})"), FormatException);
}

TEST(LibraryRecordsTest, CopiesKeepTheFieldsTheyDoNotReplace)
{
    // These values differ from what the reader falls back to (hash equal to id, not favorite,
    // cloud eligible), so a field lost in copying shows up.
    const LibraryDocument record(docId(1), docId(2), QStringLiteral("a.pdf"), at(1), at(2), true, folderId(1), false);
    const LibraryDocument renamed = record.copyWith(QStringLiteral("b.pdf"));
    EXPECT_EQ(renamed.name(), QStringLiteral("b.pdf"));
    EXPECT_EQ(renamed.folderId(), folderId(1));
    EXPECT_FALSE(renamed.cloudEligible());
    EXPECT_EQ(renamed.contentHash(), docId(2));
    EXPECT_TRUE(renamed.isFavorite());
    EXPECT_FALSE(record.withFolderId(std::nullopt).folderId().has_value());
    EXPECT_TRUE(record.withCloudEligibility().cloudEligible());
    EXPECT_FALSE(renamed.sameRecord(record));
}

TEST(LibraryRecordsTest, FolderJsonAlwaysWritesParent)
{
    const LibraryFolder top(folderId(1), QStringLiteral("Trabajo"));
    EXPECT_EQ(text(top.toJson()), R"({"id":")" + folderId(1).toStdString() + R"(","name":"Trabajo","parentId":null})");
    // Renaming after setting the parent also checks that copyWith keeps the parent.
    const LibraryFolder child = top.withParentId(folderId(2)).copyWith(QStringLiteral("Sub"));
    EXPECT_EQ(LibraryFolder::fromJson(child.toJson()), child);
    EXPECT_THROW(LibraryFolder::fromJson(parseStrictJson(R"({"id":"x"})")), TypeError);
}

TEST(LibraryRecordsTest, ChangeKindsAreStoredByName)
{
    for (const auto kind : {LibraryChangeKind::documentSaved, LibraryChangeKind::documentChanged, LibraryChangeKind::documentRemoved,
                            LibraryChangeKind::folderCreated, LibraryChangeKind::folderChanged, LibraryChangeKind::folderRemoved}) {
        EXPECT_EQ(libraryChangeKindFromName(libraryChangeKindName(kind)), kind);
    }
    // Names match by exact case, and an unknown one gives an empty result instead of throwing.
    EXPECT_FALSE(libraryChangeKindFromName(QStringLiteral("DocumentSaved")).has_value());
    EXPECT_EQ(toString(LibraryChangeKind::documentSaved), QStringLiteral("LibraryChangeKind.documentSaved"));
    EXPECT_EQ(toString(LibraryChangeOrigin::user), QStringLiteral("LibraryChangeOrigin.user"));
}

} // namespace
} // namespace app::testing
