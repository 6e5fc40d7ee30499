/*
 * Replaces the library index on disk, sending each step of DurableFile's protocol through
 * LibraryFileWork so that its step hook and threading apply. The root folder is created first,
 * then text and hooks are handed over. A flag set at the commit decides whether a later failure is
 * thrown or logged.
 */
#include "palvex_pdf/data/library_index_file.h"

#include "palvex_pdf/core/durable_file.h"
#include "palvex_pdf/core/posix_file.h"
#include "palvex_pdf/core/sha256.h"

#include <QLoggingCategory>

namespace app {
namespace {

Q_LOGGING_CATEGORY(lcLibraryIndex, "velmora.library.index")

LibraryFileStep indexStep(DurableFile::Step step)
{
    switch (step) {
    case DurableFile::Step::writeNext:
        return LibraryFileStep::indexWriteNext;
    case DurableFile::Step::keepBackup:
        return LibraryFileStep::indexKeepBackup;
    case DurableFile::Step::renameIntoPlace:
        return LibraryFileStep::indexCommit;
    case DurableFile::Step::syncFolder:
        break;
    }
    return LibraryFileStep::indexSyncFolder;
}

// Lets a ready-made closure go through LibraryFileWork::run, which takes a function and its
// arguments.
void runWork(const std::function<void()>& work) { work(); }

} // namespace

QString sha256HexOfFile(const QString& path) { return Sha256::hex(Sha256::ofFile(path)); }


QCoro::Task<> LibraryIndexFile::write(QByteArray text, BeforeCommit beforeCommit, OnCommitted onCommitted)
{
    const QString root = root_;
    co_await work_.run(LibraryFileStep::indexCreateRoot, posix::makeFolders, root);

    bool committed = false;
    DurableFile::Hooks hooks;
    hooks.beforeCommit = std::move(beforeCommit);
    // The references point into this coroutine's frame, which stays alive while the replacement is
    // awaited below.
    hooks.onCommitted = [&committed, &onCommitted] {
        // Set before the caller's callback runs, because the new index is already in place by
        // then.
        committed = true;
        if (onCommitted) {
            onCommitted();
        }
    };
    hooks.runStep = [this](DurableFile::Step step, std::function<void()> work) { return work_.run(indexStep(step), runWork, std::move(work)); };
    try {
        QCoro::Task<> replacing = DurableFile::replaceAsync(indexPath(), std::move(text), std::move(hooks));
        co_await std::move(replacing);
    } catch (const std::exception& failure) {
        if (!committed) {
            throw;
        }
        qCWarning(lcLibraryIndex) << "could not flush the library folder:" << failure.what();
    }
}

} // namespace app
