#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

namespace app {

// A view-only copy of a PDF opened from the desktop, staged in a private folder of its own so
// the reader can show it without importing it into the library. Its owner calls `dispose` when
// the copy is no longer shown; folders that were never disposed are swept at the next start.
class StagedPdfPreview {
public:
    // An empty preview, with no folder: disposing of it does nothing.
    StagedPdfPreview() = default;

    [[nodiscard]] const QString& id() const { return id_; }
    [[nodiscard]] const QString& displayName() const { return displayName_; }
    [[nodiscard]] const QString& path() const { return path_; }
    [[nodiscard]] const QString& directory() const { return directory_; }

    // Deletes the private folder with the copy. Never fails because of the file system: a
    // folder that cannot be deleted after three attempts is left to the next sweep.
    [[nodiscard]] QCoro::Task<> dispose() const;

private:
    friend QCoro::Task<StagedPdfPreview> stagePdfPreview(QString sourcePath, std::optional<QString> displayName);
    StagedPdfPreview(QString id, QString displayName, QString path, QString directory);

    QString id_;
    QString displayName_;
    QString path_;
    QString directory_;
};

// Folder-name prefix of every preview folder in the application temporary directory.
inline constexpr char16_t previewFolderPrefix[] = u"pdfvelmora-solo-ver-";

// Copies the file into a new private folder (mode 0700) as a file of mode 0600, both from
// creation, under `safePdfFilename` of the display name (the source's file name when none is
// given). Refuses a copy without "%PDF-" in its first 1,024 bytes with FormatException; every
// failure removes the new folder before it propagates.
[[nodiscard]] QCoro::Task<StagedPdfPreview> stagePdfPreview(QString sourcePath,
                                                                std::optional<QString> displayName = std::nullopt);

// Deletes the preview folders left in the application temporary directory by earlier runs.
// Symbolic links are never followed; an entry that cannot be deleted is skipped.
[[nodiscard]] QCoro::Task<> cleanupStalePdfPreviews();

} // namespace app
