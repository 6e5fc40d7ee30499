// Guards the library home's hand-offs on a real library: the sample imported twice, "Open PDF"
// entering the library, desktop paths opened one by one or lost behind a busy action, a failed
// path hiding the others, reader windows stacked instead of reused, the workspace forgetting tabs
// or keeping removed and vaulted documents, vault actions on a locked library, busy left set by a
// failure, the menu's commands while busy, the search field losing focus or caret when the library
// changes, snack bars or leftovers after the home has gone, and a recovery notice shown early or twice.
#include "library_home_fixture.h"

#include "palvex_pdf/ui/home/library_home_widgets.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>

namespace app::testing {
namespace {

using LibraryPageTest = LibraryHomeFixture;

// The sample is opened twice by different routes, first through the button and then through
// openExample(). One stored document and the same tab id after both show that the second import
// finds the first copy instead of adding another.
TEST_F(LibraryPageTest, FirstStartOffersTheSampleAndOpensTheSameDocumentTwice)
{
    show();
    EXPECT_TRUE(shown(QStringLiteral("home-welcome-banner")));
    EXPECT_TRUE(shown(QStringLiteral("home-what-do")));
    // The count comes first because the loop below would pass without checking anything if the
    // list of cards were empty.
    ASSERT_EQ(home->quickActions()->cards().size(), 5U);
    for (const auto* card : home->quickActions()->cards()) {
        EXPECT_TRUE(card->isVisible() && card->isEnabled()) << card->objectName().toStdString();
    }
    EXPECT_TRUE(shown(QStringLiteral("home-empty-library")));
    // The browser may leave its own empty card unbuilt or keep it hidden. Both are accepted, so a
    // null result is no failure here.
    const QWidget* folderEmpty = find(QStringLiteral("library-documents-empty"));
    EXPECT_TRUE(folderEmpty == nullptr || !folderEmpty->isVisible()) << "no second empty card from the browser";

    click(QStringLiteral("home-try-example"));
    // Both conditions are needed: a reader on screen does not by itself prove that the action has
    // ended, and the repository and the busy flag are read right after.
    HOME_WAIT_FOR(reader() != nullptr && !home->isBusy());
    const QList<LibraryDocument> stored = repository.documents();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.first().name(), QStringLiteral("Guía de ejemplo.pdf"));
    EXPECT_EQ(tabIds(*reader()), QStringList{stored.first().id()});
    EXPECT_FALSE(home->isBusy());

    navigator->pop();
    HOME_WAIT_FOR(navigator->currentPage() == home);
    EXPECT_FALSE(shown(QStringLiteral("home-empty-library"))) << "the library holds a document now";
    run(home->openExample());
    HOME_WAIT_FOR(reader() != nullptr);
    EXPECT_EQ(repository.documents().size(), 1) << "found again by its content";
    EXPECT_EQ(tabIds(*reader()), QStringList{stored.first().id()});
}

// The three ways get the same file from the same panel, so the trigger is the one thing that
// differs: 0 is the card, 1 the button, 2 Ctrl+O. The stored document is there so that "unchanged"
// means a count of 1 and not an empty library.
TEST_F(LibraryPageTest, OpenPdfByCardButtonAndShortcutGivesAViewOnlyTab)
{
    addDocument(QStringLiteral("Contrato.pdf"));
    show();
    const QString outside = writePdf(QStringLiteral("Informe.pdf"), 2);
    const std::vector<std::function<void()>> ways{
        [this] { click(QStringLiteral("home-quick-openPdf")); },
        [this] { click(QStringLiteral("home-open-pdf")); },
        [this] { QTest::keyClick(window.get(), Qt::Key_O, Qt::ControlModifier); },
    };
    for (std::size_t way = 0; way < ways.size(); ++way) {
        SCOPED_TRACE(way);
        // The answer is laid down before the panel is asked for. The busy test does it the other
        // way round and answers a panel that is already waiting, so the fake must go on taking
        // both orders.
        panels.choose(outside);
        ways[way]();
        HOME_WAIT_FOR(reader() != nullptr);
        ASSERT_EQ(reader()->tabs().size(), 1U);
        // front() relies on the size asserted just above, and the tab is read before the pop below
        // lets its reader go.
        const ReaderPage::Tab& tab = reader()->tabs().front();
        EXPECT_TRUE(tab.preview.has_value()) << "view-only";
        EXPECT_EQ(tab.document.name(), QStringLiteral("Informe.pdf"));
        EXPECT_EQ(repository.documents().size(), 1) << "the library is unchanged";
        navigator->pop();
        // Before the popped reader is deleted: the next Ctrl+O must already reach the home.
        EXPECT_EQ(menu.registrationCount(), 1) << "the popped reader still answers the menu";
        HOME_WAIT_FOR(navigator->currentPage() == home && !home->isBusy());
    }
    // One request for each way makes three in all. A trigger that asked for the panel twice would
    // be caught here, although each round on its own looked right.
    ASSERT_EQ(panels.requests().size(), 3U);
    EXPECT_EQ(panels.requests().front().types.front().extensions, QStringList{QStringLiteral("pdf")});
    EXPECT_TRUE(home->workspaceDocuments().isEmpty()) << "previews never enter the workspace";

    // The cancel is also laid down in advance. The click starts the action at once, so the wait
    // ends after the cancelled panel has been dealt with and not before it was asked for.
    panels.cancel();
    click(QStringLiteral("home-open-pdf"));
    HOME_WAIT_FOR(!home->isBusy());
    EXPECT_EQ(navigator->currentPage(), home) << "a cancelled panel opens nothing";
    EXPECT_TRUE(shownMessages.isEmpty());
}

// The unreadable path sits in the middle on purpose: it must neither stop the one behind it nor
// leave a gap. From Uno, notas and Dos come tabs 0 and 1, Uno and Dos, with the last one selected.
TEST_F(LibraryPageTest, DesktopPathsOpenTogetherInArrivalOrderAndABadOneIsToldApart)
{
    show();
    const QString first = writePdf(QStringLiteral("Uno.pdf"));
    const QString notes = folder.file(QStringLiteral("notas.txt"));
    writeFile(notes, "solo texto");
    const QString second = writePdf(QStringLiteral("Dos.pdf"));
    deliverPaths({first, notes, second});
    HOME_WAIT_FOR(reader() != nullptr && !home->isBusy());
    ASSERT_EQ(reader()->tabs().size(), 2U) << "one window for the burst";
    EXPECT_EQ(reader()->tabs()[0].document.name(), QStringLiteral("Uno.pdf"));
    EXPECT_EQ(reader()->tabs()[1].document.name(), QStringLiteral("Dos.pdf"));
    EXPECT_EQ(reader()->selectedId(), reader()->tabs()[1].document.id());
    // The count is taken after the flush, so that a message still on its way would be counted as
    // well.
    flushMessages();
    ASSERT_EQ(shownMessages.size(), 1) << shownMessages.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(shownMessages.first().startsWith(QStringLiteral("No se pudo completar la acción")));
    EXPECT_TRUE(repository.documents().isEmpty());
}

// The move is started but not waited for, since it ends when the vault page is popped. Until then
// the home is busy, and a path that arrives has to stay in the queue.
TEST_F(LibraryPageTest, APathArrivingDuringAVaultMoveOpensRightAfterTheVaultCloses)
{
    const LibraryDocument document = addDocument(QStringLiteral("Privado.pdf"));
    show();
    auto moving = home->moveToVault(document);
    // The size is tested first so that front() is not called while there is no vault page yet.
    HOME_WAIT_FOR(vaultPages.size() == 1 && navigator->currentPage() == vaultPages.front().first);
    EXPECT_EQ(vaultPages.front().second.documentId, document.id());
    EXPECT_FALSE(vaultPages.front().second.changePin);

    deliverPaths({writePdf(QStringLiteral("Llega.pdf"))});
    HOME_WAIT_FOR(home->queuedPathCount() == 1);
    // Lets the event loop run for a moment, so that a queue emptied too early would have the time
    // to do so. Without it the next check would merely repeat the wait above.
    QTest::qWait(20);
    EXPECT_EQ(home->queuedPathCount(), 1) << "it waits for the busy move";

    // Closing the vault is what frees the queue. The reader must appear before the test collects
    // the move's result below, so opening the path cannot depend on that.
    navigator->pop();
    HOME_WAIT_FOR(reader() != nullptr);
    ASSERT_EQ(reader()->tabs().size(), 1U);
    EXPECT_EQ(reader()->tabs().front().document.name(), QStringLiteral("Llega.pdf"));
    run(std::move(moving));
    EXPECT_EQ(home->queuedPathCount(), 0);
}

// Follows one workspace through its changes: a, b and c opened, the reader closed, d opened, d
// removed. The list goes from a, b, c to a, b, c, d and back, and the selected document from c to
// d to c.
TEST_F(LibraryPageTest, TheWorkspaceFollowsTheReaderAndForgetsRemovedDocuments)
{
    const LibraryDocument a = addDocument(QStringLiteral("A.pdf"));
    const LibraryDocument b = addDocument(QStringLiteral("B.pdf"));
    const LibraryDocument c = addDocument(QStringLiteral("C.pdf"));
    const LibraryDocument d = addDocument(QStringLiteral("D.pdf"));
    show();

    run(home->open(a));
    ReaderPage* first = reader();
    ASSERT_NE(first, nullptr);
    run(home->open(b));
    run(home->open(c));
    EXPECT_EQ(reader(), first) << "the open window takes them as tabs";
    // Depth 2 is the home plus one reader. Had b and c been given windows of their own, it would
    // be 4.
    EXPECT_EQ(navigator->depth(), 2);
    EXPECT_EQ(tabIds(*first), (QStringList{a.id(), b.id(), c.id()}));

    const int builds = home->buildCount();
    navigator->pop();
    HOME_WAIT_FOR(navigator->currentPage() == home);
    EXPECT_EQ(ids(home->workspaceDocuments()), (QStringList{a.id(), b.id(), c.id()}));
    EXPECT_EQ(home->activeDocumentId(), c.id());

    // The earlier reader was popped, so a new one is made. It gets the remembered documents back
    // as tabs first, then d at the end, selected.
    run(home->open(d));
    ASSERT_NE(reader(), nullptr);
    EXPECT_EQ(tabIds(*reader()), (QStringList{a.id(), b.id(), c.id(), d.id()}));
    EXPECT_EQ(reader()->selectedId(), d.id());
    navigator->pop();
    HOME_WAIT_FOR(navigator->currentPage() == home);
    // processEvents() can leave objects passed to deleteLater() alive, so their deletion is forced
    // here. The popped reader is then gone before the removals start.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // A declined removal changes nothing; a confirmed one drops the active document.
    for (const bool confirm : {false, true}) {
        // The task is kept and finished after a button has been clicked. Running it to its end at
        // this point would wait for an answer that nobody gives.
        auto removing = home->remove(d);
        HOME_WAIT_FOR(topDialog() != nullptr);
        EXPECT_TRUE(topDialog()->findChild<QLabel*>(QStringLiteral("home-remove-prompt"))->text().contains(QStringLiteral("D.pdf")));
        topDialog()->findChild<QAbstractButton*>(confirm ? QStringLiteral("home-remove-confirm") : QStringLiteral("home-remove-cancel"))->click();
        run(std::move(removing));
        // Four documents were added, so a declined removal leaves 4 and a confirmed one 3.
        EXPECT_EQ(repository.documents().size(), confirm ? 3 : 4);
    }
    EXPECT_EQ(ids(home->workspaceDocuments()), (QStringList{a.id(), b.id(), c.id()}));
    EXPECT_EQ(home->activeDocumentId(), c.id()) << "the last remaining becomes active";
    // a is already in the workspace, so opening it brings the three tabs back in their old order
    // and adds no second one for a.
    run(home->open(a));
    EXPECT_EQ(tabIds(*reader()), (QStringList{a.id(), b.id(), c.id()}));
    EXPECT_GE(home->buildCount(), builds);
}

// Closing a tab makes the reader report its new list to the home underneath. The home has to take
// over the list without building itself again.
TEST_F(LibraryPageTest, TheWorkspaceReportDoesNotRebuildTheHome)
{
    const LibraryDocument a = addDocument(QStringLiteral("A.pdf"));
    const LibraryDocument b = addDocument(QStringLiteral("B.pdf"));
    show();
    run(home->openMany({a, b}));
    ASSERT_NE(reader(), nullptr);
    // Builds still pending from the opening must happen before the count is read, or they would be
    // blamed on the closed tab.
    QCoreApplication::processEvents();
    const int builds = home->buildCount();
    run(reader()->closeTab(b.id()));
    EXPECT_EQ(ids(home->workspaceDocuments()), QStringList{a.id()});
    EXPECT_EQ(home->buildCount(), builds);
}

// x lies in the outer folder, y in the folder inside it and z in neither. Moving the outer folder
// must drop both x and y, so the search has to go below the first level.
TEST_F(LibraryPageTest, MovingAFolderIntoTheVaultDropsItsDocumentsAndItsSubfolders)
{
    const LibraryFolder outer = run(repository.createFolder(QStringLiteral("Trabajo")));
    const LibraryFolder inner = run(repository.createFolder(QStringLiteral("2026"), outer.id()));
    const LibraryDocument x = addDocument(QStringLiteral("X.pdf"), 1, outer.id());
    const LibraryDocument y = addDocument(QStringLiteral("Y.pdf"), 1, inner.id());
    const LibraryDocument z = addDocument(QStringLiteral("Z.pdf"));
    show();
    // y comes last so that it becomes the active document. The move then takes away the active one
    // too, and z has to replace it.
    run(home->openMany({z, x, y}));
    navigator->pop();
    HOME_WAIT_FOR(navigator->currentPage() == home);
    ASSERT_EQ(home->activeDocumentId(), y.id());

    auto moving = home->moveFolderToVault(outer);
    HOME_WAIT_FOR(vaultPages.size() == 1);
    EXPECT_EQ(vaultPages.front().second.folderId, outer.id());
    EXPECT_TRUE(home->isBusy());
    // The vault's move takes the documents out of the library before it answers.
    run(repository.remove(y.id()));
    run(repository.remove(x.id()));
    // The page answers with the folder's id, unlike the bare pop() that ends the vault visit in
    // the path test. The home stays busy until this answer arrives.
    navigator->pop(outer.id());
    run(std::move(moving));
    EXPECT_EQ(ids(home->workspaceDocuments()), QStringList{z.id()});
    EXPECT_EQ(home->activeDocumentId(), z.id());
    EXPECT_FALSE(home->isBusy());
}

// The library holds a document but its owner is not the active account. It must say that it is
// locked, and not that it is empty.
TEST_F(LibraryPageTest, ALockedLibraryDisablesTheVaultAndTheBrowser)
{
    const LibraryDocument document = addDocument(QStringLiteral("Ajeno.pdf"));
    repository.configureAccountAccess(true, QStringLiteral("owner-1"), false);
    // The owner set above is owner-1, and with no active account the library is locked. Making
    // owner-1 active further down unlocks it for the same home.
    repository.setActiveAccountId(std::nullopt);
    show();
    EXPECT_FALSE(button(QStringLiteral("home-vault"))->isEnabled());
    EXPECT_FALSE(button(QStringLiteral("home-vault-shortcut"))->isEnabled());
    EXPECT_TRUE(shown(QStringLiteral("home-library-locked")));
    EXPECT_FALSE(home->browser()->parameters().enabled);
    EXPECT_FALSE(shown(QStringLiteral("home-empty-library"))) << "locked is not empty";
    // Both are called directly, past the disabled buttons, so the methods themselves have to
    // refuse. They must also come to an end, because run() waits for them.
    run(home->openVault());
    run(home->moveToVault(document));
    EXPECT_TRUE(vaultPages.empty());

    repository.setActiveAccountId(QStringLiteral("owner-1"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(button(QStringLiteral("home-vault"))->isEnabled());
    EXPECT_FALSE(shown(QStringLiteral("home-library-locked")));
    EXPECT_TRUE(home->browser()->parameters().enabled);
}

// The panel is left unanswered to hold the home in its busy state while the controls are checked.
// A file that cannot be opened then ends the action, which must clear busy just as a success does.
TEST_F(LibraryPageTest, BusyDisablesAllButSearchAndAccountAndAFailureClearsIt)
{
    show();
    click(QStringLiteral("home-open-pdf"));
    ASSERT_EQ(panels.waitingCount(), 1);
    EXPECT_TRUE(home->isBusy());
    EXPECT_TRUE(shown(QStringLiteral("home-busy")));
    for (const char* name : {"home-vault", "home-tools-label", "home-open-pdf", "home-vault-shortcut", "home-try-example",
                             "home-convert-office", "home-quick-openPdf", "home-quick-scan", "home-quick-mergePages"}) {
        EXPECT_FALSE(button(QString::fromLatin1(name))->isEnabled()) << name;
    }
    EXPECT_FALSE(home->browser()->parameters().enabled);
    EXPECT_TRUE(home->searchField()->isEnabled());
    EXPECT_TRUE(button(QStringLiteral("account_button"))->isEnabled());

    // The shortcut goes to the window and not through the disabled button, so it needs a check of
    // its own. The one request counted is that of the first click.
    QTest::keyClick(window.get(), Qt::Key_O, Qt::ControlModifier);
    QCoreApplication::processEvents();
    EXPECT_EQ(panels.requests().size(), 1U) << "Ctrl+O does nothing while busy";
    QTest::keyClick(window.get(), Qt::Key_F, Qt::ControlModifier);
    HOME_WAIT_FOR(home->searchField()->hasFocus());

    // The chosen file is no PDF: its failure is shown and the controls come back.
    const QString notes = folder.file(QStringLiteral("notas.pdf"));
    // The name ends in .pdf, so it fits the panel's filter and the failure comes from the content.
    writeFile(notes, "no es un PDF");
    panels.choose(notes);
    HOME_WAIT_FOR(!home->isBusy());
    EXPECT_TRUE(message().startsWith(QStringLiteral("No se pudo completar la acción"))) << message().toStdString();
    EXPECT_TRUE(button(QStringLiteral("home-open-pdf"))->isEnabled());
    EXPECT_FALSE(shown(QStringLiteral("home-busy")));
    // A failed opening must not leave its staged preview folder behind.
    EXPECT_TRUE(runtime.previewFolders().isEmpty());
}

// The caret is put inside the word to tell a kept field from a new one. With "alf" and the caret
// at 2, typing X gives "alXf"; a caret moved to the end would give "alfX".
TEST_F(LibraryPageTest, TypingWhileTheLibraryChangesKeepsFocusAndCaret)
{
    addDocument(QStringLiteral("Alfa.pdf"));
    show();
    QLineEdit* search = home->searchField();
    search->setFocus();
    QTest::keyClicks(search, QStringLiteral("alf"));
    search->setCursorPosition(2);
    EXPECT_TRUE(shown(QStringLiteral("home-search-clear")));

    addDocument(QStringLiteral("Beta.pdf"));
    QCoreApplication::processEvents();
    EXPECT_EQ(home->searchField(), search) << "never made anew";
    EXPECT_TRUE(search->hasFocus());
    EXPECT_EQ(search->cursorPosition(), 2);
    EXPECT_EQ(search->objectName(), QStringLiteral("home-search-field"));
    QTest::keyClicks(search, QStringLiteral("X"));
    EXPECT_EQ(search->text(), QStringLiteral("alXf"));
    EXPECT_EQ(home->browser()->parameters().searchText, QStringLiteral("alXf"));

    // Clearing has to reach both the field and the home's own query, and the button hides again
    // once there is no text.
    click(QStringLiteral("home-search-clear"));
    EXPECT_EQ(search->text(), QString());
    EXPECT_EQ(home->searchQuery(), QString());
    EXPECT_FALSE(shown(QStringLiteral("home-search-clear")));
}

// Two things are still pending when the home goes, an open panel and a queued path. Neither may
// open, stage or report anything afterwards.
TEST_F(LibraryPageTest, ClosingTheHomeDropsQueuedPathsSilently)
{
    show();
    // The unanswered panel keeps the home busy, which holds the path delivered next in the queue.
    click(QStringLiteral("home-open-pdf"));
    deliverPaths({writePdf(QStringLiteral("Tarde.pdf"))});
    HOME_WAIT_FOR(home->queuedPathCount() == 1);
    // A QPointer turns null when its object is destroyed, so it can be asked after close(), when
    // the raw home pointer may no longer be followed.
    const QPointer<LibraryPage> gone(home);
    close();
    EXPECT_TRUE(gone.isNull());
    // The panel's answer arrives after its home was destroyed, so what follows the choice must
    // notice that the page is gone.
    panels.choose(writePdf(QStringLiteral("Elegido.pdf")));
    // Nothing is expected to happen, so there is no condition to wait for. The pause gives late
    // work the time to show itself.
    QTest::qWait(50);
    EXPECT_TRUE(shownMessages.isEmpty());
    EXPECT_TRUE(runtime.previewFolders().isEmpty()) << "nothing staged after the home went";
    EXPECT_EQ(menu.registrationCount(), 0);
}

// A PDF left in the store without any index (a crash before the first index was written): the load
// adopts it and carries a notice.
class LibraryRecoveryTest : public LibraryHomeFixture {
protected:
    // The stray PDF is written by a callback given to the base constructor, because it must be in
    // place before the library is loaded. In the test body the load has already taken place.
    LibraryRecoveryTest()
        : LibraryHomeFixture([](const QString& library) {
              QDir().mkpath(library + QStringLiteral("/documents"));
              writeFile(library + QStringLiteral("/documents/") + QString(64, QLatin1Char('a')) + QStringLiteral(".pdf"), pdfBytes());
          })
    {
    }
};

// A home that was never on screen must not use up the notice. The next one shows it for eight
// seconds, and after that it does not come back.
TEST_F(LibraryRecoveryTest, TheRecoveryNoticeShowsOnceAfterTheFirstFrameForEightSeconds)
{
    ASSERT_TRUE(repository.recoveryNotice().has_value());
    ASSERT_EQ(repository.documents().size(), 1);
    home = new LibraryPage(context);
    QCoreApplication::processEvents();
    QTest::qWait(20);
    EXPECT_TRUE(shownMessages.isEmpty()) << "not before the home is on screen";
    // This home goes without having told the notice, so the one made visible next still has to.
    delete home;

    show();
    const QString notice = app::tr(home, QStringLiteral("feedback.recoveryAfterCrash"));
    HOME_WAIT_FOR(message() == notice);
    // The clock is moved by hand, so the test does not wait in real time. 7900 ms is just short of
    // eight seconds, and the 200 ms added below make 8100, just past it.
    clock.advance(std::chrono::milliseconds(7900));
    QCoreApplication::processEvents();
    EXPECT_EQ(message(), notice);
    clock.advance(std::chrono::milliseconds(200));
    QCoreApplication::processEvents();
    EXPECT_NE(message(), notice);

    // Rebuilds and another showing of the same home do not repeat it; the library keeps it.
    addDocument(QStringLiteral("Nuevo.pdf"));
    // Hiding and showing gives the same home another first moment on screen, which must not count
    // as a new start.
    home->hide();
    home->show();
    QTest::qWait(50);
    flushMessages();
    // The list also covers the home deleted at the beginning, so 1 means once in the whole test.
    EXPECT_EQ(shownMessages.count(notice), 1);
    EXPECT_TRUE(repository.recoveryNotice().has_value());
}

} // namespace
} // namespace app::testing
