// Guards the publication of new outputs: nothing present is ever replaced, no half-written file
// appears under the output's name, and no partial file survives a failure.
#include "support/test_support.h"

#include "palvex_pdf/core/durable_file.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/pdf/pdf_output_file.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <sys/stat.h>
#include <unistd.h>

namespace app {
namespace {

using testing::readFile;
using testing::TempFolder;
using testing::writeFile;

// Publishes and replaces real files in a temporary folder, with new content given either as bytes
// or as a writer callback that receives a descriptor and the partial file's path. The callback
// lets a test act in the middle of a write, by creating a rival output or by throwing. Afterwards
// the tests look at the disk as well as the exception: content, mode and leftover partial files.
// The message below is passed in by the caller and expected back unchanged in the exception.
const QString existsMessage = QStringLiteral("Output already exists; choose a new path");

TEST(PdfOutputFile, PublishesIntoNewFoldersAsAPrivateFile)
{
    TempFolder dir;
    // Neither a nor b exists yet, so publishNew has to create both folders.
    const QString output = dir.file(QStringLiteral("a/b/copia.pdf"));
    EXPECT_EQ(PdfOutputFile::publishNew(output, "%PDF-1.7 new", existsMessage), output);
    EXPECT_EQ(readFile(output), "%PDF-1.7 new");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(output).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(testing::partialFilesIn(dir.file(QStringLiteral("a/b"))).isEmpty());
}

TEST(PdfOutputFile, PartialNamesCarryMicrosecondsAndARandomPart)
{
    // Microseconds since 1970 have taken 16 digits since 2001, so a count in milliseconds, with
    // 13, would not match.
    const QRegularExpression form(QStringLiteral("^/x/copia\\.pdf\\.partial-(\\d{16,})-(\\d+)$"));
    const QString first = DurableFile::stagingPathFor(QStringLiteral("/x/copia.pdf"));
    const QString second = DurableFile::stagingPathFor(QStringLiteral("/x/copia.pdf"));
    const auto match = form.match(first);
    ASSERT_TRUE(match.hasMatch()) << first.toStdString();
    // The random part stays below 2^32, so it fits in 32 bits.
    EXPECT_LT(match.captured(2).toULongLong(), 4294967296ULL);
    EXPECT_NE(first, second);
}

TEST(PdfOutputFile, AnythingAtTheOutputIsRefusedAndLeftAsItWas)
{
    TempFolder dir;
    const QString file = dir.file(QStringLiteral("file.pdf"));
    writeFile(file, "theirs");
    const QString folder = dir.file(QStringLiteral("folder.pdf"));
    QDir().mkpath(folder);
    const QString dangling = dir.file(QStringLiteral("dangling.pdf"));
    // A link to nothing counts as present. An existence test that follows links would report the
    // path as free, so this case needs a check of the link itself.
    ASSERT_EQ(::symlink("/nonexistent/target", QFile::encodeName(dangling).constData()), 0);

    for (const QString& output : {file, folder, dangling}) {
        SCOPED_TRACE(output.toStdString());
        try {
            PdfOutputFile::publishNew(output, "%PDF-1.7 mine", existsMessage);
            ADD_FAILURE() << "replaced something present";
        } catch (const FileSystemException& e) {
            EXPECT_EQ(e.message(), existsMessage);
            EXPECT_EQ(e.path(), output);
            EXPECT_EQ(e.osErrno(), EEXIST);
        }
    }
    EXPECT_EQ(readFile(file), "theirs");
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_TRUE(QFileInfo(dangling).isSymLink());
    EXPECT_TRUE(testing::partialFilesIn(dir.path()).isEmpty());
}

TEST(PdfOutputFile, ADestinationThatAppearsDuringTheWriteWins)
{
    // Someone else creates the output while ours is being written: ours fails at the re-check and
    // their file stays exactly as they wrote it.
    for (const auto recheck : {PdfOutputFile::Recheck::strict, PdfOutputFile::Recheck::regularFile}) {
        // A fresh folder for each mode: the rival file left by the first round would otherwise get
        // the second refused before its writer runs.
        TempFolder dir;
        const QString output = dir.file(QStringLiteral("race.pdf"));
        EXPECT_THROW(PdfOutputFile::publishNew(
                         output,
                         [&](int fd, const QString& partial) {
                             // Our content is complete before the rival appears, so the exception
                             // comes from publishing and not from a short write.
                             DurableFile::writeAll(fd, "mine", partial);
                             writeFile(output, "theirs");
                         },
                         existsMessage, recheck),
                     FileSystemException);
        EXPECT_EQ(readFile(output), "theirs");
        EXPECT_TRUE(testing::partialFilesIn(dir.path()).isEmpty());
    }
}

TEST(PdfOutputFile, AFailingWriterLeavesNothingBehind)
{
    TempFolder dir;
    const QString output = dir.file(QStringLiteral("out.pdf"));
    // A type local to the test shows that the writer's own exception reaches the caller unwrapped.
    struct Injected {};
    EXPECT_THROW(PdfOutputFile::publishNew(
                     output, [](int, const QString&) { throw Injected{}; }, existsMessage),
                 Injected);
    EXPECT_FALSE(PdfOutputFile::existsStrict(output));
    EXPECT_TRUE(testing::partialFilesIn(dir.path()).isEmpty());
}

TEST(PdfOutputFile, ReplaceKeepsTheOldFileWholeUntilTheNewOneIsComplete)
{
    TempFolder dir;
    const QString output = dir.file(QStringLiteral("informe.pdf"));
    writeFile(output, "old content");
    // 0640 differs from the 0600 a new output gets, so finding it again at the end shows that
    // replace carried the old file's mode over.
    ASSERT_EQ(::chmod(QFile::encodeName(output).constData(), 0640), 0);
    struct Injected {};
    EXPECT_THROW(PdfOutputFile::replace(output,
                                        [](int fd, const QString& partial) {
                                            DurableFile::writeAll(fd, "half", partial);
                                            throw Injected{};
                                        }),
                 Injected);
    EXPECT_EQ(readFile(output), "old content");
    EXPECT_TRUE(testing::partialFilesIn(dir.path()).isEmpty());

    PdfOutputFile::replace(output, [](int fd, const QString& partial) { DurableFile::writeAll(fd, "new content", partial); });
    EXPECT_EQ(readFile(output), "new content");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(output).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

} // namespace
} // namespace app
