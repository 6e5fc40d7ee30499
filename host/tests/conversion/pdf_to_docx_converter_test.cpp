// The host's PDF-to-DOCX conversion from a PDF file to a DOCX file: the checks and their order,
// the choice of layout, text recognition and its fallbacks, lines hidden in pictures, the output
// that is never overwritten, the flowing document's pages, drawings and font family, the
// application's recognition call through the real channel, and LibreOffice and python3-docx
// reading the results.

#include "conversion/conversion_channel.h"
#include "conversion/docx_oracles.h"
#include "conversion/office_to_pdf_converter.h"
#include "conversion/font_placement.h"
#include "conversion/pdf_page_text_layer.h"
#include "conversion/pdf_to_docx_converter.h"
#include "conversion/positioned_text.h"
#include "conversion/text_recognition.h"
#include "conversion/valid_pdf.h"
#include "data/crash_child.h"
#include "support/conversion_fixtures.h"
#include "support/run_task.h"
#include "support/test_support.h"
#include "support/text_pdf_fixtures.h"

#include <palvex_pdf/conversion/pdf_to_docx.h>
#include <palvex_pdf/conversion/pdf_to_docx_conversion_exception.h>
#include <palvex_pdf/core/private_temp.h>

#include <pdf_document/pdf_document.h>
#include <pdf_document/pdf_page.h>

#include <channels/binary_messenger.h>
#include <channels/method_channel.h>

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace host {
namespace {

using ConversionError = PdfToDocxConverter::ConversionError;
using ErrorCase = ConversionError::Case;
using testing::FixturePdfPage;
using testing::FixtureText;

FixturePdfPage converterPage(const std::string& text, const pdf::PdfRect& mediaBox = {0, 0, 612, 792}, double size = 12)
{
    FixturePdfPage page = testing::pageShowing({FixtureText{72, mediaBox.top - 100, text, size}});
    page.mediaBox = mediaBox;
    return page;
}

// A page with a drawn rule below its text, which makes the page's drawing.
FixturePdfPage converterRuledPage(const std::string& text)
{
    FixturePdfPage page = converterPage(text);
    const std::string rule = "\n0 0 1 RG 2 w 72 600 m 540 600 l S";
    page.content.insert(page.content.end(), rule.begin(), rule.end());
    return page;
}

// The page with a picture of one colour drawn first at `placement` ("w 0 0 h x y").
FixturePdfPage converterWithPicture(FixturePdfPage page, const std::string& placement)
{
    const std::string draw = "q " + placement + " cm /Im0 Do Q\n";
    page.content.insert(page.content.begin(), draw.begin(), draw.end());
    page.xObjects = {testing::solidImage("Im0", 0x3366CC)};
    return page;
}

// Recognition that fails to recognise anything, and one that always reads the same words.
std::vector<TextLine> refusingRecognition(const PageRendering&) { throw TextRecognitionError("text recognition: refused"); }
std::vector<TextLine> recognizesNothing(const PageRendering&) { return {}; }
std::vector<TextLine> recognizesWords(const PageRendering&)
{
    const TextAttributes attributes{InstalledFonts::systemFont(12), QColor(Qt::black), std::nullopt};
    const pdf::PdfRect box{72, 600, 300, 614};
    return {TextLine{{TextPiece{StyledText(QStringLiteral("recognised words"), attributes), box}}, box, box.top}};
}

class PdfToDocxConverterTest : public ::testing::Test {
protected:
    QString source(const std::vector<FixturePdfPage>& pages, const QString& name = QStringLiteral("source.pdf"))
    {
        return testing::writeFixture(QDir(folder_.path()), name, testing::fixturePdf(pages));
    }
    QString output(const QString& name = QStringLiteral("out.docx")) const { return folder_.filePath(name); }

    // The case the conversion failed with, or "converted".
    static std::optional<ErrorCase> failure(const QString& source, const QString& output, const PdfToDocxConverter::Options& options = {})
    {
        try {
            PdfToDocxConverter::convert(source, output, options);
        } catch (const ConversionError& error) {
            return error.kind();
        }
        return std::nullopt;
    }
    static QString documentXml(const QString& docx) { return QString::fromUtf8(app::testing::zipEntry(docx, QStringLiteral("word/document.xml"))); }
    // Flowing paragraphs say how high their lines are at least; fixed pages are text boxes.
    static bool flows(const QString& docx) { return documentXml(docx).contains(QLatin1String(R"(w:lineRule="atLeast")")); }

    void SetUp() override
    {
        if (!app::testing::haveTool(QStringLiteral("unzip"))) {
            GTEST_SKIP() << "unzip is needed (scripts/install-deps installs it)";
        }
    }

    QTemporaryDir folder_;
};

TEST_F(PdfToDocxConverterTest, PathsAndSourcesAreCheckedInOrder)
{
    const QString letter = source({converterPage("Hello")});
    const QString dotted = folder_.path() + QStringLiteral("/./source.pdf");
    const QString relative = QDir::current().relativeFilePath(letter);
    testing::writeFile(output(QStringLiteral("damaged.pdf")), "%PDF-1.4\nnot really");
    (void)testing::writeFixture(QDir(folder_.path()), QStringLiteral("empty.pdf"), testing::fixturePdf({}));
    const struct {
        const char* name;
        QString source;
        QString output;
        std::optional<ErrorCase> expected;
    } cases[] = {
        {"the same file, once with a dot segment", letter, dotted, ErrorCase::invalidPaths},
        {"the same file, once relative", letter, relative, ErrorCase::invalidPaths},
        {"a source that is no .pdf", output(QStringLiteral("source.txt")), output(), ErrorCase::invalidPaths},
        {"an output that is no .docx", letter, output(QStringLiteral("out.doc")), ErrorCase::invalidPaths},
        {"a missing source", output(QStringLiteral("missing.pdf")), output(), ErrorCase::unreadablePdf},
        {"a damaged source", output(QStringLiteral("damaged.pdf")), output(), ErrorCase::unreadablePdf},
        {"no pages", output(QStringLiteral("empty.pdf")), output(), ErrorCase::unreadablePdf},
        {"capital extensions", source({converterPage("Hello")}, QStringLiteral("CAPITAL.PDF")), output(QStringLiteral("CAPITAL.DOCX")), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure(c.source, c.output), c.expected) << c.name;
    }
    EXPECT_TRUE(QFileInfo::exists(output(QStringLiteral("CAPITAL.DOCX"))));
    EXPECT_FALSE(QFileInfo::exists(output())) << "no failed check leaves an output";
}

// Encrypted copies made by a second PDF library: a file that needs its open password is refused
// before any page is read, one that opens without a password converts like any other.
TEST_F(PdfToDocxConverterTest, APdfThatNeedsAPasswordIsRefused)
{
    const auto qpdf = testing::tool("qpdf");
    if (!qpdf) {
        GTEST_SKIP() << "qpdf is needed (scripts/install-deps installs it)";
    }
    const QString plain = source({converterPage("Cuentas cerradas")}, QStringLiteral("plain.pdf"));
    const struct {
        const char* name;
        QStringList encryption;
        std::optional<ErrorCase> expected;
    } cases[] = {
        {"AES-256 with an open password", {QStringLiteral("--encrypt"), QStringLiteral("abrir"), QStringLiteral("duenyo"), QStringLiteral("256")}, ErrorCase::lockedPdf},
        {"RC4-128 with an open password",
         {QStringLiteral("--allow-weak-crypto"), QStringLiteral("--encrypt"), QStringLiteral("abrir"), QStringLiteral("duenyo"), QStringLiteral("128"),
          QStringLiteral("--use-aes=n")},
         ErrorCase::lockedPdf},
        {"AES-256 with only an owner password", {QStringLiteral("--encrypt"), QString(), QStringLiteral("duenyo"), QStringLiteral("256")}, std::nullopt},
    };
    int n = 0;
    for (const auto& c : cases) {
        const QString encrypted = output(QStringLiteral("encrypted-%1.pdf").arg(++n));
        const auto made = app::testing::runTool(*qpdf, c.encryption + QStringList{QStringLiteral("--"), plain, encrypted});
        ASSERT_EQ(made.exitCode, 0) << c.name << ": " << made.output.toStdString();
        const QString docx = output(QStringLiteral("encrypted-%1.docx").arg(n));
        EXPECT_EQ(failure(encrypted, docx), c.expected) << c.name;
        EXPECT_EQ(QFileInfo::exists(docx), !c.expected.has_value()) << c.name;
        if (!c.expected) {
            EXPECT_TRUE(documentXml(docx).contains(QLatin1String("Cuentas cerradas"))) << c.name;
        } else {
            EXPECT_EQ(failure(encrypted, encrypted), ErrorCase::invalidPaths) << c.name << ": the paths are checked before the source is opened";
        }
    }
}

TEST_F(PdfToDocxConverterTest, AnExistingOutputIsNeverOverwrittenAndANewOneIsPrivate)
{
    const QString pdf = source({converterPage("Hello")});
    testing::writeFile(output(), "someone else's");
    EXPECT_EQ(failure(pdf, output()), ErrorCase::outputExists);
    EXPECT_EQ(testing::readFile(output()), QByteArray("someone else's"));

    const QString fresh = output(QStringLiteral("fresh.docx"));
    EXPECT_EQ(failure(pdf, fresh), std::nullopt);
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(fresh).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(app::testing::packageProblems(fresh), QString());
}

// The program ended by the kernel halfway through writing the document (the file size limit):
// nothing under the output's name, and the partial file it left goes with the next start's sweep.
TEST_F(PdfToDocxConverterTest, AConversionKilledWhileWritingLeavesNoTornDocumentAndItsPartialIsSwept)
{
    const QString pdf = source({converterPage("Hello")});
    QTemporaryDir cache;
    const pid_t child = app::testing::forkChild([&] {
        // A run of its own, as a separate program would have.
        qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
        const rlimit limit{512, RLIM_INFINITY};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        PdfToDocxConverter::convert(pdf, output(), {});
    });
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "the document was written within the limit";
    EXPECT_FALSE(QFileInfo::exists(output()));
    const QStringList partial{QStringLiteral("*.partial-*")};
    ASSERT_EQ(QDir(folder_.path()).entryList(partial, QDir::Files | QDir::Hidden).size(), 1);

    {
        const app::testing::ScopedEnvironment sameCache("XDG_CACHE_HOME", cache.path());
        app::sweepAbandonedTempDirs(app::privateTempRoot(), {QString::fromUtf16(app::runFolderPrefix)});
    }
    EXPECT_TRUE(QDir(folder_.path()).entryList(partial, QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(PdfToDocxConverterTest, PagesOfOneModerateSizeKeepTheirPositionsAndOthersFlow)
{
    const pdf::PdfRect a4{0, 0, 595.28, 841.89};
    const struct {
        const char* name;
        std::vector<FixturePdfPage> pages;
        bool flowing;
    } cases[] = {
        {"two A4 pages, one 0.4 points wider", {converterPage("one", a4), converterPage("two", {0, 0, 595.68, 841.89})}, false},
        {"two A4 pages, one 0.5 points wider", {converterPage("one", a4), converterPage("two", {0, 0, 595.78, 841.89})}, true},
        {"1584 points each way", {converterPage("one", {0, 0, 1584, 1584})}, false},
        {"1585 points wide", {converterPage("one", {0, 0, 1585, 1584})}, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        const QString docx = output(QStringLiteral("layout-%1.docx").arg(++n));
        ASSERT_EQ(failure(source(c.pages, QStringLiteral("layout-%1.pdf").arg(n)), docx), std::nullopt) << c.name;
        EXPECT_EQ(flows(docx), c.flowing) << c.name;
    }
}

TEST_F(PdfToDocxConverterTest, TextComesFromRecognitionWhereTheTextLayerCannotServe)
{
    const FixturePdfPage scan = testing::scannedPage({FixtureText{72, 700, "Informe de ventas", 24}});
    const FixturePdfPage blank{{}, {}};
    const FixturePdfPage small = testing::pageShowing({FixtureText{72, 700, "tiny printed words", 5}});

    // A scanned PDF read by Tesseract itself: its words, and no page drawing.
    const QString scanned = output(QStringLiteral("scanned.docx"));
    ASSERT_EQ(failure(source({scan}, QStringLiteral("scan.pdf")), scanned), std::nullopt);
    EXPECT_TRUE(documentXml(scanned).contains(QLatin1String("Informe de ventas")));
    EXPECT_FALSE(app::testing::zipEntries(scanned).join(QLatin1Char(' ')).contains(QLatin1String("vector")));

    const struct {
        const char* name;
        std::vector<FixturePdfPage> pages;
        std::function<std::vector<TextLine>(const PageRendering&)> recognize;
        std::optional<ErrorCase> expected;
        const char* text;
    } cases[] = {
        {"recognition finds nothing on any page", {blank, blank}, recognizesNothing, ErrorCase::noSelectableText, nullptr},
        {"recognition fails on a page without text", {blank}, refusingRecognition, ErrorCase::noSelectableText, nullptr},
        {"small type is recognised instead", {small}, recognizesWords, std::nullopt, "recognised words"},
        {"small type keeps its own lines when recognition fails", {small}, refusingRecognition, std::nullopt, "tiny"},
        {"a page without text beside one with text", {blank, converterPage("Hello")}, recognizesNothing, std::nullopt, "Hello"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const QString docx = output(QStringLiteral("recognition-%1.docx").arg(++n));
        EXPECT_EQ(failure(source(c.pages, QStringLiteral("recognition-%1.pdf").arg(n)), docx, {c.recognize, {}}), c.expected) << c.name;
        if (c.text != nullptr) {
            EXPECT_TRUE(documentXml(docx).contains(QLatin1String(c.text))) << c.name;
        }
    }
}

TEST_F(PdfToDocxConverterTest, ALineMostlyInsideAPictureIsLeftToThePicture)
{
    // A picture from 600 to 720 points high whose left edge cuts the line's box as the text layer
    // reads it.
    const std::string covered = "HHHHHHHHHH";
    const FixturePdfPage text = testing::pageShowing({FixtureText{72, 650, covered, 12}, FixtureText{72, 400, "outside", 12}});
    const pdf::Bytes bytes = testing::fixturePdf({text});
    const auto document = openPdfBytes(
        std::make_shared<const app::SecureBytes>(QByteArrayView(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()))));
    const std::vector<TextLine> lines = positionedText(PdfPageTextLayer::read(*document, 0), fontPlacements(*document->page(0)));
    ASSERT_EQ(lines.size(), 2u);
    const pdf::PdfRect box = lines[0].bounds;
    ASSERT_TRUE(box.bottom > 600 && box.top < 720) << box.toString();
    const auto page = [&](double coveredShare) {
        const double left = box.left + (1 - coveredShare) * box.width();
        return converterWithPicture(text, std::to_string(540 - left) + " 0 0 120 " + std::to_string(left) + " 600");
    };
    const QString kept = output(QStringLiteral("kept.docx"));
    const QString dropped = output(QStringLiteral("dropped.docx"));
    ASSERT_EQ(failure(source({page(0.84)}, QStringLiteral("84.pdf")), kept), std::nullopt);
    ASSERT_EQ(failure(source({page(0.8505)}, QStringLiteral("85.pdf")), dropped), std::nullopt);
    EXPECT_TRUE(documentXml(kept).contains(QString::fromStdString(covered))) << "84 % inside: the line stays";
    EXPECT_FALSE(documentXml(dropped).contains(QString::fromStdString(covered))) << "85 % inside: the picture shows it";
    EXPECT_TRUE(documentXml(dropped).contains(QLatin1String("outside")));
    EXPECT_TRUE(app::testing::zipEntries(dropped).contains(QStringLiteral("word/media/pdf-image-1.png")));
}

TEST_F(PdfToDocxConverterTest, TheFlowingDocumentHasAPageForEachPageDrawingsAndTheFamilyOfThePdf)
{
    // Three pages of different sizes flow; the first and third draw rules. All text is set in one
    // family that no machine has, so it is written back over Arial.
    const testing::FixtureFont rare{"Helv", "VelmoraRareSans-Regular"};
    std::vector<FixturePdfPage> pages{converterRuledPage("PDFVELMORAIMAGE1END first"), converterPage("second", {0, 0, 500, 700}), converterRuledPage("third")};
    for (FixturePdfPage& page : pages) {
        page.fonts = {rare};
    }
    pages[1] = converterWithPicture(pages[1], "100 0 0 50 72 200");
    const QString docx = output(QStringLiteral("flowing.docx"));
    ASSERT_EQ(failure(source(pages, QStringLiteral("flowing.pdf")), docx), std::nullopt);

    EXPECT_EQ(app::testing::packageProblems(docx), QString());
    const QString xml = documentXml(docx);
    EXPECT_EQ(xml.count(QLatin1String(R"(<w:br w:type="page"/>)")), 2);
    EXPECT_TRUE(xml.contains(QLatin1String("PDFVELMORAIMAGE1END first"))) << "the PDF's own text is just text";
    EXPECT_TRUE(xml.contains(QLatin1String(R"(w:ascii="VelmoraRareSans" w:hAnsi="VelmoraRareSans" w:cs="VelmoraRareSans" w:eastAsia="Arial")")));
    EXPECT_TRUE(xml.contains(QLatin1String(R"(<w:pgSz w:w="12240" w:h="15840"/>)"))) << "the first page's size";
    const QStringList entries = app::testing::zipEntries(docx);
    for (const char* media : {"word/media/pdf-vector-1.png", "word/media/pdf-vector-2.png", "word/media/pdf-image-1.png"}) {
        EXPECT_TRUE(entries.contains(QLatin1String(media))) << media;
    }
    EXPECT_FALSE(entries.contains(QStringLiteral("word/media/pdf-vector-3.png")));
    // The second drawing is the third page's: the page between has none.
    const qsizetype third = xml.indexOf(QLatin1String("third"));
    EXPECT_LT(xml.indexOf(QLatin1String(R"(<wp:docPr id="10002")")), third);
    EXPECT_GT(xml.indexOf(QLatin1String(R"(<wp:docPr id="10002")")), xml.indexOf(QLatin1String("second")));
}

TEST_F(PdfToDocxConverterTest, AConversionStopsBetweenPagesWhenAskedTo)
{
    int asked = 0;
    const QString pdf = source({converterPage("one"), converterPage("two"), converterPage("three")});
    EXPECT_THROW(PdfToDocxConverter::convert(pdf, output(), {{}, [&] { return ++asked < 2; }}), app::StateError);
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(QFileInfo::exists(output()));
}

// The application's recognition path: its converter finds no editable text in a scanned PDF and
// asks the host over the conversion channel, served by the real channel and this converter.
TEST_F(PdfToDocxConverterTest, TheApplicationsRecognitionCallReachesThisConverter)
{
    channels::InProcessMessenger messenger;
    channels::MethodChannel hostChannel(messenger.host(), ConversionChannel::channelName);
    hostChannel.setMethodCallHandler(ConversionChannel::handlerFor(std::make_shared<ConversionChannel>(ConversionChannel::defaultServices())));
    const QString scan = source({testing::scannedPage({FixtureText{72, 700, "Balance general", 24}})}, QStringLiteral("scan.pdf"));
    const QString docx = output(QStringLiteral("recognised.docx"));
    const app::PdfToDocxConverter converter(messenger.application());
    try {
        (void)app::testing::run(converter.convertWithOcr(scan, docx, [] { return true; }));
    } catch (const app::PdfToDocxConversionException& error) {
        FAIL() << error.code().toStdString();
    }
    EXPECT_TRUE(documentXml(docx).contains(QLatin1String("Balance general")));
}

// The documents as other programs read them: python3-docx sees the paragraphs and the inline
// pictures, LibreOffice lays out both layouts with the words in reading order.
TEST_F(PdfToDocxConverterTest, IndependentReadersOpenBothLayouts)
{
    const std::vector<FixturePdfPage> pages{
        converterWithPicture(testing::pageShowing({FixtureText{72, 700, "Informe anual"}, FixtureText{72, 650, "Ventas y costes"}}), "100 0 0 50 72 200"),
        converterPage("Segunda hoja", {0, 0, 700, 900})};
    const QString flowing = output(QStringLiteral("readers-flowing.docx"));
    const QString fixed = output(QStringLiteral("readers-fixed.docx"));
    ASSERT_EQ(failure(source(pages, QStringLiteral("flowing.pdf")), flowing), std::nullopt);
    ASSERT_EQ(failure(source({pages[0]}, QStringLiteral("fixed.pdf")), fixed), std::nullopt);
    ASSERT_TRUE(flows(flowing));
    ASSERT_FALSE(flows(fixed));
    for (const QString& docx : {flowing, fixed}) {
        EXPECT_EQ(app::testing::packageProblems(docx), QString()) << docx.toStdString();
    }

    if (!app::testing::havePythonDocx()) {
        GTEST_SKIP() << "python3-docx is needed";
    }
    const QString script = QStringLiteral("import sys, docx\n"
                                          "d = docx.Document(sys.argv[1])\n"
                                          "print('|'.join(p.text.strip() for p in d.paragraphs if p.text.strip()))\n"
                                          "print(len(d.inline_shapes), d.inline_shapes[0].width.pt, d.inline_shapes[0].height.pt)\n");
    const auto python = app::testing::runTool(app::testing::systemPython(), {QStringLiteral("-c"), script, flowing});
    EXPECT_EQ(QString::fromUtf8(python.output), QStringLiteral("Informe anual|Ventas y costes|Segunda hoja\n1 100.0 50.0\n"));

    if (!OfficeToPdfConverter().installedLibreOffice()) {
        GTEST_SKIP() << "LibreOffice is not installed (scripts/install-deps installs it)";
    }
    const auto pdftotext = testing::tool("pdftotext");
    if (!pdftotext) {
        GTEST_SKIP() << "poppler-utils are not installed";
    }
    for (const QString& docx : {flowing, fixed}) {
        const QString pdf = docx + QStringLiteral(".pdf");
        OfficeToPdfConverter().convert(docx, pdf);
        const QString text = testing::toolOutput(*pdftotext, {pdf, QStringLiteral("-")}).simplified();
        const QString expected = docx == flowing ? QStringLiteral("Informe anual Ventas y costes Segunda hoja")
                                                 : QStringLiteral("Informe anual Ventas y costes");
        EXPECT_EQ(text, expected) << docx.toStdString();
    }
}

} // namespace
} // namespace host
