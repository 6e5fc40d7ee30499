#pragma once

#include <QString>

#include <optional>

class QObject;
class QWidget;

namespace app {

class DocumentRepository;
class LibraryDocument;

// The path of a library folder for messages: "folder.library" / the folder names from the root,
// or "folder.libraryRoot" at the root. A vanished folder ends the walk there, and so does a
// folder met twice (damaged data with a cycle).
[[nodiscard]] QString libraryLocation(const QObject* context, const DocumentRepository& repository,
                                      const std::optional<QString>& folderId);

// Clears the window's snack bars and tells where a PDF the reader saved now lives:
// "reader.savedLibraryAt" with its name and folder.
void showSavedLibraryAt(QWidget* context, const DocumentRepository& repository, const LibraryDocument& saved);

} // namespace app
