#pragma once

#include "palvex_pdf/data/library_document.h"
#include "palvex_pdf/data/library_folder.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace app::detail {

// The comparison keys of names, kept from one read of the library to the next so a change of one
// document does not fold every name of a large library again.
class NameKeyCache {
public:
    struct Keys {
        QString key;   // alphabeticalKey
        QString lower; // the second comparison
    };

    const Keys& of(const QString& name);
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

// The library's lists as read once, already in the browser's order with every name's search key
// beside it, and the folder counts: what a build needs that depends on the library alone. A
// keystroke of the search then filters the documents in order and sorts nothing.
class LibraryCatalogue {
public:
    LibraryCatalogue() = default;
    LibraryCatalogue(QList<LibraryFolder> folders, const QList<LibraryDocument>& documents, NameKeyCache& keys);

    // In the library's stored order.
    [[nodiscard]] const QList<LibraryFolder>& folders() const { return folders_; }
    [[nodiscard]] const LibraryFolder* folder(const QString& id) const;
    // By name (keys, lower-cased names, ids).
    [[nodiscard]] const QList<LibraryFolder>& foldersByName() const { return foldersByName_; }
    [[nodiscard]] const QList<LibraryDocument>& documentsByName() const { return documentsByName_; }
    // The search key of documentsByName()[i].
    [[nodiscard]] const QString& searchKey(qsizetype i) const { return searchKeys_[static_cast<std::size_t>(i)]; }
    [[nodiscard]] const QHash<QString, int>& counts() const { return counts_; }

private:
    QList<LibraryFolder> folders_;
    QHash<QString, qsizetype> folderIndex_;
    QList<LibraryFolder> foldersByName_;
    QList<LibraryDocument> documentsByName_;
    std::vector<QString> searchKeys_;
    QHash<QString, int> counts_;
};

// Documents of a catalogue in the order shown, held by position: a keystroke that matches
// thousands of documents copies none of them. The catalogue lives as long as a selection of it.
class DocumentSelection {
public:
    class Iterator {
    public:
        Iterator(const DocumentSelection* selection, qsizetype at) : selection_(selection), at_(at) {}
        const LibraryDocument& operator*() const { return selection_->at(at_); }
        Iterator& operator++()
        {
            ++at_;
            return *this;
        }
        bool operator==(const Iterator& other) const = default;

    private:
        const DocumentSelection* selection_;
        qsizetype at_;
    };

    DocumentSelection() = default;
    explicit DocumentSelection(std::shared_ptr<const LibraryCatalogue> catalogue) : catalogue_(std::move(catalogue)) {}

    // Adds documentsByName()[position] of the catalogue.
    void append(qsizetype position) { positions_.append(position); }
    [[nodiscard]] qsizetype size() const { return positions_.size(); }
    [[nodiscard]] bool isEmpty() const { return positions_.isEmpty(); }
    [[nodiscard]] const LibraryDocument& at(qsizetype i) const { return catalogue_->documentsByName().at(positions_.at(i)); }
    [[nodiscard]] const LibraryDocument& operator[](qsizetype i) const { return at(i); }
    [[nodiscard]] Iterator begin() const { return {this, 0}; }
    [[nodiscard]] Iterator end() const { return {this, size()}; }

private:
    std::shared_ptr<const LibraryCatalogue> catalogue_;
    QList<qsizetype> positions_;
};

// What one build of the folder browser shows, computed from the catalogue.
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
    DocumentSelection documents;

    [[nodiscard]] int countOf(const QString& folderId) const { return counts.value(folderId, 0); }
};

struct FolderBrowserInput {
    std::shared_ptr<const LibraryCatalogue> catalogue;
    const std::optional<QString>& currentFolderId;
    const QString& searchText;
    bool favoritesOnly;
};

FolderBrowserView folderBrowserView(const FolderBrowserInput& input);

// The folder and every folder below it, however the list is ordered.
QSet<QString> folderTreeIds(const QList<LibraryFolder>& folders, const QString& folderId);

} // namespace app::detail
