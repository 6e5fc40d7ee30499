// Guards the page content snapshot: paths, text runs and their advance, the graphics and text
// state rules, XObjects and inline images, and writing the operations back unchanged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document_test_support.h"
#include "page_document_support.h"
#include "pdf_document/content_elements.h"

namespace pdf {
namespace {

// Page 0 drawing `content` with `resources`; further objects are numbered from 5.
struct PageFixture {
    std::shared_ptr<PdfDocument> document;

    PageFixture(const std::string& content, const std::string& resources = "<< >>", const std::vector<std::string>& more = {})
    {
        std::vector<std::string> bodies = { "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources " + resources + " /Contents 4 0 R >>",
            "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream" };
        bodies.insert(bodies.end(), more.begin(), more.end());
        document = testing::openBuilt(testing::fileOf(bodies));
    }
    PdfPageElements elements() const { return PdfPageElements::of(*document, 0); }
};

// A simple font whose codes A and B are 667 wide.
const std::string kFonts = "<< /Font << /F1 5 0 R /F0 6 0 R >> /XObject << /Fm 7 0 R /Im 8 0 R >> >>";
const std::vector<std::string> kFontObjects = {
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 65 /Widths [667 667] >>",
    "<< /Type /Font /Subtype /Type0 /DescendantFonts [<< /DW 1000 >>] >>",
    "<< /Type /XObject /Subtype /Form /BBox [0 0 10 20] /Length 0 >>\nstream\n\nendstream",
    "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /Length 0 >>\nstream\n\nendstream",
};

PdfRect rect(double l, double b, double r, double t) { return { l, b, r, t }; }

void expectNear(const std::optional<PdfRect>& actual, const PdfRect& expected)
{
    ASSERT_TRUE(actual);
    EXPECT_NEAR(actual->left, expected.left, 1e-9);
    EXPECT_NEAR(actual->bottom, expected.bottom, 1e-9);
    EXPECT_NEAR(actual->right, expected.right, 1e-9);
    EXPECT_NEAR(actual->top, expected.top, 1e-9);
}

TEST(ContentElementsTest, Paths)
{
    EXPECT_TRUE(PageFixture("").elements().elements().empty());
    const PdfPageElements line = PageFixture("0 0 m 10 10 l S").elements();
    ASSERT_EQ(line.elements().size(), 1u);
    EXPECT_EQ(line.elements()[0].kind, PdfElementKind::path);
    EXPECT_EQ(line.elements()[0].firstOperation, 0u);
    EXPECT_EQ(line.elements()[0].nextOperation, 3u);
    expectNear(line.elements()[0].bounds, rect(0, 0, 10, 10));
    const PdfPageElements filled = PageFixture("10 20 30 40 re f 5 5 5 5 re n 1 1 1 1 re W n f").elements();
    ASSERT_EQ(filled.elements().size(), 1u) << "n ends a path without an element; f without a path adds none";
    expectNear(filled.elements()[0].bounds, rect(10, 20, 40, 60));
    // Points are mapped by the CTM in force when the path is painted; control points count.
    const PdfPageElements scaled = PageFixture("1 1 m 2 0 0 2 0 0 cm 3 3 l 0 5 4 4 5 5 c S").elements();
    expectNear(scaled.elements()[0].bounds, rect(0, 2, 10, 10));
    // A path operator without operands still starts the path.
    const PdfPageElements bare = PageFixture("q m 1 2 l S").elements();
    EXPECT_EQ(bare.elements()[0].firstOperation, 1u);
}

TEST(ContentElementsTest, TextRunsAndAdvance)
{
    const PdfPageElements two = PageFixture("BT /F1 12 Tf (AB) Tj (A) Tj ET", kFonts, kFontObjects).elements();
    ASSERT_EQ(two.elements().size(), 2u);
    const PdfContentElement& first = two.elements()[0];
    EXPECT_EQ(first.text.value_or("?"), "AB");
    EXPECT_EQ(first.resourceName.value_or("?"), "F1");
    EXPECT_EQ(first.placement->fontSize, 12);
    expectNear(first.bounds, rect(0, -2.4, 16.008, 12));
    expectNear(two.elements()[1].bounds, rect(16.008, -2.4, 16.008 + 8.004, 12));
    EXPECT_EQ(first.toString(), "PdfContentElement#0(PdfElementKind.text \"AB\" /F1 " + first.bounds->toString() + ")");

    const PdfPageElements halved = PageFixture("BT /F1 12 Tf 50 Tz (AB) Tj ET", kFonts, kFontObjects).elements();
    expectNear(halved.elements()[0].bounds, rect(0, -2.4, 8.004, 12));
    const PdfPageElements kerned = PageFixture("BT /F1 10 Tf [(A) 1000 (B)] TJ ET", kFonts, kFontObjects).elements();
    expectNear(kerned.elements()[0].bounds, rect(0, -2, 3.34, 10));
    EXPECT_EQ(kerned.elements()[0].text.value_or("?"), "AB") << "no space for a TJ adjustment";
    // Numbers only: no element, but the text moves; an empty string is an element of no width.
    const PdfPageElements moved = PageFixture("BT /F1 10 Tf [-1000] TJ () Tj ET", kFonts, kFontObjects).elements();
    ASSERT_EQ(moved.elements().size(), 1u);
    expectNear(moved.elements()[0].bounds, rect(10, -2, 10, 10));
    EXPECT_EQ(moved.elements()[0].text.value_or("?"), "");
    // Size 0: the box is one point.
    const PdfPageElements zero = PageFixture("BT /F1 0 Tf 5 6 Td (A) Tj ET", kFonts, kFontObjects).elements();
    expectNear(zero.elements()[0].bounds, rect(5, 6, 5, 6));
    // Word spacing only for code 32 of simple fonts; character spacing for every code.
    const PdfPageElements spaced = PageFixture("BT /F1 10 Tf 2 Tw 1 Tc (A A) Tj ET", kFonts, kFontObjects).elements();
    // (The space is outside the Widths array and without MissingWidth: 0 wide.)
    expectNear(spaced.elements()[0].bounds, rect(0, -2, (667 + 0 + 667) / 100.0 + 3 + 2, 10));
}

TEST(ContentElementsTest, TextStateRules)
{
    // Q restores the text parameters but keeps the current text matrices.
    const PdfPageElements restored =
        PageFixture("BT /F1 10 Tf q 20 Tf 1 0 0 1 50 60 Tm Q (A) Tj ET", kFonts, kFontObjects).elements();
    expectNear(restored.elements()[0].bounds, rect(50, 58, 56.67, 70));
    // An unbalanced Q changes nothing; TD sets the leading used by T* and the quote operators.
    const PdfPageElements lines =
        PageFixture("Q BT /F1 10 Tf 0 -12 TD (A) Tj T* (A) Tj (A) ' 1 2 (B) \" ET", kFonts, kFontObjects).elements();
    ASSERT_EQ(lines.elements().size(), 4u);
    EXPECT_NEAR(lines.elements()[1].bounds->bottom, -24 - 2, 1e-9);
    EXPECT_NEAR(lines.elements()[2].bounds->bottom, -36 - 2, 1e-9);
    EXPECT_NEAR(lines.elements()[3].bounds->bottom, -48 - 2, 1e-9);
    EXPECT_EQ(lines.elements()[3].text.value_or("?"), "B");
    EXPECT_NEAR(lines.elements()[3].bounds->right, (667 + 2 * 1000 / 10.0) / 100.0, 1e-9) << "\" sets Tw and Tc first";
    // A name the resources lack reads as Latin-1 with Helvetica widths; a Type0 string of three bytes
    // shows one code.
    const PdfPageElements missing = PageFixture("BT /Nope 10 Tf (H) Tj /F0 10 Tf <000102> Tj ET", kFonts, kFontObjects).elements();
    EXPECT_EQ(missing.elements()[0].text.value_or("?"), "H");
    expectNear(missing.elements()[0].bounds, rect(0, -2, 7.22, 10));
    expectNear(missing.elements()[1].bounds, rect(7.22, -2, 17.22, 10));
    // Operands of the wrong type count as 0.
    const PdfPageElements wrong = PageFixture("BT /F1 10 Tf (x) 5 Td (A) Tj ET", kFonts, kFontObjects).elements();
    EXPECT_NEAR(wrong.elements()[0].bounds->left, 0, 1e-9);
}

TEST(ContentElementsTest, XObjectsInlineImagesAndShadings)
{
    const PdfPageElements page = PageFixture("q 2 0 0 3 10 20 cm /Fm Do /Im Do /Gone Do BI /W 1 /H 1 /BPC 8 /CS /G ID \x80 EI "
                                             "/Sh sh Q",
        kFonts, kFontObjects)
                                     .elements();
    ASSERT_EQ(page.elements().size(), 5u);
    EXPECT_EQ(page.elements()[0].kind, PdfElementKind::form);
    expectNear(page.elements()[0].bounds, rect(10, 20, 30, 80));
    EXPECT_EQ(page.elements()[1].kind, PdfElementKind::image);
    expectNear(page.elements()[1].bounds, rect(10, 20, 12, 23));
    EXPECT_EQ(page.elements()[2].kind, PdfElementKind::image) << "a name the resources lack";
    EXPECT_EQ(page.elements()[2].resourceName.value_or("?"), "Gone");
    EXPECT_EQ(page.elements()[3].kind, PdfElementKind::inlineImage);
    EXPECT_FALSE(page.elements()[3].resourceName);
    EXPECT_EQ(page.elements()[4].kind, PdfElementKind::shading);
    EXPECT_FALSE(page.elements()[4].bounds);
    EXPECT_EQ(toString(PdfElementKind::inlineImage), "PdfElementKind.inlineImage");
}

TEST(ContentElementsTest, SerializeWritesTheOperationsBack)
{
    PdfPageElements page = PageFixture("q 1 0 0 1 5 5 cm BT /F1 12 Tf (A\\)) Tj ET Q", kFonts, kFontObjects).elements();
    EXPECT_EQ(testing::latin1(page.serialize()), "q\n1 0 0 1 5 5 cm\nBT\n/F1 12 Tf\n(A\\)) Tj\nET\nQ\n");
    page.operations().erase(page.operations().begin() + 3, page.operations().begin() + 5);
    EXPECT_EQ(testing::latin1(page.serialize()), "q\n1 0 0 1 5 5 cm\nBT\nET\nQ\n");
}

} // namespace
} // namespace pdf
