// Guards the store when operations overlap: a write carries only its own change and those before it, a failed one withdraws only its own entries, and an import never duplicates or loses a record another operation touched meanwhile.
#include "library_fixtures.h"

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/data/library_folder_transfer_changed_exception.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>

// See library_import_test.cpp: a false positive of GCC 12 on copied default import options.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace app::testing {
namespace {

QStringList folderNames(const QList<LibraryFolder>& folders)
{
    QStringList names;
    for (const LibraryFolder& f : folders) {
        names.append(f.name());
    }
    names.sort();
    return names;
}

QStringList sortedNames(const QList<LibraryDocument>& documents)
{
    QStringList names = namesOf(documents);
    names.sort();
    return names;
}

// Fails the n-th index commit (0-based) with "disk full", and holds the first index write back a
// little so that the later operations queue behind it.
class FailNthCommit {
public:
    FailNthCommit(DocumentRepository& repository, int failing)
    {
        repository.setFileStepHook([this, failing](LibraryFileStep step) {
            if (step == LibraryFileStep::indexWriteNext && writes_++ == 0) {
                QThread::msleep(150);
            }
            if (step == LibraryFileStep::indexCommit && commits_++ == failing) {
                throw FileSystemException(QStringLiteral("injected"), QString(), 28);
            }
        });
    }

private:
    std::atomic<int> writes_{0};
    std::atomic<int> commits_{0};
};

// What a restart finds must be what the running library showed; the running one quits first.
void expectRestartShows(std::unique_ptr<DocumentRepository>& running, const LibraryRoot& root, const QStringList& documents, const QStringList& folders)
{
    running.reset();
    const auto reopened = openRepository(root);
    EXPECT_EQ(sortedNames(reopened->documents()), documents);
    EXPECT_EQ(folderNames(reopened->folders()), folders);
    EXPECT_EQ(reopened->recoveryNotice(), std::nullopt);
}

TEST(LibraryConcurrencyTest, AFailedWriteNeverReachesDiskThroughAnotherOne)
{
    // Three operations queue behind each other; the one at `failing` fails at its commit rename.
    for (const int failing : {1, 2}) {
        SCOPED_TRACE(failing);
        const LibraryRoot root;
        root.seed({doc(docId(1), QStringLiteral("a.pdf"))});
        auto repository = openRepository(root);
        FailNthCommit fault(*repository, failing);

        auto first = repository->createFolder(QStringLiteral("X"));
        auto rename = [&] { return repository->renameDocument(docId(1), QStringLiteral("b")); };
        auto folderY = [&] { return repository->createFolder(QStringLiteral("Y")); };
        if (failing == 1) {
            auto renamed = rename();
            auto second = folderY();
            run(std::move(first));
            EXPECT_THROW(run(std::move(renamed)), FileSystemException);
            run(std::move(second));
        } else {
            auto second = folderY();
            auto renamed = rename();
            run(std::move(first));
            run(std::move(second));
            EXPECT_THROW(run(std::move(renamed)), FileSystemException);
        }

        const QStringList documents{QStringLiteral("a.pdf")};
        const QStringList folders{QStringLiteral("X"), QStringLiteral("Y")};
        EXPECT_EQ(namesOf(repository->documents()), documents);
        EXPECT_EQ(folderNames(repository->folders()), folders);
        const LibraryIndex onDisk = LibraryIndex::read(readFile(root.index()));
        EXPECT_EQ(namesOf(onDisk.documents), documents);
        EXPECT_EQ(folderNames(onDisk.folders), folders);
        expectRestartShows(repository, root, documents, folders);
    }
}

TEST(LibraryConcurrencyTest, AFailedFolderDeletionKeepsWhatOthersAddedMeanwhile)
{
    const LibraryRoot root;
    const LibraryFolder doomed(folderId(1), QStringLiteral("D"));
    root.seed({doc(docId(1), QStringLiteral("inside.pdf"), doomed.id())}, {doomed});
    auto repository = openRepository(root);
    FailNthCommit fault(*repository, 1);

    auto slow = repository->createFolder(QStringLiteral("S"));
    auto deletion = repository->deleteFolder(doomed.id());
    auto created = repository->createFolder(QStringLiteral("G"));
    auto imported = repository->importStream(singleChunk(onePagePdf("meanwhile")), QStringLiteral("new.pdf"));
    run(std::move(slow));
    EXPECT_THROW(run(std::move(deletion)), FileSystemException);
    run(std::move(created));
    run(std::move(imported));

    const QStringList documents{QStringLiteral("inside.pdf"), QStringLiteral("new.pdf")};
    const QStringList folders{QStringLiteral("D"), QStringLiteral("G"), QStringLiteral("S")};
    EXPECT_EQ(sortedNames(repository->documents()), documents);
    EXPECT_EQ(folderNames(repository->folders()), folders);
    EXPECT_EQ(repository->documents().at(namesOf(repository->documents()).indexOf(QStringLiteral("inside.pdf"))).folderId(), doomed.id());
    expectRestartShows(repository, root, documents, folders);
}

// An orphan adopted after a crash cut its file short: listed under the id of the content it
// should have held, with the hash of what it holds.
struct AdoptedOrphan {
    QByteArray content = onePagePdf("orphan");
    QString id = Sha256::hexOf(content);
    QByteArray truncated = content.left(40);
};

TEST(LibraryConcurrencyTest, ReimportOverAnAdoptedOrphanReplacesItAndARollbackKeepsItsFile)
{
    const AdoptedOrphan orphan;
    // Each failing commit check comes after the orphan's file was set aside or replaced.
    for (const int failingCheck : {0, 3, 6}) {
        SCOPED_TRACE(failingCheck);
        const LibraryRoot root;
        root.putPdf(orphan.id, orphan.truncated);
        auto repository = openRepository(root);
        ASSERT_EQ(repository->documents().size(), 1);
        ASSERT_NE(repository->documents().front().contentHash(), orphan.id);

        int checks = 0;
        LibraryImportOptions options;
        options.beforeCommit = [&] {
            if (++checks == failingCheck) {
                throw StateError(QStringLiteral("account changed"));
            }
        };
        auto import = repository->importStream(singleChunk(orphan.content), QStringLiteral("again.pdf"), std::move(options));
        if (failingCheck != 0) {
            EXPECT_THROW(run(std::move(import)), StateError);
            EXPECT_EQ(readFile(root.pdf(orphan.id)), orphan.truncated);
            ASSERT_EQ(repository->documents().size(), 1);
            EXPECT_NE(repository->documents().front().contentHash(), orphan.id);
            continue;
        }
        const LibraryDocument stored = run(std::move(import));
        EXPECT_EQ(stored.id(), orphan.id);
        EXPECT_EQ(stored.contentHash(), orphan.id);
        EXPECT_EQ(readFile(root.pdf(orphan.id)), orphan.content);
        EXPECT_EQ(repository->documents().size(), 1);
        const LibraryIndex onDisk = LibraryIndex::read(readFile(root.index()));
        EXPECT_EQ(onDisk.documents.size(), 1);
        EXPECT_EQ(onDisk.version, 3);
        EXPECT_EQ(QDir(root.documents()).entryList(QDir::Files | QDir::Hidden), QStringList{orphan.id + QStringLiteral(".pdf")});
        expectRestartShows(repository, root, {QStringLiteral("again.pdf")}, {});
    }
}

TEST(LibraryConcurrencyTest, ARemovalWhileAnImportMovesItsFileFailsTheImportCleanly)
{
    const LibraryRoot root;
    const QByteArray content = onePagePdf("twice");
    const QString id = Sha256::hexOf(content);
    root.seed({doc(id, QStringLiteral("listed.pdf"))});
    auto repository = openRepository(root);
    // The record stays listed while its file is gone: the import re-creates it under its id.
    QFile::remove(root.pdf(id));

    std::atomic<bool> atRename{false};
    std::atomic<bool> release{false};
    repository->setFileStepHook([&](LibraryFileStep step) {
        if (step == LibraryFileStep::importMoveIntoPlace) {
            atRename = true;
            while (!release) {
                QThread::msleep(5);
            }
        }
    });
    auto import = repository->importStream(singleChunk(content), QStringLiteral("again.pdf"));
    while (!atRename) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    run(repository->remove(id));
    release = true;
    EXPECT_THROW(run(std::move(import)), LibraryFolderTransferChangedException);

    EXPECT_TRUE(repository->documents().isEmpty());
    EXPECT_EQ(QDir(root.documents()).entryList(QDir::Files | QDir::Hidden), QStringList{});
    expectRestartShows(repository, root, {}, {});
}

} // namespace
} // namespace app::testing
