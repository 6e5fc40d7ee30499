// Guards the viewer adapter: zoom steps off by a point or past the limits, a reload that restores
// an impossible page or zoom, search counts that differ from the document's text, selections
// that lose or invent pages, copying from a document that forbids it, load failures that leave
// stale state, and notifications that run inside viewer callbacks or after dispose.
#include "support/manual_timer_source.h"
#include "viewer_fixtures.h"

#include "palvex_pdf/pdf/pdf_text_searcher.h"

#include <QScrollBar>

#include <gtest/gtest.h>

namespace app::testing {
namespace {

using namespace std::chrono_literals;

// Letter-size pages without a crop box or a turn. The text counts from 1, so the page at index 0
// reads "Page 1"; it starts at x 72 on baseline 700, which the tap test relies on.
std::vector<FixturePage> numberedPages(int count)
{
    std::vector<FixturePage> pages;
    for (int i = 1; i <= count; ++i) {
        pages.push_back({"0 0 612 792", {}, 0, {{72, 700, 24, "Page " + QByteArray::number(i)}}});
    }
    return pages;
}

// Opens real files in a real viewer, with a hand-driven clock for the search delay. open() may run
// several times in one test; taps and notifications then carry on from the earlier adapter, since
// nothing resets them.
class PdfReaderAdapterTest : public ::testing::Test {
protected:
    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = folder.file(name);
        writeFile(path, bytes);
        return path;
    }

    // A fresh adapter with its viewer on screen; waits until the viewer is ready or failed.
    PdfReaderAdapter& open(const QString& path, PdfReaderAdapterOptions options = {})
    {
        // Replaces whatever timers the caller's options held, so the search delay passes only when
        // a test advances the clock.
        options.timers = &clock;
        adapter = std::make_unique<PdfReaderAdapter>(options);
        // Connected before the viewer exists, so changes during loading are counted too. The
        // lambda has no receiver object and runs directly inside the signal; a notification sent
        // from within a viewer call would therefore show up in the count at once.
        QObject::connect(adapter.get(), &PdfReaderAdapter::changed, [this] { ++notifications; });
        // The fixture owns the returned viewer. On a second open the old adapter is already gone
        // here, and its view is deleted only once the new viewer has been made.
        view.reset(adapter->viewer(
            path,
            [this](const PdfPageTap& tap) {
                taps.push_back(tap);
                // Read at the time of the tap, so a test can change the answer after open().
                return consumeTaps;
            },
            {}, [] { return false; }));
        // Jumps to pages and matches need no timed scroll, so positions can be checked as soon as
        // their task is done.
        view->setAnimationsEnabled(false);
        view->resize(800, 600);
        view->show();
        // Either outcome ends the wait. A timeout is recorded but does not stop the test, so tests
        // that need a loaded document also assert isReady() or check values that only a loaded one
        // has.
        EXPECT_TRUE(waitFor([&] { return adapter->isReady() || adapter->loadFailed(); }));
        // Delivers what the load left queued, so that it does not count towards the test's own
        // steps.
        QCoreApplication::processEvents();
        return *adapter;
    }

    // Lets the queued notifications run; the number that did.
    int drainNotifications()
    {
        // Works on the difference, because the counter also holds notifications from loading and
        // earlier steps.
        const int before = notifications;
        QCoreApplication::processEvents();
        return notifications - before;
    }

    TempFolder folder;
    // Declared before the adapter, which keeps a pointer to it: members are destroyed in reverse
    // order, so the clock outlives the adapter.
    ManualTimerSource clock;
    std::unique_ptr<PdfReaderAdapter> adapter;
    // Declared after the adapter, so at the end of a test the view is destroyed first.
    std::unique_ptr<PdfPageView> view;
    std::vector<PdfPageTap> taps;
    bool consumeTaps = true;
    int notifications = 0;
};

TEST_F(PdfReaderAdapterTest, OpensAtTwoHundredPercentOnTheFirstPage)
{
    // No view to restore is given, so this shows the defaults. The zoom appears in two units:
    // zoomPercent() gives 200, the view state the factor 2.0. The page size stays in points,
    // whatever the zoom.
    PdfReaderAdapter& reader = open(write("ten.pdf", fixturePdf(numberedPages(10))));
    EXPECT_EQ(reader.pageCount(), 10);
    EXPECT_EQ(reader.pageNumber(), 1);
    EXPECT_DOUBLE_EQ(*reader.zoomPercent(), 200.0);
    EXPECT_EQ(reader.viewState(), (PdfReaderViewState{1, 2.0}));
    EXPECT_EQ(reader.currentPageSize(), QSizeF(612, 792));
    EXPECT_FALSE(reader.loadFailed());
}

// A step rounds the zoom to a whole percent, moves it by 10 points and clamps the result. From
// 1.504 that is 150 %, less 10, so 140 % and a factor of 1.4; without the rounding it would be
// 1.404.
TEST_F(PdfReaderAdapterTest, ZoomStepsStartFromTheWholePercentAndStayWithinTheLimits)
{
    PdfReaderAdapter& reader = open(write("one.pdf", fixturePdf(numberedPages(1))));
    // Asked of the view rather than written as a number, so the last row holds whatever the lower
    // limit is.
    const double minimum = view->minimumZoom();
    struct Step {
        double from;
        bool in;
        double expected;
    };
    const Step steps[] = {
        {7.956, true, 8.0},       // 796 % + 10 → 806 %, clamped to 800 %
        {1.9996, true, 2.1},      // 199.96 % is 200 % whole
        {1.504, false, 1.4},      // 150.4 % is 150 % whole
        {2.005, true, 2.11},      // halves away from zero: 200.5 % is 201 %
        {8.0, true, 8.0},
        {minimum, false, minimum}, // below the minimum nothing moves
    };
    for (const Step& step : steps) {
        // Sets the start afresh for each row, so no row depends on where the one before it ended.
        view->setZoom(step.from);
        run(step.in ? reader.zoomIn() : reader.zoomOut());
        EXPECT_NEAR(view->zoom(), step.expected, 1e-9) << step.from;
    }
}

TEST_F(PdfReaderAdapterTest, OnlyChangesOfTheWholePercentNotify)
{
    open(write("one.pdf", fixturePdf(numberedPages(1))));
    // 1.502 and 1.504 both round to 150 %, while 1.506 rounds to 151 %. The drain after this line
    // discards the change from the opening zoom.
    view->setZoom(1.502);
    drainNotifications();
    view->setZoom(1.504);
    EXPECT_EQ(drainNotifications(), 0);
    view->setZoom(1.506);
    EXPECT_EQ(drainNotifications(), 1);
    // Scrolling at one zoom says nothing either.
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->value() + 50);
    // With a single page the scroll cannot change the page number, so there is nothing to report.
    EXPECT_EQ(drainNotifications(), 0);
}

TEST_F(PdfReaderAdapterTest, ARestoredViewIsClampedToTheDocumentAndTheZoomLimits)
{
    const QString path = write("ten.pdf", fixturePdf(numberedPages(10)));
    struct Row {
        PdfReaderViewState restore;
        int page;
        std::optional<double> zoom; // none: the minimum
    };
    // Page 12 of 10 becomes 10 and page 0 becomes 1; a zoom of 9.5 becomes 8.0 and 0.05 the
    // minimum. The last row is in range and must come back untouched.
    const Row rows[] = {
        {{12, 9.5}, 10, 8.0},
        {{0, 0.05}, 1, std::nullopt},
        {{4, 1.25}, 4, 1.25},
    };
    for (const Row& row : rows) {
        PdfReaderViewState restore = row.restore;
        PdfReaderAdapter& reader = open(path, {.restoreView = restore});
        ASSERT_TRUE(reader.isReady());
        EXPECT_EQ(reader.pageNumber(), row.page) << row.restore.pageNumber;
        // The minimum is read from the view just opened, since each row has its own.
        EXPECT_NEAR(view->zoom(), row.zoom.value_or(view->minimumZoom()), 1e-9) << row.restore.pageNumber;
        // The adapter reports the clamped page, not the one asked for, so a state saved from here
        // fits the document.
        EXPECT_EQ(reader.viewState()->pageNumber, row.page);
    }
}

TEST_F(PdfReaderAdapterTest, GoingToAPageOutsideTheDocumentDoesNothing)
{
    PdfReaderAdapter& reader = open(write("ten.pdf", fixturePdf(numberedPages(10))));
    // Starts in the middle, so that clamping to page 1 or 10 would be noticed. Unlike a restored
    // view, a jump out of range is ignored and not clamped.
    run(reader.goToPage(3));
    EXPECT_EQ(reader.pageNumber(), 3);
    for (const int outside : {0, 11, -1}) {
        run(reader.goToPage(outside));
        EXPECT_EQ(reader.pageNumber(), 3) << outside;
    }
}

TEST_F(PdfReaderAdapterTest, DamagedAndPasswordProtectedFilesSetTheFailureFlag)
{
    // Has a PDF header and one object but no page tree, cross-reference table or trailer.
    std::vector<std::pair<QString, QString>> files = {{"damaged", write("damaged.pdf", "%PDF-1.4\n1 0 obj << /Type /Catalog >>\ngarbage")}};
    const QString plain = write("plain.pdf", fixturePdf(numberedPages(2)));
    const QString locked = folder.file(QStringLiteral("locked.pdf"));
    if (runPeer(QStringLiteral("qpdf"), {QStringLiteral("--encrypt"), QStringLiteral("secreto"), QStringLiteral("dueno"), QStringLiteral("256"),
                                         QStringLiteral("--"), plain, locked})) {
        files.emplace_back(QStringLiteral("password"), locked);
    } else {
        // Not fatal, so the damaged file is still checked without the tool.
        ADD_FAILURE() << "qpdf is missing (scripts/install-deps installs it)";
    }
    for (const auto& [what, path] : files) {
        PdfReaderAdapter& reader = open(path);
        EXPECT_TRUE(reader.loadFailed()) << what.toStdString();
        EXPECT_GT(notifications, 0) << what.toStdString();
        // After a failed load the getters have no value at all, rather than a zero or the last
        // known one.
        EXPECT_EQ(reader.pageCount(), std::nullopt);
        EXPECT_EQ(reader.zoomPercent(), std::nullopt);
        EXPECT_EQ(reader.viewState(), std::nullopt);
        EXPECT_EQ(reader.currentPageSize(), std::nullopt);
        EXPECT_FALSE(reader.hasSelectedText());
        // Calls on a failed document must still finish, since run() waits for their tasks, and
        // must leave the page number without a value.
        run(reader.goToPage(1));
        run(reader.zoomIn());
        EXPECT_EQ(reader.pageNumber(), std::nullopt);
    }
}

// Five pages with "alpha" in several cases, inside longer words, and "aaaa" for overlaps.
std::vector<FixturePage> searchPages()
{
    // "alpha" occurs five times whatever the case: three on page 1, counting "alphabet", one on
    // page 3 and one on page 5. Pages 2 and 4 have none, so going through the matches has to skip
    // pages.
    return {
        {"0 0 612 792", {}, 0, {{72, 700, 18, "Alpha beta ALPHA"}, {72, 650, 18, "alphabet soup"}}},
        {"0 0 612 792", {}, 0, {{72, 700, 18, "nothing here"}}},
        {"0 0 612 792", {}, 0, {{72, 700, 18, "aaaa and alpha"}}},
        {"0 0 612 792", {}, 0, {}},
        {"0 0 612 792", {}, 0, {{72, 100, 18, "last alpha"}}},
    };
}

// Only the text is lowered, so the needle must already be lower case. It must not be empty either:
// the position would not move on and the loop would not end.
int caseInsensitiveCount(const QString& text, const QString& needle)
{
    int count = 0;
    const QString haystack = text.toLower();
    // Goes on behind the whole hit, so hits do not overlap: "aa" in "aaaa" is found at 0 and 2,
    // which makes two and not three.
    for (qsizetype at = haystack.indexOf(needle); at >= 0; at = haystack.indexOf(needle, at + needle.size())) {
        ++count;
    }
    return count;
}

TEST_F(PdfReaderAdapterTest, SearchCountsMatchACaseInsensitiveCountOverPdftotext)
{
    const QString path = write("search.pdf", fixturePdf(searchPages()));
    // A separate program reads the same file, so the expected counts do not come from the code
    // under test. The dash sends its text to standard output.
    const auto text = runPeer(QStringLiteral("pdftotext"), {path, QStringLiteral("-")});
    ASSERT_TRUE(text) << "pdftotext is missing (scripts/install-deps installs it)";
    PdfReaderAdapter& reader = open(path);
    for (const QString& needle : {QStringLiteral("alpha"), QStringLiteral("aa"), QStringLiteral("a"), QStringLiteral("soup"), QStringLiteral("zebra")}) {
        // Upper case and surrounding blanks check two things: the query is trimmed but keeps its
        // case, and matching ignores case.
        reader.search(QStringLiteral("  ") + needle.toUpper() + QStringLiteral(" "));
        EXPECT_EQ(reader.query(), needle.toUpper());
        // Nothing is searched before the delay has passed.
        clock.advance(499ms);
        EXPECT_FALSE(reader.isSearching());
        EXPECT_TRUE(reader.isSearchStarting());
        // From the second needle on, this also shows that a new query drops the previous matches
        // at once, before its own search starts.
        EXPECT_EQ(reader.matchCount(), 0);
        clock.advance(1ms);
        // At exactly 500 ms the two flags change places. The search goes on after the clock call
        // returns, so its end has to be waited for.
        EXPECT_TRUE(reader.isSearching());
        EXPECT_FALSE(reader.isSearchStarting());
        ASSERT_TRUE(waitFor([&] { return !reader.isSearching(); }));
        EXPECT_EQ(reader.matchCount(), caseInsensitiveCount(QString::fromUtf8(*text), needle)) << needle.toStdString();
    }
    // A blank query takes effect without the clock being advanced.
    reader.search(QStringLiteral("   "));
    EXPECT_EQ(reader.matchCount(), 0);
    EXPECT_EQ(reader.query(), QString());
}

TEST_F(PdfReaderAdapterTest, MatchesAreVisitedInOrderWithoutWrappingAndGiveHighlightTargets)
{
    PdfReaderAdapter& reader = open(write("search.pdf", fixturePdf(searchPages())));
    reader.search(QStringLiteral("alpha"));
    clock.advance(500ms);
    ASSERT_TRUE(waitFor([&] { return !reader.isSearching(); }));
    ASSERT_EQ(reader.matchCount(), 5);
    // A finished search selects no match by itself; the first move does.
    EXPECT_EQ(reader.currentMatchNumber(), std::nullopt);
    EXPECT_EQ(reader.currentHighlightTarget(), std::nullopt);

    // With no current match, going back starts at the last one.
    run(reader.previousMatch());
    EXPECT_EQ(reader.currentMatchNumber(), 5);
    EXPECT_EQ(reader.pageNumber(), 5);
    run(reader.nextMatch());
    EXPECT_EQ(reader.currentMatchNumber(), 5);
    const auto last = reader.currentHighlightTarget();
    ASSERT_TRUE(last);
    // Targets count pages from 0, pageNumber() from 1, so page 5 is index 4 here.
    EXPECT_EQ(last->pageIndex, 4);
    ASSERT_EQ(last->rects.size(), 1U);
    // "alpha" after "last " at x 72, baseline 100, 18 points: a box on that line, right of 72.
    const PdfMarkRect box = last->rects.front();
    // PDF y grows upwards, so the bottom lies near the baseline and the top above it. A box
    // measured from the top of the page would sit near 792 - 100 = 692 and fail the check on the
    // bottom.
    EXPECT_GT(box.left, 100);
    EXPECT_LT(box.right, 200);
    EXPECT_LT(box.bottom, 101);
    EXPECT_GT(box.top, 105);

    for (int expected = 4; expected >= 1; --expected) {
        run(reader.previousMatch());
        EXPECT_EQ(reader.currentMatchNumber(), expected);
    }
    // One step back from the first match stays there instead of going round to the fifth.
    run(reader.previousMatch());
    EXPECT_EQ(reader.currentMatchNumber(), 1);
    EXPECT_EQ(reader.currentHighlightTarget()->pageIndex, 0);
    EXPECT_EQ(reader.pageNumber(), 1);
}

// Page 2 (index 1) and page 4 (index 3) have text; page 3 has none.
std::vector<FixturePage> selectionPages()
{
    // The three baselines on page 2 are 300 points apart, so its lines cannot merge into one
    // rectangle.
    return {
        {"0 0 612 792", {}, 0, {{72, 700, 18, "first page"}}},
        {"0 0 612 792", {}, 0, {{72, 700, 18, "upper line of two"}, {72, 400, 18, "middle line here"}, {72, 100, 18, "bottom line"}}},
        {"0 0 612 792", {}, 0, {}},
        {"0 0 612 792", {}, 0, {{72, 700, 18, "fourth page text"}}},
    };
}

TEST_F(PdfReaderAdapterTest, ASelectionOverSeveralPagesGivesOneTargetPerPageWithText)
{
    PdfReaderAdapter& reader = open(write("select.pdf", fixturePdf(selectionPages())));
    EXPECT_FALSE(reader.hasSelectedText());
    EXPECT_TRUE(run(reader.selectedHighlightTargets()).empty());
    // From inside "middle" on page 2 to inside "fourth" on page 4.
    view->selectText({1, {100, 405}}, {3, {90, 705}});
    EXPECT_TRUE(reader.hasSelectedText());
    const auto targets = run(reader.selectedHighlightTargets());
    // Page 3 lies inside the selection but has no text, so it gives no target, not even an empty
    // one.
    ASSERT_EQ(targets.size(), 2U);
    EXPECT_EQ(targets[0].pageIndex, 1);
    EXPECT_EQ(targets[1].pageIndex, 3);
    // Page 2 from "middle" down: its two lower lines.
    EXPECT_EQ(targets[0].rects.size(), 2U);
    for (const auto& target : targets) {
        for (const PdfMarkRect& rect : target.rects) {
            EXPECT_TRUE(rect.hasArea());
        }
    }
    // The ends cut into words: x 100 lies inside "middle" and x 90 inside "fourth". That is why
    // only "line here" is expected from the first line, and "text" must be missing from the last
    // page.
    const QString text = run(reader.selectedText());
    EXPECT_TRUE(text.contains(QStringLiteral("line here"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("bottom line"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("upper"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("text"))) << text.toStdString();

    // The same selection made backwards gives the same targets.
    view->selectText({3, {90, 705}}, {1, {100, 405}});
    // Targets come in page order, whichever end the selection started from.
    EXPECT_EQ(run(reader.selectedHighlightTargets()), targets);
}

TEST_F(PdfReaderAdapterTest, DraggingFromAWordSelectsAndATapElsewhereClearsTheSelection)
{
    PdfReaderAdapter& reader = open(write("select.pdf", fixturePdf(selectionPages())));
    // Turns a PDF point on page 1 into a viewport pixel: pdfToView() gives the offset within the
    // page at its shown size, and the page's corner is added. The rectangle is read on each call,
    // so it follows scrolling and zoom.
    const auto position = [&](QPointF pdf) {
        const QRectF rect = view->pageRectInView(0);
        return (rect.topLeft() + view->page(1)->pdfToView(pdf, rect.size())).toPoint();
    };
    // Across "first page" on page 1.
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, position({74, 705}));
    QTest::mouseMove(view->viewport(), position({110, 705}));
    QTest::mouseMove(view->viewport(), position({150, 705}));
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, position({150, 705}));
    // A drag must not also arrive as a tap.
    EXPECT_TRUE(taps.empty());
    EXPECT_TRUE(reader.hasSelectedText());
    // The selection exists as soon as the button is released, but its drawn form may come later.
    ASSERT_TRUE(waitFor([&] { return !view->shownSelection().empty(); }));
    const auto targets = run(reader.selectedHighlightTargets());
    ASSERT_EQ(targets.size(), 1U);
    EXPECT_EQ(targets[0].pageIndex, 0);
    EXPECT_FALSE(run(reader.selectedText()).isEmpty());

    // The handler now declines the tap, which leaves it to the viewer to clear the selection.
    consumeTaps = false;
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, position({300, 300}));
    ASSERT_EQ(taps.size(), 1U);
    EXPECT_FALSE(taps[0].onText);
    EXPECT_FALSE(reader.hasSelectedText());
}

TEST_F(PdfReaderAdapterTest, ADocumentThatForbidsCopyingHasNoSelectedText)
{
    const QString plain = write("plain.pdf", fixturePdf(selectionPages()));
    const QString locked = folder.file(QStringLiteral("nocopy.pdf"));
    // Fatal, unlike in the password test: without this file there is nothing left to check. The
    // extract option withdraws the permission to copy.
    ASSERT_TRUE(runPeer(QStringLiteral("qpdf"), {QStringLiteral("--encrypt"), QString(), QStringLiteral("dueno"), QStringLiteral("256"),
                                                 QStringLiteral("--extract=n"), QStringLiteral("--"), plain, locked}))
        << "qpdf is missing (scripts/install-deps installs it)";
    PdfReaderAdapter& reader = open(locked);
    ASSERT_TRUE(reader.isReady());
    view->selectText({1, {100, 405}}, {1, {200, 405}});
    // Proves that the view does hold a selection, so the empty answers below come from the adapter
    // respecting the permission.
    ASSERT_TRUE(view->hasTextSelection());
    EXPECT_FALSE(reader.hasSelectedText());
    EXPECT_TRUE(run(reader.selectedHighlightTargets()).empty());
    EXPECT_TRUE(run(reader.selectedText()).isEmpty());
}

TEST_F(PdfReaderAdapterTest, NotificationsAreQueuedAndNoneFollowsDispose)
{
    PdfReaderAdapter& reader = open(write("ten.pdf", fixturePdf(numberedPages(10))));
    drainNotifications();
    const int before = notifications;
    reader.search(QStringLiteral("page"));
    view->setZoom(1.3);
    // Nothing ran inside the calls.
    EXPECT_EQ(notifications, before);
    // At least one for the search and one for the zoom; more are allowed.
    EXPECT_GE(drainNotifications(), 2);

    reader.search(QStringLiteral("page 2"));
    view->setZoom(1.7);
    // Disposed with notifications still queued and the search delay still running; neither may
    // have any effect afterwards.
    reader.dispose();
    EXPECT_EQ(drainNotifications(), 0);
    // Well past the 500 ms delay, so a timer left running would start the search now.
    clock.advance(1s);
    // The view outlives dispose() and can still zoom, but the adapter no longer reports it or
    // gives a zoom.
    view->setZoom(1.1);
    EXPECT_EQ(drainNotifications(), 0);
    EXPECT_EQ(reader.zoomPercent(), std::nullopt);
}

TEST_F(PdfReaderAdapterTest, TapsReachTheReaderWithTheirConsumedFlag)
{
    open(write("ten.pdf", fixturePdf(numberedPages(10))));
    const QRectF rect = view->pageRectInView(0);
    // On "Page 1" (72, 700, 24 points) and on empty paper.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, (rect.topLeft() + view->page(1)->pdfToView(QPointF(80, 708), rect.size())).toPoint());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, (rect.topLeft() + view->page(1)->pdfToView(QPointF(300, 500), rect.size())).toPoint());
    // Both taps arrive, on text or not; onText tells them apart.
    ASSERT_EQ(taps.size(), 2U);
    EXPECT_TRUE(taps[0].onText);
    // The click falls on a whole pixel, so the point comes back slightly rounded.
    EXPECT_NEAR(taps[0].x, 80, 1);
    EXPECT_NEAR(taps[0].y, 708, 1);
    EXPECT_FALSE(taps[1].onText);
    EXPECT_EQ(taps[1].pageWidth, 612);
    EXPECT_EQ(taps[1].pageHeight, 792);
}

} // namespace
} // namespace app::testing
