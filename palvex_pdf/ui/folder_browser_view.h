#pragma once

#include "palvex_pdf/data/library_document.h"
#include "palvex_pdf/data/library_folder.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace app::detail {

// The comparison keys of names, kept from one build of the browser to the next so a keystroke of
// the search does not fold every name of a large library again.
class NameKeyCache {
public:
    struct Keys {
        QString key;   // alphabeticalKey
        QString lower; // the second comparison
    };

    const Keys& of(const QString& name);
    // Two names in the browser's order: keys, then the lower-cased names.
    int compare(const QString& a, const QString& b);
    // Forgets every key once the cache holds far more names than the library (renamed and
    // removed documents leave theirs behind).
    void trim(qsizetype namesInUse)
    {
        if (keys_.size() > 2 * namesInUse + 1024) {
            keys_.clear();
        }
    }

private:
    QHash<QString, Keys> keys_;
};

// What one build of the folder browser shows, computed afresh from the library's lists.
struct FolderBrowserView {
    // The folder shown; none at the root, also when the folder asked for no longer exists.
    std::optional<LibraryFolder> currentFolder;
    // A search (trimmed text not empty) or favourites-only.
    bool filtering = false;
    QHash<QString, int> counts;
    // From the top level down to the current folder, the current folder last.
    QList<LibraryFolder> ancestors;
    std::optional<QString> topAncestorId;
    QList<LibraryFolder> rootFolders;
    QList<LibraryFolder> subfolders;
    QString query;
    QList<LibraryDocument> documents;

    [[nodiscard]] int countOf(const QString& folderId) const { return counts.value(folderId, 0); }
};

struct FolderBrowserInput {
    const QList<LibraryFolder>& folders;
    const QList<LibraryDocument>& documents;
    const std::optional<QString>& currentFolderId;
    const QString& searchText;
    bool favoritesOnly;
};

FolderBrowserView folderBrowserView(const FolderBrowserInput& input, NameKeyCache& keys);

// The folder and every folder below it, however the list is ordered.
QSet<QString> folderTreeIds(const QList<LibraryFolder>& folders, const QString& folderId);

} // namespace app::detail
