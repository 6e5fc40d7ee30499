#pragma once

#include "palvex_pdf/data/library_file_work.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace app {

// "library.json" in the library root with its ".next" and ".bak" companions, and the protocol
// that replaces it so that a crash at any point leaves the old or the new index readable.
class LibraryIndexFile {
public:
    // Runs between the write's steps; throwing aborts the write.
    using BeforeCommit = std::function<void()>;
    // Called once, as soon as the new index is in place.
    using OnCommitted = std::function<void()>;

    LibraryIndexFile(QString rootDirectory, LibraryFileWork& work) : root_(std::move(rootDirectory)), work_(work) {}

    [[nodiscard]] const QString& rootDirectory() const { return root_; }
    [[nodiscard]] QString indexPath() const { return root_ + QStringLiteral("/library.json"); }
    [[nodiscard]] QString nextPath() const { return indexPath() + QStringLiteral(".next"); }
    [[nodiscard]] QString backupPath() const { return indexPath() + QStringLiteral(".bak"); }
    [[nodiscard]] QString documentDirectory() const { return root_ + QStringLiteral("/documents"); }

    // Replaces the index with `text`. `beforeCommit` runs at five points (the last two inside
    // the section where the old index has moved aside); a failure there puts ".bak" back. A
    // failure before that section leaves the index in force untouched.
    QCoro::Task<> write(QByteArray text, BeforeCommit beforeCommit = {}, OnCommitted onCommitted = {});

private:
    QString root_;
    LibraryFileWork& work_;
};

// File steps of the library store; each throws FileSystemException.
// Renames a file and flushes its folder, so the new name survives a power loss.
void renameSynced(const QString& from, const QString& to);
// Creates a folder with its parents.
void makeFolder(const QString& path);
// Removes a file; a file that is already gone is fine.
void removeFile(const QString& path);
// SHA-256 of a file's content as lower-case hex, streamed.
QString sha256HexOfFile(const QString& path);

} // namespace app
