// Guards the rectangle type, bounds under matrices, the appearance fit and the ink curve controls.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>
#include <vector>

#include "document_test_support.h"
#include "pdf_document/pdf_geometry.h"
#include "pdf_document/pdf_ink_curve.h"
#include "pdf_document/pdf_page_size.h"
#include "pdf_document/pdf_rect.h"

namespace pdf {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(GeometryTest, RectangleValueSemantics)
{
    // Any two opposite corners describe the same rectangle, because each axis is sorted on its
    // own.
    EXPECT_EQ(PdfRect::normalized(612, 792, 0, 0), (PdfRect { 0, 0, 612, 792 }));
    EXPECT_EQ(PdfRect::normalized(0, 792, 612, 0), (PdfRect { 0, 0, 612, 792 }));
    EXPECT_EQ((PdfRect { 0, 0, 100, 100 }).intersect({ 50, -10, 200, 60 }), (PdfRect { 50, 0, 100, 60 }));
    // Disjoint rectangles give an inverted overlap, left for the caller to test.
    EXPECT_EQ((PdfRect { 0, 0, 10, 10 }).intersect({ 20, 20, 30, 30 }), (PdfRect { 20, 20, 10, 10 }));
    // NaN differs from itself, so a rectangle that holds one is not even equal to an identical
    // copy.
    EXPECT_NE((PdfRect { kNaN, 0, 1, 1 }), (PdfRect { kNaN, 0, 1, 1 }));
    // -0.0 and 0.0 compare equal, so they must share a hash or an unordered set could hold both.
    EXPECT_EQ((PdfRect { -0.0, 0, 1, 1 }).hash(), (PdfRect { 0.0, 0, 1, 1 }).hash());
    const std::unordered_set<PdfRect> set { { 0, 0, 1, 1 }, { 0, 0, 1, 1 } };
    EXPECT_EQ(set.size(), 1U);
    EXPECT_EQ((PdfRect { 0, 0, 612, 792.5 }).toString(), "PdfRect(0.0, 0.0, 612.0, 792.5)");
    EXPECT_EQ(PdfPageSize::a4.toString(), "PdfPageSize(595.28, 841.89)");
}

TEST(GeometryTest, RectFromObjects)
{
    const auto document = testing::openBuilt(testing::fileOf({ "<< /Type /Pages /Kids [] /Count 0 >>", "[5 6 1 2]", "7.5" }));
    CosDocument& cos = document->cos();
    const auto parse = [&](const std::vector<CosObjectPtr>& items) { return pdfRectFrom(cos, std::make_shared<CosArray>(items)); };
    const auto integer = [](std::int64_t v) { return std::make_shared<CosInteger>(v); };
    // Object 3 is [5 6 1 2], so this covers both following the reference and sorting the corners.
    EXPECT_EQ(pdfRectFrom(cos, std::make_shared<CosReference>(3, 0)), (PdfRect { 1, 2, 5, 6 }));
    // Object 4 is 7.5, which shows that references inside the array are followed too. The name in
    // fifth place does no harm, while a name among the first four makes the result empty.
    EXPECT_EQ(parse({ integer(0), integer(0), std::make_shared<CosReference>(4, 0), integer(9), std::make_shared<CosName>("x") }),
        (PdfRect { 0, 0, 7.5, 9 }));
    EXPECT_FALSE(parse({ integer(0), integer(0), integer(1) }));
    EXPECT_FALSE(parse({ integer(0), integer(0), integer(1), std::make_shared<CosName>("x") }));
    EXPECT_FALSE(pdfRectFrom(cos, std::make_shared<CosInteger>(4)));
    EXPECT_FALSE(pdfRectFrom(cos, nullptr));
}

TEST(GeometryTest, BoundsAndFit)
{
    EXPECT_FALSE(boundsOfPoints({}));
    const std::vector<PdfPoint> points = { { 3, 4 }, { kNaN, -1 }, { -2, kNaN }, { 5, 10 } };
    // NaN is skipped per coordinate, not per point: the point (NaN, -1) still supplies the lowest
    // y and (-2, NaN) the lowest x.
    EXPECT_EQ(boundsOfPoints(points), (PdfRect { -2, -1, 5, 10 }));

    // A quarter turn with a shift: the box 0 0 20 10 lands on -10 0 0 20 and then moves by (5, 5).
    const PdfMatrix turn(0, 1, -1, 0, 5, 5);
    EXPECT_EQ(boundsUnderMatrix(turn, { 0, 0, 20, 10 }), (PdfRect { -5, 5, 5, 25 }));
    // The turned box is 10 × 20 and the target 20 × 60, hence the scales 2 and 3. The shifts are
    // 100 - 2 × (-5) = 110 and 200 - 3 × 5 = 185.
    EXPECT_EQ(fitFormToRect({ 0, 0, 20, 10 }, turn, { 100, 200, 120, 260 }), PdfMatrix(2, 0, 0, 3, 110, 185));
    // A box without width keeps scale 1 in that direction.
    EXPECT_EQ(fitFormToRect({ 0, 0, 0, 10 }, PdfMatrix::identity(), { 10, 10, 50, 30 }), PdfMatrix(1, 0, 0, 2, 10, 10));
}

TEST(GeometryTest, InkCurveControls)
{
    EXPECT_TRUE(pdfInkCurveControls(std::vector<PdfPoint> { { 1, 1 } }).empty());
    // Each pair belongs to one segment. With only two points the controls lie a sixth of the way
    // in from either end: (6, 12) / 6 = (1, 2).
    const auto two = pdfInkCurveControls(std::vector<PdfPoint> { { 0, 0 }, { 6, 12 } });
    ASSERT_EQ(two.size(), 1U);
    EXPECT_EQ(two[0].first, (PdfPoint { 1, 2 }));
    EXPECT_EQ(two[0].second, (PdfPoint { 5, 10 }));
    // At an inner point the direction is a sixth of the step between its neighbours: (6, 6) / 6 =
    // (1, 1). Taken from and added to (6, 0), it gives (5, -1) and (7, 1), so the curve passes the
    // corner smoothly.
    const auto three = pdfInkCurveControls(std::vector<PdfPoint> { { 0, 0 }, { 6, 0 }, { 6, 6 } });
    ASSERT_EQ(three.size(), 2U);
    EXPECT_EQ(three[0].second, (PdfPoint { 5, -1 }));
    EXPECT_EQ(three[1].first, (PdfPoint { 7, 1 }));
    EXPECT_EQ(three[1].second, (PdfPoint { 6, 5 }));
}

} // namespace
} // namespace pdf
