// The Word package of page layouts: its parts, units and drawing numbers as a word processor reads
// them, the bounds that refuse a hostile layout, and independent readers opening the result.

#include "conversion/docx_oracles.h"
#include "palvex_pdf/conversion/pdf_word_layout.h"
#include "palvex_pdf/core/errors.h"
#include "support/test_support.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

namespace app {
namespace {

using testing::TempFolder;

// Colour, text scale, bold and italic keep their defaults, so a test that needs one of them sets
// it on the returned run.
PdfWordLayoutRun layoutRun(const QString& text, double size = 12, const QString& family = QStringLiteral("Arial"))
{
    PdfWordLayoutRun run;
    run.text = text;
    run.fontFamily = family;
    run.fontSize = size;
    return run;
}

// Builds the bounds around the baseline in PDF coordinates, where y grows upward: 2 points lie
// below it and the rest of the height above. The defaults give left 50, bottom 698, right 150 and
// top 708. The line's own x equals the left bound, so moving x moves both together.
PdfWordLayoutText layoutLine(std::vector<PdfWordLayoutRun> runs, double x = 50, double baseline = 700, double width = 100, double height = 10)
{
    return PdfWordLayoutText{pdf::PdfRect{x, baseline - 2, x + width, baseline - 2 + height}, std::move(runs), baseline, x};
}

PdfWordLayoutPage layoutPage(std::vector<PdfWordLayoutText> texts, double width = 612, double height = 792)
{
    PdfWordLayoutPage page;
    page.width = width;
    page.height = height;
    page.texts = std::move(texts);
    return page;
}

// The buffer writes into the byte array it points to, so the array is declared first and outlives
// it. The result is a real encoded image, which lets a test damage one header byte and leave the
// rest intact.
SecureBytes pngOf(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return SecureBytes(png);
}

// Writes the package to a file the oracles read.
class WordPackage {
public:
    // Builds and writes the package at once, so a refused layout throws from here and leaves no
    // object to inspect. The path is made from the folder, which works because members are
    // initialised in declaration order and the folder is declared first. The folder is kept as a
    // member so that the file can still be read while the package is in use.
    explicit WordPackage(const std::vector<PdfWordLayoutPage>& pages) : path_(folder_.file(QStringLiteral("layout.docx")))
    {
        const SecureBytes bytes = buildPdfWordLayoutDocx(pages);
        testing::writeFile(path_, bytes.view().toByteArray());
    }
    [[nodiscard]] const QString& path() const { return path_; }
    // Reads the entry from the zip on each call and decodes it as UTF-8, so tests keep the result
    // when they check one part several times.
    [[nodiscard]] QString part(const char* name) const { return QString::fromUtf8(testing::zipEntry(path_, QString::fromLatin1(name))); }

private:
    TempFolder folder_;
    QString path_;
};

// Tests that open a finished package derive from this fixture. A skip in SetUp also keeps the test
// body from running. The bounds tests do not use it, since they look only at exceptions and need
// no outside tool.
class PdfWordLayoutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!testing::haveTool(QStringLiteral("unzip")) || !testing::haveTool(QStringLiteral("xmllint"))) {
            GTEST_SKIP() << "unzip and xmllint are needed (scripts/install-deps)";
        }
    }
};

TEST_F(PdfWordLayoutTest, OnePageWithoutBackgroundHasOnlyTheFixedPartsAndOneTextBox)
{
    std::vector<PdfWordLayoutPage> pages;
    pages.push_back(layoutPage({layoutLine({layoutRun(QStringLiteral("Harbour <&> \"lantern\""))})}));
    const WordPackage package(pages);
    EXPECT_EQ(testing::packageProblems(package.path()), QString());
    // The list comparison is ordered, so this pins the sequence of the zip entries as well as
    // their names.
    EXPECT_EQ(testing::zipEntries(package.path()),
              (QStringList{"word/document.xml", "[Content_Types].xml", "_rels/.rels", "word/_rels/document.xml.rels",
                           "word/fontTable.xml", "word/settings.xml"}));
    const QString relationships = package.part("word/_rels/document.xml.rels");
    EXPECT_FALSE(relationships.contains(QLatin1String("image")));
    EXPECT_TRUE(relationships.contains(QLatin1String(R"(Id="rIdVelmoraFonts")")));
    const QString document = package.part("word/document.xml");
    EXPECT_TRUE(document.startsWith(QLatin1String(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document )")));
    // A text box's stacking height is its drawing number plus 2: drawing 1 gets 3 here, and
    // drawing 6 gets 8 in the two-page test. Height 1 is used by backgrounds, so the boxes stay
    // above them.
    EXPECT_TRUE(document.contains(QLatin1String(R"(relativeHeight="3")")));
    EXPECT_TRUE(document.contains(QLatin1String(R"(<wp:docPr id="1" name="PDF Velmora 1"/>)")));
    // 12 points, bounds 100 x 10 at x 50: a box of 107.2 x 16.2 whose top is 10.8 above the baseline.
    EXPECT_TRUE(document.contains(QLatin1String(R"(<wp:extent cx="1361440" cy="205740"/>)"))) << qPrintable(document);
    // Offsets are in EMU, 12,700 to the point, so x 50 gives 635,000. The box's extra width does
    // not shift its left edge.
    EXPECT_TRUE(document.contains(QLatin1String("<wp:posOffset>635000</wp:posOffset>")));
    // Word measures down from the page top while the baseline counts up from the bottom, so the
    // height is subtracted: 792 - 710.8 = 81.2 points, or 1,031,240 EMU. Rounding absorbs the
    // floating-point error of the product.
    EXPECT_TRUE(document.contains(QStringLiteral("<wp:posOffset>%1</wp:posOffset>").arg(std::llround((792 - 710.8) * 12700))));
    EXPECT_TRUE(document.contains(QLatin1String("Harbour &lt;&amp;&gt; &quot;lantern&quot;")));
    // An opaque run carries no transparency markup; the faint run in a later test does.
    EXPECT_FALSE(document.contains(QLatin1String("w14:textFill")));
}

TEST_F(PdfWordLayoutTest, PagesShareOneSectionAndBackgroundsAndBoxesCountDrawingsTogether)
{
    std::vector<PdfWordLayoutPage> pages;
    for (int i = 0; i < 2; ++i) {
        // Each page holds a background and two lines, three drawings in all, so page 1 takes
        // numbers 1 to 3 and page 2 takes 4 to 6.
        pages.push_back(layoutPage({layoutLine({layoutRun(QStringLiteral("one"))}), layoutLine({layoutRun(QStringLiteral("two"))}, 50, 600)}));
        pages.back().backgroundPng = pngOf(20, 26);
    }
    const WordPackage package(pages);
    EXPECT_EQ(testing::packageProblems(package.path()), QString());
    // Backgrounds come before the document part in the zip, and their numbers follow the pages,
    // not the drawings.
    EXPECT_EQ(testing::zipEntries(package.path()).mid(0, 2), (QStringList{"word/media/pdf-background-1.png", "word/media/pdf-background-2.png"}));
    const QString document = package.part("word/document.xml");
    // Only the second page asks for a break, since one before the first would open the document
    // with a blank page. With a single section there is also just one page size, which is why
    // unequal pages are refused.
    EXPECT_EQ(document.count(QLatin1String("<w:pageBreakBefore/>")), 1);
    EXPECT_EQ(document.count(QLatin1String("<w:sectPr>")), 1);
    // Page sizes are in twentieths of a point: 612 x 20 = 12,240 and 792 x 20 = 15,840.
    EXPECT_TRUE(document.contains(QLatin1String(R"(<w:pgSz w:w="12240" w:h="15840"/>)")));
    // Page 2's background is the fourth drawing; behind the text with relativeHeight 1.
    EXPECT_TRUE(document.contains(QLatin1String(R"(<pic:cNvPr id="4" name="pdf-background-2.png"/>)")));
    EXPECT_TRUE(document.contains(QLatin1String(R"(<wp:docPr id="6" name="PDF Velmora 6"/>)")));
    EXPECT_EQ(document.count(QLatin1String(R"(relativeHeight="1" behindDoc="1")")), 2);
    EXPECT_TRUE(document.contains(QLatin1String(R"(relativeHeight="8" behindDoc="0")")));
    EXPECT_TRUE(package.part("word/_rels/document.xml.rels").contains(QLatin1String(R"(Id="rIdVelmoraImage2")")));
}

TEST_F(PdfWordLayoutTest, RunsCarryTransparencyScaleTabsBreaksAndPortableFonts)
{
    // The family has outer spaces, mixed case and a style suffix, and still has to come out as
    // Arial. The text mixes a tab with a two-character line ending, which must give one break, not
    // two.
    PdfWordLayoutRun faint = layoutRun(QStringLiteral("a\tb\r\nc"), 12, QStringLiteral(" RUBIK-bold "));
    faint.color = pdf::PdfRgba{10, 20, 30, 128};
    faint.textScale = 150;
    faint.bold = true;
    PdfWordLayoutRun mono = layoutRun(QStringLiteral("code"), 9, QStringLiteral("Consolas"));
    mono.italic = true;
    // Alpha 0 drops the run completely: neither its text nor its family may reach the package.
    PdfWordLayoutRun invisible = layoutRun(QStringLiteral("gone"), 9, QStringLiteral("Zapf"));
    invisible.color.alpha = 0;
    std::vector<PdfWordLayoutPage> pages;
    pages.push_back(layoutPage({layoutLine({faint, mono, invisible}), layoutLine({layoutRun(QStringLiteral("x"), 8, QStringLiteral("Times"))}, 612)}));
    const WordPackage package(pages);
    EXPECT_EQ(testing::packageProblems(package.path()), QString());
    const QString document = package.part("word/document.xml");
    // w14:alpha is transparency: an alpha byte of 128 leaves 127/255 of the way to invisible.
    EXPECT_TRUE(document.contains(QLatin1String(R"(<w14:srgbClr w14:val="0A141E"><w14:alpha w14:val="49804"/>)")));
    EXPECT_TRUE(document.contains(QLatin1String(R"(<w:w w:val="150"/><w:b/><w:bCs/>)")));
    EXPECT_TRUE(document.contains(QLatin1String(R"(<w:t xml:space="preserve">a</w:t><w:tab/><w:t xml:space="preserve">b</w:t><w:br/><w:t xml:space="preserve">c</w:t>)")));
    EXPECT_TRUE(document.contains(QLatin1String(R"(w:ascii="Arial")")));
    EXPECT_FALSE(document.contains(QLatin1String("gone")));
    // A line that starts at the page's right edge is not written, nor is its font listed.
    EXPECT_EQ(document.count(QLatin1String("<wps:wsp>")), 1);
    const QString fonts = package.part("word/fontTable.xml");
    // Consolas keeps its own name and gets Courier New as the alternative for machines without it.
    // The expected string runs to the closing tag, so a further family listed after Consolas would
    // fail the test.
    EXPECT_TRUE(fonts.contains(QLatin1String(R"(<w:font w:name="Arial"><w:altName w:val="Arial"/><w:family w:val="swiss"/><w:pitch w:val="variable"/></w:font><w:font w:name="Consolas"><w:altName w:val="Courier New"/><w:family w:val="modern"/><w:pitch w:val="fixed"/></w:font></w:fonts>)")))
        << qPrintable(fonts);
}

TEST_F(PdfWordLayoutTest, PythonDocxReadsTheBoxesAndTheSection)
{
    if (!testing::havePythonDocx()) {
        GTEST_SKIP() << "python3-docx is needed (scripts/install-deps)";
    }
    std::vector<PdfWordLayoutPage> pages;
    // Both sides are whole numbers of twentieths of a point, 11,906 and 16,838, so the size
    // survives the round trip exactly. The two runs differ in font size but must still read as one
    // line.
    pages.push_back(layoutPage({layoutLine({layoutRun(QStringLiteral("Lantern")), layoutRun(QStringLiteral(" harbour"), 14)})}, 595.3, 841.9));
    pages.back().backgroundPng = pngOf(30, 40);
    const WordPackage package(pages);
    EXPECT_EQ(testing::pythonDocxText(package.path()), QStringLiteral("Lantern harbour\nSECTION 595.3 841.9 1\n"));
}

TEST(PdfWordLayoutBounds, HostileLayoutsAreRefusedBeforeAnythingIsWritten)
{
    // Turns the outcome into a string so that each case is one comparison. Only the format
    // exception is caught; another type escapes and fails the test.
    const auto refusal = [](const std::vector<PdfWordLayoutPage>& pages) -> QString {
        try {
            (void)buildPdfWordLayoutDocx(pages);
        } catch (const FormatException& e) {
            return e.message();
        }
        return QStringLiteral("accepted");
    };
    // Moves the page into the list, where a braced initialiser would copy it together with its
    // background bytes.
    const auto one = [](PdfWordLayoutPage page) {
        std::vector<PdfWordLayoutPage> pages;
        pages.push_back(std::move(page));
        return pages;
    };
    std::vector<PdfWordLayoutPage> many;
    for (int i = 0; i < 257; ++i) {
        many.push_back(layoutPage({}));
    }
    EXPECT_EQ(refusal(many), QStringLiteral("The Word layout has an unsupported page count"));
    EXPECT_EQ(refusal({}), QStringLiteral("The Word layout has an unsupported page count"));
    EXPECT_EQ(refusal(one(layoutPage({}, 1585, 792))), QStringLiteral("The Word layout has invalid page dimensions"));
    // NaN makes every ordered comparison false, so a check that only asks whether the width is too
    // large would let it through.
    EXPECT_EQ(refusal(one(layoutPage({}, std::nan(""), 792))), QStringLiteral("The Word layout has invalid page dimensions"));

    std::vector<PdfWordLayoutPage> unequal;
    unequal.push_back(layoutPage({}));
    unequal.push_back(layoutPage({}, 612, 793));
    EXPECT_EQ(refusal(unequal), QStringLiteral("The Word layout requires equal page sizes"));
    // Replaces the second page, now 0.4 points wider than the first. Small differences are
    // tolerated, while the full point of height above is not.
    unequal.back() = layoutPage({}, 612.4, 792);
    EXPECT_EQ(refusal(unequal), QStringLiteral("accepted"));

    PdfWordLayoutPage notPng = layoutPage({});
    notPng.backgroundPng = SecureBytes(QByteArrayView("GIF89a not a picture at all, just bytes"));
    EXPECT_EQ(refusal(one(std::move(notPng))), QStringLiteral("The Word background is not a PNG"));
    PdfWordLayoutPage huge = layoutPage({});
    huge.backgroundPng = pngOf(2, 2);
    // Byte 16 is the top byte of the big-endian width, after the 8-byte signature and the chunk's
    // length and type. The width 2 becomes 0x7F000002, or 2,130,706,434, while the signature stays
    // valid, so the refusal must come from the dimensions.
    huge.backgroundPng[16] = 0x7F; // width far beyond 15,000
    EXPECT_EQ(refusal(one(std::move(huge))), QStringLiteral("The Word background has invalid dimensions"));

    // A line starting at 612, the page's right edge, is silently left out in an earlier test; one
    // this far away refuses the whole layout.
    EXPECT_EQ(refusal(one(layoutPage({layoutLine({layoutRun(QStringLiteral("x"))}, 3169)}))), QStringLiteral("The Word layout has invalid text coordinates"));
    EXPECT_EQ(refusal(one(layoutPage({layoutLine({layoutRun(QStringLiteral("x"), std::numeric_limits<double>::infinity())})}))),
              QStringLiteral("The Word layout has an invalid font size"));
    PdfWordLayoutRun stretched = layoutRun(QStringLiteral("x"));
    stretched.textScale = 601;
    EXPECT_EQ(refusal(one(layoutPage({layoutLine({stretched})}))), QStringLiteral("The Word layout has an invalid horizontal text scale"));
    // Size and position are ordinary values that other tests accept, so the amount of text alone
    // causes this refusal.
    EXPECT_EQ(refusal(one(layoutPage({layoutLine({layoutRun(QString(8'388'600, QLatin1Char('x')), 12, QStringLiteral("LongFamily"))})}))),
              QStringLiteral("The Word text exceeds the memory limit"));
}

} // namespace
} // namespace app
