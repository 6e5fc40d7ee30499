// Guards the reading of the owner's cloud rows: every field rule of a folder and a document row
// (a row the backend should never send is refused as invalid remote data instead of reaching the
// library), upper-case hex refused, the date of the last change checked but not kept, and a plain
// document's content hash taken from its id.
#include "palvex_pdf/core/sha256.h"
#include "palvex_pdf/sync/cloud_library_models.h"

#include <gtest/gtest.h>

#include <functional>

namespace app {
namespace {

// Document ids are full SHA-256 hex strings of 64 digits, folder ids have 32. These hashes contain
// letters, so the upper-case cases below really change the text.
const QString documentId = Sha256::hexOf("a");
const QString otherHash = Sha256::hexOf("b");
const QString folderId = Sha256::hexOf("f").left(32);

OrderedJson folderRow()
{
    // This change date has microseconds and a numeric offset while the document row uses whole
    // seconds and Z, so the unchanged rows cover both forms.
    return OrderedJson{{"id", folderId.toStdString()}, {"name", "Facturas"},       {"parent_id", nullptr},
                       {"revision", 3},                {"deleted_at", nullptr}, {"updated_at", "2026-12-17T10:00:00.123456+00:00"}};
}

// A valid row without "content_hash", which the cases add when they need it. The upper-case ending
// of the name also shows that the .pdf check ignores case.
OrderedJson documentRow()
{
    return OrderedJson{{"id", documentId.toStdString()},
                       {"name", "Informe.PDF"},
                       {"folder_id", folderId.toStdString()},
                       {"size_bytes", 1234},
                       {"imported_at", "2026-12-01T08:00:00Z"},
                       {"is_favorite", true},
                       {"revision", 1},
                       {"deleted_at", nullptr},
                       {"updated_at", "2026-12-17T10:00:00Z"}};
}

// One edit to an otherwise valid row and whether the result must still be read; the text names the
// case when the expectation fails.
struct RowCase {
    const char* what;
    std::function<void(OrderedJson&)> change;
    bool valid;
};

// Tells whether a record type reads the row. A refusal must carry the invalid-data issue and its
// exact message, otherwise the test fails even though false is returned. An exception of another
// type is not caught here and fails the test as well, so a JSON library error cannot pass for a
// proper refusal.
template <typename Record> bool accepted(const OrderedJson& row)
{
    try {
        (void)Record::fromRow(row);
        return true;
    } catch (const CloudLibraryException& e) {
        EXPECT_EQ(e.issue(), CloudLibraryIssue::invalidRemoteData);
        EXPECT_EQ(e.message(), QStringLiteral("CloudLibraryException(invalidRemoteData)"));
        return false;
    }
}

TEST(CloudLibraryModelsTest, FolderRowRules)
{
    // The type of a number matters as well as its value: 2.0 is refused although it is whole. The
    // 64-bit case uses 2^63 = 9223372036854775808, one more than a signed 64-bit integer holds, so
    // it must be refused and not wrap to a negative number. A missing "deleted_at" reads like
    // null, whereas "updated_at" has to be present.
    const RowCase cases[] = {
        {"as sent", [](OrderedJson&) {}, true},
        {"revision 0", [](OrderedJson& r) { r["revision"] = 0; }, false},
        {"negative revision", [](OrderedJson& r) { r["revision"] = -4; }, false},
        {"revision with a fraction", [](OrderedJson& r) { r["revision"] = 2.0; }, false},
        {"revision as text", [](OrderedJson& r) { r["revision"] = "3"; }, false},
        {"revision beyond 64 bits", [](OrderedJson& r) { r["revision"] = std::uint64_t{1} << 63; }, false},
        {"empty name", [](OrderedJson& r) { r["name"] = ""; }, false},
        {"name not text", [](OrderedJson& r) { r["name"] = 7; }, false},
        {"upper-case id", [](OrderedJson& r) { r["id"] = folderId.toUpper().toStdString(); }, false},
        {"document id as folder id", [](OrderedJson& r) { r["id"] = documentId.toStdString(); }, false},
        {"upper-case parent", [](OrderedJson& r) { r["parent_id"] = folderId.toUpper().toStdString(); }, false},
        {"parent", [](OrderedJson& r) { r["parent_id"] = otherHash.left(32).toStdString(); }, true},
        {"bad updated_at", [](OrderedJson& r) { r["updated_at"] = "yesterday"; }, false},
        {"updated_at missing", [](OrderedJson& r) { r.erase("updated_at"); }, false},
        {"deleted_at set", [](OrderedJson& r) { r["deleted_at"] = "2026-12-17T11:00:00Z"; }, true},
        {"bad deleted_at", [](OrderedJson& r) { r["deleted_at"] = "2026-13-40"; }, false},
        {"deleted_at missing", [](OrderedJson& r) { r.erase("deleted_at"); }, true},
    };
    for (const RowCase& c : cases) {
        // A fresh row for each case keeps one edit from hiding the effect of the next.
        OrderedJson row = folderRow();
        c.change(row);
        EXPECT_EQ(accepted<CloudLibraryFolder>(row), c.valid) << c.what;
    }
    // A valid row wrapped in an array must be refused with the same exception, not with a JSON
    // access error.
    EXPECT_FALSE(accepted<CloudLibraryFolder>(OrderedJson::array({folderRow()})));

    // A deleted folder is still read in full, so its id, name and revision stay available next to
    // the deletion time.
    OrderedJson deleted = folderRow();
    deleted["deleted_at"] = "2026-12-17T11:00:00Z";
    const CloudLibraryFolder folder = CloudLibraryFolder::fromRow(deleted);
    EXPECT_EQ(folder.id(), folderId);
    EXPECT_EQ(folder.name(), QStringLiteral("Facturas"));
    EXPECT_EQ(folder.parentId(), std::nullopt);
    EXPECT_EQ(folder.revision(), 3);
    // Stops the test here if the row is not seen as deleted, since the next line dereferences the
    // optional time.
    ASSERT_TRUE(folder.isDeleted());
    EXPECT_EQ(folder.deletedAt()->toUtc().toIso8601String(), QStringLiteral("2026-12-17T11:00:00.000Z"));
}

TEST(CloudLibraryModelsTest, DocumentRowRules)
{
    // A null "content_hash" counts as absent, but a null "imported_at" is refused because that
    // date is required. The id cases cover both length limits: 63 digits are too few for a
    // document, and 64 are too many for its folder. The bad dates include a number and a boolean,
    // so the wrong JSON type must end in the same refusal as unreadable text.
    const RowCase cases[] = {
        {"as sent", [](OrderedJson&) {}, true},
        {"a name without .pdf", [](OrderedJson& r) { r["name"] = "Informe.docx"; }, false},
        {"a name that is only the ending", [](OrderedJson& r) { r["name"] = ".pdf"; }, true},
        {"upper-case id", [](OrderedJson& r) { r["id"] = documentId.toUpper().toStdString(); }, false},
        {"short id", [](OrderedJson& r) { r["id"] = documentId.left(63).toStdString(); }, false},
        {"upper-case content hash", [](OrderedJson& r) { r["content_hash"] = otherHash.toUpper().toStdString(); }, false},
        {"null content hash", [](OrderedJson& r) { r["content_hash"] = nullptr; }, true},
        {"folder id of 64 digits", [](OrderedJson& r) { r["folder_id"] = documentId.toStdString(); }, false},
        {"size 0", [](OrderedJson& r) { r["size_bytes"] = 0; }, false},
        {"size as text", [](OrderedJson& r) { r["size_bytes"] = "1234"; }, false},
        {"revision 0", [](OrderedJson& r) { r["revision"] = 0; }, false},
        {"bad imported_at", [](OrderedJson& r) { r["imported_at"] = "soon"; }, false},
        {"imported_at null", [](OrderedJson& r) { r["imported_at"] = nullptr; }, false},
        {"favourite as text", [](OrderedJson& r) { r["is_favorite"] = "true"; }, false},
        {"favourite missing", [](OrderedJson& r) { r.erase("is_favorite"); }, false},
        {"bad updated_at", [](OrderedJson& r) { r["updated_at"] = 17; }, false},
        {"bad deleted_at", [](OrderedJson& r) { r["deleted_at"] = true; }, false},
    };
    for (const RowCase& c : cases) {
        OrderedJson row = documentRow();
        c.change(row);
        EXPECT_EQ(accepted<CloudLibraryDocument>(row), c.valid) << c.what;
    }

    // Without "content_hash" the row is a plain document; with another hash an independent copy.
    const CloudLibraryDocument plain = CloudLibraryDocument::fromRow(documentRow());
    // The row carries no hash of its own, so the id stands in for it.
    EXPECT_EQ(plain.contentHash(), documentId);
    EXPECT_FALSE(plain.isIndependentCopy());
    EXPECT_EQ(plain.name(), QStringLiteral("Informe.PDF"));
    EXPECT_EQ(plain.folderId(), folderId);
    EXPECT_EQ(plain.sizeBytes(), 1234);
    EXPECT_EQ(plain.importedAt().toUtc().toIso8601String(), QStringLiteral("2026-12-01T08:00:00.000Z"));
    EXPECT_TRUE(plain.isFavorite());
    EXPECT_FALSE(plain.isDeleted());
    // The id stays the same and only the hash differs, which is what makes the record an
    // independent copy.
    OrderedJson copyRow = documentRow();
    copyRow["content_hash"] = otherHash.toStdString();
    const CloudLibraryDocument copy = CloudLibraryDocument::fromRow(copyRow);
    EXPECT_EQ(copy.contentHash(), otherHash);
    EXPECT_TRUE(copy.isIndependentCopy());
}

TEST(CloudLibraryModelsTest, IdsAndTextForms)
{
    // Both checks expect lower-case hex and differ in length, 32 digits against 64, so a valid id
    // of one kind is refused as the other.
    EXPECT_TRUE(validCloudFolderId(folderId));
    EXPECT_FALSE(validCloudFolderId(folderId.toUpper()));
    EXPECT_FALSE(validCloudFolderId(documentId));
    EXPECT_TRUE(validCloudDocumentId(documentId));
    EXPECT_FALSE(validCloudDocumentId(documentId.toUpper()));
    EXPECT_FALSE(validCloudDocumentId(folderId));
    // The message is the exception's type name with the issue's name in parentheses; renaming
    // either changes the text compared here.
    EXPECT_EQ(CloudLibraryException(CloudLibraryIssue::localDestinationExists).message(), QStringLiteral("CloudLibraryException(localDestinationExists)"));
    EXPECT_EQ(LibraryUploadException(LibraryUploadIssue::changedOriginal).message(), QStringLiteral("LibraryUploadException(changedOriginal)"));
}

} // namespace
} // namespace app
