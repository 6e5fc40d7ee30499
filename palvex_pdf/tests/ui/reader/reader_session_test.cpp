// Guards the staged editing session of a tab on real PDFs: an edit reading the unedited file
// instead of the draft, an old draft deleted while the viewer may still read it (or never), a
// failed edit losing the draft, a save replacing the source or landing in the wrong folder, and
// closing or leaving with drafts without the user's decision.
#include "reader_fixture.h"

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/pdf/pdf_page_view.h"

namespace app {
namespace {

// Expected texts go through the same keyed format call with the Spanish strings, so a check
// depends on the key and its arguments and not on wording copied into the test.
QString spanish(const QString& key, const TextArgs& args = {}) { return AppStrings::spanish().format(key, args); }

class ReaderSessionTest : public testing::ReaderFixture {
protected:
    // The file the tab's viewer shows.
    static QString shownFile(const ReaderDocumentPage& tab) { return tab.viewer()->property("sourcePath").toString(); }

    // Runs a window operation that asks for a decision, answering `result` ("" dismisses).
    void runAnswering(QCoro::Task<> operation, const QStringList& answers)
    {
        // Set only after the awaited operation has returned, which is how the wait below tells a
        // finished operation from one still sitting on a dialog.
        bool done = false;
        // The lambda keeps its captures in its own object and not in the coroutine frame, so it
        // has to stay a named local while the coroutine runs. The task is taken by value so that
        // the frame owns it.
        auto body = [&](QCoro::Task<> task) -> QCoro::Task<> {
            co_await std::move(task);
            done = true;
        };
        // A QCoro task starts running at once, so the operation has already gone as far as its
        // first suspension when the first answer is given.
        auto running = body(std::move(operation));
        // Answers are used in order, one per dialog. With too few, the operation stays suspended
        // and the wait below fails after 60 seconds.
        for (const QString& result : answers) {
            answer(result);
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 60'000));
        EXPECT_EQ(topDialog(), nullptr);
    }
};

TEST_F(ReaderSessionTest, EditsAccumulateInDraftsAndAFailureKeepsTheLastOne)
{
    const LibraryDocument a = addDocument(QStringLiteral("Acta.pdf"), 3);
    ReaderPage* page = open({.document = a});
    ReaderDocumentPage* tab = page->pageFor(a.id());
    const QString original = repository.documentPath(a);
    // Read before any edit, so that the comparison at the end of the test covers both successful
    // edits and the failed one.
    const QByteArray originalBytes = testing::readFile(original);
    QStringList sources;
    // Notes the path each edit is handed before passing the work on, which makes visible whether
    // an edit started from the library file or from a draft.
    const auto recordingSwap = [&sources](QString source, QString output) {
        sources << source;
        return testing::swapFirstTwoPages(source, output);
    };

    // This has to be a fatal check, because the next line dereferences the optional draft path.
    ASSERT_TRUE(testing::run(tab->stageEdit(recordingSwap, QStringLiteral("Acta-editado.pdf"))));
    const QString first = *tab->stagedFile();
    EXPECT_TRUE(QFileInfo(first).fileName().startsWith(QStringLiteral("corvilo-borrador-")));
    EXPECT_EQ(shownFile(*tab), first);
    EXPECT_EQ(message(), spanish(QStringLiteral("reader.editReadyToSave")));
    EXPECT_TRUE(page->hasPendingEdits());

    ASSERT_TRUE(testing::run(tab->stageEdit(recordingSwap, QStringLiteral("Acta-girado.pdf"), {.quiet = true})));
    const QString second = *tab->stagedFile();
    // The first edit read the library file and the second read the first draft. Had the second
    // also read the original, the first swap would be lost.
    EXPECT_EQ(sources, (QStringList{original, first}));
    EXPECT_EQ(shownFile(*tab), second);
    EXPECT_EQ(tab->pendingName(), QStringLiteral("Acta-editado.pdf")) << "the first edit's name wins";
    // Polled, because the superseded draft need not be gone yet when staging returns. By now the
    // viewer already shows the second draft.
    READER_WAIT_FOR(!QFile::exists(first));
    EXPECT_EQ(page->tabName(page->tabs()[0]), QStringLiteral("Acta-editado.pdf"));

    QString failedOutput;
    // Leaves a partial file behind and then throws. The co_return is never reached, but it makes
    // the lambda a coroutine, so the exception is carried by the task and surfaces when it is
    // awaited, not at the call.
    const auto failing = [&failedOutput](QString, QString output) -> QCoro::Task<> {
        failedOutput = output;
        testing::writeFile(output, "%PDF-partial");
        throw FileSystemException(QStringLiteral("No se encuentra el PDF"), output, ENOENT);
        co_return;
    };
    // Drops the message of the earlier edit, so the text checked below can only come from the
    // failure.
    snackBars->clearAll();
    EXPECT_FALSE(testing::run(tab->stageEdit(failing, QStringLiteral("otro.pdf"))));
    EXPECT_EQ(tab->stagedFile(), second);
    EXPECT_TRUE(QFile::exists(second));
    EXPECT_FALSE(QFile::exists(failedOutput)) << "a failed edit leaves no partial output";
    // Formatting with an empty message leaves the fixed opening of the text, so the check ignores
    // how the exception is worded. It relies on the placeholder coming last in the string.
    EXPECT_TRUE(message().startsWith(spanish(QStringLiteral("reader.cannotComplete"), {{QStringLiteral("message"), QString()}})));
    EXPECT_FALSE(tab->flags().editing);
    EXPECT_EQ(tab->progressMessage(), std::nullopt);
    EXPECT_EQ(testing::readFile(original), originalBytes) << "the library file is never edited";

    // Discarding clears the draft and the pending name together and points the viewer back at the
    // library file, after which the draft is deleted.
    testing::run(tab->discardPendingEdits());
    EXPECT_EQ(tab->stagedFile(), std::nullopt);
    EXPECT_EQ(tab->pendingName(), std::nullopt);
    EXPECT_EQ(shownFile(*tab), original);
    READER_WAIT_FOR(!QFile::exists(second));
}

TEST_F(ReaderSessionTest, SavingImportsAnIndependentCopyBesideTheSourceAndTheTabReverts)
{
    // The source sits in a folder of its own, so a copy saved to a default place would show up in
    // the folder check.
    const LibraryFolder work = testing::run(repository.createFolder(QStringLiteral("Trabajo")));
    const LibraryDocument a = addDocument(QStringLiteral("Acta.pdf"), 2, work.id());
    ReaderPage* page = open({.document = a});
    ReaderDocumentPage* tab = page->pageFor(a.id());
    // The same bytes still make a document of their own.
    const auto unchangedCopy = [](QString source, QString output) -> QCoro::Task<> {
        QFile::copy(source, output);
        co_return;
    };
    ASSERT_TRUE(testing::run(tab->stageEdit(unchangedCopy, QStringLiteral("Acta-editado.pdf"))));
    const QString draft = *tab->stagedFile();
    reports.clear();
    ASSERT_TRUE(testing::run(tab->savePendingEdits()));

    ASSERT_EQ(repository.documents().size(), 2);
    // Picks whichever of the two documents is not the source, so the test does not depend on the
    // order in which the repository lists them.
    const LibraryDocument saved = repository.documents().front().id() == a.id() ? repository.documents().back() : repository.documents().front();
    EXPECT_NE(saved.id(), a.id());
    EXPECT_EQ(saved.name(), QStringLiteral("Acta-editado.pdf"));
    EXPECT_EQ(saved.folderId(), work.id());
    // The copy opens in a new tab after the source and becomes the selected one, while the source
    // tab stays open and shows its unedited file again.
    EXPECT_EQ(tabIds(*page), (QStringList{a.id(), saved.id()}));
    EXPECT_EQ(page->selectedId(), saved.id());
    EXPECT_EQ(reports.back().second, saved.id());
    EXPECT_EQ(tab->stagedFile(), std::nullopt);
    EXPECT_EQ(shownFile(*tab), repository.documentPath(a));
    EXPECT_EQ(message(), spanish(QStringLiteral("reader.savedLibraryAt"),
                                 {{QStringLiteral("name"), saved.name()}, {QStringLiteral("folder"), QStringLiteral("Biblioteca / Trabajo")}}));
    READER_WAIT_FOR(!QFile::exists(draft));
    EXPECT_FALSE(page->hasPendingEdits());
}

// One row per answer to the closing dialog: whether the tab goes away, and whether the library
// gains a document.
struct CloseDecisionCase {
    const char* answer;
    bool closes;
    bool saves;
};

class ReaderCloseDecisionTest : public ReaderSessionTest, public ::testing::WithParamInterface<CloseDecisionCase> {};

TEST_P(ReaderCloseDecisionTest, ClosingATabWithADraftFollowsTheDecision)
{
    const CloseDecisionCase& c = GetParam();
    const LibraryDocument a = addDocument(QStringLiteral("Acta.pdf"), 2);
    const LibraryDocument b = addDocument(QStringLiteral("Bono.pdf"), 3);
    ReaderPage* page = open({.document = a, .documents = {a, b}});
    ReaderDocumentPage* tab = page->pageFor(a.id());
    ASSERT_TRUE(testing::run(tab->stageEdit(testing::swapFirstTwoPages, QStringLiteral("Acta-editado.pdf"))));
    // The path is copied out before closing, since the tab pointer is used again only in the
    // branch where the tab stays open.
    const QString draft = *tab->stagedFile();

    runAnswering(page->closeTab(a.id()), {QString::fromLatin1(c.answer)});

    // Two documents were added at the start, so saving makes three, and discarding or cancelling
    // leaves two.
    EXPECT_EQ(repository.documents().size(), c.saves ? 3 : 2);
    if (c.closes) {
        EXPECT_EQ(page->pageFor(a.id()), nullptr);
        READER_WAIT_FOR(!QFile::exists(draft));
        // Saving closes the source tab but adds one for the copy, so two remain with Bono.pdf.
        // Discarding leaves Bono.pdf alone.
        EXPECT_EQ(page->tabs().size(), c.saves ? 2U : 1U);
        EXPECT_EQ(page->selectedId(), page->tabs().back().document.id());
    } else {
        EXPECT_EQ(tabIds(*page), (QStringList{a.id(), b.id()}));
        EXPECT_EQ(page->selectedId(), a.id());
        EXPECT_EQ(tab->stagedFile(), draft);
        EXPECT_TRUE(QFile::exists(draft));
    }
}

// The empty answer is a dismissed dialog and must end exactly like a cancel: tab, selection and
// draft untouched.
INSTANTIATE_TEST_SUITE_P(Decisions, ReaderCloseDecisionTest,
                         ::testing::Values(CloseDecisionCase{"save", true, true}, CloseDecisionCase{"discard", true, false},
                                           CloseDecisionCase{"cancel", false, false}, CloseDecisionCase{"", false, false}));

TEST_F(ReaderSessionTest, LeavingResolvesTabsInTheOrderTheyWereBuiltAndStopsAtACancel)
{
    const LibraryDocument a = addDocument(QStringLiteral("Acta.pdf"), 2);
    const LibraryDocument b = addDocument(QStringLiteral("Bono.pdf"), 3);
    ReaderPage* page = open({.document = a, .documents = {a, b}});
    for (const LibraryDocument& d : {a, b}) {
        ASSERT_TRUE(testing::run(page->pageFor(d.id())->stageEdit(testing::swapFirstTwoPages, QStringLiteral("x.pdf"), {.quiet = true})));
    }
    EXPECT_FALSE(navigator->maybePop()) << "the pop guard holds a window with drafts";
    // Finishes whatever the refused pop opened, and the short wait then lets that attempt unwind,
    // so the answers below reach the dialogs of the new exit.
    for (auto* overlay : DialogOverlay::openOver(&window)) {
        overlay->finish();
    }
    QTest::qWait(50);

    // The first answer goes to Acta.pdf and the second to Bono.pdf. The cancel keeps the window
    // open but does not undo the discard already made, so only the second tab still has a draft.
    runAnswering(page->resolveExit(), {QStringLiteral("discard"), QStringLiteral("cancel")});
    EXPECT_EQ(navigator->currentPage(), page);
    EXPECT_EQ(page->pageFor(a.id())->stagedFile(), std::nullopt);
    EXPECT_TRUE(page->pageFor(b.id())->stagedFile().has_value());

    page->pageFor(b.id())->flags().printing = true;
    bool closed = false;
    auto closing = [&]() -> QCoro::Task<> {
        co_await page->closeTab(b.id());
        closed = true;
    }();
    READER_WAIT_FOR(closed);
    EXPECT_EQ(topDialog(), nullptr) << "closing is refused without asking while a print runs";
    EXPECT_NE(page->pageFor(b.id()), nullptr);
    page->pageFor(b.id())->flags().printing = false;

    // Acta.pdf has no draft left, so a single answer is enough. A depth of one means the reader
    // page has been popped.
    runAnswering(page->resolveExit(), {QStringLiteral("discard")});
    EXPECT_EQ(navigator->depth(), 1);
}

} // namespace
} // namespace app

namespace app {
namespace {

// What each flag does to the guards: an idle text session must not block saving, a placement lets
// only an edit that asks for it through, and taps go to the first tool that wants them.
TEST_F(ReaderSessionTest, FlagsGuardSavingStagingAndTaps)
{
    const LibraryDocument a = addDocument(QStringLiteral("Acta.pdf"), 2);
    ReaderPage* page = open({.document = a});
    ReaderDocumentPage* tab = page->pageFor(a.id());
    ReaderOperationFlags& flags = tab->flags();
    EXPECT_FALSE(tab->fileBusy());
    EXPECT_FALSE(tab->saveBlocked());
    flags.textSessionActive = true;
    EXPECT_TRUE(tab->fileBusy());
    EXPECT_FALSE(tab->saveBlocked()) << "an idle text session alone does not block saving";
    EXPECT_TRUE(tab->handlePageTap({.pageIndex = 0, .x = 10, .y = 10}));
    flags.committingText = true;
    EXPECT_TRUE(tab->saveBlocked());
    // The name is a reference to the tab's own flags, so this assignment resets them all in the
    // tab before the placement checks.
    flags = {};

    tab->imagePlacement().set(ReaderPlacementSlot::Placement{.pageIndex = 0, .width = 595, .height = 842});
    EXPECT_TRUE(tab->handlePageTap({.pageIndex = 0, .x = 10, .y = 10})) << "the placement overlay owns the pointer";
    EXPECT_FALSE(testing::run(tab->stageEdit(testing::swapFirstTwoPages, QStringLiteral("x.pdf"))));
    // Asking for placement lifts only the placement guard. A running export still refuses the same
    // edit, which goes through once the flag is cleared.
    flags.exporting = true;
    EXPECT_FALSE(testing::run(tab->stageEdit(testing::swapFirstTwoPages, QStringLiteral("x.pdf"), {.allowPlacement = true})));
    flags.exporting = false;
    EXPECT_TRUE(testing::run(tab->stageEdit(testing::swapFirstTwoPages, QStringLiteral("x.pdf"), {.allowPlacement = true})));
    tab->imagePlacement().set(std::nullopt);
    EXPECT_FALSE(tab->handlePageTap({.pageIndex = 0, .x = 10, .y = 10}));
}

TEST_F(ReaderSessionTest, SavingAnEditedPreviewReplacesItsTabInPlace)
{
    const LibraryDocument a = addDocument(QStringLiteral("Acta.pdf"), 2);
    const QString outside = folder.file(QStringLiteral("fuera.pdf"));
    testing::writeFile(outside, testing::readFile(repository.documentPath(a)));
    const StagedPdfPreview preview = testing::run(stagePdfPreview(outside, QStringLiteral("Fuera.pdf")));
    // The preview is open beside a library document without being one itself, and its tab is found
    // by the preview's id.
    ReaderPage* page = open({.document = ReaderPage::previewDocument(preview), .documents = {a}, .previews = {preview}});
    ReaderDocumentPage* tab = page->pageFor(preview.id());
    ASSERT_TRUE(testing::run(tab->stageEdit(testing::swapFirstTwoPages, QStringLiteral("Fuera-editado.pdf"), {.quiet = true})));
    const QString draft = *tab->stagedFile();

    // Saving swaps the preview's tab for the new document's, so the close that follows no longer
    // finds the id it was given.
    runAnswering(page->closeTab(preview.id()), {QStringLiteral("save")});

    ASSERT_EQ(page->tabs().size(), 2U) << "the close found the preview's tab replaced and left it";
    const LibraryDocument saved = page->tabs()[1].document;
    EXPECT_EQ(saved.name(), QStringLiteral("Fuera-editado.pdf"));
    EXPECT_FALSE(page->tabs()[1].preview.has_value());
    EXPECT_EQ(page->selectedId(), saved.id());
    // The first part of a report lists the open tabs in order, so the saved document has taken the
    // preview's place after Acta.pdf.
    EXPECT_EQ(reports.back().first, (QStringList{a.id(), saved.id()}));
    READER_WAIT_FOR(!QFile::exists(draft));
    // Two temporary files have to go here: the draft of the edit and the staged preview it was
    // made from.
    READER_WAIT_FOR(!QFile::exists(preview.path()));
    EXPECT_EQ(message(), spanish(QStringLiteral("reader.savedLibraryAt"),
                                 {{QStringLiteral("name"), saved.name()}, {QStringLiteral("folder"), QStringLiteral("Biblioteca / General")}}));
}

} // namespace
} // namespace app
