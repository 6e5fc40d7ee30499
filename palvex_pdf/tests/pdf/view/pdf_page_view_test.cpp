// Guards the page view: taps reported off the text or in the wrong frame on turned and cropped
// pages, pages drawn onto transparency, overlays left behind when the view scrolls or zooms, and
// keys taken from an editor that asked for them, and animated scrolls whose tasks never end.
#include "viewer_fixtures.h"

#include <QLabel>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace app::testing {
namespace {

// Four pages turned by 0, 90, 180 and 270 degrees; each crop box is 400 × 700 at (100, 50) of a
// 600 × 800 media box, with HELLO at user space (150, 700) and WORLD at (300, 100), 20 points.
std::vector<FixturePage> turnedAndCroppedPages()
{
    std::vector<FixturePage> pages;
    for (const int rotation : {0, 90, 180, 270}) {
        pages.push_back({"0 0 600 800", "100 50 500 750", rotation, {{150, 700, 20, "HELLO"}, {300, 100, 20, "WORLD"}}});
    }
    return pages;
}

// Dark pixels of the shot inside the rectangle.
int darkPixels(const QImage& shot, const QRect& rect)
{
    int dark = 0;
    for (int y = std::max(rect.top(), 0); y <= std::min(rect.bottom(), shot.height() - 1); ++y) {
        for (int x = std::max(rect.left(), 0); x <= std::min(rect.right(), shot.width() - 1); ++x) {
            dark += shot.pixelColor(x, y).lightness() < 100 ? 1 : 0;
        }
    }
    return dark;
}

class PdfPageViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = folder.file(QStringLiteral("turned.pdf"));
        writeFile(path, fixturePdf(turnedAndCroppedPages()));
        view.resize(900, 800);
        view.setInitialZoom(1.0);
        view.setAnimationsEnabled(false);
        view.show();
        ASSERT_TRUE(openAndWait(view, path));
    }

    // The viewport position of a displayed point (points from the page's displayed top-left).
    QPoint positionOf(int pageIndex, QPointF displayed)
    {
        const QRectF rect = view.pageRectInView(pageIndex);
        const PdfViewerPage page = *view.page(pageIndex + 1);
        return (rect.topLeft() + QPointF(displayed.x() * rect.width() / page.width(), displayed.y() * rect.height() / page.height())).toPoint();
    }

    TempFolder folder;
    QString path;
    PdfPageView view;
};

TEST_F(PdfPageViewTest, TapsArePdfPointsFromTheCropBoxOfTheUnturnedPage)
{
    std::vector<PdfPageTap> taps;
    view.setPageTapHandler([&](const PdfPageTap& tap) {
        taps.push_back(tap);
        return true;
    });
    // (60, 655) lies on the H of HELLO; (300, 300) on empty paper. Displayed positions worked out
    // by hand for each turn.
    struct Row {
        int pageIndex;
        QPointF displayed;
        QPointF expected;
        bool onText;
    };
    const Row rows[] = {
        {0, {60, 45}, {60, 655}, true},     {0, {300, 400}, {300, 300}, false},
        {1, {655, 60}, {60, 655}, true},    {1, {300, 300}, {300, 300}, false},
        {2, {340, 655}, {60, 655}, true},   {2, {100, 300}, {300, 300}, false},
        {3, {45, 340}, {60, 655}, true},    {3, {400, 100}, {300, 300}, false},
    };
    for (const Row& row : rows) {
        run(view.goToPage(row.pageIndex + 1, PdfPageAnchor::all));
        taps.clear();
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, positionOf(row.pageIndex, row.displayed));
        ASSERT_EQ(taps.size(), 1U) << row.pageIndex;
        const PdfPageTap& tap = taps.front();
        EXPECT_EQ(tap.pageIndex, row.pageIndex);
        EXPECT_NEAR(tap.x, row.expected.x(), 1.0) << row.pageIndex;
        EXPECT_NEAR(tap.y, row.expected.y(), 1.0) << row.pageIndex;
        EXPECT_EQ(tap.pageWidth, 400) << row.pageIndex;
        EXPECT_EQ(tap.pageHeight, 700) << row.pageIndex;
        EXPECT_EQ(tap.onText, row.onText) << row.pageIndex << " at " << row.displayed.x() << "," << row.displayed.y();
    }
}

TEST_F(PdfPageViewTest, OnlySimpleLeftTapsReachTheHandler)
{
    int taps = 0;
    view.setPageTapHandler([&](const PdfPageTap&) {
        ++taps;
        return false;
    });
    const QPoint onPage = positionOf(0, {300, 400});
    QTest::mouseClick(view.viewport(), Qt::RightButton, {}, onPage);
    EXPECT_EQ(taps, 0);
    // Off the pages, in the margin left of the column.
    const QRectF page = view.pageRectInView(0);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(static_cast<int>(page.left()) - 4, onPage.y()));
    EXPECT_EQ(taps, 0);
    // A long press is no tap.
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, onPage);
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, onPage, 2000);
    EXPECT_EQ(taps, 0);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, onPage + QPoint(20, 0));
    EXPECT_EQ(taps, 1);
}

TEST_F(PdfPageViewTest, PagesAreDrawnOntoWhitePaper)
{
    const QColor background(0x20, 0x40, 0x60);
    view.setBackgroundColor(background);
    ASSERT_TRUE(settle(view));
    const QImage shot = view.viewport()->grab().toImage();
    EXPECT_EQ(shot.pixelColor(positionOf(0, {300, 400})), QColor(Qt::white));
    EXPECT_EQ(shot.pixelColor(2, 2), background);
    // The word is drawn where the page's geometry puts it: dark pixels inside HELLO's box.
    EXPECT_GT(darkPixels(shot, QRect(positionOf(0, {50, 36}), positionOf(0, {115, 55}))), 50);
}

TEST_F(PdfPageViewTest, TilesOfALargePageLandWhereTheWholePageWould)
{
    // At 600 % a page is drawn in tiles; HELLO must still be inside its box on the turned pages.
    view.setZoom(6.0);
    for (const int pageIndex : {0, 1, 3}) {
        const PdfViewerPage page = *view.page(pageIndex + 1);
        const PdfMarkRect hello{50, 646, 115, 664};
        run(view.ensureVisible(pageIndex, hello, std::chrono::milliseconds(0)));
        ASSERT_TRUE(settle(view));
        const QImage shot = view.viewport()->grab().toImage();
        const QRectF rect = view.pageRectInView(pageIndex);
        const QRect word = page.pdfRectToView(hello, rect.size()).translated(rect.topLeft()).toRect();
        EXPECT_GT(darkPixels(shot, word), 500) << pageIndex;
        // Paper just beside the word, on the side away from WORLD.
        const QRect beside = page.pdfRectToView(PdfMarkRect{120, 646, 180, 664}, rect.size()).translated(rect.topLeft()).toRect();
        EXPECT_EQ(darkPixels(shot, beside), 0) << pageIndex;
    }
    EXPECT_LE(view.renderCache().bytes(), view.renderCache().budget());
}

TEST(PdfPageViewMemoryTest, OpensFromMemoryAndWithoutSelectionDragsPan)
{
    TempFolder folder;
    PdfPageView view;
    view.resize(700, 600);
    view.setInitialZoom(1.0);
    view.setTextSelectionEnabled(false);
    view.show();
    const QByteArray bytes = fixturePdf(turnedAndCroppedPages());
    view.openBytes(SecureBytes(QByteArrayView(bytes)), QStringLiteral("vault-1234"));
    ASSERT_TRUE(waitFor([&] { return view.isReady(); }));
    EXPECT_EQ(view.sourceName(), QStringLiteral("vault-1234"));
    EXPECT_EQ(view.pageCount(), 4);
    // A drag that starts on HELLO moves the pages instead of selecting.
    const QRectF rect = view.pageRectInView(0);
    const QPoint onWord = (rect.topLeft() + view.page(1)->pdfToView(QPointF(60, 655), rect.size())).toPoint();
    const int before = view.verticalScrollBar()->value();
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, onWord);
    QTest::mouseMove(view.viewport(), onWord - QPoint(0, 30));
    QTest::mouseMove(view.viewport(), onWord - QPoint(0, 60));
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, onWord - QPoint(0, 60));
    EXPECT_FALSE(view.hasTextSelection());
    EXPECT_EQ(view.verticalScrollBar()->value(), before + 60);
}

TEST_F(PdfPageViewTest, OverlaysFollowTheirPageAndLeaveWithIt)
{
    std::vector<int> built;
    view.setPageOverlayBuilder([&](QWidget* parent, const QRectF&, const PdfViewerPage& page) {
        built.push_back(page.pageIndex());
        auto* label = new QLabel(QString::number(page.pageNumber()), parent);
        label->setObjectName(QStringLiteral("overlay-%1").arg(page.pageIndex()));
        return std::vector<QWidget*>{label};
    });
    const auto overlay = [&](int index) { return view.viewport()->findChild<QLabel*>(QStringLiteral("overlay-%1").arg(index)); };
    const auto checkPlaced = [&](int index) {
        QLabel* label = overlay(index);
        ASSERT_NE(label, nullptr) << index;
        EXPECT_TRUE(label->isVisible());
        EXPECT_EQ(QRectF(label->geometry()), view.pageRectInView(index).toRect()) << index;
    };
    ASSERT_FALSE(built.empty());
    EXPECT_EQ(built.front(), 0);
    checkPlaced(0);

    view.setZoom(1.7);
    checkPlaced(0);
    run(view.goToPage(3));
    checkPlaced(2);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(overlay(0), nullptr);
}

TEST_F(PdfPageViewTest, AnimatedScrollsEndWhetherTheyFinishAreCutShortOrLoseTheirView)
{
    view.setAnimationsEnabled(true);
    QCoro::Task<> cutShort = view.goToPage(4, PdfPageAnchor::topLeft, std::chrono::milliseconds(2000));
    QCoro::Task<> finished = view.goToPage(3, PdfPageAnchor::topLeft, std::chrono::milliseconds(100));
    ASSERT_TRUE(waitFor([&] { return cutShort.isReady() && finished.isReady(); })) << "a scroll's task never ended";
    EXPECT_EQ(view.currentPageNumber(), 3);

    auto* gone = new PdfPageView;
    gone->resize(600, 500);
    gone->show();
    ASSERT_TRUE(openAndWait(*gone, path));
    QCoro::Task<> orphaned = gone->goToPage(4, PdfPageAnchor::topLeft, std::chrono::milliseconds(2000));
    delete gone;
    ASSERT_TRUE(waitFor([&] { return orphaned.isReady(); })) << "the scroll of a deleted view never ended";
}

TEST_F(PdfPageViewTest, KeysScrollUnlessAnEditorHoldsThem)
{
    bool editing = false;
    view.setKeySuspension([&] { return editing; });
    view.setFocus();
    const int before = view.verticalScrollBar()->value();
    QTest::keyClick(&view, Qt::Key_Down);
    const int after = view.verticalScrollBar()->value();
    EXPECT_GT(after, before);
    editing = true;
    QTest::keyClick(&view, Qt::Key_Down);
    QTest::keyClick(&view, Qt::Key_PageDown);
    EXPECT_EQ(view.verticalScrollBar()->value(), after);
}

} // namespace
} // namespace app::testing
