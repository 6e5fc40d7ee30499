// Guards view-only copies: non-PDFs refused with no folder left, private modes from creation, safe names, unique ids, and sweeps that never follow links.
#include "platform_test_support.h"

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/platform/app_temporary_directory.h"
#include "palvex_pdf/platform/staged_pdf_preview.h"

#include <QFileInfo>

#include <sys/stat.h>

namespace app {
namespace {

using testing::PrivateRuntime;
using testing::TempFolder;
using testing::run;
using testing::writeFile;

// Stages copies of PDFs under a private root and inspects the result on disk: names, contents,
// permission bits and what remains after a dispose, a refusal or a sweep. PrivateRuntime redirects
// the root for the length of a test, TempFolder holds the sources, and run() drives the
// asynchronous calls to their end. Modes are read from the entry itself without following links,
// and the file type bits are masked off so that they compare directly with values such as 0700. A
// preview is disposed of while its runtime is still alive.
mode_t modeOf(const QString& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st.st_mode & 07777;
}

// Puts the five bytes of "%PDF-" behind a run of filler. At offset 1000 they take bytes 1000 to
// 1004, within the first 1024. At 1020 they take 1020 to 1024, so the dash falls one byte outside
// and the file is refused.
QByteArray pdfHeaderAt(int offset) { return QByteArray(offset, 'x') + "%PDF-1.7\n%%EOF\n"; }

TEST(StagedPdfPreview, StagingTable)
{
    const struct {
        const char* label;
        QByteArray content;
        QString sourceName;
        std::optional<QString> displayName;
        std::optional<QString> expectedName; // none: refused as not a PDF
    } cases[] = {
        {"three bytes", "%PD", QStringLiteral("a.pdf"), std::nullopt, std::nullopt},
        {"header at 1000", pdfHeaderAt(1000), QStringLiteral("x.pdf"), std::nullopt, QStringLiteral("x.pdf")},
        {"header crossing byte 1024", pdfHeaderAt(1020), QStringLiteral("x.pdf"), std::nullopt, std::nullopt},
        {"header after 1024", pdfHeaderAt(1025), QStringLiteral("x.pdf"), std::nullopt, std::nullopt},
        {"empty file", "", QStringLiteral("x.pdf"), std::nullopt, std::nullopt},
        {"display name gains .pdf", pdfHeaderAt(0), QStringLiteral("x.pdf"), QStringLiteral("Informe final"), QStringLiteral("Informe final.pdf")},
        {"display name made safe", pdfHeaderAt(0), QStringLiteral("x.pdf"), QStringLiteral("../a:b?.PDF"), QStringLiteral("a_b_.pdf")},
        {"source name made safe", pdfHeaderAt(0), QStringLiteral("Acta: 3*.PDF"), std::nullopt, QStringLiteral("Acta_ 3_.pdf")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Created anew for each row, so the root starts empty and a folder found after a refusal
        // can only come from that row.
        const PrivateRuntime runtime;
        const TempFolder source;
        writeFile(source.file(c.sourceName), c.content);
        if (!c.expectedName) {
            try {
                (void)run(stagePdfPreview(source.file(c.sourceName), c.displayName));
                ADD_FAILURE() << "staged a file that is not a PDF";
            } catch (const FormatException& e) {
                EXPECT_EQ(e.message(), QStringLiteral("El archivo recibido no es un PDF válido"));
            }
            EXPECT_TRUE(runtime.previewFolders().isEmpty());
            continue;
        }
        const StagedPdfPreview preview = run(stagePdfPreview(source.file(c.sourceName), c.displayName));
        // A given display name wins over the source name, and both go through the same cleaning.
        // "../a:b?.PDF" loses its path part, ":" and "?" become "_", and the ending is rewritten
        // in lower case, giving "a_b_.pdf".
        EXPECT_EQ(preview.displayName(), *c.expectedName);
        EXPECT_EQ(preview.path(), preview.directory() + QLatin1Char('/') + *c.expectedName);
        EXPECT_EQ(QFileInfo(preview.directory()).path(), runtime.root());
        EXPECT_TRUE(QFileInfo(preview.directory()).fileName().startsWith(QStringLiteral("pdfvelmora-solo-ver-")));
        // The copy is byte for byte: filler in front of the header, as in the row at offset 1000,
        // is kept.
        EXPECT_EQ(testing::readFile(preview.path()), c.content);
        EXPECT_EQ(QDir(preview.directory()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 1);
        run(preview.dispose());
    }
}

TEST(StagedPdfPreview, ModesArePrivateFromCreationWhateverTheUmask)
{
    const PrivateRuntime runtime;
    const TempFolder source;
    writeFile(source.file(QStringLiteral("a.pdf")), pdfHeaderAt(0));
    ASSERT_FALSE(QFileInfo::exists(runtime.root())); // the temporary directory is created on demand
    // With no umask to narrow them, a copy created open to others would show it here.
    const mode_t previous = ::umask(0);
    // The umask belongs to the whole process, so it is open for this one call and put back before
    // the checks. A folder asked for with 0777 would stay 0777 here, where a umask of 077 would
    // have hidden it as 0700.
    const StagedPdfPreview preview = run(stagePdfPreview(source.file(QStringLiteral("a.pdf"))));
    ::umask(previous);
    EXPECT_EQ(modeOf(preview.directory()), 0700u);
    EXPECT_EQ(modeOf(preview.path()), 0600u);
    EXPECT_EQ(run(getAppTemporaryDirectory()), runtime.root());
    run(preview.dispose());
    EXPECT_FALSE(QFileInfo::exists(preview.directory()));
    run(preview.dispose()); // a second dispose of a gone folder is not a failure
}

TEST(StagedPdfPreview, FileSystemFailuresLeaveNoFolder)
{
    const PrivateRuntime runtime;
    const TempFolder source;
    // A missing file and a folder given as the source both count as file system failures, distinct
    // from the FormatException for readable content that is not a PDF.
    for (const QString& path : {source.file(QStringLiteral("missing.pdf")), source.path()}) {
        EXPECT_THROW((void)run(stagePdfPreview(path, QStringLiteral("x"))), FileSystemException) << path.toStdString();
        EXPECT_TRUE(runtime.previewFolders().isEmpty());
    }
}

TEST(StagedPdfPreview, PreviewsStagedTogetherGetDistinctIdsAndFolders)
{
    const PrivateRuntime runtime;
    const TempFolder source;
    writeFile(source.file(QStringLiteral("a.pdf")), pdfHeaderAt(0));
    const StagedPdfPreview first = run(stagePdfPreview(source.file(QStringLiteral("a.pdf"))));
    const StagedPdfPreview second = run(stagePdfPreview(source.file(QStringLiteral("a.pdf"))));
    EXPECT_NE(first.id(), second.id());
    EXPECT_NE(first.directory(), second.directory());
    // Split at the dashes, field 0 is "preview", field 1 the time and field 2 the counter. The
    // next check compares from field 2 on, so differing times cannot make it pass.
    EXPECT_TRUE(first.id().startsWith(QStringLiteral("preview-")));
    // The counter part, after the microseconds, tells ids apart even within one microsecond.
    EXPECT_NE(first.id().section(QLatin1Char('-'), 2), second.id().section(QLatin1Char('-'), 2));
    run(first.dispose());
    run(second.dispose());
}

TEST(StagedPdfPreview, SweepRemovesLeftoversAndNeverFollowsLinks)
{
    const PrivateRuntime runtime;
    const TempFolder outside;
    writeFile(outside.file(QStringLiteral("keep.pdf")), "keep");
    (void)runtime.inRoot(QStringLiteral("pdfvelmora-solo-ver-old/inner"));
    writeFile(runtime.root() + QStringLiteral("/pdfvelmora-solo-ver-old/inner/a.pdf"), "old");
    // A link inside a leftover folder and a link named like a leftover folder, both to the outside.
    ASSERT_TRUE(QFile::link(outside.path(), runtime.root() + QStringLiteral("/pdfvelmora-solo-ver-old/inner/out")));
    ASSERT_TRUE(QFile::link(outside.path(), runtime.root() + QStringLiteral("/pdfvelmora-solo-ver-link")));
    (void)runtime.inRoot(QStringLiteral("other-work"));
    // Carries the leftover prefix but is a plain file: the sweep goes by type as well as by name
    // and must leave it.
    writeFile(runtime.root() + QStringLiteral("/pdfvelmora-solo-ver-file"), "not a folder");

    run(cleanupStalePdfPreviews());

    EXPECT_FALSE(QFileInfo::exists(runtime.root() + QStringLiteral("/pdfvelmora-solo-ver-old")));
    // Asks about the link itself; exists() would follow it and report on the outside folder
    // instead.
    EXPECT_TRUE(QFileInfo(runtime.root() + QStringLiteral("/pdfvelmora-solo-ver-link")).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(runtime.root() + QStringLiteral("/pdfvelmora-solo-ver-file")));
    EXPECT_TRUE(QFileInfo::exists(runtime.root() + QStringLiteral("/other-work")));
    // Two links led to this file's folder, one below a removed tree, so its survival shows that
    // the link was removed and not entered.
    EXPECT_EQ(testing::readFile(outside.file(QStringLiteral("keep.pdf"))), QByteArray("keep"));
}

} // namespace
} // namespace app
