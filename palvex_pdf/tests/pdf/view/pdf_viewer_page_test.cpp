// Guards the page frames of the viewer: taps and highlight boxes in the wrong place on turned pages
// and on crop boxes away from the origin.
#include "palvex_pdf/pdf/pdf_viewer_page.h"

#include <gtest/gtest.h>

namespace app {
namespace {

// A crop box of 400 × 700 at (100, 50) of its media box.
PdfViewerPage pageTurnedBy(int rotation)
{
    const double shownHeight = rotation == 90 || rotation == 270 ? 400 : 700;
    return PdfViewerPage(1, pdf::PdfRect{100, 50, 500, 750}, rotation, shownHeight);
}

TEST(PdfViewerPageTest, PdfPointsAndDisplayedPointsTurnWithThePage)
{
    // The PDF point (60, 655): near the unrotated top-left corner, 60 from the left edge.
    struct Row {
        int rotation;
        QSizeF shown;
        QPointF displayed;
    };
    const Row rows[] = {
        {0, {400, 700}, {60, 45}},
        {90, {700, 400}, {655, 60}},
        {180, {400, 700}, {340, 655}},
        {270, {700, 400}, {45, 340}},
    };
    for (const Row& row : rows) {
        const PdfViewerPage page = pageTurnedBy(row.rotation);
        EXPECT_EQ(page.size(), row.shown) << row.rotation;
        EXPECT_EQ(page.unrotatedWidth(), 400) << row.rotation;
        EXPECT_EQ(page.unrotatedHeight(), 700) << row.rotation;
        EXPECT_EQ(page.toDisplayed(QPointF(60, 655)), row.displayed) << row.rotation;
        EXPECT_EQ(page.toPdf(row.displayed), QPointF(60, 655)) << row.rotation;
        // At twice the size on screen.
        EXPECT_EQ(page.viewToPdf(row.displayed * 2, row.shown * 2), QPointF(60, 655)) << row.rotation;
    }
}

TEST(PdfViewerPageTest, RectanglesKeepTheirOrderAfterTurning)
{
    const PdfMarkRect mark{10, 20, 110, 60};
    for (const int rotation : {0, 90, 180, 270}) {
        const PdfViewerPage page = pageTurnedBy(rotation);
        const QRectF shown = page.toDisplayedRect(mark);
        EXPECT_EQ(shown.width() * shown.height(), 100.0 * 40.0) << rotation;
        EXPECT_EQ(page.toPdfRect(shown), mark) << rotation;
    }
}

TEST(PdfViewerPageTest, QtPdfTextBoxesBecomePointsFromTheCropBox)
{
    // QtPdf reports a box of user space (150, 696) – (215, 714) on a page shown 700 high as
    // left 150, top 700 − 714, whatever the rotation; the crop box starts at (100, 50).
    for (const int rotation : {0, 180}) {
        const PdfViewerPage page = pageTurnedBy(rotation);
        EXPECT_EQ(page.fromTextFrame(QRectF(150, -14, 65, 18)), (PdfMarkRect{50, 646, 115, 664})) << rotation;
        EXPECT_EQ(page.toTextFrame(QPointF(50, 655)), QPointF(150, -5)) << rotation;
    }
    const PdfViewerPage turned = pageTurnedBy(90);
    EXPECT_EQ(turned.fromTextFrame(QRectF(150, -314, 65, 18)), (PdfMarkRect{50, 646, 115, 664}));
}

} // namespace
} // namespace app
