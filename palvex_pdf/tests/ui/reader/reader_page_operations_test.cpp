// Guards a reader tab's page operations through its dialogs on a real library, read back with
// pdfinfo and pdftotext: a page order that comes out wrong after a drag, a copy written although
// nothing changed, a split cut outside the document or leaving a half-made result in the library
// (its rollback, and a rollback that fails), a combine that loses the chosen order, a copy that
// lands after the account changed, a second operation let into a running one, and temporary files
// left behind on any of these paths.
#include "reader_file_actions_fixture.h"

#include "platform/platform_test_support.h"
#include "palvex_pdf/core/completer.h"
#include "palvex_pdf/core/private_temp.h"
#include "palvex_pdf/core/sha256.h"
#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/pdf/pdf_reader_adapter.h"
#include "palvex_pdf/ui/kit/counted_text_field.h"
#include "palvex_pdf/ui/reader/reader_page_dialogs.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStandardPaths>

#include <atomic>

namespace app {
namespace {

using testing::run;

// Drives the reader tab's page operations against a real repository, then checks the library, the
// open tabs and the drafts left on disk. An operation is started as a coroutine and its task is
// held while the test types, drags or clicks in the dialog; passing the task to run lets the
// operation finish before results are checked. Pages carry a label and number such as "R p2", so
// text extracted by poppler shows which page ended up where, independently of the application's
// own PDF code. Messages looked up by key come from the Spanish string table, so rewording them
// there leaves those checks valid.
QString pageOpsText(const QString& key, const TextArgs& args = {}) { return AppStrings::spanish().format(key, args); }

// Puts a reason into the reader's general failure sentence. With an empty reason only the fixed
// beginning remains, which the signed-document test uses as a prefix; that works while the reason
// comes last in the sentence.
QString cannotComplete(const QString& message) { return pageOpsText(QStringLiteral("reader.cannotComplete"), {{QStringLiteral("message"), message}}); }

// Only the last extension goes, so "Informe.final.pdf" keeps its inner dot. A name whose sole dot
// comes first would be left empty by the cut and is kept whole. Any folder part is dropped, and
// the case of the extension does not matter.
TEST(ReaderDocumentBaseNameTest, TheNameIsCutAtItsLastDotUnlessThatDotComesFirst)
{
    const struct {
        const char* name;
        const char* base;
    } cases[] = {
        {"Informe.final.pdf", "Informe.final"},
        {"Informe.pdf", "Informe"},
        {".pdf", ".pdf"},
        {"Sin punto", "Sin punto"},
        {"Carpeta/Acta.PDF", "Acta"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(readerDocumentBaseName(QString::fromUtf8(c.name)), QString::fromUtf8(c.base)) << c.name;
    }
}

// Waits for the gate, then swaps the first two pages.
QCoro::Task<> swapAfterGate(std::shared_ptr<Completer<bool>> gate, QString source, QString output)
{
    // The gate and both paths are parameters taken by value, so they live in the coroutine frame
    // and outlast this suspension. References to a caller's strings could dangle by the time the
    // gate opens.
    co_await *gate;
    QCoro::Task<> swapping = testing::swapFirstTwoPages(std::move(source), std::move(output));
    co_await std::move(swapping);
}

// Adds labelled PDFs, page reading through poppler, dialog input and a search for leftover drafts
// to the reader's file-action fixture. The helpers act on the topmost dialog, so a test opens one
// before using them.
class ReaderPageOperationsTest : public testing::ReaderFileActionsFixture {
protected:
    // The page checks cannot read anything without poppler's tools, so a missing tool skips the
    // test instead of failing it. GTEST_SKIP in SetUp also keeps the test body from running.
    void SetUp() override
    {
        for (const char* tool : {"pdfinfo", "pdftotext"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
                GTEST_SKIP() << tool << " is missing (scripts/install-deps installs it)";
            }
        }
    }
    // A hook may refer to locals of a test that left early through an ASSERT. This destructor runs
    // before the base's, so the hook is gone before the rest is torn down.
    ~ReaderPageOperationsTest() override { repository.setFileStepHook({}); }

    // Imports straight into the repository, without a tab. The catalog text becomes part of the
    // PDF's catalog and the extra entries become further objects, numbered from 4 in the
    // references the tests use.
    LibraryDocument addLabelled(const QString& name, const QByteArray& label, int pages, const QByteArray& catalog = {},
                                const QList<QByteArray>& extra = {})
    {
        return run(repository.importStream(singleChunk(testing::labelledPdf(label, pages, catalog, extra)), name));
    }
    // Writes the file outside the library, for tests whose file panel answers with paths from
    // disk.
    QString writeLabelled(const QString& name, const QByteArray& label, int pages, const QByteArray& catalog = {},
                          const QList<QByteArray>& extra = {})
    {
        const QString path = folder.file(name);
        testing::writeFile(path, testing::labelledPdf(label, pages, catalog, extra));
        return path;
    }

    // The text of each page, in order, as poppler reads it.
    static QStringList pageTexts(const QString& path)
    {
        QProcess process;
        // The "-" sends the text to standard output, so no text file has to be cleaned up.
        process.start(QStringLiteral("pdftotext"), {path, QStringLiteral("-")});
        EXPECT_TRUE(process.waitForFinished(60000));
        // pdftotext ends each page with a form feed. Two pages therefore split into three pieces,
        // the last of them empty, and that one is removed; even empty output yields one piece, so
        // removeLast has something to take.
        QStringList pages = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\f'));
        pages.removeLast();
        for (QString& page : pages) {
            page = page.trimmed();
        }
        return pages;
    }
    QStringList pagesOf(const LibraryDocument& document) const { return pageTexts(repository.documentPath(document)); }

    // Returns the first match. Names can repeat, as with several turned copies of one source, and
    // a test that makes such copies looks them up by id instead.
    [[nodiscard]] std::optional<LibraryDocument> named(const QString& name) const
    {
        for (const LibraryDocument& d : repository.documents()) {
            if (d.name() == name) {
                return d;
            }
        }
        return std::nullopt;
    }

    // What the operations left in the application's temporary directory.
    [[nodiscard]] QStringList leftovers() const
    {
        // Drafts are made in this run's folder inside the private root.
        const auto drafts = [](const QString& at) {
            // Files, folders and hidden entries all count, so a draft of whichever kind shows up.
            return QDir(at).entryList({QStringLiteral("corvilo-*")}, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        };
        QStringList found = drafts(runtime.root());
        // The search covers the root itself and the run folders directly below it, and goes no
        // deeper.
        for (const QFileInfo& run : QDir(runtime.root()).entryInfoList({QString::fromUtf16(runFolderPrefix) + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden)) {
            found += drafts(run.filePath());
        }
        return found;
    }

    // Looks only inside the topmost dialog, so a widget of the same name in the tab is not picked
    // up. The result is null both when no dialog is open and when the name or type does not match.
    template <typename T = QWidget> T* inTop(const QString& name)
    {
        DialogOverlay* overlay = topDialog();
        return overlay != nullptr ? overlay->dialog()->findChild<T*>(name) : nullptr;
    }

    // A click on the scrim, away from the dialog.
    void clickOutside()
    {
        DialogOverlay* overlay = topDialog();
        // ASSERT returns from this helper only; the calling test goes on.
        ASSERT_NE(overlay, nullptr);
        // The dialog sits in the middle of the overlay, so a point near the corner hits the scrim.
        QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(4, 4));
    }

    // Presses on the handle of the row at `from`, moves the pointer down (or up) by `rows` rows in
    // small steps, and releases there.
    static void dragRow(ReorderablePageList* list, int from, int rows)
    {
        // The row is a position in the list as it stands now, not a page number, which matters
        // once an earlier drag has changed the order.
        const QPoint start = list->handleRect(from).center();
        QTest::mousePress(list, Qt::LeftButton, {}, start);
        // Negative rows drag upwards, and zero rows gives a press and release on the spot. For two
        // rows the four moves reach half a row, one row, one and a half and two, and the release
        // repeats the last position.
        const int distance = rows * ReorderablePageList::rowHeight;
        for (int step = 1; step <= 4; ++step) {
            QTest::mouseMove(list, start + QPoint(0, distance * step / 4));
        }
        QTest::mouseRelease(list, Qt::LeftButton, {}, start + QPoint(0, distance));
    }

    // Clears the prefilled text first, so an empty argument leaves an empty field. Real key events
    // pass through the field's own input limits, as a user's typing does.
    void typeInto(QLineEdit* field, const QString& text)
    {
        ASSERT_NE(field, nullptr);
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    }

    // Built anew for each test, because gtest creates one fixture object per test. Its root is
    // where leftovers() searches.
    testing::PrivateRuntime runtime;
};

TEST_F(ReaderPageOperationsTest, AOnePageDocumentOffersEveryOperationButReorderAndSplit)
{
    const LibraryDocument single = addLabelled(QStringLiteral("Una.pdf"), "U", 1);
    ReaderDocumentPage* tab = openDocument(single);
    ASSERT_NE(tab, nullptr);

    // Both calls should end without a dialog. Events are processed before the check so that a
    // dialog opening late would be noticed, and the tasks are awaited only afterwards.
    auto reorder = tab->reorderPages();
    auto split = tab->splitPdf();
    QCoreApplication::processEvents();
    EXPECT_EQ(topDialog(), nullptr);
    run(std::move(reorder));
    run(std::move(split));
    for (const ReaderMenuItem& item : tab->chrome()->toolbar()->editItems()) {
        for (const ReaderMenuItem& entry : item.submenu) {
            const bool twoPagesOnly = entry.value == QStringLiteral("reader.reorderPages") || entry.value == QStringLiteral("reader.splitPdf");
            // The comparison works both ways: the two entries that need a second page must be
            // disabled and the remaining ones enabled.
            EXPECT_EQ(entry.enabled, !twoPagesOnly) << entry.value.toStdString();
        }
    }

    // The others start; a click outside each dialog cancels it, and nothing is written.
    const std::pair<QCoro::Task<> (ReaderDocumentPage::*)(), const char*> dialogs[] = {
        {&ReaderDocumentPage::compressPdf, "reader-compress-dialog"},
        {&ReaderDocumentPage::watermarkPdf, "reader-watermark-dialog"},
        {&ReaderDocumentPage::rotatePdf, "reader-rotate-dialog"},
    };
    for (const auto& [start, name] : dialogs) {
        // Calling through the member pointer runs the operation up to its open dialog, so the
        // dialog can be looked up at once.
        auto task = (tab->*start)();
        ASSERT_NE(dialogNamed(QString::fromLatin1(name)), nullptr);
        clickOutside();
        run(std::move(task));
        EXPECT_EQ(topDialog(), nullptr) << name;
    }
    // The cancelled answer has to be in place before combining starts, because run returns only
    // after the file panel has been answered.
    panels.cancel();
    run(tab->combineWithOtherPdfs());
    ASSERT_EQ(panels.requests().size(), 1U);
    EXPECT_EQ(panels.requests()[0].kind, testing::ScriptedFilePanels::Kind::openFiles);
    EXPECT_EQ(panels.requests()[0].types, std::vector<FileTypeGroup>{FileTypeGroup::pdf()});

    EXPECT_EQ(repository.documents().size(), 1);
    EXPECT_EQ(reader->tabs().size(), 1U);
    EXPECT_TRUE(leftovers().isEmpty());
    // Cancelling is silent as well: neither a dialog nor the file panel leaves a message.
    EXPECT_TRUE(message().isEmpty());
}

TEST_F(ReaderPageOperationsTest, ADraggedRowEndsWhereItWasDroppedAndAnUnchangedOrderWritesNothing)
{
    const LibraryDocument source = addLabelled(QStringLiteral("Informe.final.pdf"), "R", 3);
    // Taken before the operation and compared after it, to show that the source file keeps its
    // exact bytes.
    const QString sourceHash = Sha256::hex(Sha256::ofFile(repository.documentPath(source)));
    ReaderDocumentPage* tab = openDocument(source);
    ASSERT_NE(tab, nullptr);

    auto reorder = tab->reorderPages();
    ASSERT_NE(dialogNamed(QStringLiteral("reader-reorder-dialog")), nullptr);
    auto* list = inTop<ReorderablePageList>(QStringLiteral("reader-reorder-list"));
    auto* scroll = inTop<QScrollArea>(QStringLiteral("reader-reorder-scroll"));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(scroll->width(), 390);
    EXPECT_EQ(scroll->height(), 456) << "0.6 of the 760-high window";
    // The three drags go down by two, up by one and down by one: {0, 1, 2} becomes {1, 2, 0}, then
    // {1, 0, 2}, then {1, 2, 0} again. Each drag starts from the row's current position, so a
    // stale layout would lift the wrong page.
    dragRow(list, 0, 2);
    EXPECT_EQ(list->order(), (QList<qint64>{1, 2, 0}));
    dragRow(list, 2, -1);
    EXPECT_EQ(list->order(), (QList<qint64>{1, 0, 2}));
    dragRow(list, 1, 1);
    EXPECT_EQ(list->order(), (QList<qint64>{1, 2, 0}));
    clickIn(QStringLiteral("reader-reorder-dialog"), QStringLiteral("reader-reorder-confirm"));
    run(std::move(reorder));

    // Only the last extension is cut before the suffix is added, hence "Informe.final" and then
    // "-ordenado.pdf".
    const std::optional<LibraryDocument> copy = named(QStringLiteral("Informe.final-ordenado.pdf"));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->folderId(), std::nullopt) << "at the library root";
    // The order {1, 2, 0} is zero-based while labels count from 1, so the copy reads pages 2, 3
    // and 1.
    EXPECT_EQ(pagesOf(*copy), (QStringList{QStringLiteral("R p2"), QStringLiteral("R p3"), QStringLiteral("R p1")}));
    EXPECT_EQ(tabIds(*reader), (QStringList{source.id(), copy->id()}));
    EXPECT_EQ(reader->selectedId(), copy->id());
    EXPECT_TRUE(idle(*tab));
    EXPECT_EQ(Sha256::hex(Sha256::ofFile(repository.documentPath(source))), sourceHash);
    EXPECT_TRUE(leftovers().isEmpty());

    // Back on the source: confirmed without a move, nothing is written and no tab opens.
    reader->selectTab(source.id());
    // Operations on a tab that is not shown do nothing, so the next one has to wait until the
    // source tab is visible.
    READER_WAIT_FOR(tab->isVisible());
    auto unchanged = tab->reorderPages();
    ASSERT_NE(dialogNamed(QStringLiteral("reader-reorder-dialog")), nullptr);
    list = inTop<ReorderablePageList>(QStringLiteral("reader-reorder-list"));
    // A press and release without movement leaves {0, 1, 2} as it was, so confirming has nothing
    // to write.
    dragRow(list, 1, 0);
    clickIn(QStringLiteral("reader-reorder-dialog"), QStringLiteral("reader-reorder-confirm"));
    run(std::move(unchanged));
    EXPECT_EQ(repository.documents().size(), 2);
    EXPECT_EQ(reader->selectedId(), source.id());

    // The same order again gives the content the library already holds: its tab is selected.
    auto again = tab->reorderPages();
    ASSERT_NE(dialogNamed(QStringLiteral("reader-reorder-dialog")), nullptr);
    dragRow(inTop<ReorderablePageList>(QStringLiteral("reader-reorder-list")), 0, 2);
    clickIn(QStringLiteral("reader-reorder-dialog"), QStringLiteral("reader-reorder-confirm"));
    run(std::move(again));
    EXPECT_EQ(repository.documents().size(), 2);
    EXPECT_EQ(reader->tabs().size(), 2U);
    EXPECT_EQ(reader->selectedId(), copy->id());
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(ReaderPageOperationsTest, ASplitCutsOnlyInsideTheDocumentAndOpensNeitherPart)
{
    const LibraryDocument source = addLabelled(QStringLiteral("Acta.pdf"), "S", 2);
    ReaderDocumentPage* tab = openDocument(source);
    ASSERT_NE(tab, nullptr);
    // Puts the tab on its last page. The prefilled cut cannot follow it there, since a cut after
    // page 2 of 2 would leave the second part empty.
    run(tab->adapter()->goToPage(2));
    READER_WAIT_FOR(tab->adapter()->pageNumber() == 2);

    // The largest cut is one less than the page count, here 1, so that each part gets at least one
    // page.
    const QString rangeError =
        cannotComplete(pageOpsText(QStringLiteral("reader.rangeError"), {{QStringLiteral("max"), 1}}));
    // Numbers outside the range are reported, including a negative one. Text that is no number, or
    // no text, ends the split without a message.
    const struct {
        const char* typed;
        QString message;
    } refused[] = {
        {"0", rangeError},
        {"2", rangeError},
        {"-1", rangeError},
        {"uno", QString()},
        {"", QString()},
    };
    for (const auto& c : refused) {
        // Two cases expect no message, so one left from the round before would make them fail.
        snackBars->clearAll();
        auto split = tab->splitPdf();
        ASSERT_NE(dialogNamed(QStringLiteral("reader-split-dialog")), nullptr);
        auto* field = inTop<QLineEdit>(QStringLiteral("reader-split-field"));
        EXPECT_EQ(field->text(), QStringLiteral("1")) << "page 2 clamped to the last cut";
        EXPECT_TRUE(field->hasFocus());
        typeInto(field, QString::fromLatin1(c.typed));
        clickIn(QStringLiteral("reader-split-dialog"), QStringLiteral("reader-split-confirm"));
        run(std::move(split));
        EXPECT_EQ(message(), c.message) << c.typed;
        EXPECT_EQ(repository.documents().size(), 1) << c.typed;
    }
    auto outside = tab->splitPdf();
    ASSERT_NE(dialogNamed(QStringLiteral("reader-split-dialog")), nullptr);
    clickOutside();
    run(std::move(outside));
    EXPECT_EQ(repository.documents().size(), 1);

    snackBars->clearAll();
    auto split = tab->splitPdf();
    ASSERT_NE(dialogNamed(QStringLiteral("reader-split-dialog")), nullptr);
    // Confirms the untouched prefilled cut with the keyboard: a cut after page 1 puts page 1 in
    // the first part and page 2 in the second.
    QTest::keyClick(inTop<QLineEdit>(QStringLiteral("reader-split-field")), Qt::Key_Return);
    run(std::move(split));
    const std::optional<LibraryDocument> first = named(QStringLiteral("Acta-parte-1.pdf"));
    const std::optional<LibraryDocument> second = named(QStringLiteral("Acta-parte-2.pdf"));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(pagesOf(*first), QStringList{QStringLiteral("S p1")});
    EXPECT_EQ(pagesOf(*second), QStringList{QStringLiteral("S p2")});
    EXPECT_EQ(message(), pageOpsText(QStringLiteral("reader.bothPartsSaved")));
    EXPECT_EQ(reader->tabs().size(), 1U);
    EXPECT_TRUE(idle(*tab));
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(ReaderPageOperationsTest, IdenticalHalvesBecomeOneDocument)
{
    // The two blank pages are alike, so each half has the same content. The library keeps one
    // document for it, which with the source makes two.
    const LibraryDocument blank = addDocument(QStringLiteral("Blanco.pdf"), 2);
    ReaderDocumentPage* tab = openDocument(blank);
    ASSERT_NE(tab, nullptr);
    auto split = tab->splitPdf();
    clickIn(QStringLiteral("reader-split-dialog"), QStringLiteral("reader-split-confirm"));
    run(std::move(split));
    EXPECT_EQ(repository.documents().size(), 2);
    EXPECT_EQ(message(), pageOpsText(QStringLiteral("reader.identicalParts")));
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(ReaderPageOperationsTest, ASplitThatFailsAfterItsFirstPartTakesThatPartBackUnlessItWasThereBefore)
{
    const LibraryDocument source = addLabelled(QStringLiteral("Acta.pdf"), "S", 2);
    ReaderDocumentPage* tab = openDocument(source);
    ASSERT_NE(tab, nullptr);
    // The second import of a split fails: its first staging step comes after the first import
    // has hashed its file.
    std::atomic<int> hashes = 0;
    // Off at first, so that taking back the first part succeeds. Once on, the rollback fails too
    // and the first part has to stay.
    std::atomic<bool> failRemoval = false;
    // The hook holds references to this test's locals, so it is reset at the end before they go.
    // Throwing from it makes the chosen file step fail at a known point.
    repository.setFileStepHook([&](LibraryFileStep step) {
        if (step == LibraryFileStep::importHash) {
            ++hashes;
        }
        if (step == LibraryFileStep::importStage && hashes >= 2) {
            throw std::runtime_error("injected import failure");
        }
        if (step == LibraryFileStep::removeStage && failRemoval) {
            throw std::runtime_error("injected removal failure");
        }
    });
    const QString failed = cannotComplete(pageOpsText(QStringLiteral("feedback.actionFailed")));
    // The count must restart for each split. Left at 2, it would make the first import fail at its
    // staging step, and no rollback would be tested.
    const auto splitOnce = [&] {
        hashes = 0;
        snackBars->clearAll();
        auto split = tab->splitPdf();
        clickIn(QStringLiteral("reader-split-dialog"), QStringLiteral("reader-split-confirm"));
        run(std::move(split));
    };

    splitOnce();
    EXPECT_EQ(message(), failed);
    EXPECT_EQ(repository.documents().size(), 1) << "the first part was taken back";
    EXPECT_TRUE(idle(*tab));
    EXPECT_TRUE(leftovers().isEmpty());

    failRemoval = true;
    splitOnce();
    // Three texts are nested: the general action error inside the partial-failure text, and that
    // inside the "cannot complete" sentence.
    EXPECT_EQ(message(), cannotComplete(pageOpsText(QStringLiteral("reader.splitPartialFailure"),
                                                    {{QStringLiteral("error"), pageOpsText(QStringLiteral("feedback.actionFailed"))}})))
        << message().toStdString();
    const std::optional<LibraryDocument> kept = named(QStringLiteral("Acta-parte-1.pdf"));
    ASSERT_TRUE(kept) << "the first part stays";
    EXPECT_EQ(pagesOf(*kept), QStringList{QStringLiteral("S p1")});
    EXPECT_TRUE(leftovers().isEmpty());

    // The library now holds the first part's content: a failing split never removes it.
    failRemoval = false;
    // Removal works again here, so a rollback that took the first part without noticing it was
    // there beforehand would bring the count down to 1. The expected two are the source and the
    // part kept by the run before.
    splitOnce();
    EXPECT_EQ(message(), failed);
    EXPECT_EQ(repository.documents().size(), 2);
    EXPECT_TRUE(named(QStringLiteral("Acta-parte-1.pdf")));
    repository.setFileStepHook({});
}

TEST_F(ReaderPageOperationsTest, CombineAppendsTheChosenFilesInTheirOrder)
{
    const LibraryDocument source = addLabelled(QStringLiteral("Base.pdf"), "A", 2);
    const QString b = writeLabelled(QStringLiteral("b.pdf"), "B", 1);
    const QString c = writeLabelled(QStringLiteral("c.pdf"), "C", 2);
    ReaderDocumentPage* tab = openDocument(source);
    ASSERT_NE(tab, nullptr);
    // The files are answered as c, then b, against their alphabetical order, so sorting them
    // anywhere would show in the pages: A1, A2, C1, C2, B1.
    panels.answer(QStringList{c, b});
    run(tab->combineWithOtherPdfs());
    const std::optional<LibraryDocument> combined = named(QStringLiteral("Base-unido.pdf"));
    ASSERT_TRUE(combined);
    EXPECT_EQ(pagesOf(*combined), (QStringList{QStringLiteral("A p1"), QStringLiteral("A p2"), QStringLiteral("C p1"),
                                               QStringLiteral("C p2"), QStringLiteral("B p1")}));
    EXPECT_EQ(reader->selectedId(), combined->id());
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(ReaderPageOperationsTest, DocumentDataACopyWouldLoseIsRefusedByTheServices)
{
    // The catalog points to an outline with one bookmark, which makes the split refuse this
    // document.
    const LibraryDocument marked = addLabelled(QStringLiteral("Marcadores.pdf"), "M", 2, "/Outlines 4 0 R",
                                               {"<< /Type /Outlines /First 5 0 R /Last 5 0 R /Count 1 >>", "<< /Title (Uno) /Parent 4 0 R >>"});
    // The catalog's associated-file entry points to a file specification, which is enough for this
    // one-page PDF to count as having attachments.
    const QString attached = writeLabelled(QStringLiteral("adjuntos.pdf"), "J", 1, "/AF [4 0 R]", {"<< /Type /Filespec /F (a.txt) >>"});
    ReaderDocumentPage* tab = openDocument(marked);
    ASSERT_NE(tab, nullptr);

    auto split = tab->splitPdf();
    clickIn(QStringLiteral("reader-split-dialog"), QStringLiteral("reader-split-confirm"));
    run(std::move(split));
    EXPECT_TRUE(message().contains(QStringLiteral("No se pueden extraer páginas"))) << message().toStdString();

    snackBars->clearAll();
    // This refusal comes from the chosen file, not the open one: the message names attachments,
    // which only the chosen file has.
    panels.answer(QStringList{attached});
    run(tab->combineWithOtherPdfs());
    EXPECT_TRUE(message().contains(QStringLiteral("No se puede unir este PDF porque contiene adjuntos"))) << message().toStdString();
    EXPECT_EQ(repository.documents().size(), 1);
    EXPECT_EQ(reader->tabs().size(), 1U);
    EXPECT_TRUE(idle(*tab));
    EXPECT_TRUE(leftovers().isEmpty());
}

// What the tab's operations log when they end without a word to the user.
QStringList* operationLog = nullptr;
// Qt takes a plain function pointer as message handler, so the target list is reached through the
// global pointer. Messages of other categories are dropped while this handler is installed, and a
// null pointer drops them all.
void captureOperationLog(QtMsgType, const QMessageLogContext& context, const QString& text)
{
    if (operationLog != nullptr && context.category != nullptr && QByteArray(context.category) == "velmora.reader.operations") {
        operationLog->append(text);
    }
}

TEST_F(ReaderPageOperationsTest, ASplitAfterEarlierOperationsShowsTheRefusalAndQuietWaysOutAreLogged)
{
    const LibraryDocument marked = addLabelled(QStringLiteral("Manual.pdf"), "M", 3, "/Outlines 4 0 R",
                                               {"<< /Type /Outlines /First 5 0 R /Last 5 0 R /Count 1 >>", "<< /Title (Uno) /Parent 4 0 R >>"});
    ReaderDocumentPage* tab = openDocument(marked);
    ASSERT_NE(tab, nullptr);
    const QString refusal = QStringLiteral("No se pueden extraer páginas");
    // The menu starts the split without giving the test a task to await, so the outcome is polled:
    // the tab must be idle again and a message must have appeared. Clearing old messages first
    // keeps an earlier one from ending the wait.
    const auto splitRefused = [&](ReaderDocumentPage& from) {
        snackBars->clearAll();
        chooseFromOverflow(from, QStringLiteral("split"));
        clickIn(QStringLiteral("reader-split-dialog"), QStringLiteral("reader-split-confirm"));
        READER_WAIT_FOR(idle(from) && !message().isEmpty());
        EXPECT_TRUE(message().contains(refusal)) << message().toStdString();
    };

    // Earlier operations of the tab: the current page turned (a draft), then a copy with every
    // page turned, opened in a tab of its own.
    run(tab->rotateCurrentPage());
    // The split below must meet the loaded draft rather than a tab still busy with the turn.
    READER_WAIT_FOR(tab->stagedFile().has_value() && tab->isDocumentReady());
    splitRefused(*tab);
    chooseFromOverflow(*tab, QStringLiteral("rotate"));
    clickIn(QStringLiteral("reader-rotate-dialog"), QStringLiteral("reader-rotate-confirm"));
    READER_WAIT_FOR(named(QStringLiteral("Manual-girado.pdf")).has_value() && idle(*tab));
    ReaderDocumentPage* copyTab = reader->pageFor(named(QStringLiteral("Manual-girado.pdf"))->id());
    ASSERT_NE(copyTab, nullptr);
    READER_WAIT_FOR(copyTab->isDocumentReady() && copyTab->isVisible());
    // The turned copy is refused for the same reason, so the bookmarks survived both the draft and
    // the copy.
    splitRefused(*copyTab);
    EXPECT_EQ(repository.documents().size(), 2) << "the source and its turned copy, no part";
    // Only the first tab's draft stays in the temporary directory.
    EXPECT_EQ(leftovers().size(), 1) << leftovers().join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(leftovers().value(0).startsWith(QStringLiteral("corvilo-borrador-")));

    // A split asked for while another operation holds the tab, or of a tab not shown, shows
    // nothing (as the page operations do) but says why in the log.
    QStringList log;
    // The order matters at both ends: the list is set before the handler is installed, and the
    // former handler is put back before the pointer is cleared, so the handler does not write to a
    // list that has gone.
    operationLog = &log;
    const QtMessageHandler previous = qInstallMessageHandler(captureOperationLog);
    auto gate = std::make_shared<Completer<bool>>();
    // The copy stops at the gate and keeps this tab busy until the gate is completed, so both
    // splits below run in the middle of it.
    auto copying = copyTab->createPageCopy(QStringLiteral("ordenado"), [gate](QString from, QString output) {
        return swapAfterGate(gate, std::move(from), std::move(output));
    });
    run(copyTab->splitPdf());
    // The first tab is idle but hidden behind the copy's tab, which gives the second of the two
    // logged reasons.
    run(tab->splitPdf());
    gate->complete(true);
    (void)run(std::move(copying));
    qInstallMessageHandler(previous);
    operationLog = nullptr;
    EXPECT_EQ(log, (QStringList{QStringLiteral("split did nothing: the tab is busy with another operation or an open tool"),
                                QStringLiteral("split did nothing: the tab is not shown")}));
    EXPECT_TRUE(idle(*copyTab));
}

TEST_F(ReaderPageOperationsTest, RotatePageTextsTheParserRefusesAreShownAndWriteNothing)
{
    const LibraryDocument source = addLabelled(QStringLiteral("Cinco.pdf"), "F", 5);
    ReaderDocumentPage* tab = openDocument(source);
    ASSERT_NE(tab, nullptr);
    // Each text is refused for a different reason: a range running backwards, a page named twice,
    // no page at all, and a separator the parser does not know.
    const struct {
        const char* typed;
        QString message;
    } cases[] = {
        {"5-3", pageOpsText(QStringLiteral("feedback.pageRange"), {{QStringLiteral("max"), 5}})},
        {"2,2", pageOpsText(QStringLiteral("feedback.pageDuplicate"), {{QStringLiteral("page"), 2}})},
        {"", pageOpsText(QStringLiteral("feedback.pageRequired"))},
        {"1;3", pageOpsText(QStringLiteral("feedback.pageSyntax"))},
    };
    for (const auto& c : cases) {
        snackBars->clearAll();
        auto rotate = tab->rotatePdf();
        ASSERT_NE(dialogNamed(QStringLiteral("reader-rotate-dialog")), nullptr);
        auto* pages = inTop<QLineEdit>(QStringLiteral("reader-rotate-pages"));
        // The field starts from the full range in each round, so a refused text is not carried
        // over to the next dialog.
        EXPECT_EQ(pages->text(), QStringLiteral("1-5"));
        auto* degrees = inTop<QComboBox>(QStringLiteral("reader-rotate-degrees"));
        ASSERT_EQ(degrees->count(), 3);
        EXPECT_EQ(degrees->itemText(1), QStringLiteral("180°"));
        // The degrees travel as item data, separate from the displayed text, and the first item is
        // preselected.
        EXPECT_EQ(degrees->currentData().toInt(), 90);
        typeInto(pages, QString::fromLatin1(c.typed));
        clickIn(QStringLiteral("reader-rotate-dialog"), QStringLiteral("reader-rotate-confirm"));
        run(std::move(rotate));
        EXPECT_EQ(message(), cannotComplete(c.message)) << c.typed;
    }
    EXPECT_EQ(repository.documents().size(), 1);
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(ReaderPageOperationsTest, TheWatermarkFieldTakesFortyCharactersAndBlanksDoNothing)
{
    const LibraryDocument source = addLabelled(QStringLiteral("Marca.pdf"), "W", 1);
    ReaderDocumentPage* tab = openDocument(source);
    ASSERT_NE(tab, nullptr);
    auto watermark = tab->watermarkPdf();
    ASSERT_NE(dialogNamed(QStringLiteral("reader-watermark-dialog")), nullptr);
    auto* field = inTop<QLineEdit>(QStringLiteral("reader-watermark-text"));
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(topDialog()->dialog()->findChild<CountedTextField*>()->width(), 390);
    // Types one character more than fits. The 41st is dropped, which leaves forty in the field and
    // a full counter.
    QTest::keyClicks(field, QString(41, QLatin1Char('x')));
    EXPECT_EQ(field->text(), QString(40, QLatin1Char('x')));
    EXPECT_EQ(inTop<QLabel>(QStringLiteral("text-field-counter"))->text(), QStringLiteral("40/40"));
    // Blanks alone count as no text: confirming them ends the operation without a copy and without
    // a message.
    typeInto(field, QStringLiteral("   "));
    clickIn(QStringLiteral("reader-watermark-dialog"), QStringLiteral("reader-watermark-confirm"));
    run(std::move(watermark));
    EXPECT_EQ(repository.documents().size(), 1);
    EXPECT_TRUE(message().isEmpty());
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(ReaderPageOperationsTest, ARunningCopyKeepsOthersOutAndAnAccountChangeDropsItsResult)
{
    repository.configureAccountAccess(false, std::nullopt, false);
    // The source is added under this account, and the copy started below is still running when
    // another account takes over.
    repository.setActiveAccountId(QStringLiteral("cuenta-uno"));
    const LibraryDocument source = addLabelled(QStringLiteral("Cuenta.pdf"), "K", 2);
    ReaderDocumentPage* tab = openDocument(source);
    ASSERT_NE(tab, nullptr);
    auto gate = std::make_shared<Completer<bool>>();
    // The copy halts at the gate, so everything up to completing the gate happens during a running
    // operation. The lambda owns a share of the gate and does not depend on the test's own
    // pointer.
    auto copying = tab->createPageCopy(QStringLiteral("ordenado"), [gate](QString from, QString output) {
        return swapAfterGate(gate, std::move(from), std::move(output));
    });
    EXPECT_TRUE(tab->flags().fileOperationRunning);
    EXPECT_EQ(tab->progressMessage(), pageOpsText(QStringLiteral("reader.reorderingPages")));

    // A second operation of the same tab is ignored without a word.
    EXPECT_FALSE(run(tab->createPageCopy(QStringLiteral("unido"), testing::swapFirstTwoPages)));
    auto split = tab->splitPdf();
    auto reorder = tab->reorderPages();
    auto rotate = tab->rotatePdf();
    // Gives a dialog that opens late the chance to appear before its absence is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(topDialog(), nullptr);
    run(std::move(split));
    run(std::move(reorder));
    run(std::move(rotate));

    repository.setActiveAccountId(QStringLiteral("cuenta-dos"));
    // Makes sure the library is open to the new account; otherwise the false result below could
    // come from a closed library instead of the change of account.
    ASSERT_TRUE(repository.isAccessible());
    gate->complete(true);
    // The page work itself completes once the gate opens, but its result is dropped: no import, no
    // draft left behind and no message.
    EXPECT_FALSE(run(std::move(copying)));
    EXPECT_EQ(repository.documents().size(), 1) << "nothing lands in the next account's library";
    EXPECT_TRUE(leftovers().isEmpty());
    EXPECT_TRUE(message().isEmpty());
}

// A PDF that carries a digital signature (a signed signature field).
QByteArray signedLabelledPdf()
{
    // The field is object 4 and counts as signed because it has a signature value. The signature's
    // content is a single zero byte, so the refusal cannot depend on a signature that verifies.
    return testing::labelledPdf("G", 2, "/AcroForm << /Fields [4 0 R] /SigFlags 3 >>",
                                {"<< /FT /Sig /T (firma) /V << /Type /Sig /Filter /Adobe.PPKLite /Contents <00> >> >>"});
}

// Each page's rotation as poppler reads it.
QList<int> pageRotations(const QString& path)
{
    QProcess process;
    // With a page range pdfinfo prints details for each page, and an end beyond the last page is
    // harmless for these short documents.
    process.start(QStringLiteral("pdfinfo"), {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("999"), path});
    EXPECT_TRUE(process.waitForFinished(60000));
    QList<int> rotations;
    // The multiline option lets ^ match at the start of each output line; without it only the very
    // first line could match. A line such as "Page    4 rot:   90" yields 90.
    static const QRegularExpression line(QStringLiteral("^Page\\s+\\d+ rot:\\s+(\\d+)"), QRegularExpression::MultilineOption);
    auto matches = line.globalMatch(QString::fromUtf8(process.readAllStandardOutput()));
    while (matches.hasNext()) {
        rotations.append(matches.next().captured(1).toInt());
    }
    return rotations;
}

TEST_F(ReaderPageOperationsTest, RotateTurnsTheChosenPagesIntoANewTabAndLeavesTheSourceAsItWas)
{
    const LibraryDocument source = addLabelled(QStringLiteral("Planos.pdf"), "P", 5);
    ReaderDocumentPage* tab = openDocument(source);
    ASSERT_NE(tab, nullptr);
    // Items 0, 1 and 2 turn by 90, 180 and 270 degrees, and a null text keeps the prefilled "1-5".
    // In "3,1" the order of the numbers has no effect: pages 1 and 3 both turn and the rest stay
    // at 0.
    const struct {
        const char* typed;
        int item;
        QList<int> rotations;
    } cases[] = {
        {nullptr, 1, {180, 180, 180, 180, 180}},
        {"3,1", 0, {90, 0, 90, 0, 0}},
        {"2-3", 2, {0, 270, 270, 0, 0}},
    };
    for (const auto& c : cases) {
        reader->selectTab(source.id());
        // The previous round left its copy selected, and a hidden tab would ignore the rotation.
        READER_WAIT_FOR(tab->isVisible());
        auto rotate = tab->rotatePdf();
        ASSERT_NE(dialogNamed(QStringLiteral("reader-rotate-dialog")), nullptr);
        if (c.typed != nullptr) {
            typeInto(inTop<QLineEdit>(QStringLiteral("reader-rotate-pages")), QString::fromLatin1(c.typed));
        }
        inTop<QComboBox>(QStringLiteral("reader-rotate-degrees"))->setCurrentIndex(c.item);
        clickIn(QStringLiteral("reader-rotate-dialog"), QStringLiteral("reader-rotate-confirm"));
        run(std::move(rotate));
        // The three copies share one name, so each is found through the tab it just opened rather
        // than by name.
        const QString opened = reader->selectedId();
        ASSERT_NE(opened, source.id()) << "the copy opens in a tab of its own";
        const LibraryDocument copy = reader->pageFor(opened)->document();
        EXPECT_EQ(copy.name(), QStringLiteral("Planos-girado.pdf"));
        EXPECT_EQ(pageRotations(repository.documentPath(copy)), c.rotations) << (c.typed != nullptr ? c.typed : "1-5");
        // Turning a page changes its rotation only: the same text stays on the same page.
        EXPECT_EQ(pagesOf(copy), pagesOf(source));
    }
    EXPECT_EQ(pageRotations(repository.documentPath(source)), (QList<int>{0, 0, 0, 0, 0})) << "the first tab's document is unchanged";
    // The source's tab and one for each of the three copies.
    EXPECT_EQ(reader->tabs().size(), 4U);
    EXPECT_TRUE(idle(*tab));
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(ReaderPageOperationsTest, RotatingThisPageStagesTheTurnUnderTheTurnedName)
{
    const LibraryDocument source = addLabelled(QStringLiteral("Informe.final.pdf"), "T", 5);
    ReaderDocumentPage* tab = openDocument(source);
    ASSERT_NE(tab, nullptr);
    run(tab->adapter()->goToPage(4));
    READER_WAIT_FOR(tab->adapter()->pageNumber() == 4);
    QTest::mouseClick(tab->findChild<QAbstractButton*>(QStringLiteral("reader-desktop-rotate-button")), Qt::LeftButton);
    // The button returns no task, so the end is recognised by the draft being there, loaded and no
    // longer worked on.
    READER_WAIT_FOR(tab->stagedFile() && tab->isDocumentReady() && !tab->fileBusy());
    // The rotations are read from the draft itself, and only the page the tab was on has turned.
    EXPECT_EQ(pageRotations(*tab->stagedFile()), (QList<int>{0, 0, 0, 90, 0}));
    EXPECT_EQ(tab->pendingName(), QStringLiteral("Informe.final-girado.pdf"));
    EXPECT_EQ(message(), pageOpsText(QStringLiteral("reader.editReadyToSave")));
    // Loading the draft must bring the reader back to the page that was turned, not to page 1.
    READER_WAIT_FOR(tab->adapter()->pageNumber() == 4);
    EXPECT_EQ(repository.documents().size(), 1) << "staged, not imported";
    EXPECT_EQ(reader->tabs().size(), 1U);

    // A second turn works on the draft and keeps the first pending name.
    tab->setPendingName(QStringLiteral("Mi nombre.pdf"));
    run(tab->rotateCurrentPage());
    READER_WAIT_FOR(tab->isDocumentReady());
    // Two turns of 90 add up to 180. Had the second started from the library's source again, page
    // 4 would read 90.
    EXPECT_EQ(pageRotations(*tab->stagedFile()), (QList<int>{0, 0, 0, 180, 0}));
    EXPECT_EQ(tab->pendingName(), QStringLiteral("Mi nombre.pdf"));
}

TEST_F(ReaderPageOperationsTest, WatermarkAndCompressMakeCopiesAndACopyThatIsNotSmallerIsRefused)
{
    const LibraryDocument source = addLabelled(QStringLiteral("Largo.pdf"), "L", 40);
    ReaderDocumentPage* tab = openDocument(source);
    ASSERT_NE(tab, nullptr);
    auto watermark = tab->watermarkPdf();
    ASSERT_NE(dialogNamed(QStringLiteral("reader-watermark-dialog")), nullptr);
    // These are 41 keystrokes for a field that holds forty, so the leading blank and the cut at
    // the limit are both met on the way to a stamped copy.
    QTest::keyClicks(inTop<QLineEdit>(QStringLiteral("reader-watermark-text")), QStringLiteral(" ") + QString(40, QLatin1Char('W')));
    clickIn(QStringLiteral("reader-watermark-dialog"), QStringLiteral("reader-watermark-confirm"));
    run(std::move(watermark));
    const std::optional<LibraryDocument> stamped = named(QStringLiteral("Largo-marca-de-agua.pdf"));
    ASSERT_TRUE(stamped) << message().toStdString();
    EXPECT_EQ(pagesOf(*stamped).size(), 40);
    EXPECT_EQ(reader->selectedId(), stamped->id());

    reader->selectTab(source.id());
    READER_WAIT_FOR(tab->isVisible());
    auto compress = tab->compressPdf();
    clickIn(QStringLiteral("reader-compress-dialog"), QStringLiteral("reader-compress-lossless"));
    run(std::move(compress));
    const std::optional<LibraryDocument> smaller = named(QStringLiteral("Largo-comprimido.pdf"));
    ASSERT_TRUE(smaller) << message().toStdString();
    // The copy has to be strictly smaller than its source, yet keep each page's text.
    EXPECT_LT(QFileInfo(repository.documentPath(*smaller)).size(), QFileInfo(repository.documentPath(source)).size());
    EXPECT_EQ(pagesOf(*smaller), pagesOf(source));

    // The compressed copy is as small as the optimiser makes it: compressing it again adds nothing.
    ReaderDocumentPage* copyTab = reader->pageFor(smaller->id());
    ASSERT_NE(copyTab, nullptr);
    READER_WAIT_FOR(copyTab->isDocumentReady());
    // Counted at this point because the watermarked and compressed copies have already joined the
    // source.
    const qsizetype before = repository.documents().size();
    snackBars->clearAll();
    auto again = copyTab->compressPdf();
    // Takes the reducing choice this time, so the refusal of a copy that is not smaller is checked
    // for that button as well.
    clickIn(QStringLiteral("reader-compress-dialog"), QStringLiteral("reader-compress-reduce"));
    run(std::move(again));
    EXPECT_EQ(message(), cannotComplete(pageOpsText(QStringLiteral("reader.alreadyOptimized"))));
    EXPECT_EQ(repository.documents().size(), before);
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(ReaderPageOperationsTest, ASignedPdfIsRefusedByEveryOperationThatWouldChangeIt)
{
    const LibraryDocument source = run(repository.importStream(singleChunk(signedLabelledPdf()), QStringLiteral("Firmado.pdf")));
    ReaderDocumentPage* tab = openDocument(source);
    ASSERT_NE(tab, nullptr);
    // Run after each operation, it looks for traces in the library, the tabs, the draft and the
    // tab's state. It clears the message last, so the next operation cannot pass on this one's
    // refusal.
    const auto refused = [&](const char* what) {
        // Only the beginning of the sentence is compared, so the reason given may differ from one
        // operation to another.
        EXPECT_TRUE(message().startsWith(cannotComplete(QString()))) << what << ": " << message().toStdString();
        EXPECT_EQ(repository.documents().size(), 1) << what;
        EXPECT_EQ(reader->tabs().size(), 1U) << what;
        EXPECT_FALSE(tab->stagedFile()) << what;
        EXPECT_TRUE(idle(*tab)) << what;
        snackBars->clearAll();
    };
    auto watermark = tab->watermarkPdf();
    ASSERT_NE(dialogNamed(QStringLiteral("reader-watermark-dialog")), nullptr);
    QTest::keyClicks(inTop<QLineEdit>(QStringLiteral("reader-watermark-text")), QStringLiteral("COPIA"));
    // The dialog still opens for a signed document; the refusal follows once the choice is
    // confirmed.
    clickIn(QStringLiteral("reader-watermark-dialog"), QStringLiteral("reader-watermark-confirm"));
    run(std::move(watermark));
    refused("watermark");
    auto rotate = tab->rotatePdf();
    clickIn(QStringLiteral("reader-rotate-dialog"), QStringLiteral("reader-rotate-confirm"));
    run(std::move(rotate));
    refused("rotate");
    // This turn has no dialog and would stage a draft instead of making a copy, so the check for a
    // missing draft matters most here.
    run(tab->rotateCurrentPage());
    refused("rotate this page");
    auto compress = tab->compressPdf();
    clickIn(QStringLiteral("reader-compress-dialog"), QStringLiteral("reader-compress-lossless"));
    run(std::move(compress));
    refused("compress");
    EXPECT_TRUE(leftovers().isEmpty());
}

} // namespace
} // namespace app
