// The home's header after the window grows, as a window manager's maximise does: the actions'
// white cell moves right, and the band where it stood before must show the band again, not a cut
// copy of the cell (the cell draws through a native window of its own that the window system
// moves without repainting what it leaves).
#include "ui/screens/screen_harness.h"

#include "palvex_pdf/ui/home/library_page.h"
#include "palvex_pdf/ui/shell/desktop_brand_header.h"
#include "palvex_pdf/ui/shell/velmora_brand_strip.h"

namespace app::testing {
namespace {

// Pixels of `area` (window logical coordinates) in `picture` (taken at scale `s`) that are nearly
// white; the band is a blue gradient there, the actions' cell is white.
int whitePixels(const QImage& picture, const QRect& area, qreal s)
{
    const QRect device(QPoint(qRound(area.left() * s), qRound(area.top() * s)), area.size() * s);
    int white = 0;
    for (int y = device.top(); y <= device.bottom(); ++y) {
        for (int x = device.left(); x <= device.right(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            white += c.red() > 225 && c.green() > 225 && c.blue() > 225 ? 1 : 0;
        }
    }
    return white;
}

TEST_F(ScreenTest, BrandHeaderRepaintedWhereTheActionsWereAfterTheWindowGrows)
{
    auto* home = new LibraryPage(context());
    show(home, QSize(860, 700));
    const VelmoraBrandStrip* strip = home->header()->strip();
    const QRect before(strip->actionsBox()->mapTo(&window(), QPoint(0, 0)), strip->actionsBox()->size());

    window().setFixedSize(1040, 700);
    settle();
    const QImage picture = capture(QStringLiteral("brand-header-after-growing"));
    const QRect after(strip->actionsBox()->mapTo(&window(), QPoint(0, 0)), strip->actionsBox()->size());
    ASSERT_GT(after.left(), before.left() + 40) << "the cell moved right";
    // The strip of band the cell left, inside the rows the cell covered.
    const QRect left(before.left() + 2, before.top() + 6, after.left() - before.left() - 8, before.height() - 12);
    EXPECT_EQ(whitePixels(picture, left, scale()), 0) << "a copy of the actions stayed where they were";
    EXPECT_GT(whitePixels(picture, after.adjusted(4, 4, -4, -4), scale()), 0) << "the cell itself is white";
    expectSound();
}

} // namespace
} // namespace app::testing
