#pragma once

#include "palvex_pdf/core/date_time.h"
#include "palvex_pdf/core/strict_json.h"

#include <QString>

#include <optional>

namespace app {

// One PDF of the library; an immutable value. Its file is "documents/<id>.pdf".
class LibraryDocument {
public:
    LibraryDocument(QString id, QString contentHash, QString name, DateTime importedAt, DateTime lastOpenedAt, bool isFavorite,
                    std::optional<QString> folderId, bool cloudEligible);

    // 64 lower-case hex digits: the content's SHA-256, or a random id for an independent copy.
    [[nodiscard]] const QString& id() const { return id_; }
    // SHA-256 of the file's bytes, lower-case hex.
    [[nodiscard]] const QString& contentHash() const { return contentHash_; }
    [[nodiscard]] const QString& name() const { return name_; }
    [[nodiscard]] const DateTime& importedAt() const { return importedAt_; }
    [[nodiscard]] const DateTime& lastOpenedAt() const { return lastOpenedAt_; }
    [[nodiscard]] bool isFavorite() const { return isFavorite_; }
    // Nothing at the library root.
    [[nodiscard]] const std::optional<QString>& folderId() const { return folderId_; }
    [[nodiscard]] bool cloudEligible() const { return cloudEligible_; }

    // Replaces the given fields and keeps all others, folder, eligibility and hash included.
    [[nodiscard]] LibraryDocument copyWith(std::optional<QString> name = std::nullopt, std::optional<DateTime> lastOpenedAt = std::nullopt,
                                           std::optional<bool> isFavorite = std::nullopt) const;
    [[nodiscard]] LibraryDocument withFolderId(std::optional<QString> folderId) const;
    [[nodiscard]] LibraryDocument withCloudEligibility() const;

    // Keys in the persisted order; "contentHash" only when it differs from "id", "folderId"
    // always (null at the root).
    [[nodiscard]] OrderedJson toJson() const;
    // Checks types (TypeError) and dates (FormatException) only; absent "contentHash" means the
    // id, absent "isFavorite" false, absent "cloudEligible" true.
    static LibraryDocument fromJson(const OrderedJson& json);

    // "The same record": equal compact JSON texts, so two values that print alike are alike.
    [[nodiscard]] bool sameRecord(const LibraryDocument& other) const;

private:
    QString id_;
    QString contentHash_;
    QString name_;
    DateTime importedAt_;
    DateTime lastOpenedAt_;
    bool isFavorite_;
    std::optional<QString> folderId_;
    bool cloudEligible_;
};

} // namespace app
