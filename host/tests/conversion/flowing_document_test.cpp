// The flowing Word document: where each line and picture of a page goes (space before, indent,
// line height, order), the runs of spaces between pieces, the numbering of pictures and page
// drawings across pages, and the package the paragraphs become: drawings, relationships, media,
// content types and the font family written back over Arial.

#include "conversion/docx_oracles.h"
#include "conversion/flowing_docx_package.h"
#include "conversion/installed_fonts.h"
#include "support/conversion_fixtures.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace host {
namespace {

using Kind = FlowingInline::Kind;

// Rectangles are left, bottom, right, top in points, with y growing upwards: on this page a line
// whose top is 742 starts 50 points below the upper edge.
const pdf::PdfRect letterCrop{0, 0, 612, 792};

// The last attribute is the font family of the piece, left unset here. The size and the black
// colour come back in the package test as w:sz 20 (half-points) and w:color 000000.
TextPiece flowPiece(const QString& text, const pdf::PdfRect& bounds, double size = 10)
{
    const TextAttributes attributes{InstalledFonts::systemFont(size), QColor(Qt::black), std::nullopt};
    return TextPiece{StyledText(text, attributes), bounds};
}

// A line of one piece whose box is `bounds`.
TextLine flowLine(const QString& text, const pdf::PdfRect& bounds) { return TextLine{{flowPiece(text, bounds)}, bounds, bounds.top}; }

// Not a real PNG: the tag tells one drawing's bytes from another's when they are read back from
// the package.
app::SecureBytes flowPng(char tag) { return app::SecureBytes(QByteArray("png ") + tag); }

// Every picture renders, to bytes naming its left edge.
std::optional<app::SecureBytes> renderEvery(const pdf::PdfRect& bounds) { return app::SecureBytes(QByteArray::number(bounds.left)); }
// Stands for a picture that cannot be rendered. The document must then drop it without using up a
// number.
std::optional<app::SecureBytes> renderNothing(const pdf::PdfRect&) { return std::nullopt; }

// Flattens a paragraph into one string the tests can compare: text as it stands, and a picture or
// page drawing as its kind and number, such as "[image 1]". The order of the content is kept, so a
// misplaced drawing shows up as a different string.
QString paragraphText(const FlowingParagraph& paragraph)
{
    QString text;
    for (const FlowingInline& item : paragraph.content) {
        text += item.kind == Kind::text ? item.text : QStringLiteral("[%1 %2]").arg(item.kind == Kind::image ? QLatin1String("image") : QLatin1String("overlay")).arg(item.number);
    }
    return text;
}

// Page breaks do not appear in these strings, so tests that care about them check pageBreaksBefore
// as well.
QStringList paragraphTexts(const FlowingDocument& document)
{
    QStringList texts;
    for (const FlowingParagraph& paragraph : document.paragraphs()) {
        texts << paragraphText(paragraph);
    }
    return texts;
}

// One page is laid out from items with gaps, overlaps and extreme sizes, and each resulting
// paragraph is checked for order, indent, space before and line height.
TEST(FlowingDocumentTest, ParagraphsStandWhereTheirItemsLayOnThePage)
{
    // The crop starts at 20 rather than 0, so an indent measured from the page's origin instead of
    // the crop's left edge would come out 20 too large.
    const pdf::PdfRect crop{20, 0, 632, 792};
    FlowingDocument document;
    // The pictures are listed out of order, the lower one first, so the numbers 1 and 2 show that
    // numbering follows the position on the page and not the order of the list.
    document.append({flowLine(QStringLiteral("first"), {100, 730, 200, 742}),   // 50 below the top
                     flowLine(QStringLiteral("second"), {10, 716, 200, 728}),   // 14 below the first's top, 12 high
                     flowLine(QStringLiteral("low"), {120, 200, 200, 205}),     // 195 below the picture, 5 high
                     flowLine(QStringLiteral("same top"), {300, 100, 400, 110})},
                    {{{300, 0, 400, 110}}, {{50, 400, 150, 720}}}, crop, renderEvery);
    const auto paragraphs = document.paragraphs();
    ASSERT_EQ(paragraphTexts(document), (QStringList{QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("[image 1]"),
                                              QStringLiteral("low"), QStringLiteral("same top"), QStringLiteral("[image 2]")}))
        << "by top, highest first; a line before a picture of the same top";
    // Space before is the bottom of the item above minus the top of this one, kept within 0 and
    // 120: "second" gets 730 - 728 = 2, the first picture 716 - 720 = -4 and so 0, "low" 400 - 205
    // = 195 and so 120. Line height is the item's height kept within 8 and 120, which turns 5 into
    // 8 and 320 into 120.
    const struct {
        double indent;
        double spaceBefore;
        double lineHeight;
    } expected[] = {
        {80, 50, 12},   // left 100 from the crop's 20
        {0, 2, 12},     // starts left of the crop: no indent
        {30, 0, 120},   // a 320-point picture overlapping the line above
        {100, 120, 8},  // 5 points high
        {280, 90, 10},
        {280, 0, 110},
    };
    // The check of the texts above ends the test unless there are exactly six paragraphs, so the
    // index stays inside the expected table.
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
        SCOPED_TRACE(paragraphText(paragraphs[i]).toStdString());
        EXPECT_DOUBLE_EQ(paragraphs[i].indent, expected[i].indent);
        EXPECT_DOUBLE_EQ(paragraphs[i].spaceBefore, expected[i].spaceBefore);
        EXPECT_DOUBLE_EQ(paragraphs[i].minimumLineHeight, expected[i].lineHeight);
    }
    // Picture numbers start at 1 while this list starts at 0: image 1 is images()[0]. Its data,
    // "50", is the left edge of the upper picture, and it keeps its full height of 320 although
    // its paragraph's line height stops at 120.
    ASSERT_EQ(document.images().size(), 2u);
    EXPECT_EQ(document.images()[0].data, app::SecureBytes(QByteArray("50")));
    EXPECT_DOUBLE_EQ(document.images()[0].width, 100);
    EXPECT_DOUBLE_EQ(document.images()[0].height, 320);

    // The distance from the item above starts again on every page.
    document.appendPageBreak();
    // The top of 702 is 90 below the page's 792. Measured from the last item of the page before,
    // whose bottom is 0, the distance would be negative and end up as 0.
    document.append({flowLine(QStringLiteral("next page"), {0, 692, 100, 702})}, {}, letterCrop, renderEvery);
    EXPECT_DOUBLE_EQ(document.paragraphs().back().spaceBefore, 90);
    EXPECT_EQ(document.paragraphs().back().pageBreaksBefore, 1);
}

// Covers how many spaces a gap becomes, how wide a space is taken to be, and which attributes the
// run of spaces carries.
TEST(FlowingDocumentTest, SpacesBetweenPiecesImitateTheGap)
{
    // With spaces 2.5 wide, 20 gives 8 and 29.9 gives 11.96, rounded to 12. A gap of 40 gives 20,
    // more than the 16 of a plain division, so wide gaps follow another rule. The count stays
    // within 1 and 100: 1000 would be 400, and 1.2, 0 and -5 would round to nothing or less.
    const struct {
        double gap;
        int spaces;
    } cases[] = {{20, 8}, {40, 20}, {1000, 100}, {-5, 1}, {0, 1}, {29.9, 12}, {1.2, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(FlowingDocument::spaceCount(c.gap, 2.5), c.spaces) << "gap " << c.gap;
    }
    EXPECT_EQ(FlowingDocument::spaceCount(10, 0.2), 10) << "a space counts at least a point wide";
    // Liberation Sans (Arial's twin) sets a space 0.278 of its size wide: measured in points.
    EXPECT_NEAR(FlowingDocument::spaceWidth(InstalledFonts::systemFont(10)), 2.78, 0.02);

    // Pieces are taken left to right whatever their order; the run carries the left piece's font.
    FlowingDocument document;
    // The left piece is twice the size of the right one and has a colour and a family of its own,
    // so the checks can tell whose font the spaces take and that nothing else comes along.
    const FontSpec large = InstalledFonts::systemFont(20);
    const TextPiece left{StyledText(QStringLiteral("left"), TextAttributes{large, QColor(Qt::red), QStringLiteral("Garamond")}), {100, 700, 140, 720}};
    // The right piece is listed first and starts at 130, before the left one ends at 140. The gap
    // of -10 still has to give one space, or the two words would run together.
    const TextLine overlapping{{flowPiece(QStringLiteral("right"), {130, 700, 200, 710}), left}, {100, 700, 200, 720}, 720};
    document.append({overlapping}, {}, letterCrop, renderEvery);
    const auto content = document.paragraphs().at(0).content;
    // Stops here on any other count, since the checks below index three items: left text, spaces,
    // right text.
    ASSERT_EQ(content.size(), 3u);
    EXPECT_EQ(content[0].text, QStringLiteral("left"));
    EXPECT_EQ(content[1].text, QStringLiteral(" ")) << "overlapping pieces are still kept apart";
    EXPECT_EQ(content[1].attributes, (TextAttributes{large, std::nullopt, std::nullopt})) << "the font alone";
    EXPECT_EQ(content[2].text, QStringLiteral("right"));

    // Default attributes hold no font, so there is nothing to measure a space with unless a
    // fallback is used.
    const TextPiece plain{StyledText(QStringLiteral("x"), TextAttributes{}), {100, 0, 110, 10}};
    const TextPiece far = flowPiece(QStringLiteral("y"), {150, 0, 160, 10});
    const FlowingInline spaces = FlowingDocument::spacesBetween(plain, far);
    EXPECT_EQ(spaces.attributes.font, InstalledFonts::systemFont(10)) << "no font: the system font at 10 points";
    // The gap is 150 - 110 = 40. The expected count is computed with the measured width, so the
    // check does not depend on the exact metrics of the installed font.
    EXPECT_EQ(spaces.text.size(), FlowingDocument::spaceCount(40, FlowingDocument::spaceWidth(InstalledFonts::systemFont(10))));
}

// Five pages share one document, so picture and drawing numbers must run on from page to page
// while each page break lands on the first paragraph after it.
TEST(FlowingDocumentTest, PicturesAndPageDrawingsAreNumberedAcrossTheDocument)
{
    FlowingDocument document;
    // Page 1: a drawing, a picture on top, a line below it.
    const std::size_t first = document.addOverlay({flowPng('a'), 612, 792});
    // The drawing is added before its page because append takes the number that addOverlay
    // returned. It goes in front of the page's first paragraph, here the first picture's, giving
    // "[overlay 1][image 1]". The two pictures share a top and keep their left-to-right order.
    document.append({flowLine(QStringLiteral("under"), {72, 500, 200, 512})}, {{{72, 600, 172, 700}}, {{300, 600, 400, 700}}}, letterCrop,
                    renderEvery, first);
    // Page 2 has no drawing; page 3's only picture fails, page 4's lines take the drawing.
    document.appendPageBreak();
    // Numbering runs on from page 1, so this picture is number 3.
    document.append({}, {{{72, 72, 172, 172}}}, letterCrop, renderEvery);
    document.appendPageBreak();
    const std::size_t second = document.addOverlay({flowPng('b'), 612, 792});
    // The failed picture leaves no paragraph for the drawing to join, so one is made that holds
    // the drawing alone.
    document.append({}, {{{72, 600, 172, 700}}}, letterCrop, renderNothing, second);
    document.appendPageBreak();
    const std::size_t third = document.addOverlay({flowPng('c'), 612, 792});
    // The picture's top is 700, so the renderer fails for it. The line below becomes the page's
    // first paragraph and must receive both the drawing and the page break.
    document.append({flowLine(QStringLiteral("after the failed picture"), {72, 500, 200, 512})}, {{{72, 600, 172, 700}}}, letterCrop,
                    [](const pdf::PdfRect& b) { return b.top > 650 ? std::nullopt : renderEvery(b); }, third);
    // A page with nothing at all still begins a Word page.
    document.appendPageBreak();
    // Nothing on this page can carry the pending break, so the document must end in an empty
    // paragraph that holds it. Without that the last page would be lost.
    document.append({}, {}, letterCrop, renderEvery);

    EXPECT_EQ((std::vector<std::size_t>{first, second, third}), (std::vector<std::size_t>{1, 2, 3}));
    EXPECT_EQ(paragraphTexts(document), (QStringList{QStringLiteral("[overlay 1][image 1]"), QStringLiteral("[image 2]"),
                                              QStringLiteral("under"), QStringLiteral("[image 3]"), QStringLiteral("[overlay 2]"),
                                              QStringLiteral("[overlay 3]after the failed picture"), QString()}));
    // Breaks are collected paragraph by paragraph: a right total would not show a break placed on
    // the wrong one.
    std::vector<int> breaks;
    for (const FlowingParagraph& paragraph : document.paragraphs()) {
        breaks.push_back(paragraph.pageBreaksBefore);
    }
    EXPECT_EQ(breaks, (std::vector<int>{0, 0, 0, 1, 1, 1, 1})) << "four breaks for five pages, the last one at the end";
    EXPECT_EQ(document.images().size(), 3u) << "a picture that renders to nothing takes no number";
}

// The package's parts, read back from the ZIP.
class FlowingPackage {
public:
    // Builds a Letter-sized package and writes it to disk, since the helpers that read a ZIP take
    // a path. Without a family the text stays in Arial.
    FlowingPackage(const FlowingDocument& document, const std::optional<QString>& family = std::nullopt)
        : path_(folder_.filePath(QStringLiteral("flowing.docx")))
    {
        testing::writeFile(path_, FlowingDocxPackage::build(document, 612, 792, family).view().toByteArray());
    }
    [[nodiscard]] const QString& path() const { return path_; }
    [[nodiscard]] QString part(const QString& name) const { return QString::fromUtf8(app::testing::zipEntry(path_, name)); }

private:
    // The folder must be declared before the path: members are initialised in this order and path_
    // is made from folder_. The folder and the package in it go when the object does.
    QTemporaryDir folder_;
    QString path_;
};

// The XML is compared whole, so a change in the order of elements or attributes fails here too.
TEST(FlowingDocxPackageTest, DrawingsAreWrittenAsTheWordFormatHasThem)
{
    // Word measures drawings in EMU, 12700 to a point: 100 by 50 points becomes 1270000 by 635000,
    // and the same size has to appear in both wp:extent and a:ext.
    const EmbeddedImage picture{flowPng('a'), 100, 50};
    EXPECT_EQ(FlowingDocxPackage::imageDrawingXml(2, picture),
              QStringLiteral(R"(<wp:inline distT="0" distB="0" distL="0" distR="0"><wp:extent cx="1270000" cy="635000"/><wp:docPr id="2" name="pdf-image-2.png"/>)"
                             R"(<a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture"><pic:pic><pic:nvPicPr><pic:cNvPr id="2" name="pdf-image-2.png"/><pic:cNvPicPr/></pic:nvPicPr>)"
                             R"(<pic:blipFill><a:blip r:embed="rIdVelmoraImage2"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="1270000" cy="635000"/></a:xfrm>)"
                             R"(<a:prstGeom prst="rect"><a:avLst/></a:prstGeom></pic:spPr></pic:pic></a:graphicData></a:graphic></wp:inline>)"));
    // 0.00001 points is 0.127 EMU, which would round to 0, while 792 points is 10058400. The
    // drawing's id is 10000 plus its number, so drawing 1 does not clash with picture 1, and the
    // anchor puts it behind the text at the page's corner.
    const EmbeddedVectorOverlay drawing{flowPng('b'), 0.00001, 792};
    EXPECT_EQ(FlowingDocxPackage::vectorDrawingXml(1, drawing),
              QStringLiteral(R"(<wp:anchor distT="0" distB="0" distL="0" distR="0" simplePos="0" relativeHeight="0" behindDoc="1" locked="1" layoutInCell="1" allowOverlap="1">)"
                             R"(<wp:simplePos x="0" y="0"/><wp:positionH relativeFrom="page"><wp:posOffset>0</wp:posOffset></wp:positionH><wp:positionV relativeFrom="page"><wp:posOffset>0</wp:posOffset></wp:positionV>)"
                             R"(<wp:extent cx="1" cy="10058400"/><wp:wrapNone/><wp:docPr id="10001" name="pdf-vector-1.png"/>)"
                             R"(<a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture"><pic:pic><pic:nvPicPr><pic:cNvPr id="10001" name="pdf-vector-1.png"/><pic:cNvPicPr/></pic:nvPicPr>)"
                             R"(<pic:blipFill><a:blip r:embed="rIdVelmoraVector1"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="1" cy="10058400"/></a:xfrm>)"
                             R"(<a:prstGeom prst="rect"><a:avLst/></a:prstGeom></pic:spPr></pic:pic></a:graphicData></a:graphic></wp:anchor>)"))
        << "a size under an EMU is one EMU";
}

TEST(FlowingDocxPackageTest, FinishingRestoresTheFamilyAndKeepsAPngDefault)
{
    FlowingDocxPackage::Parts parts;
    // The second element is there to catch a careless replacement: "Arial Black" begins with Arial
    // but names another font, so the whole attribute value has to match.
    parts.document = QStringLiteral(R"(<w:rFonts w:ascii="Arial" w:hAnsi="Arial" w:cs="Arial" w:eastAsia="Arial"/><w:rFonts w:ascii="Arial Black"/>)");
    parts.relationships = QStringLiteral("<Relationships></Relationships>");
    parts.contentTypes = QStringLiteral(R"(<Types><Default Extension="png" ContentType="image/png"/></Types>)");
    // A copy is needed because finish changes the parts in place.
    const QString types = parts.contentTypes;
    // One picture, no page drawings, and a family with a space in its name. The family replaces
    // Arial in ascii, hAnsi and cs, while eastAsia keeps Arial.
    FlowingDocxPackage::finish(parts, 1, 0, QStringLiteral("Garamond Premier"));
    EXPECT_EQ(parts.document, QStringLiteral(R"(<w:rFonts w:ascii="Garamond Premier" w:hAnsi="Garamond Premier" w:cs="Garamond Premier" w:eastAsia="Arial"/><w:rFonts w:ascii="Arial Black"/>)"));
    EXPECT_EQ(parts.contentTypes, types) << "a PNG default already there is left as it is";
    EXPECT_EQ(parts.relationships,
              QStringLiteral(R"(<Relationships><Relationship Id="rIdVelmoraImage1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" Target="media/pdf-image-1.png"/></Relationships>)"));
}

// A complete package is built from three pages and read back with outside tools, to check that its
// parts, numbers and references agree.
TEST(FlowingDocxPackageTest, ThePackageCarriesEveryPictureUnderItsNumber)
{
    if (!app::testing::haveTool(QStringLiteral("unzip")) || !app::testing::haveTool(QStringLiteral("xmllint"))) {
        GTEST_SKIP() << "unzip and xmllint are needed (scripts/install-deps installs them)";
    }
    FlowingDocument document;
    const std::size_t overlay = document.addOverlay({flowPng('v'), 612, 792});
    // The text has characters XML must escape and one outside ASCII. The pictures render to their
    // left edges, "72" and "300", which identify them in the package.
    document.append({flowLine(QStringLiteral("Texto & <más>"), {72, 700, 200, 712})}, {{{72, 400, 172, 450}}, {{300, 100, 400, 150}}}, letterCrop,
                    renderEvery, overlay);
    // Two breaks in a row leave the second page without an append. Both breaks wait for the next
    // paragraph, so the third page's line carries two.
    document.appendPageBreak();
    document.appendPageBreak();
    document.append({flowLine(QStringLiteral("third page"), {72, 700, 200, 712})}, {}, letterCrop, renderEvery);
    const FlowingPackage package(document);

    // An empty string means no problem was found.
    EXPECT_EQ(app::testing::packageProblems(package.path()), QString());
    EXPECT_EQ(app::testing::zipEntries(package.path()),
              (QStringList{QStringLiteral("[Content_Types].xml"), QStringLiteral("_rels/.rels"), QStringLiteral("word/document.xml"),
                           QStringLiteral("word/_rels/document.xml.rels"), QStringLiteral("word/media/pdf-image-1.png"),
                           QStringLiteral("word/media/pdf-image-2.png"), QStringLiteral("word/media/pdf-vector-1.png")}));
    // Number 2 must hold the bytes of the lower picture, the one at 300. A mix-up of numbers and
    // media would show here even though the part names were right.
    EXPECT_EQ(app::testing::zipEntry(package.path(), QStringLiteral("word/media/pdf-image-2.png")), QByteArray("300"));
    EXPECT_EQ(app::testing::zipEntry(package.path(), QStringLiteral("word/media/pdf-vector-1.png")), QByteArray("png v"));
    const QString relationships = package.part(QStringLiteral("word/_rels/document.xml.rels"));
    for (const char* id : {"rIdVelmoraImage1", "rIdVelmoraImage2", "rIdVelmoraVector1"}) {
        EXPECT_TRUE(relationships.contains(QLatin1String(id))) << id;
    }
    EXPECT_TRUE(package.part(QStringLiteral("[Content_Types].xml")).contains(QLatin1String(R"(<Default Extension="png" ContentType="image/png"/>)")));

    const QString xml = package.part(QStringLiteral("word/document.xml"));
    EXPECT_EQ(xml.count(QLatin1String(R"(<w:br w:type="page"/>)")), 2) << "one Word page for each PDF page after the first";
    EXPECT_LT(xml.indexOf(QLatin1String(R"(<wp:docPr id="10001")")), xml.indexOf(QStringLiteral("Texto &amp; &lt;más&gt;")))
        << "the page drawing goes into the page's first paragraph";
    EXPECT_LT(xml.indexOf(QLatin1String(R"(<wp:docPr id="1" )")), xml.indexOf(QLatin1String(R"(<wp:docPr id="2" )")));
    // Word measures these in twentieths of a point: 792 - 712 = 80 points gives 1600, the indent
    // of 72 gives 1440 and the height of 12 gives 240. The font size is in half-points, so 10
    // becomes 20.
    EXPECT_TRUE(xml.contains(QLatin1String(
        R"(<w:p><w:pPr><w:spacing w:before="1600" w:after="0" w:line="240" w:lineRule="atLeast"/><w:ind w:left="1440"/></w:pPr>)"
        R"(<w:r><w:br w:type="page"/></w:r><w:r><w:br w:type="page"/></w:r><w:r><w:rPr><w:rFonts w:ascii="Arial" w:hAnsi="Arial" w:cs="Arial" w:eastAsia="Arial"/><w:color w:val="000000"/><w:sz w:val="20"/><w:szCs w:val="20"/></w:rPr><w:t xml:space="preserve">third page</w:t></w:r></w:p>)")))
        << "the third page's paragraph after its two page breaks: 80 points down, 72 in, 12 high, at 10 points";
    // 612 by 792 points in twentieths is 12240 by 15840. The margins must be 0 because indents and
    // spaces before are measured from the page's edges; a margin would be added on top of them.
    EXPECT_TRUE(xml.contains(QLatin1String(R"(<w:pgSz w:w="12240" w:h="15840"/><w:pgMar w:top="0" w:right="0" w:bottom="0" w:left="0")")));

    // Without pictures nor a family the package needs no PNG type.
    FlowingDocument text;
    text.append({flowLine(QStringLiteral("only text"), {72, 700, 200, 712})}, {}, letterCrop, renderEvery);
    // The temporary package lives until the end of this statement, so its folder still exists
    // while the part is read.
    EXPECT_FALSE(FlowingPackage(text).part(QStringLiteral("[Content_Types].xml")).contains(QLatin1String("png")));
}

} // namespace
} // namespace host
