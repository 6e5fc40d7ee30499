/*
 * Turns a folder id into a readable path by following parent links upwards, and uses that path in
 * the message shown after a save.
 */
#include "palvex_pdf/ui/reader/library_location.h"

#include "palvex_pdf/data/document_repository.h"
#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/ui/kit/snack_bar_queue.h"

#include <QSet>

namespace app {

QString libraryLocation(const QObject* context, const DocumentRepository& repository, const std::optional<QString>& folderId)
{
    const QList<LibraryFolder> folders = repository.folders();
    QStringList names;
    QSet<QString> seen;
    std::optional<QString> current = folderId;
    while (current && !seen.contains(*current)) {
        seen.insert(*current);
        const auto found = std::find_if(folders.begin(), folders.end(), [&](const LibraryFolder& f) { return f.id() == *current; });
        if (found == folders.end()) {
            break;
        }
        // The walk goes from the folder to the root, so each name goes in front: "Tax" inside
        // "Home" gives Tax, then Home, Tax, and ends as the library's name / Home / Tax.
        names.prepend(found->name());
        current = found->parentId();
    }
    const QString library = app::tr(context, QStringLiteral("folder.library"));
    // Empty when no id was given or when the id itself is not found; both read as the root.
    if (names.isEmpty()) {
        return library + QStringLiteral(" / ") + app::tr(context, QStringLiteral("folder.libraryRoot"));
    }
    return library + QStringLiteral(" / ") + names.join(QStringLiteral(" / "));
}

void showSavedLibraryAt(QWidget* context, const DocumentRepository& repository, const LibraryDocument& saved)
{
    SnackBarQueue& snackBars = SnackBarQueue::of(context);
    // Older messages go first, so that this one is not queued behind them.
    snackBars.clearAll();
    SnackBarRequest request;
    request.text = app::trArgs(context, QStringLiteral("reader.savedLibraryAt"),
                               {{QStringLiteral("name"), saved.name()},
                                {QStringLiteral("folder"), libraryLocation(context, repository, saved.folderId())}});
    snackBars.show(std::move(request));
}

} // namespace app
