// Guards the reader window: tabs built, selected or closed in the wrong order, previews leaking
// into the library's workspace, a renamed or removed document showing a stale name, and a window
// that keeps another account's tabs after the account changed.
#include "reader_fixture.h"

#include "palvex_pdf/core/private_temp.h"
#include "palvex_pdf/pdf/pdf_reader_adapter.h"
#include "palvex_pdf/platform/staged_pdf_preview.h"
#include "palvex_pdf/ui/kit/elided_label.h"
#include "palvex_pdf/ui/shell/desktop_menu_controller.h"

#include <QDir>
#include <QSemaphore>
#include <QThreadPool>

namespace app {
namespace {

class ReaderWindowTest : public testing::ReaderFixture {};

// The tool belongs to the document in `document`, while the selection may be given to another tab.
// The loop runs with both selections to keep the two apart.
TEST_F(ReaderWindowTest, InitialTabsTakeTheToolAndTheSelection)
{
    const LibraryDocument a = addDocument(QStringLiteral("A.pdf"), 1);
    const LibraryDocument b = addDocument(QStringLiteral("B.pdf"), 2);
    for (const bool selectA : {false, true}) {
        // Without an active id the selection falls to `document`, so the first pass selects B. In
        // the second pass A is selected, yet `compress` still waits on B's tab.
        ReaderPage* page = open({.document = b, .initialTool = ReaderTool::compress, .documents = {a, b},
                                 .activeDocumentId = selectA ? std::optional(a.id()) : std::nullopt});
        EXPECT_EQ(tabIds(*page), (QStringList{a.id(), b.id()}));
        EXPECT_EQ(page->selectedId(), selectA ? a.id() : b.id());
        EXPECT_EQ(page->tabs()[0].initialTool, std::nullopt);
        EXPECT_EQ(page->tabs()[1].initialTool, ReaderTool::compress);
        // The page's own `active` parameter has to agree with the window's selection: B's page is
        // active in the first pass and inactive in the second.
        EXPECT_EQ(page->pageFor(b.id())->params().active, !selectA);
        EXPECT_TRUE(reports.empty()) << "nothing is reported at start";
        // Takes this reader off the stack, so the next pass does not open on top of it.
        navigator->pop();
    }
}

// All three numbers index the tabs in their opening order A, B, C, so they run from 0 to 2.
// `expectedSelected` also counts in that full list, not in the one left after closing: 2 means C
// even when C has moved to the second place.
struct CloseCase {
    int selected;
    int closed;
    int expectedSelected;
};

class ReaderCloseTest : public testing::ReaderFixture, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(ReaderCloseTest, ClosingATabSelectsItsNeighbour)
{
    const CloseCase& c = GetParam();
    const QList<LibraryDocument> docs = {addDocument(QStringLiteral("A.pdf"), 1), addDocument(QStringLiteral("B.pdf"), 2),
                                         addDocument(QStringLiteral("C.pdf"), 3)};
    ReaderPage* page = open({.document = docs[c.selected], .documents = docs});
    testing::run(page->closeTab(docs[c.closed].id()));
    // The expected list is the opening order with one entry taken out, so the check also fails if
    // closing rearranges the tabs that stay.
    QStringList expectedTabs = {docs[0].id(), docs[1].id(), docs[2].id()};
    expectedTabs.removeAt(c.closed);
    EXPECT_EQ(tabIds(*page), expectedTabs);
    EXPECT_EQ(page->selectedId(), docs[c.expectedSelected].id());
    // One report has to carry both the shorter list and the new selection. A separate report for
    // each would let a listener store a closed tab as the selected one.
    ASSERT_EQ(reports.size(), 1U);
    EXPECT_EQ(reports.back().first, expectedTabs);
    EXPECT_EQ(reports.back().second, docs[c.expectedSelected].id());
    EXPECT_EQ(page->pageFor(docs[c.closed].id()), nullptr);
}

// The first two cases close the selected tab: from B the selection goes to the right neighbour C,
// and from C, which has none on its right, to B on its left. The other two close an unselected tab
// and the selection stays put, even when closing A moves the selected C from place 2 to place 1.
INSTANTIATE_TEST_SUITE_P(Tabs, ReaderCloseTest,
                         ::testing::Values(CloseCase{1, 1, 2}, CloseCase{2, 2, 1}, CloseCase{0, 2, 0}, CloseCase{2, 0, 2}));

TEST_F(ReaderWindowTest, ClosingTheOnlyTabReportsAnEmptyWorkspaceAndLeaves)
{
    const LibraryDocument a = addDocument(QStringLiteral("A.pdf"), 1);
    // A guarded pointer, because closing the last tab makes the window leave and its page may then
    // be deleted. Nothing below uses the page after the close.
    const QPointer<ReaderPage> page = open({.document = a});
    testing::run(page->closeTab(a.id()));
    ASSERT_EQ(reports.size(), 1U);
    EXPECT_TRUE(reports.back().first.isEmpty());
    // With no tab left there is no selected id either, so the report carries an empty optional and
    // not the id of the tab just closed.
    EXPECT_EQ(reports.back().second, std::nullopt);
    // Depth 1 is the page under the reader, so the reader has left the stack.
    EXPECT_EQ(navigator->depth(), 1);
}

TEST_F(ReaderWindowTest, OpeningAnOpenDocumentSelectsItAndMarksItOpened)
{
    const LibraryDocument a = addDocument(QStringLiteral("A.pdf"), 1);
    const LibraryDocument b = addDocument(QStringLiteral("B.pdf"), 2);
    ReaderPage* page = open({.document = b, .documents = {a, b}});
    // Puts a gap between the stamp taken at import and the one taken on opening. The strict
    // comparison below would fail if both fell on the same clock tick.
    QTest::qWait(2);
    EXPECT_TRUE(testing::run(ReaderPage::openInActiveWorkspace(repository, {a})));
    // Still two tabs: the open document is selected where it stands and gets no second tab.
    EXPECT_EQ(tabIds(*page), (QStringList{a.id(), b.id()}));
    EXPECT_EQ(page->selectedId(), a.id());
    EXPECT_EQ(repository.documents().front().id(), a.id()) << "newest opened first";
    // `a` was taken before the opening and still holds the old stamp, so it serves as the value to
    // compare with.
    EXPECT_GT(repository.documents().front().lastOpenedAt().microsecondsSinceEpoch(), a.lastOpenedAt().microsecondsSinceEpoch());
    EXPECT_EQ(reports.back().second, a.id());
}

TEST_F(ReaderWindowTest, PreviewsAreNeverReportedAndTabNamesFollowTheLibrary)
{
    const LibraryDocument a = addDocument(QStringLiteral("A.pdf"), 1);
    const LibraryDocument b = addDocument(QStringLiteral("B.pdf"), 2);
    const QString outside = folder.file(QStringLiteral("outside.pdf"));
    // A readable PDF that the library does not know: the bytes are B's, but the file lies outside
    // the repository.
    testing::writeFile(outside, testing::readFile(repository.documentPath(b)));
    const StagedPdfPreview preview = testing::run(stagePdfPreview(outside, QStringLiteral("Fuera.pdf")));
    ReaderPage* page = open({.document = a});
    EXPECT_TRUE(testing::run(ReaderPage::openPreviewsInActiveWorkspace(repository, {preview}, ReaderTool::split)));
    EXPECT_EQ(tabIds(*page), (QStringList{a.id(), preview.id()}));
    EXPECT_EQ(page->tabs()[1].initialTool, ReaderTool::split);
    EXPECT_EQ(page->selectedId(), preview.id());
    // The window shows two tabs but reports one. With the preview selected, the reported selection
    // falls back to the library document A, so no preview id reaches the stored workspace.
    EXPECT_EQ(reports.back().first, QStringList{a.id()});
    EXPECT_EQ(reports.back().second, a.id()) << "the selected preview is not reported";

    testing::run(repository.renameDocument(a.id(), QStringLiteral("Contrato firmado")));
    // Carries out pending deletions first, so that the search by object name cannot come upon a
    // tab widget that is already given up.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto* name = page->findChild<QWidget*>(QStringLiteral("reader-tab-") + a.id())->findChild<ElidedLabel*>(QStringLiteral("reader-tab-name"));
    // The new name was passed without an extension, and the tab shows it with `.pdf` added.
    EXPECT_EQ(name->text(), QStringLiteral("Contrato firmado.pdf"));
    testing::run(repository.remove(a.id()));
    // The removed document's tab is still in place, but the library can no longer supply its name,
    // so the tab has to remember the last one.
    EXPECT_EQ(page->tabName(page->tabs()[0]), QStringLiteral("Contrato firmado.pdf")) << "a removed document keeps its last name";

    testing::run(page->closeTab(preview.id()));
    // The staged copy belongs to the tab and goes with it. Its deletion may finish after the close
    // has returned, so the test waits for it.
    READER_WAIT_FOR(!QFile::exists(preview.path()));
}

TEST_F(ReaderWindowTest, AnAccountChangeEndsEveryWindowAndOnlyTheFrontOneLeaves)
{
    // Both documents need at least two pages, because the edits below swap the first two.
    const LibraryDocument a = addDocument(QStringLiteral("A.pdf"), 2);
    const LibraryDocument b = addDocument(QStringLiteral("B.pdf"), 3);
    const QPointer<ReaderPage> covered = open({.document = a});
    ASSERT_TRUE(testing::run(covered->pageFor(a.id())->stageEdit(testing::swapFirstTwoPages, QStringLiteral("A-editado.pdf"))));
    // The path is copied now, since the account change empties the tabs and the page can no longer
    // be asked for it.
    const QString coveredDraft = *covered->pageFor(a.id())->stagedFile();
    const QString outside = folder.file(QStringLiteral("outside.pdf"));
    testing::writeFile(outside, testing::readFile(repository.documentPath(b)));
    const StagedPdfPreview preview = testing::run(stagePdfPreview(outside));
    // The front window holds a preview and a library document with a draft, so one account change
    // has to clean up both kinds of file.
    const QPointer<ReaderPage> front = open({.document = ReaderPage::previewDocument(preview), .documents = {b}, .previews = {preview}});
    ReaderDocumentPage* bTab = front->pageFor(b.id());
    ASSERT_TRUE(testing::run(bTab->stageEdit(testing::swapFirstTwoPages, QStringLiteral("B-editado.pdf"))));
    const QString draft = *bTab->stagedFile();
    // Drops the reports from opening, so the exact count below covers the account change alone.
    reports.clear();

    repository.setActiveAccountId(QStringLiteral("otra-cuenta"));
    // These checks follow without any wait: both windows must have dropped their tabs by the time
    // the account setter returns. Only leaving the screen and deleting files may take longer.
    EXPECT_TRUE(covered->sessionEnded());
    EXPECT_TRUE(front->sessionEnded());
    EXPECT_TRUE(covered->tabs().empty());
    EXPECT_TRUE(front->tabs().empty());
    // One empty report from each window, the covered one included.
    ASSERT_EQ(reports.size(), 2U);
    EXPECT_TRUE(reports[0].first.isEmpty() && reports[1].first.isEmpty());
    READER_WAIT_FOR(front.isNull());
    EXPECT_FALSE(covered.isNull()) << "the covered window stays until backed out";
    EXPECT_TRUE(navigator->isCurrent(covered));
    READER_WAIT_FOR(!QFile::exists(draft));
    READER_WAIT_FOR(!QFile::exists(coveredDraft));
    READER_WAIT_FOR(!QFile::exists(preview.path()));
    // The covered window is still on the stack but has ended, so it must not take the document,
    // and the call answers false.
    EXPECT_FALSE(testing::run(ReaderPage::openInActiveWorkspace(repository, {a})));
    EXPECT_TRUE(navigator->maybePop()) << "the ended window has no pop guard";
}

TEST_F(ReaderWindowTest, TheMenuFollowsTheSelectedTab)
{
    // `menu` and `withMenu` are locals that the page works with, so the page has to be gone before
    // this scope ends. The pop and the flush of deferred deletions at the end see to that.
    DesktopMenuController menu;
    AppContext withMenu{AppContext::Members{.repository = repository, .language = language, .messenger = messenger.application(),
                                            .timers = clock, .menu = &menu}};
    const LibraryDocument a = addDocument(QStringLiteral("A.pdf"), 1);
    const LibraryDocument b = addDocument(QStringLiteral("B.pdf"), 2);
    auto* page = new ReaderPage(withMenu, {.document = b, .documents = {a, b}});
    pushes.push_back(navigator->pushRoute(page));
    READER_WAIT_FOR(page->pageFor(b.id())->isDocumentReady());
    ASSERT_EQ(menu.registrationCount(), 1);
    // The print action is null until the selected tab can offer it, hence the wait before
    // comparing.
    READER_WAIT_FOR(menu.activeActions()->print != nullptr);
    EXPECT_EQ(menu.activeActions()->print, page->pageFor(b.id())->menuActions().print);
    page->selectTab(a.id());
    EXPECT_EQ(menu.registrationCount(), 1) << "the tab left behind dropped its registration";
    READER_WAIT_FOR(menu.activeActions()->print != nullptr);
    EXPECT_EQ(menu.activeActions()->print, page->pageFor(a.id())->menuActions().print);
    // Sets the busy state directly, with no real print job behind it.
    page->pageFor(a.id())->flags().printing = true;
    page->pageFor(a.id())->setProgressMessage(std::nullopt);
    // Leaving the tab and coming back registers its actions anew, this time with the printing flag
    // set.
    page->selectTab(b.id());
    page->selectTab(a.id());
    EXPECT_EQ(menu.activeActions()->print, nullptr) << "a busy tab offers no printing";
    page->pageFor(a.id())->flags().printing = false;
    navigator->pop();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(ReaderWindowTest, OnADamagedPdfTheWordHandOffStartsAndSplitNeverDoes)
{
    const QString broken = folder.file(QStringLiteral("broken.pdf"));
    // The header looks like a PDF but nothing usable follows, so staging accepts the file and the
    // failure comes later, on loading.
    testing::writeFile(broken, "%PDF-1.7\nthis is no PDF at all\n");
    const StagedPdfPreview word = testing::run(stagePdfPreview(broken, QStringLiteral("word.pdf")));
    const StagedPdfPreview split = testing::run(stagePdfPreview(broken, QStringLiteral("split.pdf")));
    // Built by hand so that the signal is connected before the push. A start during the push would
    // otherwise be missed.
    auto* page = new ReaderPage(context, {.document = ReaderPage::previewDocument(word), .initialTool = ReaderTool::pdfToWord, .previews = {word}});
    std::vector<ReaderTool> started;
    QObject::connect(page->pageFor(word.id()), &ReaderDocumentPage::initialToolStarted, [&](ReaderTool t) { started.push_back(t); });
    pushes.push_back(navigator->pushRoute(page));
    READER_WAIT_FOR(started.size() == 1U);
    EXPECT_EQ(started[0], ReaderTool::pdfToWord);
    testing::run(page->openPreviews({split}, ReaderTool::split));
    ReaderDocumentPage* splitTab = page->pageFor(split.id());
    QObject::connect(splitTab, &ReaderDocumentPage::initialToolStarted, [&](ReaderTool t) { started.push_back(t); });
    // Split needs a loaded document. Waiting for the failed load first makes sure the moment at
    // which it could have started has come.
    READER_WAIT_FOR(splitTab->adapter()->loadFailed());
    // An event that must not happen cannot be waited for, so a short pause gives a late start time
    // to show up in `started`.
    QTest::qWait(100);
    EXPECT_EQ(started.size(), 1U);
}

// Closing the reader while the Word copy is prepared (the old copies swept on a worker) must
// neither touch the closed tab nor leave the copy's folder behind.
TEST_F(ReaderWindowTest, AWordCopyStillBeingPreparedWhenTheReaderClosesIsDropped)
{
    const LibraryDocument document = addDocument(QStringLiteral("A.pdf"), 2);
    auto* page = new ReaderPage(context, {.document = document, .initialTool = ReaderTool::pdfToWord});
    // The global pool is shared by the whole process, so the blocking jobs have to be released and
    // finished before this test ends.
    QThreadPool& pool = *QThreadPool::globalInstance();
    const int workers = pool.maxThreadCount();
    QSemaphore held;
    bool started = false;
    QObject::connect(page->pageFor(document.id()), &ReaderDocumentPage::initialToolStarted, [&](ReaderTool) {
        started = true;
        // Every worker busy until the reader is gone: the sweep queues behind them. Bounded, so
        // a close that waited for a worker would only be slow, never hang.
        for (int i = 0; i < workers; ++i) {
            // The job holds `held` by reference, which is why the pool is drained below before the
            // semaphore goes out of scope.
            pool.start([&held] { (void)held.tryAcquire(1, 60'000); });
        }
    });
    pushes.push_back(navigator->pushRoute(page));
    READER_WAIT_FOR(started);
    navigator->pop();
    // Deletes the page now, while the workers are still blocked, so the preparation goes on with
    // its tab already gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // One permit for each blocking job. They return at once and the queued work gets its turn.
    held.release(workers);
    ASSERT_TRUE(pool.waitForDone(60'000));
    // Work that ends on a worker may post its result back to this thread. Several rounds let such
    // a result, and whatever it posts in turn, arrive before the folder is examined.
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
    }
    const QDir previews(privateTempRoot() + QStringLiteral("/word-previews"));
    // Passes both when the folder is empty and when it was never made, since a missing directory
    // lists nothing.
    EXPECT_EQ(previews.entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList());
}

} // namespace
} // namespace app
