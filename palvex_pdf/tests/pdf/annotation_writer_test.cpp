// Guards the annotation writer: marks of every kind land in one incremental update where the page
// shows them (crop box origin added), qpdf and pikepdf read them back, a single bad mark writes
// nothing at all, and nothing at the destination (a planted link included) is ever replaced or
// followed.
#include "pdf/annotation_oracles.h"
#include "support/test_support.h"

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/pdf/annotation_manager.h"
#include "palvex_pdf/pdf/annotation_writer.h"

#include <pdf_cos/cos_exceptions.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cmath>
#include <functional>
#include <limits>

#include <unistd.h>

namespace app {
namespace {

using testing::readFile;
using testing::run;

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinite = std::numeric_limits<double>::infinity();

// 0xRRGGBB as the /C entry's three components.
QList<double> components(int rgb) { return {((rgb >> 16) & 255) / 255.0, ((rgb >> 8) & 255) / 255.0, (rgb & 255) / 255.0}; }

// Sizes are compared first so that the loop cannot read past the shorter list. The tolerance
// absorbs decimals rounded in the file, yet one step of an 8-bit colour is 1/255, about 0.0039,
// and still fails.
void expectNear(const QList<double>& actual, const QList<double>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (qsizetype i = 0; i < actual.size(); ++i) {
        EXPECT_NEAR(actual[i], expected[i], 1e-3) << "at " << i;
    }
}

class PdfAnnotationWriterTest : public testing::AnnotationFixtureTest {
protected:
    // Three pages; the second one's crop box starts at (0, 100).
    void SetUp() override { makeSource(QStringLiteral("plain"), {QStringLiteral("3")}); }

    const PdfAnnotationWriter writer_{};
};

// Follows one copy with four marks through three readers: qpdf for structure and coordinates,
// pikepdf for text, strokes and colours, and the manager for the application's own listing.
TEST_F(PdfAnnotationWriterTest, MarksOfEveryKindLandInOneUpdateWhereThePageShowsThem)
{
    const QString output = out(QStringLiteral("marked.pdf"));
    // The pages come as 0, 1, 2, 0, so the writer has to add two marks to page 0 although they are
    // not neighbours in the list. The second stroke has a single point, which is valid input.
    const QList<PdfAnnotationMark> marks{
        PdfHighlightMark{.pageIndex = 0, .rects = {{72, 700, 200, 714}, {72, 680, 150, 694}}, .text = QStringLiteral("Hola")},
        PdfNoteMark{.pageIndex = 1, .x = 10, .y = 10, .text = QStringLiteral(" Nota ✓ ñ ")},
        PdfVisualSignatureMark{.pageIndex = 2, .strokes = {{{100, 100}, {150, 120}, {200, 100}}, {{100, 80}}}},
        PdfNoteMark{.pageIndex = 0, .x = 300, .y = 400, .text = QStringLiteral("otra")},
    };
    EXPECT_EQ(run(writer_.createCopy(source_, output, marks)), output);
    EXPECT_EQ(readFile(source_), original_);
    EXPECT_TRUE(testing::partialFilesIn(dir_.path()).isEmpty());

    // One update appended to the source as it was.
    const QByteArray written = readFile(output);
    // The source's bytes must be an exact prefix of the copy. An incremental update ends with its
    // own startxref, so four marks may add one, not four.
    ASSERT_TRUE(written.startsWith(original_));
    EXPECT_EQ(written.count("startxref"), original_.count("startxref") + 1);
    EXPECT_TRUE(testing::qpdfChecks(output));

    const QList<QList<QJsonObject>> qpdf = testing::qpdfAnnotations(output);
    // These sizes are asserted, not just expected, because the lines below index into the lists.
    ASSERT_EQ(qpdf.size(), 3);
    ASSERT_EQ(qpdf[0].size(), 2);
    ASSERT_EQ(qpdf[1].size(), 1);
    ASSERT_EQ(qpdf[2].size(), 1);
    EXPECT_EQ(qpdf[0][0].value(QStringLiteral("/Subtype")).toString(), QStringLiteral("/Highlight"));
    // Each rectangle gives four corners in the order top left, top right, bottom left, bottom
    // right. The first one, 72, 700, 200, 714, becomes 72 714, 200 714, 72 700, 200 700, and the
    // second rectangle follows in the same array.
    EXPECT_EQ(testing::jsonNumbers(qpdf[0][0].value(QStringLiteral("/QuadPoints"))),
              QList<double>({72, 714, 200, 714, 72, 700, 200, 700, 72, 694, 150, 694, 72, 680, 150, 680}));
    EXPECT_EQ(qpdf[0][1].value(QStringLiteral("/Subtype")).toString(), QStringLiteral("/Text"));
    EXPECT_EQ(qpdf[1][0].value(QStringLiteral("/Subtype")).toString(), QStringLiteral("/Text"));
    // The icon's top-left corner at (10, 10) from the crop box's corner (0, 100).
    EXPECT_EQ(testing::jsonNumbers(qpdf[1][0].value(QStringLiteral("/Rect"))), QList<double>({10, 90, 30, 110}));
    EXPECT_EQ(qpdf[2][0].value(QStringLiteral("/Subtype")).toString(), QStringLiteral("/Ink"));

    // One path was passed, so front() is that file's array, indexed by page and then by
    // annotation.
    const QJsonArray pikepdf = testing::pikepdfAnnotations({output}).front();
    const QJsonObject highlight = pikepdf[0][0].toObject();
    const QJsonObject note = pikepdf[1][0].toObject();
    const QJsonObject ink = pikepdf[2][0].toObject();
    EXPECT_EQ(highlight.value(QStringLiteral("Contents")).toString(), QStringLiteral("Hola"));
    // The spaces at both ends must survive: a note's text is stored as given, although a note of
    // nothing but spaces is refused.
    EXPECT_EQ(note.value(QStringLiteral("Contents")).toString(), QStringLiteral(" Nota ✓ ñ "));
    EXPECT_EQ(pikepdf[0][1].toObject().value(QStringLiteral("Contents")).toString(), QStringLiteral("otra"));
    const QJsonArray strokes = ink.value(QStringLiteral("InkList")).toArray();
    // Strokes stay separate lists of alternating x and y, so the lone point keeps its own entry
    // and is not joined to the line before it.
    ASSERT_EQ(strokes.size(), 2);
    EXPECT_EQ(testing::jsonNumbers(strokes[0]), QList<double>({100, 100, 150, 120, 200, 100}));
    EXPECT_EQ(testing::jsonNumbers(strokes[1]), QList<double>({100, 80}));
    // Highlight and note share one default colour: 0xE8C547 is 232, 197 and 71 out of 255, about
    // 0.910, 0.773 and 0.278. The ink has another.
    expectNear(testing::jsonNumbers(highlight.value(QStringLiteral("C"))), components(0xE8C547));
    expectNear(testing::jsonNumbers(note.value(QStringLiteral("C"))), components(0xE8C547));
    expectNear(testing::jsonNumbers(ink.value(QStringLiteral("C"))), components(0x1F3760));
    for (const QJsonObject& annotation : {highlight, note, ink}) {
        EXPECT_TRUE(annotation.value(QStringLiteral("appearance")).toBool());
    }

    // The manager lists them, and the hit test's input reaches the note through the crop box.
    const QList<PdfAnnotationInfo> listed = run(PdfAnnotationManager().list(output));
    // The list runs page by page, so the two marks of page 0 come first and index 2 is the note on
    // page 1, although it was the second mark passed in. Its rectangle is the one stored in the
    // file, with the crop box origin still included.
    ASSERT_EQ(listed.size(), 4);
    EXPECT_EQ(listed[2].subtype, QStringLiteral("Text"));
    EXPECT_EQ(listed[2].rect, (pdf::PdfRect{10, 90, 30, 110}));
    EXPECT_TRUE(listed[2].canEditNote());
}

// Each single-mark method writes its own file from the same source, on a different page, so an
// index mixed up between them would show.
TEST_F(PdfAnnotationWriterTest, TheBuildersWriteOneMarkEach)
{
    (void)run(writer_.addHighlight(source_, out(QStringLiteral("h.pdf")), 1, {{10, 10, 50, 20}}, std::nullopt));
    (void)run(writer_.addNote(source_, out(QStringLiteral("n.pdf")), 0, QStringLiteral("nota"), 50, 60));
    (void)run(writer_.addInk(source_, out(QStringLiteral("i.pdf")), 2, {{{1, 2}, {3, 4}}}));
    const QList<QJsonArray> files =
        testing::pikepdfAnnotations({out(QStringLiteral("h.pdf")), out(QStringLiteral("n.pdf")), out(QStringLiteral("i.pdf"))});
    ASSERT_EQ(files.size(), 3);
    const QJsonObject highlight = files[0][1][0].toObject();
    // Page 1 has its crop box corner at (0, 100), so the heights 10 and 20 are stored as 110 and
    // 120.
    EXPECT_EQ(testing::jsonNumbers(highlight.value(QStringLiteral("QuadPoints"))), QList<double>({10, 120, 50, 120, 10, 110, 50, 110}));
    // A highlight given no text must leave the key out, not write an empty string.
    EXPECT_FALSE(highlight.contains(QStringLiteral("Contents")));
    // Page 0 shows no offset here: the note's top left corner is at (50, 60), and the 20-unit icon
    // ends at 70 and 40.
    EXPECT_EQ(testing::jsonNumbers(files[1][0][0].toObject().value(QStringLiteral("Rect"))), QList<double>({50, 40, 70, 60}));
    EXPECT_EQ(files[2][2][0].toObject().value(QStringLiteral("Subtype")).toString(), QStringLiteral("/Ink"));
    for (const QJsonArray& file : files) {
        // Counted over all pages, so that a stray annotation on a page not looked at above would
        // also fail.
        int count = 0;
        for (const QJsonValue& page : file) {
            count += static_cast<int>(page.toArray().size());
        }
        EXPECT_EQ(count, 1);
    }
}

// Readers decrypt the strings of an encrypted file, so text that was appended in the clear or
// under a wrong key would not come back equal. Both key lengths are tried because they use
// different encryption schemes.
TEST_F(PdfAnnotationWriterTest, EncryptedSourcesWithAnEmptyPasswordGetReadableMarks)
{
    for (const char* bits : {"128", "256"}) {
        SCOPED_TRACE(bits);
        const QString encrypted = out(QStringLiteral("encrypted%1.pdf").arg(QLatin1String(bits)));
        QProcess qpdf;
        // qpdf takes the user password, the owner password and the key length in this order, and
        // "--" ends the encryption options. Without a request for AES the 128-bit file uses RC4,
        // which is why weak encryption has to be allowed.
        qpdf.start(QStringLiteral("qpdf"), {QStringLiteral("--allow-weak-crypto"), QStringLiteral("--encrypt"), QString(), QStringLiteral("owner"),
                                             QLatin1String(bits), QStringLiteral("--"), source_, encrypted});
        ASSERT_TRUE(qpdf.waitForFinished(60000));
        ASSERT_EQ(qpdf.exitCode(), 0);
        const QString output = out(QStringLiteral("marked%1.pdf").arg(QLatin1String(bits)));
        (void)run(writer_.createCopy(encrypted, output,
                                     {PdfNoteMark{.pageIndex = 1, .x = 10, .y = 10, .text = QStringLiteral("cifrado ✓")},
                                      PdfHighlightMark{.pageIndex = 0, .rects = {{72, 700, 200, 714}}, .text = QStringLiteral("marcado")}}));
        EXPECT_TRUE(testing::qpdfChecks(output));
        const QJsonArray pages = testing::pikepdfAnnotations({output}).front();
        // The check mark lies outside PDF's own single-byte text encoding, so this also covers a
        // string in Unicode form.
        EXPECT_EQ(pages[1][0].toObject().value(QStringLiteral("Contents")).toString(), QStringLiteral("cifrado ✓"));
        EXPECT_EQ(pages[0][0].toObject().value(QStringLiteral("Contents")).toString(), QStringLiteral("marcado"));
        EXPECT_TRUE(pages[0][0].toObject().value(QStringLiteral("appearance")).toBool());
    }
}

// Validation has to cover the whole list before anything reaches the destination; a writer that
// handled marks one at a time could leave the good first one behind.
TEST_F(PdfAnnotationWriterTest, ABadMarkAnywhereWritesNothing)
{
    const PdfNoteMark good{.pageIndex = 0, .x = 10, .y = 10, .text = QStringLiteral("bien")};
    // Each row holds a faulty mark and the argument name its error must carry. The name depends on
    // the kind of mark, not on the fault: "quads", "note" or "signature". Some rows put the fault
    // beside valid parts, such as a flat second rectangle or an empty middle stroke, so checking
    // the first part alone would not do.
    const struct {
        const char* label;
        PdfAnnotationMark bad;
        const char* name;
    } cases[] = {
        {"highlight without rectangles", PdfHighlightMark{.pageIndex = 0, .rects = {}, .text = std::nullopt}, "quads"},
        {"highlight of zero height", PdfHighlightMark{.pageIndex = 0, .rects = {{10, 10, 50, 20}, {10, 30, 50, 30}}, .text = std::nullopt}, "quads"},
        {"highlight inverted", PdfHighlightMark{.pageIndex = 0, .rects = {{50, 10, 10, 20}}, .text = std::nullopt}, "quads"},
        {"highlight with an infinite corner", PdfHighlightMark{.pageIndex = 0, .rects = {{10, 10, infinite, 20}}, .text = std::nullopt}, "quads"},
        {"note of spaces", PdfNoteMark{.pageIndex = 0, .x = 10, .y = 10, .text = QStringLiteral(" \t ")}, "note"},
        {"note at NaN", PdfNoteMark{.pageIndex = 0, .x = notANumber, .y = 10, .text = QStringLiteral("x")}, "note"},
        {"signature without strokes", PdfVisualSignatureMark{.pageIndex = 0, .strokes = {}}, "signature"},
        {"signature with an empty stroke", PdfVisualSignatureMark{.pageIndex = 0, .strokes = {{{1, 1}, {2, 2}}, {}, {{3, 3}}}},
         "signature"},
        {"signature with an infinite point", PdfVisualSignatureMark{.pageIndex = 0, .strokes = {{{1, 1}, {2, -infinite}}}}, "signature"},
    };
    const QString output = out(QStringLiteral("never.pdf"));
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        // The bad mark sits between two good ones, so neither a check of the first mark nor one of
        // the last would find it.
        const ArgumentError error = testing::failureOfTask<ArgumentError>(writer_.createCopy(source_, output, {good, row.bad, good}));
        EXPECT_EQ(error.name(), QLatin1String(row.name));
        EXPECT_TRUE(error.value().has_value());
    }
    // A wrong page is another error type than a malformed mark. With three pages the last valid
    // index is 2, and the range in the error includes both ends.
    const pdf::RangeError page = testing::failureOfTask<pdf::RangeError>(
        writer_.createCopy(source_, output, {good, PdfNoteMark{.pageIndex = 5, .x = 1, .y = 1, .text = QStringLiteral("x")}}));
    EXPECT_EQ(page.name(), "pageIndex");
    EXPECT_EQ(page.invalidValue(), 5);
    EXPECT_EQ(page.start(), 0);
    EXPECT_EQ(page.end(), 2);
    // An empty list is refused instead of giving an unchanged copy.
    const ArgumentError none = testing::failureOfTask<ArgumentError>(writer_.createCopy(source_, output, {}));
    EXPECT_EQ(none.name(), QStringLiteral("marks"));
    EXPECT_EQ(none.message(), QStringLiteral("must not be empty"));

    const QString empty = out(QStringLiteral("empty.pdf"));
    testing::makeAnnotationFixture({QStringLiteral("empty"), empty});
    // The mark that was good for the three-page source is refused here even for page 0, so the
    // index is checked against the document actually opened.
    EXPECT_EQ(testing::failureOfTask<pdf::RangeError>(writer_.createCopy(empty, output, {good})).name(), "pageIndex");

    // Every refused call above shared this one destination, so a single look at the end covers
    // them all, and a leftover partial file would show as well.
    EXPECT_FALSE(QFileInfo::exists(output));
    EXPECT_TRUE(testing::partialFilesIn(dir_.path()).isEmpty());
    EXPECT_EQ(readFile(source_), original_);
}

// Goes from sources that cannot be read, to destinations already taken, to a destination whose
// folders are still to be made. Each group uses its own paths, so the checks at the end can tell
// them apart.
TEST_F(PdfAnnotationWriterTest, SourceAndDestinationAreTestedAsFilesAndNothingIsReplaced)
{
    const QList<PdfAnnotationMark> marks{PdfNoteMark{.pageIndex = 0, .x = 10, .y = 10, .text = QStringLiteral("x")}};
    const QString output = out(QStringLiteral("out.pdf"));
    const QString folderSource = out(QStringLiteral("source-folder.pdf"));
    QDir().mkpath(folderSource);
    // A missing file, a folder and a blank path all count as not found. The error must carry the
    // path just as it was passed, even when it is two spaces.
    for (const QString& missing : {out(QStringLiteral("missing.pdf")), folderSource, QStringLiteral("  ")}) {
        const FileSystemException error = testing::failureOfTask<FileSystemException>(writer_.createCopy(missing, output, marks));
        EXPECT_EQ(error.message(), QStringLiteral("PDF source not found"));
        EXPECT_EQ(error.path(), missing);
    }

    // A regular file, also one reached through a link, is refused before any work.
    const QString file = out(QStringLiteral("file.pdf"));
    testing::writeFile(file, "theirs");
    const QString linkToFile = out(QStringLiteral("link.pdf"));
    // Qt has its own link function, but the plain call takes the path in the file system's
    // encoding, hence encodeName; its temporary bytes live until the call returns.
    ASSERT_EQ(::symlink(QFile::encodeName(file).constData(), QFile::encodeName(linkToFile).constData()), 0);
    for (const QString& taken : {file, linkToFile}) {
        const FileSystemException error = testing::failureOfTask<FileSystemException>(writer_.createCopy(source_, taken, marks));
        EXPECT_EQ(error.message(), QStringLiteral("Output already exists; choose a new path"));
        EXPECT_EQ(error.path(), taken);
    }
    // The link case is covered too, since writing through the link would have changed this same
    // file.
    EXPECT_EQ(readFile(file), "theirs");

    // A folder or a dangling link passes that test; the rename still never replaces them, and a
    // planted link is never followed to create its target.
    const QString folder = out(QStringLiteral("folder.pdf"));
    QDir().mkpath(folder);
    const QString target = out(QStringLiteral("planted-target.pdf"));
    const QString dangling = out(QStringLiteral("dangling.pdf"));
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(dangling).constData()), 0);
    for (const QString& taken : {folder, dangling}) {
        const FileSystemException error = testing::failureOfTask<FileSystemException>(writer_.createCopy(source_, taken, marks));
        // Only the path is compared: these two fail at a later step than the existing-file test,
        // so its message is not expected here.
        EXPECT_EQ(error.path(), taken);
    }
    EXPECT_TRUE(QFileInfo(folder).isDir());
    // An empty folder also shows that the finished copy was not moved inside it.
    EXPECT_TRUE(QDir(folder).isEmpty());
    EXPECT_TRUE(QFileInfo(dangling).isSymLink());
    // Had the link been followed, this file would now exist.
    EXPECT_FALSE(QFileInfo::exists(target));

    // This path was only used with the unreadable sources, so nothing may have been created for
    // them.
    EXPECT_FALSE(QFileInfo::exists(output));
    EXPECT_TRUE(testing::partialFilesIn(dir_.path()).isEmpty());

    // A destination in folders that do not exist yet gets them.
    const QString nested = out(QStringLiteral("a/b/nested.pdf"));
    EXPECT_EQ(run(writer_.createCopy(source_, nested, marks)), nested);
    EXPECT_TRUE(readFile(nested).startsWith(original_));
}

} // namespace
} // namespace app
