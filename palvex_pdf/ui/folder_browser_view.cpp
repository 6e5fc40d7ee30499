/*
 * Computes what the folder browser shows from the library's lists, without changing them.
 * folderBrowserView() first settles the current folder and whether a filter is on, since the lists
 * of folders and documents depend on both; then it collects the folders, filters the documents and
 * sorts what it found. The NameKeyCache is handed in by the caller and supplies the folded names
 * for sorting and searching. folderTreeIds() stands apart and gathers the ids of a whole subtree.
 */
#include "palvex_pdf/ui/folder_browser_view.h"

#include "palvex_pdf/data/library_folder_pdf_counts.h"
#include "palvex_pdf/ui/folder_browser_names.h"

#include <algorithm>

namespace app::detail {
namespace {

const LibraryFolder* listedFolderById(const QList<LibraryFolder>& folders, const QString& id)
{
    const auto found = std::find_if(folders.begin(), folders.end(), [&id](const LibraryFolder& f) { return f.id() == id; });
    return found == folders.end() ? nullptr : &*found;
}

void sortFoldersByName(QList<LibraryFolder>& folders, NameKeyCache& keys)
{
    // Names equal up to case and accents keep one order from build to build.
    std::sort(folders.begin(), folders.end(), [&keys](const LibraryFolder& a, const LibraryFolder& b) {
        const int byName = keys.compare(a.name(), b.name());
        return byName != 0 ? byName < 0 : a.id() < b.id();
    });
}

// Walks up from the current folder; a damaged list whose parents loop stops at the first repeat.
QList<LibraryFolder> ancestorsOf(const QList<LibraryFolder>& folders, const LibraryFolder& current)
{
    QList<LibraryFolder> chain{current};
    QSet<QString> seen{current.id()};
    std::optional<QString> parent = current.parentId();
    while (parent) {
        const LibraryFolder* found = listedFolderById(folders, *parent);
        // A parent missing from the list ends the chain too, so the first entry need not be a true
        // top-level folder.
        if (found == nullptr || seen.contains(found->id())) {
            break;
        }
        seen.insert(found->id());
        chain.prepend(*found);
        parent = found->parentId();
    }
    return chain;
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

int NameKeyCache::compare(const QString& a, const QString& b)
{
    const Keys& ka = of(a);
    const Keys& kb = of(b);
    const int byKey = QString::compare(ka.key, kb.key, Qt::CaseSensitive);
    // Names that differ only in case still give 0 here, which is why the sorts add the id.
    return byKey != 0 ? byKey : QString::compare(ka.lower, kb.lower, Qt::CaseSensitive);
}

FolderBrowserView folderBrowserView(const FolderBrowserInput& input, NameKeyCache& keys)
{
    FolderBrowserView view;
    if (input.currentFolderId) {
        if (const LibraryFolder* current = listedFolderById(input.folders, *input.currentFolderId)) {
            view.currentFolder = *current;
        }
    }
    const QString trimmed = input.searchText.trimmed();
    view.filtering = !trimmed.isEmpty() || input.favoritesOnly;
    view.counts = libraryFolderPdfCounts(input.folders, input.documents);
    if (view.currentFolder) {
        view.ancestors = ancestorsOf(input.folders, *view.currentFolder);
    }
    if (!view.filtering && !view.ancestors.isEmpty()) {
        // Left empty while filtering, so that all top-level folders are listed then.
        view.topAncestorId = view.ancestors.first().id();
    }
    for (const LibraryFolder& folder : input.folders) {
        // The open branch is left out of the root folders: with A and C at the top level and the
        // current folder B inside A, rootFolders holds C alone, and B's children go to subfolders.
        if (!folder.parentId() && folder.id() != view.topAncestorId) {
            view.rootFolders.append(folder);
        } else if (!view.filtering && view.currentFolder && folder.parentId() == view.currentFolder->id()) {
            view.subfolders.append(folder);
        }
    }
    sortFoldersByName(view.rootFolders, keys);
    sortFoldersByName(view.subfolders, keys);

    view.query = alphabeticalKey(trimmed);
    const std::optional<QString> shownFolderId = view.currentFolder ? std::optional(view.currentFolder->id()) : std::nullopt;
    const bool atRoot = !view.currentFolder;
    for (const LibraryDocument& document : input.documents) {
        // Without a filter only the shown folder's own documents pass; at the root the id is empty
        // and matches documents without a folder. With a filter, documents from all folders are
        // candidates.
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
        // Both sides are folded by alphabeticalKey, so the search finds the query anywhere in the
        // name under the same folding as the sort.
        if (!view.query.isEmpty() && !keys.of(document.name()).key.contains(view.query)) {
            continue;
        }
        view.documents.append(document);
    }
    std::sort(view.documents.begin(), view.documents.end(), [&keys](const LibraryDocument& a, const LibraryDocument& b) {
        const int byName = keys.compare(a.name(), b.name());
        return byName != 0 ? byName < 0 : QString::compare(a.id(), b.id(), Qt::CaseSensitive) < 0;
    });
    return view;
}

QSet<QString> folderTreeIds(const QList<LibraryFolder>& folders, const QString& folderId)
{
    QSet<QString> ids{folderId};
    bool grew = true;
    // Repeats until a pass adds nothing, as a child may be listed before its parent. Starting from
    // A with the list C (in B), B (in A), the first pass adds B, the second C, and the third ends
    // it. An id is added only once, so looping parents end too.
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
