// The Word document of fixed-position pages: the page model taken from a PDF page's lines,
// pictures and drawing, the package's parts byte for byte, its units and numbers, the pages it
// refuses, and independent readers (unzip, xmllint, python3-docx, LibreOffice) opening the result.

#include "conversion/docx_oracles.h"
#include "conversion/installed_fonts.h"
#include "conversion/office_to_pdf_converter.h"
#include "conversion/pdf_to_docx_absolute_layout.h"
#include "support/conversion_fixtures.h"
#include "support/text_pdf_fixtures.h"

#include <palvex_pdf/core/memory_pdf_document.h>
#include <palvex_pdf/core/paeth_png_encoder.h>

#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>

namespace host {
namespace {

using Layout = PdfToDocxAbsoluteLayout;
using LayoutError = Layout::LayoutError;

app::SecureBytes pngOf(int width, int height, QColor color = Qt::red)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    return app::encodePaethPng(image, app::PngChannels::rgb, QStringLiteral("test picture"));
}

Layout::Run run(const QString& text, double size = 12, const QString& font = QStringLiteral("Arial"))
{
    return Layout::Run{text, font, size, QColor(Qt::black), false, false};
}

Layout::Text text(const pdf::PdfRect& bounds, std::vector<Layout::Run> runs) { return Layout::Text{bounds, std::move(runs)}; }

Layout::Image image(const pdf::PdfRect& bounds, app::SecureBytes png, bool behindText = false)
{
    return Layout::Image{bounds, std::move(png), behindText};
}

Layout::Page page(std::vector<Layout::Text> texts = {}, double width = 612, double height = 792)
{
    Layout::Page page;
    page.width = width;
    page.height = height;
    page.texts = std::move(texts);
    return page;
}

// The package written to a file, for the readers that take files.
class Package {
public:
    explicit Package(const std::vector<Layout::Page>& pages) : path_(folder_.filePath(QStringLiteral("fixed.docx")))
    {
        const app::SecureBytes bytes = Layout::build(pages);
        testing::writeFile(path_, bytes.view().toByteArray());
    }

    [[nodiscard]] const QString& path() const { return path_; }
    [[nodiscard]] QString part(const QString& name) const { return QString::fromUtf8(app::testing::zipEntry(path_, name)); }
    [[nodiscard]] QString document() const { return part(QStringLiteral("word/document.xml")); }

private:
    QTemporaryDir folder_;
    QString path_;
};

QStringList allMatches(const QString& text, const QString& pattern)
{
    QStringList found;
    for (const auto& match : QRegularExpression(pattern).globalMatch(text)) {
        found << match.captured(1);
    }
    return found;
}

TEST(PdfToDocxAbsoluteLayoutTest, ThePackageOfATwoPageDocumentByteForByte)
{
    std::vector<Layout::Page> pages;
    Layout::Run bold = run(QStringLiteral("Hola & adiós"));
    bold.bold = true;
    pages.push_back(page({text({72, 700, 172, 712}, {bold})}));
    pages.front().images.push_back(image({100, 500, 300, 650}, pngOf(4, 3)));
    pages.push_back(page());
    const Package package(pages);

    if (!app::testing::haveTool(QStringLiteral("unzip"))) {
        GTEST_SKIP() << "unzip is needed (Debian package unzip)";
    }
    const QString declaration = QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)");
    EXPECT_EQ(app::testing::zipEntries(package.path()),
              (QStringList{QStringLiteral("[Content_Types].xml"), QStringLiteral("_rels/.rels"), QStringLiteral("word/document.xml"),
                           QStringLiteral("word/_rels/document.xml.rels"), QStringLiteral("word/media/pdf-image-1.png")}));
    EXPECT_EQ(package.part(QStringLiteral("[Content_Types].xml")),
              declaration + QStringLiteral(R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
                                           R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
                                           R"(<Default Extension="xml" ContentType="application/xml"/><Default Extension="png" ContentType="image/png"/>)"
                                           R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>)"));
    EXPECT_EQ(package.part(QStringLiteral("_rels/.rels")),
              declaration + QStringLiteral(R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
                                           R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>)"));
    EXPECT_EQ(package.part(QStringLiteral("word/_rels/document.xml.rels")),
              declaration + QStringLiteral(R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
                                           R"(<Relationship Id="rIdVelmoraImage1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" Target="media/pdf-image-1.png"/></Relationships>)"));
    EXPECT_EQ(app::testing::zipEntry(package.path(), QStringLiteral("word/media/pdf-image-1.png")),
              pages.front().images.front().png.view().toByteArray());
    // The picture: 200 x 150 points at (100, 500), 142 points below the top. The text box: (72,
    // 698, 107.2, 16.2), 77.8 points below the top.
    EXPECT_EQ(package.document(),
              declaration + QStringLiteral(
                  R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture" xmlns:wps="http://schemas.microsoft.com/office/word/2010/wordprocessingShape"><w:body>)"
                  R"(<w:p><w:pPr><w:spacing w:before="0" w:after="0" w:line="1" w:lineRule="exact"/></w:pPr>)"
                  R"(<w:r><w:drawing><wp:anchor distT="0" distB="0" distL="0" distR="0" simplePos="0" relativeHeight="3" behindDoc="0" locked="0" layoutInCell="0" allowOverlap="1"><wp:simplePos x="0" y="0"/>)"
                  R"(<wp:positionH relativeFrom="page"><wp:posOffset>1270000</wp:posOffset></wp:positionH><wp:positionV relativeFrom="page"><wp:posOffset>1803400</wp:posOffset></wp:positionV>)"
                  R"(<wp:extent cx="2540000" cy="1905000"/><wp:effectExtent l="0" t="0" r="0" b="0"/><wp:wrapNone/><wp:docPr id="1" name="PDF Velmora 1"/><wp:cNvGraphicFramePr/>)"
                  R"(<a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture"><pic:pic><pic:nvPicPr><pic:cNvPr id="1" name="pdf-image-1.png"/><pic:cNvPicPr/></pic:nvPicPr>)"
                  R"(<pic:blipFill><a:blip r:embed="rIdVelmoraImage1"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="2540000" cy="1905000"/></a:xfrm>)"
                  R"(<a:prstGeom prst="rect"><a:avLst/></a:prstGeom></pic:spPr></pic:pic></a:graphicData></a:graphic></wp:anchor></w:drawing></w:r>)"
                  R"(<w:r><w:drawing><wp:anchor distT="0" distB="0" distL="0" distR="0" simplePos="0" relativeHeight="4" behindDoc="0" locked="0" layoutInCell="0" allowOverlap="1"><wp:simplePos x="0" y="0"/>)"
                  R"(<wp:positionH relativeFrom="page"><wp:posOffset>914400</wp:posOffset></wp:positionH><wp:positionV relativeFrom="page"><wp:posOffset>988060</wp:posOffset></wp:positionV>)"
                  R"(<wp:extent cx="1361440" cy="205740"/><wp:effectExtent l="0" t="0" r="0" b="0"/><wp:wrapNone/><wp:docPr id="2" name="PDF Velmora 2"/><wp:cNvGraphicFramePr/>)"
                  R"(<a:graphic><a:graphicData uri="http://schemas.microsoft.com/office/word/2010/wordprocessingShape"><wps:wsp><wps:cNvSpPr txBox="1"/><wps:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="1361440" cy="205740"/></a:xfrm>)"
                  R"(<a:prstGeom prst="rect"><a:avLst/></a:prstGeom><a:noFill/><a:ln><a:noFill/></a:ln></wps:spPr><wps:txbx><w:txbxContent><w:p><w:pPr><w:spacing w:before="0" w:after="0"/></w:pPr>)"
                  R"(<w:r><w:rPr><w:rFonts w:ascii="Arial" w:hAnsi="Arial"/><w:sz w:val="24"/><w:color w:val="000000"/><w:b/></w:rPr><w:t xml:space="preserve">Hola &amp; adiós</w:t></w:r>)"
                  R"(</w:p></w:txbxContent></wps:txbx><wps:bodyPr rot="0" vertOverflow="overflow" wrap="none" lIns="0" tIns="0" rIns="0" bIns="0" anchor="t"><a:noAutofit/></wps:bodyPr></wps:wsp></a:graphicData></a:graphic></wp:anchor></w:drawing></w:r></w:p>)"
                  R"(<w:p><w:pPr><w:pageBreakBefore/><w:spacing w:before="0" w:after="0" w:line="1" w:lineRule="exact"/></w:pPr></w:p>)"
                  R"(<w:sectPr><w:pgSz w:w="12240" w:h="15840"/><w:pgMar w:top="0" w:right="0" w:bottom="0" w:left="0" w:header="0" w:footer="0" w:gutter="0"/></w:sectPr></w:body></w:document>)"));
}

TEST(PdfToDocxAbsoluteLayoutTest, PageChecksComeFirstAndTheFirstFailingPageDecides)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double infinity = std::numeric_limits<double>::infinity();
    struct PageCheck {
        const char* label;
        std::vector<std::pair<double, double>> sizes;
        std::optional<LayoutError::Case> error;
    };
    const PageCheck cases[] = {
        {"no pages", {}, LayoutError::Case::noPages},
        {"0.4 point wider", {{612, 792}, {612.4, 792}}, std::nullopt},
        {"0.5 point wider", {{612, 792}, {612.5, 792}}, LayoutError::Case::mixedPageSizes},
        {"0.5 point lower", {{612, 792}, {612, 791.5}}, LayoutError::Case::mixedPageSizes},
        {"1584 square", {{1584, 1584}}, std::nullopt},
        {"1584.01 wide", {{1584.01, 792}}, LayoutError::Case::invalidPage},
        {"no width", {{0, 792}}, LayoutError::Case::invalidPage},
        {"negative", {{612, -792}}, LayoutError::Case::invalidPage},
        {"not a number", {{nan, 792}}, LayoutError::Case::invalidPage},
        {"infinite", {{612, infinity}}, LayoutError::Case::invalidPage},
        {"an invalid third page after a mismatched second", {{612, 792}, {700, 792}, {0, 0}}, LayoutError::Case::mixedPageSizes},
        {"a mismatched third page after an invalid second", {{612, 792}, {0, 0}, {700, 792}}, LayoutError::Case::invalidPage},
    };
    for (const PageCheck& c : cases) {
        std::vector<Layout::Page> pages;
        for (const auto& [width, height] : c.sizes) {
            pages.push_back(page({}, width, height));
        }
        std::optional<LayoutError::Case> got;
        std::optional<app::SecureBytes> bytes;
        try {
            bytes = Layout::build(pages);
        } catch (const LayoutError& error) {
            got = error.kind();
        }
        EXPECT_EQ(got, c.error) << c.label;
        EXPECT_EQ(bytes.has_value(), !c.error) << c.label;
    }
    EXPECT_EQ(LayoutError(LayoutError::Case::mixedPageSizes).description(),
              QStringLiteral("Este Word requiere que todas las páginas tengan el mismo tamaño."));
    EXPECT_STREQ(LayoutError(LayoutError::Case::noPages).what(), "No hay páginas para convertir a Word.");
    EXPECT_EQ(LayoutError(LayoutError::Case::invalidPage).description(), QStringLiteral("Una página tiene dimensiones inválidas."));
    EXPECT_EQ(LayoutError(LayoutError::Case::archiveFailure).description(), QStringLiteral("No se pudo crear el archivo de Word."));
}

TEST(PdfToDocxAbsoluteLayoutTest, PageSizesAndTextBoxesInTheDocumentsUnits)
{
    if (!app::testing::haveTool(QStringLiteral("unzip"))) {
        GTEST_SKIP() << "unzip is needed (Debian package unzip)";
    }
    const auto sectionOf = [](double width, double height) {
        std::vector<Layout::Page> pages;
        pages.push_back(page({}, width, height));
        const QString document = Package(pages).document();
        return allMatches(document, QStringLiteral(R"re(<w:pgSz w:w="(\d+)")re")).value(0) + QLatin1Char('x') +
               allMatches(document, QStringLiteral(R"re(w:h="(\d+)")re")).value(0);
    };
    EXPECT_EQ(sectionOf(612, 792), QStringLiteral("12240x15840"));
    EXPECT_EQ(sectionOf(595.2, 841.8), QStringLiteral("11904x16836"));

    struct BoxCase {
        const char* label;
        pdf::PdfRect bounds;
        double size;
        // posOffset x and y, then extent cx and cy, in points.
        double x, y, cx, cy;
    };
    const BoxCase cases[] = {
        {"the box of a 12-point line", {72, 700, 172, 712}, 12, 72, 77.8, 107.2, 16.2},
        {"cut at the right edge", {560, 700, 660, 712}, 12, 560, 77.8, 52, 16.2},
        {"never shorter than 1.35 times the size", {72, 700, 172, 702}, 20, 72, 792 - (697 + 27), 112, 27},
        {"offsets never negative", {-10, 790, -9.5, 800}, 0.5, 0, 0, 5.5, 14},
    };
    for (const BoxCase& c : cases) {
        std::vector<Layout::Page> pages;
        pages.push_back(page({text(c.bounds, {run(QStringLiteral("x"), c.size)})}));
        const QString document = Package(pages).document();
        const auto emu = [](double points) { return QString::number(std::llround(points * 12700)); };
        EXPECT_EQ(allMatches(document, QStringLiteral("<wp:posOffset>(-?\\d+)</wp:posOffset>")), (QStringList{emu(c.x), emu(c.y)}))
            << c.label;
        EXPECT_EQ(allMatches(document, QStringLiteral(R"re(<wp:extent cx="(-?\d+)")re")), QStringList{emu(c.cx)}) << c.label;
        EXPECT_EQ(allMatches(document, QStringLiteral(R"re(<wp:extent cx="-?\d+" cy="(-?\d+)")re")), QStringList{emu(c.cy)}) << c.label;
    }

    // A text that starts past the right edge has no room there: its shape has no width, not a
    // negative one, while the anchor keeps the one-point minimum.
    std::vector<Layout::Page> pages;
    pages.push_back(page({text({700, 700, 750, 712}, {run(QStringLiteral("x"))})}));
    const QString offPage = Package(pages).document();
    EXPECT_TRUE(offPage.contains(QStringLiteral(R"(<wp:extent cx="12700")"))) << offPage.toStdString();
    EXPECT_TRUE(offPage.contains(QStringLiteral(R"(<a:ext cx="0")"))) << offPage.toStdString();
}

TEST(PdfToDocxAbsoluteLayoutTest, RunsCarryFontSizeColourStylesAndEscapedText)
{
    struct RunCase {
        const char* label;
        Layout::Run run;
        QString xml;
    };
    const auto styled = [](Layout::Run r, double size, QColor color, bool bold, bool italic) {
        r.fontSize = size;
        r.color = color;
        r.bold = bold;
        r.italic = italic;
        return r;
    };
    const QString open = QStringLiteral(R"(<w:r><w:rPr><w:rFonts w:ascii="Arial" w:hAnsi="Arial"/>)");
    const RunCase cases[] = {
        {"250 points", styled(run(QStringLiteral("a")), 250, Qt::black, false, false),
         open + QStringLiteral(R"(<w:sz w:val="400"/><w:color w:val="000000"/></w:rPr><w:t xml:space="preserve">a</w:t></w:r>)")},
        {"0.4 points", styled(run(QStringLiteral("a")), 0.4, Qt::black, false, false),
         open + QStringLiteral(R"(<w:sz w:val="2"/><w:color w:val="000000"/></w:rPr><w:t xml:space="preserve">a</w:t></w:r>)")},
        {"10.3 points, red 0.5 green 0.2 blue 1, bold and italic",
         styled(run(QStringLiteral("a")), 10.3, QColor::fromRgbF(0.5f, 0.2f, 1.0f), true, true),
         open + QStringLiteral(R"(<w:sz w:val="21"/><w:color w:val="8033FF"/><w:b/><w:i/></w:rPr><w:t xml:space="preserve">a</w:t></w:r>)")},
        {"a colour that is none", styled(run(QStringLiteral("a")), 12, QColor(), false, false),
         open + QStringLiteral(R"(<w:sz w:val="24"/><w:color w:val="000000"/></w:rPr><w:t xml:space="preserve">a</w:t></w:r>)")},
        {"a colour of another space", styled(run(QStringLiteral("a")), 12, QColor::fromCmykF(0, 0, 0, 0), false, false),
         open + QStringLiteral(R"(<w:sz w:val="24"/><w:color w:val="FFFFFF"/></w:rPr><w:t xml:space="preserve">a</w:t></w:r>)")},
        {"two lines, escaped once, U+0007 and a lone surrogate dropped, the tab kept",
         run(QStringLiteral("R&D <\"x'>") + QChar(7) + QChar(0xD800) + QStringLiteral("\tend\nnext")),
         open + QStringLiteral(R"(<w:sz w:val="24"/><w:color w:val="000000"/></w:rPr><w:t xml:space="preserve">R&amp;D &lt;&quot;x&apos;&gt;)"
                               "\tend</w:t><w:br/><w:t xml:space=\"preserve\">next</w:t></w:r>")},
        {"an empty font name is Arial", run(QStringLiteral("a"), 12, QString()),
         open + QStringLiteral(R"(<w:sz w:val="24"/><w:color w:val="000000"/></w:rPr><w:t xml:space="preserve">a</w:t></w:r>)")},
        {"a font name is escaped", run(QStringLiteral("a"), 12, QStringLiteral("A&B")),
         QStringLiteral(R"(<w:r><w:rPr><w:rFonts w:ascii="A&amp;B" w:hAnsi="A&amp;B"/><w:sz w:val="24"/><w:color w:val="000000"/></w:rPr><w:t xml:space="preserve">a</w:t></w:r>)")},
        {"an empty run writes nothing", run(QString()), QString()},
    };
    for (const RunCase& c : cases) {
        EXPECT_EQ(Layout::runXml(c.run), c.xml) << c.label;
    }
    // The entities in their order: an ampersand is replaced before the others bring theirs.
    EXPECT_EQ(Layout::xml(QStringLiteral("<&>\"'")), QStringLiteral("&lt;&amp;&gt;&quot;&apos;"));
    EXPECT_EQ(Layout::xml(QStringLiteral("&amp;")), QStringLiteral("&amp;amp;"));
    const QString pair = QString::fromUcs4(U"\U0001F600", 1);
    EXPECT_EQ(Layout::xml(pair + QChar(0xDC00) + QStringLiteral("\r\n")), pair + QStringLiteral("\r\n"))
        << "a pair kept, a lone low surrogate dropped";
}

TEST(PdfToDocxAbsoluteLayoutTest, DrawingAndImageNumbersRunAcrossPages)
{
    if (!app::testing::haveTool(QStringLiteral("unzip"))) {
        GTEST_SKIP() << "unzip is needed (Debian package unzip)";
    }
    const auto ids = [](const QString& document) { return allMatches(document, QStringLiteral(R"re(<wp:docPr id="(\d+)")re")).join(u','); };
    const auto pictureNames = [](const QString& document) {
        return allMatches(document, QStringLiteral(R"re(<pic:cNvPr id="\d+" name="([^"]+)")re")).join(u',');
    };
    {
        std::vector<Layout::Page> pages;
        for (int i = 0; i < 2; ++i) {
            pages.push_back(page({text({72, 700, 172, 712}, {run(QStringLiteral("text"))})}));
            pages.back().images.push_back(image({100, 100, 200, 200}, pngOf(2, 2)));
        }
        const Package package(pages);
        const QString document = package.document();
        EXPECT_EQ(ids(document), QStringLiteral("1,2,3,4"));
        EXPECT_EQ(pictureNames(document), QStringLiteral("pdf-image-1.png,pdf-image-2.png"));
        EXPECT_EQ(allMatches(document, QStringLiteral(R"re(relativeHeight="(\d+)")re")).join(u','), QStringLiteral("3,4,5,6"));
        EXPECT_EQ(app::testing::zipEntries(package.path()).filter(QStringLiteral("media/")).size(), 2);
    }
    {
        // An empty picture first, the drawing of the page last, a text without width, a text with
        // only empty runs, a picture without area.
        std::vector<Layout::Page> pages;
        pages.push_back(page({text({72, 700, 72, 712}, {run(QStringLiteral("zerowidth"))}), text({72, 650, 172, 662}, {run(QString())}),
                              text({72, 600, 172, 612}, {run(QStringLiteral("kept"))})}));
        pages.back().images.push_back(image({10, 10, 50, 50}, app::SecureBytes()));
        pages.back().images.push_back(image({100, 100, 200, 200}, pngOf(2, 2, Qt::blue)));
        pages.back().images.push_back(image({300, 300, 300, 400}, pngOf(2, 2)));
        pages.back().images.push_back(image({0, 0, 612, 792}, pngOf(3, 3, Qt::green), true));
        const Package package(pages);
        const QString document = package.document();
        EXPECT_EQ(ids(document), QStringLiteral("1,2,3"));
        EXPECT_EQ(pictureNames(document), QStringLiteral("pdf-image-1.png,pdf-image-2.png"));
        EXPECT_EQ(allMatches(document, QStringLiteral(R"re(relativeHeight="(\d+" behindDoc="\d))re")).join(u','),
                  QStringLiteral("1\" behindDoc=\"1,4\" behindDoc=\"0,5\" behindDoc=\"0"));
        EXPECT_EQ(app::testing::zipEntry(package.path(), QStringLiteral("word/media/pdf-image-1.png")),
                  pages[0].images[3].png.view().toByteArray())
            << "the drawing behind the text is the first picture";
        EXPECT_EQ(app::testing::zipEntry(package.path(), QStringLiteral("word/media/pdf-image-2.png")),
                  pages[0].images[1].png.view().toByteArray());
        EXPECT_FALSE(document.contains(QStringLiteral("zerowidth")));
    }
    {
        std::vector<Layout::Page> pages;
        pages.push_back(page());
        pages.back().images.push_back(image({10, 10, 50, 50}, app::SecureBytes()));
        pages.back().images.push_back(image({100, 100, 200, 200}, pngOf(2, 2)));
        const Package package(pages);
        EXPECT_EQ(ids(package.document()), QStringLiteral("1"));
        EXPECT_EQ(pictureNames(package.document()), QStringLiteral("pdf-image-1.png")) << "an empty picture takes no number";
        EXPECT_TRUE(package.part(QStringLiteral("word/_rels/document.xml.rels")).contains(QStringLiteral("Id=\"rIdVelmoraImage1\"")));
    }
}

// A Letter page of the given crop box whose content draws the red picture "Im0" at (100, 100),
// 100 by 80 points.
pdf::Bytes pictureOnPage(const pdf::PdfRect& crop)
{
    testing::FixturePdfPage page{testing::rawContent("q 100 0 0 80 100 100 cm /Im0 Do Q"), {}};
    page.cropBox = crop;
    page.xObjects = {testing::solidImage("Im0", 0xFF0000)};
    return testing::fixturePdf({page});
}

TextPiece piece(StyledText styled, const pdf::PdfRect& bounds) { return TextPiece{std::move(styled), bounds}; }

TEST(PdfToDocxAbsoluteLayoutTest, APdfPageBecomesPicturesBehindAndTextBoxesOfStyledRuns)
{
    const pdf::PdfRect crop{36, 36, 576, 756};
    const pdf::Bytes bytes = pictureOnPage(crop);
    const app::MemoryPdfDocument rendering(QByteArrayView(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
    ASSERT_TRUE(rendering.ready());
    const PageRendering renderable{rendering.document(), 0, PageSpace({0, 0, 540, 720}, 0)};

    const FontSpec regular{QStringLiteral("Liberation Serif"), QStringLiteral("LiberationSerif"), 11, false, false};
    const FontSpec bold{QStringLiteral("Liberation Serif"), QStringLiteral("LiberationSerif-Bold"), 11, true, false};
    const FontSpec boldItalic{QString(), QStringLiteral("LiberationSerif-BoldItalic"), 14, true, true};
    StyledText sentence(QStringLiteral("one "), TextAttributes{regular, QColor(Qt::blue), QStringLiteral("Garamond")});
    sentence.append(QStringLiteral("bold"), TextAttributes{bold, QColor(Qt::blue), QStringLiteral("Garamond")});
    sentence.append(QStringLiteral(" word"), TextAttributes{regular, QColor(Qt::blue), QStringLiteral("Garamond")});
    const std::vector<TextLine> lines{
        TextLine{{piece(sentence, {100, 700, 200, 711})}, {100, 700, 200, 711}, 711},
        TextLine{{piece(StyledText(QStringLiteral("Title"), TextAttributes{boldItalic, std::nullopt, std::nullopt}), {100, 600, 150, 614}),
                  piece(StyledText(QStringLiteral("plain\nnext"), TextAttributes{}), {160, 600, 200, 610})},
                 {100, 600, 200, 614},
                 614},
    };
    // The picture (page space: the crop box's origin at 0, 0), a placement that renders nothing,
    // and a second picture.
    const std::vector<ImagePlacement> placements{{{64, 64, 164, 144}}, {{10, 10, 10, 50}}, {{64, 64, 114, 104}}};

    const Layout::Page shown = absolutePage(lines, placements, pngOf(5, 5, Qt::green), renderable, crop);
    EXPECT_DOUBLE_EQ(shown.width, 540);
    EXPECT_DOUBLE_EQ(shown.height, 720);
    ASSERT_EQ(shown.images.size(), 3u);
    EXPECT_TRUE(shown.images[0].behindText);
    EXPECT_EQ(shown.images[0].bounds, (pdf::PdfRect{0, 0, 540, 720}));
    EXPECT_EQ(shown.images[0].png, pngOf(5, 5, Qt::green)) << "the drawing is used as given";
    EXPECT_FALSE(shown.images[1].behindText);
    EXPECT_EQ(shown.images[1].bounds, (pdf::PdfRect{28, 28, 128, 108})) << "moved by minus the crop box's origin";
    EXPECT_EQ(shown.images[2].bounds, (pdf::PdfRect{28, 28, 78, 68}));
    const QImage picture = QImage::fromData(shown.images[1].png.view(), "PNG");
    EXPECT_EQ(picture.size(), QSize(250, 200));
    EXPECT_EQ(picture.pixelColor(125, 100), QColor(Qt::red));

    ASSERT_EQ(shown.texts.size(), 3u);
    EXPECT_EQ(shown.texts[0].bounds, (pdf::PdfRect{64, 664, 164, 675}));
    ASSERT_EQ(shown.texts[0].runs.size(), 3u);
    const Layout::Run& middle = shown.texts[0].runs[1];
    EXPECT_EQ(middle.text, QStringLiteral("bold"));
    EXPECT_EQ(middle.fontName, QStringLiteral("Garamond")) << "the family the PDF named";
    EXPECT_DOUBLE_EQ(middle.fontSize, 11);
    EXPECT_EQ(middle.color, QColor(Qt::blue));
    EXPECT_TRUE(middle.bold);
    EXPECT_FALSE(shown.texts[0].runs[0].bold);
    EXPECT_EQ(shown.texts[0].runs[2].text, QStringLiteral(" word"));

    const Layout::Run& title = shown.texts[1].runs.at(0);
    EXPECT_EQ(title.fontName, QStringLiteral("LiberationSerif-BoldItalic")) << "no family: the font's name";
    EXPECT_TRUE(title.bold && title.italic);
    EXPECT_EQ(title.color, QColor(Qt::black));

    const Layout::Run& plain = shown.texts[2].runs.at(0);
    EXPECT_EQ(plain.text, QStringLiteral("plain\nnext")) << "kept exactly";
    EXPECT_EQ(plain.fontName, QStringLiteral("Arial")) << "the system font text falls back to";
    EXPECT_DOUBLE_EQ(plain.fontSize, 10);

    const Layout::Page empty = absolutePage({}, {}, std::nullopt, renderable, crop);
    EXPECT_TRUE(empty.texts.empty() && empty.images.empty());
    EXPECT_DOUBLE_EQ(empty.height, 720);
}

// The package as the word processors' readers see it: sound ZIP and XML, python3-docx, and
// LibreOffice laying it out into one PDF page per page with the words where they belong.
TEST(PdfToDocxAbsoluteLayoutTest, IndependentReadersOpenTheDocument)
{
    std::vector<Layout::Page> pages;
    pages.push_back(page({text({72, 700, 250, 714}, {run(QStringLiteral("Informe anual"), 14)}),
                          text({72, 650, 300, 662}, {run(QStringLiteral("Ventas & costes"))})}));
    pages.front().images.push_back(image({0, 0, 612, 792}, pngOf(10, 10, Qt::white), true));
    pages.front().images.push_back(image({300, 300, 400, 380}, pngOf(20, 16)));
    pages.push_back(page());
    pages.push_back(page({text({72, 400, 200, 412}, {run(QStringLiteral("Third page"))})}));
    const Package package(pages);

    for (const char* tool : {"unzip", "xmllint"}) {
        if (!app::testing::haveTool(QString::fromLatin1(tool))) {
            GTEST_SKIP() << tool << " is needed (scripts/install-deps installs it)";
        }
    }
    EXPECT_EQ(app::testing::packageProblems(package.path()), QString());
    EXPECT_EQ(app::testing::zipEntries(package.path()).value(0), QStringLiteral("[Content_Types].xml"));
    if (!app::testing::havePythonDocx()) {
        GTEST_SKIP() << "python3-docx is needed";
    }
    EXPECT_EQ(app::testing::pythonDocxText(package.path()),
              QStringLiteral("Informe anual\nVentas & costes\nThird page\nSECTION 612.0 792.0 1\n"));

    if (!OfficeToPdfConverter().installedLibreOffice()) {
        GTEST_SKIP() << "LibreOffice is not installed (scripts/install-deps installs it)";
    }
    const auto pdfinfo = testing::tool("pdfinfo");
    const auto pdftotext = testing::tool("pdftotext");
    if (!pdfinfo || !pdftotext) {
        GTEST_SKIP() << "poppler-utils are not installed";
    }
    const QTemporaryDir folder;
    const QString pdf = folder.filePath(QStringLiteral("fixed.pdf"));
    OfficeToPdfConverter().convert(package.path(), pdf);
    EXPECT_TRUE(testing::toolOutput(*pdfinfo, {pdf}).contains(QRegularExpression(QStringLiteral("Pages:\\s+3\\n"))));
    QStringList pageTexts;
    for (int number = 1; number <= 3; ++number) {
        pageTexts << testing::toolOutput(*pdftotext, {QStringLiteral("-f"), QString::number(number), QStringLiteral("-l"),
                                                      QString::number(number), pdf, QStringLiteral("-")})
                         .simplified();
    }
    EXPECT_EQ(pageTexts, (QStringList{QStringLiteral("Informe anual Ventas & costes"), QString(), QStringLiteral("Third page")}));
}

} // namespace
} // namespace host
