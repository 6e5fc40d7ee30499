// Guards the text hit test: the reach around an element (3 and 4 points, 9 and 9 on text), the
// element drawn last winning among equally near ones, a point that is no finite number reaching
// nothing, bounds handed back relative to the crop box, and counts over the whole page that tell a
// missed tap from a page of pictures.
#include "support/test_support.h"

#include "pdf/text_fixtures.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/pdf/pdf_text_hit_test.h"

#include <pdf_cos/cos_exceptions.h>
#include <pdf_document/content_elements.h>

#include <limits>

namespace app {
namespace {

using testing::TempFolder;

pdf::PdfContentElement textElement(std::size_t index, std::string text, std::optional<pdf::PdfRect> bounds, std::optional<double> size = 12)
{
    pdf::PdfContentElement element;
    element.index = index;
    element.kind = pdf::PdfElementKind::text;
    element.text = std::move(text);
    element.bounds = bounds;
    if (size) {
        element.placement = pdf::PdfTextPlacement {*size};
    }
    return element;
}

pdf::PdfContentElement otherElement(std::size_t index, pdf::PdfElementKind kind)
{
    pdf::PdfContentElement element;
    element.index = index;
    element.kind = kind;
    element.bounds = pdf::PdfRect {0, 0, 612, 792};
    return element;
}

TEST(PdfTextHitTest, ReachesTheNearestElementDrawnLastWithinTheTolerances)
{
    // Crop box from (10, 20): a point (x, y) is the page point (x + 10, y + 20).
    const pdf::PdfRect crop {10, 20, 600, 780};
    const std::vector<pdf::PdfContentElement> elements {
        textElement(0, "Under", pdf::PdfRect {100, 700, 160, 712}),
        otherElement(1, pdf::PdfElementKind::image),
        textElement(2, "Over", pdf::PdfRect {100, 700, 150, 712}, std::nullopt), // drawn later, inside the first
        textElement(3, " \t ", pdf::PdfRect {300, 300, 340, 312}),                // blank: neither counted nor hit
        textElement(4, "Unplaced", std::nullopt),                                 // no bounds: the same
        textElement(5, "Low", pdf::PdfRect {100, 680, 150, 690}),                 // 10 points below "Over"
        otherElement(6, pdf::PdfElementKind::form),
        otherElement(7, pdf::PdfElementKind::inlineImage),
        otherElement(8, pdf::PdfElementKind::path),
        textElement(9, "Apart", pdf::PdfRect {400, 100, 450, 112}),
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* label;
        double pageX; // page space; the lookup gets it relative to the crop box
        double pageY;
        bool onText;
        std::optional<qint64> found;
    } cases[] = {
        {"inside both: the later", 120, 705, false, 2},
        {"inside the earlier only", 155, 705, false, 0},
        {"3 points left of the later: both equally near", 97, 705, false, 2},
        {"3.5 points left: too far beside text", 96.5, 705, false, std::nullopt},
        {"3.5 points left, tapped on text", 96.5, 705, true, 2},
        {"9 points left, on text", 91, 705, true, 2},
        {"9.5 points left, on text", 90.5, 705, true, std::nullopt},
        {"4 points above", 120, 716, false, 2},
        {"4 points above, on text", 120, 716, true, 2},
        {"4.5 points above", 120, 716.5, false, std::nullopt},
        {"between two lines: the nearer below", 120, 692, false, 5},
        {"between two lines, on text: the nearer above", 120, 697, true, 2},
        {"equally near two lines: the later", 120, 695, true, 5},
        {"on blank text", 320, 305, true, std::nullopt},
        {"far from everything", 250, 500, true, std::nullopt},
        {"NaN", nan, 705, true, std::nullopt},
        {"infinite", 120, inf, true, std::nullopt},
        {"minus infinity", -inf, 705, true, std::nullopt},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        const PdfTextHitLookup lookup = findTextElementAt(elements, crop, row.pageX - 10, row.pageY - 20,
                                                          row.onText ? PdfTextHitReach::onText() : PdfTextHitReach::nearText());
        EXPECT_EQ(lookup.textCount, 4);
        EXPECT_EQ(lookup.imageCount, 2);
        EXPECT_EQ(lookup.formCount, 1);
        ASSERT_EQ(lookup.hit.has_value(), row.found.has_value());
        if (lookup.hit) {
            EXPECT_EQ(lookup.hit->elementIndex, *row.found);
        }
    }

    const PdfTextHitLookup over = findTextElementAt(elements, crop, 110, 685, PdfTextHitReach::nearText());
    EXPECT_EQ(over.hit, (PdfInlineTextHit {2, QStringLiteral("Over"), 90, 680, 140, 692, std::nullopt}));
    const PdfTextHitLookup under = findTextElementAt(elements, crop, 145, 685, PdfTextHitReach::nearText());
    EXPECT_EQ(under.hit, (PdfInlineTextHit {0, QStringLiteral("Under"), 90, 680, 150, 692, 12.0}));
}

class PdfTextHitFileTest : public ::testing::Test {
protected:
    QString source(const QByteArray& bytes) const
    {
        const QString path = dir_.file(QStringLiteral("page.pdf"));
        testing::writeFile(path, bytes);
        return path;
    }

    TempFolder dir_;
};

TEST_F(PdfTextHitFileTest, FindsTheLaterOfTwoOverlappingWordsWithThePageCounts)
{
    // Two words drawn on the same spot, a picture, a form and a line of blanks; the crop box is
    // offset, so the tap and the bounds are both measured from (36, 50).
    const QString path = source(testing::textPagePdf("BT /F1 12 Tf 100 700 Td (Under) Tj ET\n"
                                                     "BT /F2 14 Tf 100 700 Td (  Over ) Tj ET\n"
                                                     "q 50 0 0 50 300 300 cm /Im1 Do Q /Fm1 Do\n"
                                                     "BT /F1 12 Tf 100 500 Td (   ) Tj ET",
                                                     "/CropBox [36 50 576 742]"));
    const PdfTextHitLookup lookup = testing::run(PdfTextHitTest().lookup(path, 0, 120 - 36, 704 - 50, false));
    ASSERT_TRUE(lookup.hit.has_value());
    EXPECT_EQ(lookup.hit->text, QStringLiteral("  Over "));
    EXPECT_EQ(lookup.hit->fontSize, 14.0);
    EXPECT_LT(lookup.hit->left, 120 - 36);
    EXPECT_GT(lookup.hit->right, 120 - 36);
    EXPECT_LT(lookup.hit->bottom, 704 - 50);
    EXPECT_GT(lookup.hit->top, 704 - 50);
    EXPECT_EQ(lookup.textCount, 2);
    EXPECT_EQ(lookup.imageCount, 1);
    EXPECT_EQ(lookup.formCount, 1);

    // A miss still counts everything, and a non-finite tap is a miss, not a failure.
    const PdfTextHitLookup missed = testing::run(PdfTextHitTest().lookup(path, 0, std::numeric_limits<double>::quiet_NaN(), 654, true));
    EXPECT_EQ(missed, (PdfTextHitLookup {std::nullopt, 2, 1, 1}));
}

TEST_F(PdfTextHitFileTest, AScanOnlyPageHasNoTextAndBadPagesAndFilesFail)
{
    const QString scan = source(testing::textPagePdf("q 612 0 0 792 0 0 cm /Im1 Do Q"));
    EXPECT_EQ(testing::run(PdfTextHitTest().lookup(scan, 0, 300, 400, true)), (PdfTextHitLookup {std::nullopt, 0, 1, 0}));

    const auto range = testing::failureOfTask<pdf::RangeError>(PdfTextHitTest().lookup(scan, 1, 300, 400, true));
    EXPECT_EQ(range.name(), "pageIndex");
    EXPECT_EQ(testing::failureOfTask<pdf::RangeError>(PdfTextHitTest().lookup(scan, -1, 300, 400, true)).name(), "pageIndex");
    const auto missing = testing::failureOfTask<FileSystemException>(PdfTextHitTest().lookup(dir_.file(QStringLiteral("gone.pdf")), 0, 1, 1, false));
    EXPECT_EQ(missing.path(), dir_.file(QStringLiteral("gone.pdf")));
}

} // namespace
} // namespace app
