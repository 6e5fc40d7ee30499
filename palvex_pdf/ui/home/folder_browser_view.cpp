/*
 * Prepares the library for the folder browser in two stages. A LibraryCatalogue indexes the
 * folders, sorts both lists by cached name keys and keeps each document's search key at the same
 * position as the document. folderBrowserView then takes that catalogue with the folder, search
 * text and favourites flag and picks out what one build shows, storing documents as positions in
 * the sorted list. folderTreeIds stands apart and works on a plain folder list.
 */
#include "palvex_pdf/ui/home/folder_browser_view.h"

#include "palvex_pdf/data/library_folder_pdf_counts.h"
#include "palvex_pdf/ui/home/folder_browser_names.h"

#include <algorithm>

namespace app::detail {
namespace {

// Walks up from the current folder; a damaged list whose parents loop stops at the first repeat.
QList<LibraryFolder> ancestorChain(const LibraryCatalogue& catalogue, const LibraryFolder& current)
{
    // Parents go in front: for C inside B inside A, the list grows from C to B, C and then A, B,
    // C. A parent id with no folder ends the walk too.
    QList<LibraryFolder> chain{current};
    QSet<QString> seen{current.id()};
    std::optional<QString> parent = current.parentId();
    while (parent) {
        const LibraryFolder* found = catalogue.folder(*parent);
        if (found == nullptr || seen.contains(found->id())) {
            break;
        }
        seen.insert(found->id());
        chain.prepend(*found);
        parent = found->parentId();
    }
    return chain;
}

// A name's keys beside its position, so sorting compares strings computed once and moves no
// records.
struct NameSortEntry {
    NameKeyCache::Keys keys;
    qsizetype index;
};

// Keys, then lower-cased names, then ids: names equal up to case and accents keep one order from
// build to build.
template <typename Item> QList<Item> sortedByName(const QList<Item>& items, NameKeyCache& keys, std::vector<QString>* searchKeys)
{
    std::vector<NameSortEntry> entries;
    entries.reserve(static_cast<std::size_t>(items.size()));
    for (qsizetype i = 0; i < items.size(); ++i) {
        // A copy: the cache may move its entries as it grows.
        entries.push_back({keys.of(items.at(i).name()), i});
    }
    std::sort(entries.begin(), entries.end(), [&items](const NameSortEntry& a, const NameSortEntry& b) {
        if (const int byKey = QString::compare(a.keys.key, b.keys.key, Qt::CaseSensitive); byKey != 0) {
            return byKey < 0;
        }
        if (const int byLower = QString::compare(a.keys.lower, b.keys.lower, Qt::CaseSensitive); byLower != 0) {
            return byLower < 0;
        }
        return QString::compare(items.at(a.index).id(), items.at(b.index).id(), Qt::CaseSensitive) < 0;
    });
    QList<Item> sorted;
    sorted.reserve(items.size());
    if (searchKeys != nullptr) {
        searchKeys->reserve(entries.size());
    }
    for (NameSortEntry& entry : entries) {
        sorted.append(items.at(entry.index));
        if (searchKeys != nullptr) {
            // Appended in step with `sorted`, so a position means the same item in both; the key
            // may be moved out because sorting is over.
            searchKeys->push_back(std::move(entry.keys.key));
        }
    }
    return sorted;
}

} // namespace

const NameKeyCache::Keys& NameKeyCache::of(const QString& name)
{
    auto found = keys_.find(name);
    if (found == keys_.end()) {
        found = keys_.insert(name, Keys{alphabeticalKey(name), name.toLower()});
    }
    return *found;
}

LibraryCatalogue::LibraryCatalogue(QList<LibraryFolder> folders, const QList<LibraryDocument>& documents, NameKeyCache& keys)
    : folders_(std::move(folders))
{
    // Trimmed before the sorts, which fill the cache again; trimming afterwards could throw away
    // keys just made. With 500 names in use the cache is cleared above 2024 entries.
    keys.trim(documents.size() + folders_.size());
    folderIndex_.reserve(folders_.size());
    for (qsizetype i = 0; i < folders_.size(); ++i) {
        // Positions refer to folders_ in its stored order, not to foldersByName_; of two folders
        // with one id the later wins.
        folderIndex_.insert(folders_.at(i).id(), i);
    }
    foldersByName_ = sortedByName(folders_, keys, nullptr);
    documentsByName_ = sortedByName(documents, keys, &searchKeys_);
    counts_ = libraryFolderPdfCounts(folders_, documents);
}

const LibraryFolder* LibraryCatalogue::folder(const QString& id) const
{
    const auto found = folderIndex_.constFind(id);
    return found == folderIndex_.constEnd() ? nullptr : &folders_.at(*found);
}

FolderBrowserView folderBrowserView(const FolderBrowserInput& input)
{
    const LibraryCatalogue& catalogue = *input.catalogue;
    FolderBrowserView view;
    view.documents = DocumentSelection(input.catalogue);
    if (input.currentFolderId) {
        if (const LibraryFolder* current = catalogue.folder(*input.currentFolderId)) {
            view.currentFolder = *current;
        }
    }
    const QString trimmed = input.searchText.trimmed();
    view.filtering = !trimmed.isEmpty() || input.favoritesOnly;
    view.counts = catalogue.counts();
    if (view.currentFolder) {
        view.ancestors = ancestorChain(catalogue, *view.currentFolder);
    }
    if (!view.filtering && !view.ancestors.isEmpty()) {
        view.topAncestorId = view.ancestors.first().id();
    }
    for (const LibraryFolder& folder : catalogue.foldersByName()) {
        // An empty topAncestorId equals no id, so while filtering or at the root every top-level
        // folder is listed; otherwise the one at the top of the current folder's chain is left
        // out.
        if (!folder.parentId() && folder.id() != view.topAncestorId) {
            view.rootFolders.append(folder);
        } else if (!view.filtering && view.currentFolder && folder.parentId() == view.currentFolder->id()) {
            view.subfolders.append(folder);
        }
    }

    // Folded like the catalogue's search keys, so "Résumé" finds "resume.pdf". A text of combining
    // marks alone folds to nothing: the view still filters, but the name test lets every document
    // through.
    view.query = alphabeticalKey(trimmed);
    const std::optional<QString> shownFolderId = view.currentFolder ? std::optional(view.currentFolder->id()) : std::nullopt;
    const bool atRoot = !view.currentFolder;
    const QList<LibraryDocument>& documents = catalogue.documentsByName();
    for (qsizetype i = 0; i < documents.size(); ++i) {
        const LibraryDocument& document = documents.at(i);
        // At the root both sides are empty for a document in no folder, which makes them equal. A
        // filter skips this test and looks through the whole library.
        if (!view.filtering && document.folderId() != shownFolderId) {
            continue;
        }
        if (input.favoritesOnly && !document.isFavorite()) {
            continue;
        }
        // Favourites at the root are found under favourites-only and in searches only.
        if (!view.filtering && atRoot && document.isFavorite()) {
            continue;
        }
        if (!view.query.isEmpty() && !catalogue.searchKey(i).contains(view.query)) {
            continue;
        }
        // Positions are added in rising order, so the selection keeps the catalogue's name order
        // without a sort.
        view.documents.append(i);
    }
    return view;
}

QSet<QString> folderTreeIds(const QList<LibraryFolder>& folders, const QString& folderId)
{
    QSet<QString> ids{folderId};
    bool grew = true;
    // Repeats until a pass adds nothing, since a child may be listed before its parent: with C
    // under B, B under A and then A in the list, the tree of A gains B in the first pass and C in
    // the second. Only ids not yet held count as growth, so looping parents end too.
    while (grew) {
        grew = false;
        for (const LibraryFolder& folder : folders) {
            if (folder.parentId() && ids.contains(*folder.parentId()) && !ids.contains(folder.id())) {
                ids.insert(folder.id());
                grew = true;
            }
        }
    }
    return ids;
}

} // namespace app::detail
