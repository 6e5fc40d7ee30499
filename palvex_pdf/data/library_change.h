#pragma once

#include <QMetaType>
#include <QString>

#include <optional>

namespace app {

// What a committed library change did. The member names are persisted by the cloud library
// engine's journal, which stores a kind by its name: never rename them.
enum class LibraryChangeKind { documentSaved, documentChanged, documentRemoved, folderCreated, folderChanged, folderRemoved };

// Who caused a change; decides whether the journal hook runs and whether an import may go to
// the cloud. Nothing stores or compares an origin by position.
enum class LibraryChangeOrigin { user, nextcloud, velmoraCloud, tool, accountSyncRepair };

// The member name ("documentSaved"), as the journal stores it.
QString libraryChangeKindName(LibraryChangeKind kind);
// The kind of a stored name; nothing for an unknown name.
std::optional<LibraryChangeKind> libraryChangeKindFromName(const QString& name);
QString libraryChangeOriginName(LibraryChangeOrigin origin);

// User and WebDAV changes must reach the cloud journal before anyone reacts to them.
bool isJournalledOrigin(LibraryChangeOrigin origin);

// One committed change of a document or folder.
class LibraryChange {
public:
    LibraryChange() = default;
    LibraryChange(LibraryChangeKind kind, QString id, LibraryChangeOrigin origin) : kind_(kind), id_(std::move(id)), origin_(origin) {}

    [[nodiscard]] LibraryChangeKind kind() const { return kind_; }
    // The document id for document kinds, the folder id for folder kinds.
    [[nodiscard]] const QString& id() const { return id_; }
    [[nodiscard]] LibraryChangeOrigin origin() const { return origin_; }

    friend bool operator==(const LibraryChange&, const LibraryChange&) = default;

private:
    LibraryChangeKind kind_ = LibraryChangeKind::documentSaved;
    QString id_;
    LibraryChangeOrigin origin_ = LibraryChangeOrigin::user;
};

// "LibraryChangeKind.documentSaved", "LibraryChangeOrigin.user": the text form used in logs.
QString toString(LibraryChangeKind kind);
QString toString(LibraryChangeOrigin origin);

} // namespace app

Q_DECLARE_METATYPE(app::LibraryChange)
