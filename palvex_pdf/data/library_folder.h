#pragma once

#include "palvex_pdf/core/strict_json.h"

#include <QString>

#include <optional>

namespace app {

// One folder of the library tree; an immutable value.
class LibraryFolder {
public:
    LibraryFolder(QString id, QString name, std::optional<QString> parentId = std::nullopt)
        : id_(std::move(id)), name_(std::move(name)), parentId_(std::move(parentId))
    {
    }

    // 32 lower-case hex digits.
    [[nodiscard]] const QString& id() const { return id_; }
    [[nodiscard]] const QString& name() const { return name_; }
    // Nothing for a folder directly under the library root.
    [[nodiscard]] const std::optional<QString>& parentId() const { return parentId_; }

    [[nodiscard]] LibraryFolder copyWith(const QString& name) const { return LibraryFolder(id_, name, parentId_); }
    [[nodiscard]] LibraryFolder withParentId(const std::optional<QString>& parentId) const { return LibraryFolder(id_, name_, parentId); }

    // {"id", "name", "parentId"}, "parentId" written as null at the top level.
    [[nodiscard]] OrderedJson toJson() const;
    // Checks types only (TypeError); the index reader checks ids, names and references.
    static LibraryFolder fromJson(const OrderedJson& json);

    friend bool operator==(const LibraryFolder&, const LibraryFolder&) = default;

private:
    QString id_;
    QString name_;
    std::optional<QString> parentId_;
};

} // namespace app
