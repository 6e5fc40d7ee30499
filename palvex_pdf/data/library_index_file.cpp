#include "palvex_pdf/data/library_index_file.h"

#include "palvex_pdf/core/durable_file.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/sha256.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <cstdio>

namespace app {
namespace {

Q_LOGGING_CATEGORY(lcLibraryIndex, "velmora.library.index")

bool exists(const QString& path) { return QFileInfo::exists(path); }

void renameOrThrow(const QString& from, const QString& to)
{
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
        throwErrno(QStringLiteral("rename"), from);
    }
}

void writeFlushed(const QString& path, const QByteArray& bytes) { DurableFile::writeSynced(path, bytes); }

} // namespace

void makeFolder(const QString& path)
{
    if (!QDir().mkpath(path)) {
        throw FileSystemException(QStringLiteral("create folder failed"), path);
    }
}

void removeFile(const QString& path)
{
    if (!QFile::remove(path) && exists(path)) {
        throw FileSystemException(QStringLiteral("remove failed"), path);
    }
}

QString sha256HexOfFile(const QString& path) { return Sha256::hex(Sha256::ofFile(path)); }

void renameSynced(const QString& from, const QString& to)
{
    renameOrThrow(from, to);
    DurableFile::syncFolder(QFileInfo(to).absolutePath());
}

QCoro::Task<> LibraryIndexFile::write(QByteArray text, BeforeCommit beforeCommit, OnCommitted onCommitted)
{
    const auto check = [&beforeCommit] {
        if (beforeCommit) {
            beforeCommit();
        }
    };
    const QString root = root_;
    const QString main = indexPath();
    const QString next = nextPath();
    const QString backup = backupPath();

    co_await work_.run(LibraryFileStep::indexCreateRoot, makeFolder, root);
    check();
    co_await work_.run(LibraryFileStep::indexWriteNext, writeFlushed, next, text);
    check();
    if (exists(backup)) {
        co_await work_.run(LibraryFileStep::indexRemoveBackup, removeFile, backup);
    }
    check();

    bool committed = false;
    std::exception_ptr failure;
    try {
        if (exists(main)) {
            check();
            co_await work_.run(LibraryFileStep::indexKeepBackup, renameSynced, main, backup);
        }
        check();
        co_await work_.run(LibraryFileStep::indexCommit, renameOrThrow, next, main);
        committed = true;
        if (onCommitted) {
            onCommitted();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (!committed && !exists(main) && exists(backup)) {
            try {
                renameSynced(backup, main);
            } catch (const std::exception& restoreFailure) {
                qCWarning(lcLibraryIndex) << "could not put the previous index back:" << restoreFailure.what();
            }
        }
        std::rethrow_exception(failure);
    }

    // The new name is already visible and the lists in memory match it, so a failed flush is
    // not turned into a failure that would make callers undo a change the disk already shows.
    try {
        co_await work_.run(LibraryFileStep::indexSyncFolder, DurableFile::syncFolder, root);
    } catch (const std::exception& syncFailure) {
        qCWarning(lcLibraryIndex) << "could not flush the library folder:" << syncFailure.what();
    }
}

} // namespace app
