/*
 * Builds, copies and serialises document records. The copying methods start from a full copy of
 * the object and overwrite single fields, so a field added to the class is carried along unasked.
 * toJson also decides equality, because sameRecord compares its printed text: a field missing
 * there is invisible to that comparison.
 */
#include "palvex_pdf/data/library_document.h"

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/data/library_json_fields.h"

namespace app {
namespace {

// A string that is no date ends as FormatException, which index reading keeps apart from the type
// errors.
DateTime requireDate(const OrderedJson& json, const char* key)
{
    const QString text = library_json::requireString(json, key);
    const auto parsed = DateTime::tryParse(text);
    if (!parsed) {
        throw FormatException(QStringLiteral("Invalid date format"));
    }
    return *parsed;
}

} // namespace

LibraryDocument::LibraryDocument(QString id, QString contentHash, QString name, DateTime importedAt, DateTime lastOpenedAt, bool isFavorite,
                                 std::optional<QString> folderId, bool cloudEligible)
    : id_(std::move(id)), contentHash_(std::move(contentHash)), name_(std::move(name)), importedAt_(importedAt), lastOpenedAt_(lastOpenedAt),
      isFavorite_(isFavorite), folderId_(std::move(folderId)), cloudEligible_(cloudEligible)
{
}

// An empty argument means "keep", so the folder is not offered here: for withFolderId an empty
// value means the library root.
LibraryDocument LibraryDocument::copyWith(std::optional<QString> name, std::optional<DateTime> lastOpenedAt, std::optional<bool> isFavorite) const
{
    LibraryDocument copy = *this;
    if (name) {
        copy.name_ = std::move(*name);
    }
    if (lastOpenedAt) {
        copy.lastOpenedAt_ = *lastOpenedAt;
    }
    if (isFavorite) {
        copy.isFavorite_ = *isFavorite;
    }
    return copy;
}

LibraryDocument LibraryDocument::withFolderId(std::optional<QString> folderId) const
{
    LibraryDocument copy = *this;
    copy.folderId_ = std::move(folderId);
    return copy;
}

LibraryDocument LibraryDocument::withCloudEligibility() const
{
    LibraryDocument copy = *this;
    copy.cloudEligible_ = true;
    return copy;
}

OrderedJson LibraryDocument::toJson() const
{
    OrderedJson json = OrderedJson::object();
    json["id"] = id_.toStdString();
    // An equal hash is left out and fromJson fills it in from the id, so the round trip loses
    // nothing.
    if (contentHash_ != id_) {
        json["contentHash"] = contentHash_.toStdString();
    }
    json["name"] = name_.toStdString();
    json["importedAt"] = importedAt_.toIso8601String().toStdString();
    json["lastOpenedAt"] = lastOpenedAt_.toIso8601String().toStdString();
    json["isFavorite"] = isFavorite_;
    json["folderId"] = library_json::stringOrNull(folderId_);
    json["cloudEligible"] = cloudEligible_;
    return json;
}

LibraryDocument LibraryDocument::fromJson(const OrderedJson& json)
{
    library_json::requireObject(json, "document");
    QString id = library_json::requireString(json, "id");
    // The fallback copies id, which must still hold its text here; it is moved away only in the
    // return statement.
    QString contentHash = library_json::optionalString(json, "contentHash").value_or(id);
    QString name = library_json::requireString(json, "name");
    const DateTime importedAt = requireDate(json, "importedAt");
    const DateTime lastOpenedAt = requireDate(json, "lastOpenedAt");
    return LibraryDocument(std::move(id), std::move(contentHash), std::move(name), importedAt, lastOpenedAt,
                           library_json::optionalBool(json, "isFavorite", false), library_json::optionalString(json, "folderId"),
                           library_json::optionalBool(json, "cloudEligible", true));
}

// Dates count only as far as their ISO text shows them, and both records are serialised on each
// call.
bool LibraryDocument::sameRecord(const LibraryDocument& other) const { return toJsonText(toJson()) == toJsonText(other.toJson()); }

} // namespace app
