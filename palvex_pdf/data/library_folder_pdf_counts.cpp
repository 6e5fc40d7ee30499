#include "palvex_pdf/data/library_folder_pdf_counts.h"

#include <vector>

namespace app {

QHash<QString, int> libraryFolderPdfCounts(const QList<LibraryFolder>& folders, const QList<LibraryDocument>& documents)
{
    QHash<QString, int> own;
    for (const LibraryFolder& folder : folders) {
        own.insert(folder.id(), 0);
    }
    QHash<QString, QStringList> children;
    for (const LibraryFolder& folder : folders) {
        if (folder.parentId() && own.contains(*folder.parentId())) {
            children[*folder.parentId()].append(folder.id());
        }
    }
    for (const LibraryDocument& document : documents) {
        if (document.folderId() && own.contains(*document.folderId())) {
            ++own[*document.folderId()];
        }
    }

    // Totals are computed depth first with an explicit stack, so a deep tree cannot overflow
    // the call stack; a folder met again while it is open is a cycle and adds 0.
    QHash<QString, int> total;
    QSet<QString> open;
    for (const LibraryFolder& root : folders) {
        if (total.contains(root.id())) {
            continue;
        }
        struct Frame {
            QString id;
            qsizetype nextChild = 0;
            int sum = 0;
        };
        std::vector<Frame> stack{{root.id(), 0, own.value(root.id())}};
        open.insert(root.id());
        while (!stack.empty()) {
            Frame& frame = stack.back();
            const QStringList& kids = children[frame.id];
            if (frame.nextChild < kids.size()) {
                const QString child = kids[frame.nextChild++];
                if (total.contains(child)) {
                    frame.sum += total.value(child);
                } else if (!open.contains(child)) {
                    open.insert(child);
                    stack.push_back({child, 0, own.value(child)});
                }
                continue;
            }
            const Frame done = frame;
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
