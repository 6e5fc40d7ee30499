// Guards durability that a crash test cannot see on a healthy disk: every file the store relies on after a power loss (the staged PDF, the index and the folders holding their new names) is flushed, in the order the protocol needs.
#include "library_fixtures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <dlfcn.h>
#include <mutex>
#include <unistd.h>

namespace {

std::mutex recordedMutex;
bool recording = false;
QStringList recorded;

} // namespace

// Every fsync of the process passes here (the program's definition wins over the C library's for
// the application library too); while recording, the path of the flushed descriptor is noted.
extern "C" int fsync(int fd)
{
    static const auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
    {
        const std::lock_guard<std::mutex> lock(recordedMutex);
        if (recording) {
            char target[4096];
            const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
            const ssize_t n = ::readlink(link.constData(), target, sizeof target);
            recorded.append(n > 0 ? QFile::decodeName(QByteArray(target, static_cast<qsizetype>(n))) : QStringLiteral("?"));
        }
    }
    return real(fd);
}

namespace app::testing {
namespace {

// Records the flushes of one operation, named relative to the library root ("." for the root).
class FlushRecorder {
public:
    explicit FlushRecorder(const LibraryRoot& root) : root_(QFileInfo(root.path()).canonicalFilePath())
    {
        const std::lock_guard<std::mutex> lock(recordedMutex);
        recorded.clear();
        recording = true;
    }
    ~FlushRecorder()
    {
        const std::lock_guard<std::mutex> lock(recordedMutex);
        recording = false;
    }
    FlushRecorder(const FlushRecorder&) = delete;
    FlushRecorder& operator=(const FlushRecorder&) = delete;

    // Staging files lose their random part: ".import-*".
    [[nodiscard]] QStringList flushed() const
    {
        const std::lock_guard<std::mutex> lock(recordedMutex);
        QStringList names;
        for (const QString& path : recorded) {
            QString name = QDir(root_).relativeFilePath(path);
            if (name.startsWith(QStringLiteral("documents/.import-"))) {
                name = QStringLiteral("documents/.import-*");
            }
            names.append(name);
        }
        return names;
    }

private:
    QString root_;
};

TEST(LibraryDurabilityTest, EveryStepThatMustSurviveAPowerLossIsFlushedInOrder)
{
    const LibraryRoot root;
    root.seed({doc(docId(1), QStringLiteral("old.pdf"))});
    const auto repository = openRepository(root);
    const QString index = QStringLiteral("library.json.next");
    const QString folder = QStringLiteral(".");
    const QString documents = QStringLiteral("documents");
    {
        SCOPED_TRACE("import: the bytes, their name, the index, its name");
        const FlushRecorder recorder(root);
        run(repository->importStream(singleChunk(onePagePdf("durable")), QStringLiteral("new.pdf")));
        EXPECT_EQ(recorder.flushed(), (QStringList{QStringLiteral("documents/.import-*"), documents, index, folder}));
    }
    {
        SCOPED_TRACE("removal: the staged name, the index, its name");
        const FlushRecorder recorder(root);
        run(repository->remove(docId(1)));
        EXPECT_EQ(recorder.flushed(), (QStringList{documents, index, folder}));
    }
    {
        SCOPED_TRACE("folder: the index, its name");
        const FlushRecorder recorder(root);
        run(repository->createFolder(QStringLiteral("F")));
        EXPECT_EQ(recorder.flushed(), (QStringList{index, folder}));
    }
}

} // namespace
} // namespace app::testing
