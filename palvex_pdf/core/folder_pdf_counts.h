#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace app {

// The number of PDFs under each listed folder, sub-folders included, for any store's records:
// `idOf` and `parentOf` read a folder, `folderOf` the folder of a document (none at the root).
// Documents at the root or in unlisted folders count nowhere. Each total is computed once; a
// folder met again while its own total is open (a cycle in a damaged tree) adds 0. Depth first
// with an explicit stack, so a deep tree cannot overflow the call stack.
template <typename Folders, typename Documents, typename IdOf, typename ParentOf, typename FolderOf>
QHash<QString, int> folderPdfCounts(const Folders& folders, const Documents& documents, IdOf idOf, ParentOf parentOf, FolderOf folderOf)
{
    QHash<QString, int> own;
    for (const auto& folder : folders) {
        own.insert(idOf(folder), 0);
    }
    QHash<QString, QStringList> children;
    for (const auto& folder : folders) {
        const std::optional<QString> parent = parentOf(folder);
        if (parent && own.contains(*parent)) {
            children[*parent].append(idOf(folder));
        }
    }
    for (const auto& document : documents) {
        const std::optional<QString> folder = folderOf(document);
        if (folder && own.contains(*folder)) {
            ++own[*folder];
        }
    }

    QHash<QString, int> total;
    QSet<QString> open;
    struct Frame {
        QString id;
        qsizetype nextChild = 0;
        int sum = 0;
    };
    for (const auto& root : folders) {
        const QString rootId = idOf(root);
        if (total.contains(rootId)) {
            continue;
        }
        std::vector<Frame> stack{{rootId, 0, own.value(rootId)}};
        open.insert(rootId);
        while (!stack.empty()) {
            const QStringList& kids = children[stack.back().id];
            if (stack.back().nextChild < kids.size()) {
                const QString child = kids[stack.back().nextChild++];
                if (total.contains(child)) {
                    stack.back().sum += total.value(child);
                } else if (!open.contains(child)) {
                    open.insert(child);
                    stack.push_back({child, 0, own.value(child)});
                }
                continue;
            }
            const Frame done = stack.back();
            stack.pop_back();
            open.remove(done.id);
            total.insert(done.id, done.sum);
            if (!stack.empty()) {
                stack.back().sum += done.sum;
            }
        }
    }
    return total;
}

} // namespace app
