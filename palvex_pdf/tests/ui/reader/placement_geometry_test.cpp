// Guards the box rules of the signature and picture placements: a box that fitting moves instead
// of shrinking, a resize that lets the box run off the page or collapse, a vertical drag counted
// without the ratio, floating parts that leave the page area, and drawn ink that lands outside the
// box, sideways or upside down on a turned page.
#include "palvex_pdf/ui/reader/pdf_inline_placement_geometry.h"
#include "palvex_pdf/ui/reader/reader_placement_geometry.h"
#include "palvex_pdf/ui/reader/signature_drawing.h"

#include <gtest/gtest.h>

namespace app {
namespace {

namespace geometry = placement_geometry;

const QSizeF a4(595, 842);

void expectRect(const QRectF& actual, const QRectF& expected, const std::string& what)
{
    EXPECT_NEAR(actual.left(), expected.left(), 1e-9) << what;
    EXPECT_NEAR(actual.top(), expected.top(), 1e-9) << what;
    EXPECT_NEAR(actual.width(), expected.width(), 1e-9) << what;
    EXPECT_NEAR(actual.height(), expected.height(), 1e-9) << what;
}

SignatureDrawing drawingWith(QSizeF canvas, double fraction, bool rightAligned = true)
{
    return SignatureDrawing({}, canvas, rightAligned, fraction, std::nullopt);
}

TEST(PlacementGeometryTest, SignatureBoxStartsAtTheFootOfThePageWithTheCanvasRatio)
{
    EXPECT_DOUBLE_EQ(geometry::signatureRatio(QSizeF(440, 160)), 2.75);
    EXPECT_DOUBLE_EQ(geometry::signatureRatio(QSizeF(0, 0)), 3.0);
    EXPECT_DOUBLE_EQ(geometry::signatureRatio(QSizeF(440, 0)), 3.0);

    // 0.42 × 595 = 249.9 is capped at 230; 30 from the right, 65 above the bottom.
    expectRect(geometry::signatureDefaultRect(drawingWith(QSizeF(440, 160), 0.42), a4), QRectF(335, 842 - 230 / 2.75 - 65, 230, 230 / 2.75),
              "signature");
    expectRect(geometry::signatureDefaultRect(drawingWith(QSizeF(440, 160), 0.18), a4),
              QRectF(595 - 107.1 - 30, 842 - 107.1 / 2.75 - 65, 107.1, 107.1 / 2.75), "initials");
    EXPECT_DOUBLE_EQ(geometry::signatureDefaultRect(drawingWith(QSizeF(440, 160), 0.42, false), a4).left(), 30);
}

TEST(PlacementGeometryTest, FittingShrinksABoxAndNeverMovesIt)
{
    struct Case {
        QRectF box;
        QRectF expected;
        const char* what;
    };
    const Case cases[] = {
        {QRectF(100, 100, 200, 100), QRectF(100, 100, 200, 100), "inside: unchanged"},
        {QRectF(500, 100, 200, 100), QRectF(500, 100, 95, 47.5), "past the right edge: narrower, same corner"},
        {QRectF(100, 800, 200, 100), QRectF(100, 800, 84, 42), "past the bottom: shrunk to the room below"},
        {QRectF(-50, -20, 200, 100), QRectF(0, 0, 200, 100), "a corner off the page is clamped onto it"},
        {QRectF(595, 842, 200, 100), QRectF(595, 842, 0.1, 0.05), "no room at all: at least 0.1 wide"},
    };
    for (const Case& c : cases) {
        expectRect(geometry::fitSignatureRect(c.box, 2, a4), c.expected, c.what);
    }
}

TEST(PlacementGeometryTest, MovingStopsAtThePageEdgesWithTheSizeKept)
{
    const QRectF box(100, 100, 200, 100);
    expectRect(geometry::moveSignatureRect(box, QPointF(1000, 1000), a4), QRectF(395, 742, 200, 100), "past bottom right");
    expectRect(geometry::moveSignatureRect(box, QPointF(-1000, -1000), a4), QRectF(0, 0, 200, 100), "past top left");
    expectRect(geometry::moveSignatureRect(box, QPointF(12.5, -7), a4), QRectF(112.5, 93, 200, 100), "inside");
    expectRect(geometry::moveSignatureRect(QRectF(0, 0, 700, 100), QPointF(30, 0), a4), QRectF(0, 0, 700, 100), "wider than the page");
}

TEST(PlacementGeometryTest, PictureBoxTakesThePicturesRatioFromItsCorner)
{
    const QRectF start = geometry::imageDefaultRect(a4);
    expectRect(start, QRectF(202.5, 356, 190, 130), "default");
    expectRect(geometry::fitImageAspectRatio(start, 1000.0 / 500.0, a4), QRectF(202.5, 356, 190, 95), "landscape picture");
    expectRect(geometry::fitImageAspectRatio(start, 500.0 / 1000.0, a4), QRectF(202.5, 356, 190, 380), "portrait picture grows down");
    // Near the bottom there is less room below: the width gives way.
    expectRect(geometry::fitImageAspectRatio(QRectF(100, 742, 190, 130), 0.5, a4), QRectF(100, 742, 50, 100), "little room below");
    expectRect(geometry::boundImageRect(QRectF(500, 800, 190, 130), a4), QRectF(405, 712, 190, 130), "bounding moves onto the page");
    expectRect(geometry::boundImageRect(QRectF(10, 10, 900, 0.2), a4), QRectF(0, 10, 595, 1), "sides clamped to 1 .. the page");
}

TEST(PlacementGeometryTest, ResizeTakesTheLargerChangeAndStaysOnThePage)
{
    struct Case {
        QRectF box;
        QPointF drag;
        double ratio;
        double width;
        const char* what;
    };
    const Case cases[] = {
        {QRectF(100, 100, 200, 100), QPointF(30, 10), 2, 230, "horizontal wins"},
        {QRectF(100, 100, 200, 100), QPointF(10, 30), 2, 260, "vertical counts times the ratio"},
        {QRectF(100, 100, 200, 100), QPointF(20, 10), 2, 220, "a tie goes to the horizontal change"},
        {QRectF(100, 100, 200, 100), QPointF(-20, 10), 2, 180, "magnitudes compare, signs stay"},
        {QRectF(100, 100, 200, 100), QPointF(-500, 0), 2, 24, "never below 24"},
        {QRectF(100, 100, 200, 100), QPointF(900, 0), 2, 495, "never past the right edge"},
        {QRectF(100, 800, 40, 20), QPointF(900, 0), 2, 84, "never past the bottom edge"},
        {QRectF(580, 100, 10, 5), QPointF(-500, 0), 2, 15, "below 24 when the page leaves less"},
    };
    for (const Case& c : cases) {
        const QRectF resized = geometry::resizeKeepingRatio(c.box, c.drag, c.ratio, a4);
        expectRect(resized, QRectF(c.box.topLeft(), QSizeF(c.width, c.width / c.ratio)), c.what);
    }
}

TEST(PlacementGeometryTest, FloatingPartsStayInsideThePageArea)
{
    const QSizeF area(300, 400);
    EXPECT_EQ(geometry::barPosition(QRectF(50, 100, 80, 40), area), QPointF(50, 57));
    EXPECT_EQ(geometry::barPosition(QRectF(250, 20, 40, 20), area), QPointF(188, 0)) << "near the top the bar covers the box";
    EXPECT_EQ(geometry::barPosition(QRectF(40, 200, 40, 20), QSizeF(100, 400)), QPointF(0, 157)) << "an area under 112 wide";
    EXPECT_EQ(geometry::handlePosition(QRectF(50, 100, 80, 40), area), QPointF(115, 125)) << "centred on the corner";
    EXPECT_EQ(geometry::handlePosition(QRectF(250, 370, 50, 30), area), QPointF(270, 370)) << "kept inside";
    EXPECT_EQ(geometry::handlePosition(QRectF(0, 0, 10, 10), QSizeF(20, 20)), QPointF(0, 0)) << "an area under 30";
    EXPECT_EQ(geometry::bannerPosition(QRectF(100, 100, 80, 40), area), QPointF(40, 148));
    EXPECT_EQ(geometry::bannerPosition(QRectF(10, 380, 80, 20), area), QPointF(10, 352));
}

// A 440 x 160 canvas placed as a 220 x 80 box at (100, 200) of an A4 page shown at its size; the
// page is 595 x 842 unrotated.
ReaderPlacementFrame a4Frame(int rotation)
{
    const bool quarter = rotation == 90 || rotation == 270;
    const QSizeF displayed = quarter ? a4.transposed() : a4;
    return {.placementSpace = displayed, .pageOnScreen = displayed, .displayedHeight = displayed.height(), .rotation = rotation, .unrotated = a4};
}

TEST(PlacementGeometryTest, InkTurnsWithThePageAndStopsAtTheBoxEdges)
{
    // A stroke from the canvas's top-left corner to a point dragged beyond its right edge, and a
    // dot at its centre.
    const SignatureDrawing drawing({{QPointF(0, 0), QPointF(600, 40)}, {QPointF(220, 80)}}, QSizeF(440, 160), true, 0.42, std::nullopt);
    const QRectF box(100, 200, 220, 80);
    for (const int rotation : {0, 90, 180, 270}) {
        const ReaderPlacementFrame frame = a4Frame(rotation);
        const auto strokes = signatureStrokesToPdf(drawing, box, frame);
        ASSERT_EQ(strokes.size(), 2U);
        const auto expectAt = [&](const pdf::PdfPoint& actual, QPointF onScreen, const char* what) {
            const QPointF expected = placementPointToPdf(onScreen, frame);
            EXPECT_NEAR(actual.x, expected.x(), 1e-9) << what << " at " << rotation;
            EXPECT_NEAR(actual.y, expected.y(), 1e-9) << what << " at " << rotation;
        };
        expectAt(strokes[0][0], box.topLeft(), "canvas top-left on the box's top-left as seen");
        expectAt(strokes[0][1], QPointF(box.right(), box.top() + 20), "a point past the canvas on the box's right edge");
        expectAt(strokes[1][0], box.center(), "the centre");
        // The box's corners as the rectangle converts them: the ink lies inside it.
        const PdfMarkRect rect = placementToPdfRect(box, frame);
        for (const auto& stroke : strokes) {
            for (const pdf::PdfPoint& p : stroke) {
                EXPECT_TRUE(p.x >= rect.left - 1e-9 && p.x <= rect.right + 1e-9 && p.y >= rect.bottom - 1e-9 && p.y <= rect.top + 1e-9)
                    << rotation;
            }
        }
    }
    // Unturned, the canvas's top is the box's top in PDF space (y up).
    const auto flat = signatureStrokesToPdf(drawing, box, a4Frame(0));
    EXPECT_DOUBLE_EQ(flat[0][0].x, 100);
    EXPECT_DOUBLE_EQ(flat[0][0].y, 842 - 200);
    EXPECT_DOUBLE_EQ(flat[0][1].x, 320);
    // Turned a quarter, the displayed top edge is the unrotated left edge: the first point of the
    // stroke (the top-left as seen) has the smallest unrotated x of the box.
    const auto turned = signatureStrokesToPdf(drawing, box, a4Frame(90));
    EXPECT_DOUBLE_EQ(turned[0][0].x, placementToPdfRect(box, a4Frame(90)).left);
}

TEST(PlacementGeometryTest, TypedSizeFollowsTheWritersRule)
{
    EXPECT_NEAR(typedSignatureFontSize(QSizeF(200, 40), QString(30, QLatin1Char('a'))), 188 / 16.5, 1e-9);
    EXPECT_DOUBLE_EQ(typedSignatureFontSize(QSizeF(200, 40), QStringLiteral("a")), 25.6);
    EXPECT_DOUBLE_EQ(typedSignatureFontSize(QSizeF(100, 20), QString(60, QLatin1Char('a'))), 8);
    // Code points, not UTF-16 units: an emoji counts once.
    EXPECT_DOUBLE_EQ(typedSignatureFontSize(QSizeF(30, 100), QStringLiteral("\U0001F600")),
                     typedSignatureFontSize(QSizeF(30, 100), QStringLiteral("a")));
}

} // namespace
} // namespace app
