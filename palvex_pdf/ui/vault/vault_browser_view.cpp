/*
 * Works out what one build of the vault browser shows, from plain lists of records and with no
 * widgets involved. VaultBrowserView::of finds the folder asked for, picks its direct children out
 * of the flat lists, and hands each list to sortedByName. The PDF counts come from the whole
 * lists, not from the children. Nothing is kept between calls, so the caller has to ask again
 * after the records change.
 */
#include "palvex_pdf/ui/vault/vault_browser_view.h"

#include "palvex_pdf/vault/vault_pdf_conversion_service.h"

#include <algorithm>
#include <vector>

namespace app {
namespace {

// Sorts `items` by their lower-case names. Each key is made once, not once per comparison: a
// folder of thousands of documents would otherwise lower-case every name a dozen times.
template <typename Item> QList<Item> sortedByName(QList<Item> items)
{
    struct Keyed {
        QString key;
        qsizetype at;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(static_cast<std::size_t>(items.size()));
    for (qsizetype i = 0; i < items.size(); ++i) {
        keyed.push_back({items.at(i).name.toLower(), i});
    }
    // The comparator looks ids up in items through the stored position, so nothing may be moved
    // out of items until the sort is done.
    std::sort(keyed.begin(), keyed.end(), [&items](const Keyed& a, const Keyed& b) {
        if (const int byName = QString::compare(a.key, b.key, Qt::CaseSensitive); byName != 0) {
            return byName < 0;
        }
        return items.at(a.at).id < items.at(b.at).id;
    });
    QList<Item> sorted;
    sorted.reserve(items.size());
    for (const Keyed& entry : keyed) {
        sorted.append(std::move(items[entry.at]));
    }
    return sorted;
}

} // namespace

VaultBrowserView VaultBrowserView::of(const QList<VaultFolder>& folders, const QList<VaultDocument>& documents,
                                      const std::optional<QString>& currentFolderId)
{
    VaultBrowserView view;
    if (currentFolderId) {
        const auto found = std::ranges::find_if(folders, [&](const VaultFolder& folder) { return folder.id == *currentFolderId; });
        if (found != folders.end()) {
            view.currentFolder = *found;
        }
    }
    // Taken from the folder found, not from the id passed in: an id that matches no folder leaves
    // nullopt here, and the two loops below then pick the records whose parentId or folderId is
    // empty, which is the root.
    const std::optional<QString> shown = view.currentFolder ? std::optional<QString>(view.currentFolder->id) : std::nullopt;
    QList<VaultFolder> subfolders;
    for (const VaultFolder& folder : folders) {
        if (folder.parentId == shown) {
            subfolders.append(folder);
        }
    }
    QList<VaultDocument> inFolder;
    for (const VaultDocument& document : documents) {
        if (document.folderId == shown) {
            inFolder.append(document);
        }
    }
    view.subfolders = sortedByName(std::move(subfolders));
    view.documents = sortedByName(std::move(inFolder));
    view.counts = vaultFolderPdfCounts(folders, documents);
    return view;
}

} // namespace app
