// Guards the page operations: pages land in the order asked for (poppler reads them back), outputs
// pass qpdf --check, nothing present at the output is ever replaced, no partial file outlives a
// failure, and documents whose document-level data a copy would drop are refused by name.
#include "support/test_support.h"

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/pdf/pdf_operation_frame.h"
#include "palvex_pdf/pdf/pdf_page_operations.h"

#include <pdf_cos/cos_exceptions.h>
#include <pdf_document/pdf_destination.h>
#include <pdf_document/pdf_document.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <functional>
#include <utility>
#include <vector>

#include <unistd.h>

namespace app {
namespace {

using testing::readFile;
using testing::run;
using testing::labelledPdf;
using testing::TempFolder;
using testing::writeFile;

// Runs the page operations to completion on small generated PDFs whose pages carry texts such as
// "C p2", so the list of texts read back shows origin, order and repetition at once. Failures are
// caught as typed exceptions and their fields compared, after which the folder is searched for
// leftovers. Much of the expected behaviour rests on one difference: reorder and the first
// document of a merge keep the document whole, while extraction and later merge sources are
// copied. The message here is the one the operations give for an occupied output.
const QString existsMessage = QStringLiteral("Output already exists; choose a new path");

class PdfPageOperationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp at the first tool that is missing and the test's body does
        // not run.
        for (const char* tool : {"pdfinfo", "pdftotext", "qpdf"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
                GTEST_SKIP() << tool << " is missing (scripts/install-deps installs it)";
            }
        }
    }

    // Writes the bytes under the given name in the test's folder and returns the full path, ready
    // to be passed to an operation.
    QString source(const QString& name, const QByteArray& bytes) const
    {
        const QString path = dir_.file(name);
        writeFile(path, bytes);
        return path;
    }
    QString out(const QString& name = QStringLiteral("out.pdf")) const { return dir_.file(name); }

    // Runs a program with its arguments passed separately, so paths need no quoting, and returns
    // what it wrote to standard output. The exit code is not checked here; a caller that cares
    // passes a pointer and judges it.
    static QString tool(const QString& program, const QStringList& arguments, int* exitCode = nullptr)
    {
        QProcess process;
        process.start(program, arguments);
        // Also false when the program could not be started, so that case fails here and not only
        // through missing output.
        EXPECT_TRUE(process.waitForFinished(60000));
        if (exitCode != nullptr) {
            *exitCode = process.exitCode();
        }
        return QString::fromUtf8(process.readAllStandardOutput());
    }

    // The page texts of a file as poppler reads them, after qpdf found nothing wrong with it.
    static QStringList pageTexts(const QString& path)
    {
        int checked = -1;
        const QString report = tool(QStringLiteral("qpdf"), {QStringLiteral("--check"), path}, &checked);
        // qpdf ends with 0 only when it has neither errors nor warnings, so a file it had to
        // repair fails too.
        EXPECT_EQ(checked, 0) << report.toStdString();
        const QString info = tool(QStringLiteral("pdfinfo"), {path});
        const auto pages = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(info);
        // If the count is missing, the captured text is empty and converts to 0. The loop then
        // does not run and the caller's comparison fails on an empty list.
        EXPECT_TRUE(pages.hasMatch()) << info.toStdString();
        QStringList texts;
        for (int k = 1; k <= pages.captured(1).toInt(); ++k) {
            const QString n = QString::number(k);
            // Asking for one page at a time keeps the page borders, and trimming removes the line
            // ends and the form feed that pdftotext puts after a page.
            texts.append(tool(QStringLiteral("pdftotext"), {QStringLiteral("-f"), n, QStringLiteral("-l"), n, path, QStringLiteral("-")}).trimmed());
        }
        return texts;
    }

    TempFolder dir_;
};

TEST_F(PdfPageOperationsTest, WritesThePagesInTheOrderAskedFor)
{
    // The first document of a merge keeps its document-level data: it is never pre-flighted.
    const QString a = source(QStringLiteral("a.pdf"), labelledPdf("A", 2, "/OpenAction [5 0 R /Fit] /PageLabels << /Nums [0 << /S /r >>] >>"));
    const QString b = source(QStringLiteral("b.pdf"), labelledPdf("B", 2));
    const QString c = source(QStringLiteral("c.pdf"), labelledPdf("C", 3));
    const PdfPageOperations operations;

    // The same file given twice is added twice, so its pages appear again after the first copy.
    EXPECT_EQ(run(operations.merge({a, b, b}, out(QStringLiteral("merged.pdf")))), out(QStringLiteral("merged.pdf")));
    EXPECT_EQ(pageTexts(out(QStringLiteral("merged.pdf"))), QStringList({"A p1", "A p2", "B p1", "B p2", "B p1", "B p2"}));

    // Indexes count from zero and their order is kept: 2 then 0 gives the third page followed by
    // the first.
    EXPECT_EQ(run(operations.extract(c, {2, 0}, out(QStringLiteral("extracted.pdf")))), out(QStringLiteral("extracted.pdf")));
    EXPECT_EQ(pageTexts(out(QStringLiteral("extracted.pdf"))), QStringList({"C p3", "C p1"}));

    (void)run(operations.reorder(c, {2, 0, 1}, out(QStringLiteral("reordered.pdf"))));
    EXPECT_EQ(pageTexts(out(QStringLiteral("reordered.pdf"))), QStringList({"C p3", "C p1", "C p2"}));
    (void)run(operations.reorder(c, {0, 1, 2}, out(QStringLiteral("same.pdf"))));
    // An order that changes nothing is valid and still produces an output file.
    EXPECT_EQ(pageTexts(out(QStringLiteral("same.pdf"))), QStringList({"C p1", "C p2", "C p3"}));

    (void)run(operations.mergeSelectedPages({{c, 2}, {b, 0}, {c, 0}, {c, 2}, {b, 0}}, out(QStringLiteral("selected.pdf"))));
    // Pages may alternate between files and repeat here, whereas extract refuses an index given
    // twice.
    EXPECT_EQ(pageTexts(out(QStringLiteral("selected.pdf"))), QStringList({"C p3", "B p1", "C p1", "C p3", "B p1"}));

    EXPECT_EQ(run(operations.pageCount(c)), 3);
    EXPECT_TRUE(testing::partialFilesIn(dir_.path()).isEmpty());
    // Generating the source again with the same arguments gives the bytes it was written with, so
    // this shows the operations left it alone.
    EXPECT_EQ(readFile(c), labelledPdf("C", 3));
}

TEST_F(PdfPageOperationsTest, SelectedPagesOfOneFileInOrderAreTheExtractedFileAsItIs)
{
    const QByteArray bytes = labelledPdf("C", 4);
    const QString c = source(QStringLiteral("c.pdf"), bytes);
    (void)run(PdfPageOperations().mergeSelectedPages({{c, 1}, {c, 3}}, out()));
    // For pages of one file in rising order the result has to be the engine's own extraction, byte
    // for byte. Comparing page texts would not notice a file put together in another way.
    const pdf::Bytes extracted = pdf::PdfDocument::open(pdf::Bytes(bytes.begin(), bytes.end()))->extractPages({1, 3});
    EXPECT_EQ(readFile(out()), QByteArray(reinterpret_cast<const char*>(extracted.data()), static_cast<qsizetype>(extracted.size())));
}

TEST_F(PdfPageOperationsTest, ArgumentsAreRefusedBeforeAnythingIsWritten)
{
    const QString c = source(QStringLiteral("c.pdf"), labelledPdf("C", 3));
    const PdfPageOperations operations;
    // The order of the checks shows in the rows. The index twice is 3, which the three-page file
    // does not have, yet the complaint is about the repetition: the list's shape is judged before
    // its range. The two reorder rows are different, since their message names 0 to 2 and so needs
    // the page count from the opened source.
    const struct {
        const char* label;
        std::function<QCoro::Task<QString>()> call;
        QString name;
        QString message;
        // The refused value as text: lists in brackets with a comma and a space between items, and
        // blank strings untrimmed, so the message shows what was passed.
        QString value;
    } cases[] = {
        {"one source", [&] { return operations.merge({c}, out()); }, "sourcePaths", "select at least two PDFs", "[" + c + "]"},
        {"no selection", [&] { return operations.mergeSelectedPages({}, out()); }, "pages", "select at least one page", "[]"},
        {"no index", [&] { return operations.extract(c, {}, out()); }, "pageIndices", "select one or more distinct pages", "[]"},
        {"an index twice", [&] { return operations.extract(c, {3, 3}, out()); }, "pageIndices", "select one or more distinct pages", "[3, 3]"},
        {"blank output", [&] { return operations.reorder(c, {0, 1, 2}, QStringLiteral(" \t")); }, "outputPath", "must not be empty", " \t"},
        {"blank source", [&] { return operations.extract(QStringLiteral("  "), {0}, out()); }, "sourcePath", "must not be empty", "  "},
        {"not a permutation", [&] { return operations.reorder(c, {0, 0, 1}, out()); }, "pageOrder",
         "must contain each page index from 0 to 2 once", "[0, 0, 1]"},
        {"too short an order", [&] { return operations.reorder(c, {1, 0}, out()); }, "pageOrder",
         "must contain each page index from 0 to 2 once", "[1, 0]"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        const ArgumentError error = testing::failureOfTask<ArgumentError>(row.call());
        EXPECT_EQ(error.name(), row.name);
        EXPECT_EQ(error.message(), row.message);
        EXPECT_EQ(error.value(), row.value);
    }
    // The hidden entries are included so that neither an output nor a partial file can go
    // unnoticed, whatever its name.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{QStringLiteral("c.pdf")});
}

TEST_F(PdfPageOperationsTest, UnusableSourcesAndPagesFailWithTheirKind)
{
    const QString c = source(QStringLiteral("c.pdf"), labelledPdf("C", 3));
    // A well-formed document with an empty page tree: it parses, so the failure has to come from
    // counting its pages and not from reading it.
    const QString empty = source(QStringLiteral("empty.pdf"), testing::pdfOfObjects({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Count 0 /Kids [] >>"}));
    const QString missing = dir_.file(QStringLiteral("missing.pdf"));
    const QString folder = dir_.file(QStringLiteral("folder.pdf"));
    // A folder with a PDF's name exists but cannot be a source, and is reported in the same way as
    // a missing file.
    QDir().mkpath(folder);
    const PdfPageOperations operations;

    for (const QString& path : {missing, folder}) {
        const FileSystemException error = testing::failureOfTask<FileSystemException>(operations.merge({c, path}, out()));
        EXPECT_EQ(error.message(), QStringLiteral("PDF source not found"));
        // The first source is fine, so the path in the error must be that of the second.
        EXPECT_EQ(error.path(), path);
    }
    // A document without pages fails as such before any page index is looked at.
    EXPECT_EQ(testing::failureOfTask<FormatException>(operations.merge({c, empty}, out())).message(), QStringLiteral("PDF has no pages"));
    EXPECT_EQ(testing::failureOfTask<FormatException>(operations.extract(empty, {7}, out())).message(), QStringLiteral("PDF has no pages"));
    EXPECT_EQ(testing::failureOfTask<FormatException>(operations.mergeSelectedPages({{empty, 7}}, out())).message(), QStringLiteral("PDF has no pages"));
    // Counting also refuses an empty document instead of returning 0.
    EXPECT_EQ(testing::failureOfTask<FormatException>(operations.pageCount(empty)).message(), QStringLiteral("PDF has no pages"));

    const pdf::RangeError extracted = testing::failureOfTask<pdf::RangeError>(operations.extract(c, {0, 5}, out()));
    EXPECT_EQ(extracted.name(), "pageIndices");
    // Index 0 is valid, so the error has to pick out the 5 and not report the whole list.
    EXPECT_EQ(extracted.invalidValue(), 5);
    const pdf::RangeError selected = testing::failureOfTask<pdf::RangeError>(operations.mergeSelectedPages({{c, 0}, {c, -1}}, out()));
    // A selection pairs each index with a file, so the name is singular here, while extract names
    // its whole list.
    EXPECT_EQ(selected.name(), "pageIndex");
    EXPECT_EQ(selected.invalidValue(), -1);

    const QString damaged = source(QStringLiteral("damaged.pdf"), "this is no PDF at all");
    // The parser's own exception comes through. The order {0} is not judged, because that would
    // need a page count the damaged file cannot give.
    EXPECT_THROW((void)run(operations.reorder(damaged, {0}, out())), pdf::CosException);

    // The calls above share this output path, so one check covers them all.
    EXPECT_FALSE(QFileInfo::exists(out()));
    EXPECT_TRUE(testing::partialFilesIn(dir_.path()).isEmpty());
}

TEST_F(PdfPageOperationsTest, DocumentLevelDataTheCopyWouldLoseIsRefusedByName)
{
    const QString plain = source(QStringLiteral("plain.pdf"), labelledPdf("P", 2));
    const QByteArray stream = "<< /Length 0 >>\nstream\n\nendstream";
    const QByteArray fileSpec = "<< /Type /Filespec /F (a.txt) >>";
    const QByteArray outline = "<< /Type /Outlines /First 5 0 R /Last 5 0 R /Count 1 >>";
    // Catalog entries refer to the extra objects by number, counting from 4 in the order listed:
    // the outline is 4, which its item names as parent, and the item is 5. Adding an extra in
    // front of others means renumbering the references.
    const QByteArray outlineItem = "<< /Title (Uno) /Parent 4 0 R >>";
    const QString merging = QStringLiteral("No se puede unir este PDF porque contiene ");
    const QString extracting = QStringLiteral("No se pueden extraer páginas de este PDF porque contiene ");
    const QString tail = QStringLiteral(" que no se conservarían en la copia.");
    // Each row puts one kind of data into the catalog and gives the phrases the refusal must
    // contain, separately for merge and extraction because they lose different things. Page labels
    // and an outline stop only the extraction, while associated files, a portfolio and automatic
    // actions stop only the merge.
    const struct {
        const char* label;
        // Some rows mark where a rule ends. An empty /XFA array does not count as XFA, so the
        // merge goes ahead, but the form itself still stops the extraction. A JavaScript name tree
        // counts even when empty. Named destinations alone may be merged, and only with JavaScript
        // beside them is the merge refused.
        QByteArray catalog;
        QList<QByteArray> extra;
        QString mergePhrases;    // empty: the merge keeps it
        // When several kinds apply, the phrases are joined with commas in a fixed order, which the
        // last row pins down; /OpenAction counts there although it is a plain destination and no
        // script.
        QString extractPhrases;  // empty: the extraction keeps it
    } cases[] = {
        {"XFA stream", "/AcroForm << /Fields [] /XFA 4 0 R >>", {stream}, "un formulario XFA", "formularios"},
        {"XFA parts", "/AcroForm << /Fields [] /XFA [(form) 4 0 R] >>", {stream}, "un formulario XFA", "formularios"},
        {"empty XFA", "/AcroForm << /Fields [] /XFA [] >>", {}, "", "formularios"},
        {"embedded file", "/Names << /EmbeddedFiles << /Kids [4 0 R] >> >>", {"<< /Names [(a.txt) 5 0 R] >>", fileSpec},
         "adjuntos del documento, datos con nombre o JavaScript del documento", "destinos, adjuntos u otros datos con nombre"},
        {"associated files", "/AF [4 0 R]", {fileSpec}, "adjuntos del documento", ""},
        {"portfolio", "/Collection << /Type /Collection >>", {}, "adjuntos del documento", ""},
        {"JavaScript", "/Names << /JavaScript << /Names [] >> >>", {}, "datos con nombre o JavaScript del documento",
         "destinos, adjuntos u otros datos con nombre"},
        {"open action", "/OpenAction << /S /JavaScript /JS (1) >>", {}, "acciones automáticas del documento", ""},
        {"additional actions", "/AA << /WC << /S /JavaScript /JS (1) >> >>", {}, "acciones automáticas del documento", ""},
        {"outline", "/Outlines 4 0 R", {outline, outlineItem}, "", "marcadores"},
        {"named destinations", "/Dests << /uno [7 0 R /Fit] >>", {}, "", "destinos, adjuntos u otros datos con nombre"},
        {"destination tree", "/Names << /Dests << /Names [(uno) [7 0 R /Fit]] >> >>", {}, "",
         "destinos, adjuntos u otros datos con nombre"},
        {"destinations beside JavaScript", "/Names << /Dests << /Names [(uno) [7 0 R /Fit]] >> /JavaScript << /Names [] >> >>", {},
         "datos con nombre o JavaScript del documento", "destinos, adjuntos u otros datos con nombre"},
        {"page labels", "/PageLabels << /Nums [0 << /S /D >>] >>", {}, "", "etiquetas de página"},
        {"everything", "/AcroForm << /Fields [] /XFA 4 0 R >> /Outlines 5 0 R /Names << /EmbeddedFiles << /Names [(a.txt) 7 0 R] >> >> "
                       "/OpenAction [9 0 R /Fit] /PageLabels << /Nums [0 << /S /D >>] >>",
         {stream, "<< /Type /Outlines /First 6 0 R /Last 6 0 R /Count 1 >>", "<< /Title (Uno) /Parent 5 0 R >>", fileSpec},
         "un formulario XFA, adjuntos del documento, datos con nombre o JavaScript del documento, acciones automáticas del documento",
         "marcadores, formularios, destinos, adjuntos u otros datos con nombre, etiquetas de página"},
    };
    const PdfPageOperations operations;
    int n = 0;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        // The counter goes up here, before the output's name uses it, so source and output of a
        // row share a number and no row meets another's files.
        const QString path = source(QStringLiteral("case%1.pdf").arg(++n), labelledPdf("X", 2, row.catalog, row.extra));
        const QString output = out(QStringLiteral("out%1.pdf").arg(n));
        if (row.mergePhrases.isEmpty()) {
            (void)run(operations.merge({plain, path}, output));
            // Outputs must be new files, so this one has to go before the next operation can write
            // to the same path.
            QFile::remove(output);
        } else {
            // The whole sentence is compared, so a phrase too many fails as well as one too few.
            EXPECT_EQ(testing::failureOfTask<UnsupportedError>(operations.merge({plain, path}, output)).message(), merging + row.mergePhrases + tail);
        }
        // As the first document it is kept whole.
        (void)run(operations.merge({path, plain}, output));
        QFile::remove(output);
        if (row.extractPhrases.isEmpty()) {
            (void)run(operations.extract(path, {1}, output));
            QFile::remove(output);
        } else {
            EXPECT_EQ(testing::failureOfTask<UnsupportedError>(operations.extract(path, {1}, output)).message(), extracting + row.extractPhrases + tail);
            // Selecting pages from several files follows the extraction's rules and wording, not
            // the merge's.
            EXPECT_EQ(testing::failureOfTask<UnsupportedError>(operations.mergeSelectedPages({{plain, 0}, {path, 1}}, output)).message(),
                      extracting + row.extractPhrases + tail);
        }
        // Reordering keeps the document whole.
        (void)run(operations.reorder(path, {1, 0}, output));
        // Cleared once more, since a successful reorder leaves a file behind; what the next line
        // would find can then only come from a failed removal.
        QFile::remove(output);
        EXPECT_FALSE(QFileInfo::exists(output));
    }
    EXPECT_TRUE(testing::partialFilesIn(dir_.path()).isEmpty());
}

// The merge carries the named destinations of a later document into the first one's tree, so a
// /Names holding destinations only loses nothing: it is merged, and each name leads to its page
// behind the pages of the first document.
TEST_F(PdfPageOperationsTest, NamedDestinationsOfALaterDocumentAreKeptAndReachable)
{
    // Two pages in front move the later document's pages by two, so a destination that kept its
    // old index would be found out: uno goes from 0 to 2 and dos from 1 to 3.
    const QString plain = source(QStringLiteral("plain.pdf"), labelledPdf("P", 2));
    const QString named = source(QStringLiteral("named.pdf"),
                                 labelledPdf("N", 2, "/Names << /Dests << /Names [(dos) [7 0 R /Fit] (uno) [5 0 R /XYZ 0 700 0]] >> >>"));
    const PdfPageOperations operations;
    (void)run(operations.merge({plain, named}, out()));
    int exitCode = -1;
    (void)tool(QStringLiteral("qpdf"), {QStringLiteral("--check"), out()}, &exitCode);
    // Page texts are not needed here; it is enough that qpdf accepts the merged name tree and
    // structure.
    EXPECT_EQ(exitCode, 0);
    const QByteArray merged = readFile(out());
    const auto document = pdf::PdfDocument::open(pdf::Bytes(merged.begin(), merged.end()));
    for (const auto& [name, page] : std::vector<std::pair<const char*, std::int64_t>>{{"uno", 2}, {"dos", 3}}) {
        // The name is resolved through the merged document, the way a link that holds only a name
        // would find its page.
        const auto destination = pdf::PdfDestination::parse(*document, pdf::CosString::fromText(name));
        // Stops the test when a name is gone, since the next line dereferences the result.
        ASSERT_TRUE(destination) << name;
        EXPECT_EQ(destination->pageIndex, page) << name;
    }
}

TEST_F(PdfPageOperationsTest, AnythingAtTheOutputIsRefusedAndLeftAsItWas)
{
    const QString c = source(QStringLiteral("c.pdf"), labelledPdf("C", 2));
    const QString file = source(QStringLiteral("file.pdf"), "theirs");
    const QString folder = dir_.file(QStringLiteral("folder.pdf"));
    QDir().mkpath(folder);
    const QString dangling = dir_.file(QStringLiteral("dangling.pdf"));
    // The target does not exist, so the path looks free to a check that follows links; the link
    // must be noticed all the same.
    ASSERT_EQ(::symlink("/nonexistent/target", QFile::encodeName(dangling).constData()), 0);
    const PdfPageOperations operations;
    for (const QString& output : {file, folder, dangling}) {
        SCOPED_TRACE(output.toStdString());
        // Source and page order are both valid, so the output is the one thing left to refuse.
        const FileSystemException error = testing::failureOfTask<FileSystemException>(operations.reorder(c, {1, 0}, output));
        EXPECT_EQ(error.message(), existsMessage);
        EXPECT_EQ(error.path(), output);
        EXPECT_EQ(error.osErrno(), EEXIST);
    }
    EXPECT_EQ(readFile(file), "theirs");
    // The folder and the link must still be what they were; isSymLink looks at the link itself and
    // is true even though its target is missing.
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_TRUE(QFileInfo(dangling).isSymLink());

    // Someone else creates the output while the work runs: their file stays, the call fails.
    const QString late = out(QStringLiteral("late.pdf"));
    // The callback gets the output's path while the merge is running and creates the file there,
    // so the late arrival does not depend on timing.
    const PdfPageOperations racing([](const QString& output) { writeFile(output, "someone else's"); });
    const FileSystemException error = testing::failureOfTask<FileSystemException>(racing.merge({c, c}, late));
    EXPECT_EQ(error.message(), existsMessage);
    EXPECT_EQ(error.path(), late);
    // The rival's content is compared as well, because an overwrite followed by an error would
    // pass the checks on the exception alone.
    EXPECT_EQ(readFile(late), "someone else's");
    EXPECT_TRUE(testing::partialFilesIn(dir_.path()).isEmpty());
}

TEST_F(PdfPageOperationsTest, EmptyPasswordEncryptedSourcesGiveSoundFiles)
{
    const QString plain = source(QStringLiteral("c.pdf"), labelledPdf("C", 3));
    const QString b = source(QStringLiteral("b.pdf"), labelledPdf("B", 1));
    const PdfPageOperations operations;
    // The two key lengths use different encryption schemes in PDF, so both are taken through each
    // operation that writes a file.
    for (const char* bits : {"128", "256"}) {
        SCOPED_TRACE(bits);
        const QString encrypted = dir_.file(QStringLiteral("encrypted%1.pdf").arg(QLatin1String(bits)));
        int status = -1;
        // After --encrypt, qpdf takes the user password, the owner password and the key length,
        // and -- ends that group. The weak-crypto flag is there because recent qpdf versions
        // otherwise refuse to write the older ciphers.
        tool(QStringLiteral("qpdf"), {QStringLiteral("--allow-weak-crypto"), QStringLiteral("--encrypt"), QString(), QStringLiteral("owner"), QLatin1String(bits), QStringLiteral("--"), plain,
                                      encrypted},
             &status);
        // An assertion, since without the encrypted file the steps below would fail for a reason
        // of their own.
        ASSERT_EQ(status, 0);
        // The key length goes into the name because outputs must be new: the second round would
        // otherwise run into the files of the first.
        const auto output = [&](const char* name) { return out(QLatin1String(bits) + QLatin1String(name)); };

        (void)run(operations.merge({encrypted, b}, output("-first.pdf")));
        // The encrypted file is tried in both places of a merge, as the first document is kept
        // whole and a later one is copied into it. pageTexts gives the tools no password, so the
        // outputs have to open without one.
        EXPECT_EQ(pageTexts(output("-first.pdf")), QStringList({"C p1", "C p2", "C p3", "B p1"}));
        (void)run(operations.merge({b, encrypted}, output("-second.pdf")));
        EXPECT_EQ(pageTexts(output("-second.pdf")), QStringList({"B p1", "C p1", "C p2", "C p3"}));
        (void)run(operations.extract(encrypted, {1}, output("-extract.pdf")));
        EXPECT_EQ(pageTexts(output("-extract.pdf")), QStringList({"C p2"}));
        (void)run(operations.reorder(encrypted, {2, 1, 0}, output("-reorder.pdf")));
        EXPECT_EQ(pageTexts(output("-reorder.pdf")), QStringList({"C p3", "C p2", "C p1"}));
        (void)run(operations.mergeSelectedPages({{encrypted, 1}, {b, 0}, {encrypted, 1}}, output("-selected.pdf")));
        // One encrypted page is taken twice with a plain page in between, so copying it the first
        // time must not spoil the second.
        EXPECT_EQ(pageTexts(output("-selected.pdf")), QStringList({"C p2", "B p1", "C p2"}));
    }
}

// Extraction reads its source on demand: a damaged file still reads whole, and a file changed under
// the reads fails rather than mixing two versions.
TEST_F(PdfPageOperationsTest, ExtractionReadsTheSourceAsItWasOpened)
{
    const QByteArray intact = labelledPdf("C", 3);
    // The last "xref" in a PDF is the one inside startxref, so the cut removes the offset of the
    // cross-reference table and the end marker. The reader has to find the objects in some other
    // way.
    const QString cut = source(QStringLiteral("cut.pdf"), intact.left(intact.lastIndexOf("xref")));
    const PdfPageOperations operations;
    (void)run(operations.extract(cut, {2, 0}, out()));
    // The pages come out in the order asked for and qpdf accepts the result, so the damage is not
    // carried over into the output.
    EXPECT_EQ(pageTexts(out()), QStringList({"C p3", "C p1"}));

    const QString c = source(QStringLiteral("c.pdf"), intact);
    // Opening comes first and parsing later, which leaves room to change the file between the two.
    const auto opened = operation_frame::openSourcePdf(c);
    // The new content is a valid PDF with another one-letter label, so the failure cannot come
    // from a broken file, and the length is no sure sign of the change.
    writeFile(c, labelledPdf("D", 3));
    try {
        (void)pdf::PdfDocument::open(opened);
        // Reached only when the parser accepted the changed source, in which case no exception
        // would have reported it.
        ADD_FAILURE() << "a changed source was read";
    } catch (const FileSystemException& error) {
        EXPECT_EQ(error.message(), QStringLiteral("PDF source changed while it was read"));
        EXPECT_EQ(error.path(), c);
        // The change is reported as an input error on the source's path, not as a malformed PDF,
        // so the caller is pointed to the file and not to its content.
        EXPECT_EQ(error.osErrno(), EIO);
    }
}

} // namespace
} // namespace app
