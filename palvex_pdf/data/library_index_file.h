#pragma once

#include "palvex_pdf/data/library_file_work.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace app {

// "library.json" in the library root with its ".next" and ".bak" companions, replaced through the
// application's crash-safe protocol (DurableFile), so that a crash at any point leaves the old or
// the new index readable.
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

    // Replaces the index with `text`. `beforeCommit` runs before ".next" is written, after it is
    // flushed and right before the rename; a failure anywhere before the rename leaves the index
    // in force untouched and no ".next". A failed flush of the folder after the rename is logged,
    // not thrown: the new index is visible and the lists in memory match it.
    QCoro::Task<> write(QByteArray text, BeforeCommit beforeCommit = {}, OnCommitted onCommitted = {});

private:
    QString root_;
    LibraryFileWork& work_;
};

// SHA-256 of a file's content as lower-case hex, streamed.
QString sha256HexOfFile(const QString& path);

} // namespace app
