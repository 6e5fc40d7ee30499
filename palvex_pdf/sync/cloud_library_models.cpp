/*
 * Turns JSON rows of the cloud library into folder and document values, and gives the failure
 * enums the names their exceptions carry as text. Both fromRow methods first require an object,
 * then read it column by column through small readers that share member for the lookup and
 * invalidRow for the refusal. A row therefore yields a complete value or throws; no half-read
 * value gets out. The required readers are the nullable ones plus a refusal of the empty result.
 */
#include "palvex_pdf/sync/cloud_library_models.h"

#include "palvex_pdf/data/library_name_rules.h"

#include <limits>

namespace app {
namespace {

// The readers count on this never returning: the code after their checks uses a value that would
// otherwise be missing or of the wrong type.
[[noreturn]] void invalidRow() { throw CloudLibraryException(CloudLibraryIssue::invalidRemoteData); }

// The member, or null when the row lacks it: a row read as a map answers null for a column it
// does not have.
const OrderedJson& member(const OrderedJson& row, const char* key)
{
    // Static, so the reference handed out for a missing column stays valid after the return. For a
    // present column the reference points into the row, which must outlive it.
    static const OrderedJson null;
    const OrderedJson* value = jsonMember(row, key);
    return value ? *value : null;
}

// A missing or null column is refused too, since null is not a string. An empty string passes;
// callers that need more check it themselves.
QString text(const OrderedJson& row, const char* key)
{
    const OrderedJson& value = member(row, key);
    if (!value.is_string()) {
        invalidRow();
    }
    return jsonString(value);
}

// Only null or a missing column means none. For "parent_id", null gives none, while 7 fails in
// text and "" fails the validator.
std::optional<QString> idOrNull(const OrderedJson& row, const char* key, bool (*valid)(const QString&))
{
    if (member(row, key).is_null()) {
        return std::nullopt;
    }
    QString id = text(row, key);
    if (!valid(id)) {
        invalidRow();
    }
    return id;
}

QString requiredId(const OrderedJson& row, const char* key, bool (*valid)(const QString&))
{
    std::optional<QString> id = idOrNull(row, key, valid);
    if (!id) {
        invalidRow();
    }
    return *id;
}

// An integer above 0; a number with a fraction or beyond 64 bits is no revision or size.
std::int64_t positive(const OrderedJson& row, const char* key)
{
    const OrderedJson& value = member(row, key);
    // Unsigned values are handled first because those above the signed range would not survive the
    // conversion: 9223372036854775807 is accepted, 9223372036854775808 is refused.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number == 0 || number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            invalidRow();
        }
        return static_cast<std::int64_t>(number);
    }
    // The type test must come before get, which would throw an exception of another type on a
    // string or null. Here -3 and 1.5 are both refused.
    if (!value.is_number_integer() || value.get<std::int64_t>() < 1) {
        invalidRow();
    }
    return value.get<std::int64_t>();
}

// A value that is not a string and a string that does not parse both leave the time empty and are
// refused together; only null counts as no date.
std::optional<DateTime> dateOrNull(const OrderedJson& row, const char* key)
{
    const OrderedJson& value = member(row, key);
    if (value.is_null()) {
        return std::nullopt;
    }
    std::optional<DateTime> time = value.is_string() ? DateTime::tryParse(jsonString(value)) : std::nullopt;
    if (!time) {
        invalidRow();
    }
    return time;
}

DateTime requiredDate(const OrderedJson& row, const char* key)
{
    std::optional<DateTime> time = dateOrNull(row, key);
    if (!time) {
        invalidRow();
    }
    return *time;
}

// Runs before any column lookup in both fromRow methods, so a list or a bare value is refused at
// once.
void requireObject(const OrderedJson& row)
{
    if (!row.is_object()) {
        invalidRow();
    }
}

} // namespace

// There is no default label, so a compiler that checks switches can point out an enumerator added
// without a name here.
QString cloudLibraryIssueName(CloudLibraryIssue issue)
{
    switch (issue) {
    case CloudLibraryIssue::accountChanged: return QStringLiteral("accountChanged");
    case CloudLibraryIssue::signedOut: return QStringLiteral("signedOut");
    case CloudLibraryIssue::network: return QStringLiteral("network");
    case CloudLibraryIssue::remoteUnavailable: return QStringLiteral("remoteUnavailable");
    case CloudLibraryIssue::conflict: return QStringLiteral("conflict");
    case CloudLibraryIssue::deleted: return QStringLiteral("deleted");
    case CloudLibraryIssue::notFound: return QStringLiteral("notFound");
    case CloudLibraryIssue::invalidRemoteData: return QStringLiteral("invalidRemoteData");
    case CloudLibraryIssue::localFileUnavailable: return QStringLiteral("localFileUnavailable");
    case CloudLibraryIssue::localDestinationExists: return QStringLiteral("localDestinationExists");
    case CloudLibraryIssue::uploadLimit: return QStringLiteral("uploadLimit");
    }
    // Reached only by a value outside the enumerators above.
    return QStringLiteral("unknown");
}

// The text is built from the parameter, not from issue_: the base class is initialized before the
// member.
CloudLibraryException::CloudLibraryException(CloudLibraryIssue issue)
    : AppException(QStringLiteral("CloudLibraryException(%1)").arg(cloudLibraryIssueName(issue))), issue_(issue)
{
}

QString libraryUploadIssueName(LibraryUploadIssue issue)
{
    switch (issue) {
    case LibraryUploadIssue::notInLibrary: return QStringLiteral("notInLibrary");
    case LibraryUploadIssue::invalidName: return QStringLiteral("invalidName");
    case LibraryUploadIssue::missingOriginal: return QStringLiteral("missingOriginal");
    case LibraryUploadIssue::changedOriginal: return QStringLiteral("changedOriginal");
    case LibraryUploadIssue::tooLarge: return QStringLiteral("tooLarge");
    }
    return QStringLiteral("unknown");
}

LibraryUploadException::LibraryUploadException(LibraryUploadIssue issue)
    : AppException(QStringLiteral("LibraryUploadException(%1)").arg(libraryUploadIssueName(issue))), issue_(issue)
{
}

// This and validCloudDocumentId have the signature idOrNull expects, so fromRow can pass them as
// the check for a column.
bool validCloudFolderId(const QString& id) { return library_names::isFolderId(id); }

bool validCloudDocumentId(const QString& id) { return library_names::isDocumentId(id); }

CloudLibraryFolder CloudLibraryFolder::fromRow(const OrderedJson& row)
{
    requireObject(row);
    QString id = requiredId(row, "id", validCloudFolderId);
    QString name = text(row, "name");
    if (name.isEmpty()) {
        invalidRow();
    }
    // None puts the folder at the root; a malformed id is refused rather than read as the root.
    std::optional<QString> parentId = idOrNull(row, "parent_id", validCloudFolderId);
    const std::int64_t revision = positive(row, "revision");
    (void)requiredDate(row, "updated_at");
    // A null "deleted_at" makes a live folder, but a malformed one refuses the whole row.
    return CloudLibraryFolder(std::move(id), std::move(name), std::move(parentId), revision, dateOrNull(row, "deleted_at"));
}

CloudLibraryDocument CloudLibraryDocument::fromRow(const OrderedJson& row)
{
    requireObject(row);
    QString id = requiredId(row, "id", validCloudDocumentId);
    // The hash must have the form of a document id. Without one the id is copied in, so
    // isIndependentCopy answers false; a hash that differs from the id makes it answer true.
    QString contentHash = idOrNull(row, "content_hash", validCloudDocumentId).value_or(id);
    QString name = text(row, "name");
    // Only the comparison is lower-cased: "Informe.PDF" passes and keeps its spelling,
    // "informe.pdf.txt" is refused.
    if (!name.toLower().endsWith(QLatin1String(".pdf"))) {
        invalidRow();
    }
    std::optional<QString> folderId = idOrNull(row, "folder_id", validCloudFolderId);
    // A size of 0 is refused, so an empty document never becomes a value.
    const std::int64_t sizeBytes = positive(row, "size_bytes");
    const std::int64_t revision = positive(row, "revision");
    const DateTime importedAt = requiredDate(row, "imported_at");
    const OrderedJson& favorite = member(row, "is_favorite");
    // Strictly a JSON boolean: null, a missing column, 1 and "true" are all refused before
    // get<bool> is reached.
    if (!favorite.is_boolean()) {
        invalidRow();
    }
    (void)requiredDate(row, "updated_at");
    // The id is moved only here, after the content hash may have been copied from it.
    return CloudLibraryDocument(std::move(id), std::move(contentHash), std::move(name), std::move(folderId), sizeBytes, importedAt,
                                favorite.get<bool>(), revision, dateOrNull(row, "deleted_at"));
}

} // namespace app
