// Guards the home's merges on a real library with real PDFs: the source dialog offering the
// library without enough documents or while it is locked, or acting while busy; chosen files merged
// with themselves or lost when the merge is cancelled; the merge order not following the ticks and
// moves; pages added, refused or named wrongly; results with missing or misordered pages (poppler
// reads them back), under an unsafe name, or landing in another account's library; refused sources
// told as a missing feature; and temporary folders left behind on any path.
#include "library_home_fixture.h"

#include "palvex_pdf/core/private_temp.h"
#include "palvex_pdf/core/completer.h"
#include "palvex_pdf/ui/kit/elided_label.h"
#include "palvex_pdf/ui/kit/labeled_field.h"
#include "palvex_pdf/ui/home/merge_dialog.h"
#include "palvex_pdf/ui/home/page_merge_dialog.h"
#include "palvex_pdf/pdf/pdf_page_operations.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QStandardPaths>

namespace app::testing {
namespace {

// Each source page carries a text made of its document's label and its page number, such as "C
// p2". Reading those texts back from a stored result proves which pages went in and in what order,
// without relying on the code that merged them.
class LibraryMergeTest : public LibraryHomeFixture {
protected:
    // A skip during set-up keeps the test body from running, so the helpers below can count on
    // both poppler programs being there.
    void SetUp() override
    {
        for (const char* tool : {"pdfinfo", "pdftotext"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
                GTEST_SKIP() << tool << " is missing (scripts/install-deps installs it)";
            }
        }
    }

    // The label must differ between documents that a test wants to tell apart, both in the page
    // texts and as library entries, since equal content is stored once. The catalog text and the
    // extra objects go into the PDF as given; callers refer to the first extra object as 4 0 R and
    // to the second as 5 0 R.
    LibraryDocument addLabelled(const QString& name, const QByteArray& label, int pages, const QByteArray& catalog = {},
                                const QList<QByteArray>& extra = {})
    {
        return run(repository.importStream(singleChunk(labelledPdf(label, pages, catalog, extra)), name));
    }
    // A PDF on disk that is not yet in the library, for the scripted file panel to hand over as
    // the user's choice.
    QString writeLabelled(const QString& name, const QByteArray& label, int pages)
    {
        const QString path = folder.file(name);
        writeFile(path, labelledPdf(label, pages));
        return path;
    }

    // Blocks for up to a minute and returns standard output. A timeout is recorded as a failure
    // but does not stop the caller, which then works with whatever was printed.
    static QString tool(const QString& program, const QStringList& arguments)
    {
        QProcess process;
        process.start(program, arguments);
        EXPECT_TRUE(process.waitForFinished(60000));
        return QString::fromUtf8(process.readAllStandardOutput());
    }
    static int pdfinfoPages(const QString& path)
    {
        // A line such as "Pages: 6" is cut at the colon and trimmed to 6. Without such a line the
        // result is -1, which matches no expected count.
        for (const QString& line : tool(QStringLiteral("pdfinfo"), {path}).split(QLatin1Char('\n'))) {
            if (line.startsWith(QStringLiteral("Pages:"))) {
                return line.section(QLatin1Char(':'), 1).trimmed().toInt();
            }
        }
        return -1;
    }
    // The text of each page, in order, as poppler reads it.
    static QStringList pageTexts(const QString& path)
    {
        // The dash sends the text to standard output. Poppler ends each page with a form feed, so
        // two pages split into three pieces, the last one empty.
        QStringList pages = tool(QStringLiteral("pdftotext"), {path, QStringLiteral("-")}).split(QLatin1Char('\f'));
        pages.removeLast(); // after the last page's form feed
        for (QString& page : pages) {
            page = page.trimmed();
        }
        return pages;
    }

    // What the merges left in the application's temporary directory.
    [[nodiscard]] QStringList leftovers() const
    {
        // Hidden entries and folders count too, so an empty list means that no file or folder with
        // this prefix remains directly under the runtime root.
        return QDir(runtime.root()).entryList({QStringLiteral("corvilo-*")}, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // Searches the topmost dialog and gives null when no dialog is open or the name is not in it.
    // That makes it usable as a wait condition before the dialog has appeared.
    template <typename T = QWidget> T* inDialog(const QString& name) const
    {
        DialogOverlay* overlay = topDialog();
        return overlay != nullptr ? overlay->dialog()->findChild<T*>(name) : nullptr;
    }
    template <typename T> T* dialogOf() const
    {
        DialogOverlay* overlay = topDialog();
        return overlay != nullptr ? qobject_cast<T*>(overlay->dialog()) : nullptr;
    }
    // Clicking a disabled button does nothing in Qt, so the state is asserted first; otherwise the
    // mistake would show up later as a wait that runs out. A failed assertion leaves this helper
    // but not the test that called it.
    void clickInDialog(const QString& name) const
    {
        auto* target = inDialog<QAbstractButton>(name);
        ASSERT_NE(target, nullptr) << name.toStdString();
        ASSERT_TRUE(target->isEnabled()) << name.toStdString();
        target->click();
    }
    // From the home's card, through the source dialog.
    void startMerge(bool pages, const QString& source)
    {
        // The source is the end of a button's name: "saved" for the library, "files" for the file
        // panel. The card opens the source dialog asynchronously, hence the wait before the click.
        click(pages ? QStringLiteral("home-quick-mergePages") : QStringLiteral("home-quick-mergePdf"));
        HOME_WAIT_FOR(inDialog(QStringLiteral("merge-source-") + source) != nullptr);
        clickInDialog(QStringLiteral("merge-source-") + source);
    }
    detail::MergeDialog* waitForMergeDialog()
    {
        // The wait sits in a lambda without a result, so that a bare return inside the macro
        // leaves the lambda and not this function, which has a pointer to return. If the wait
        // gives up, that pointer can be null.
        [&] { HOME_WAIT_FOR(dialogOf<detail::MergeDialog>() != nullptr); }();
        return dialogOf<detail::MergeDialog>();
    }
    PageMergeDialog* waitForPageDialog()
    {
        [&] { HOME_WAIT_FOR(dialogOf<PageMergeDialog>() != nullptr); }();
        return dialogOf<PageMergeDialog>();
    }
    // Replaces the field's text as typing would (QTest types ASCII only).
    static void typeInto(QLineEdit* field, const QString& text)
    {
        // The old text is removed by a key press of its own, so that an empty new text really
        // leaves an empty field. Refused page texts stay in the field, and the next entry must
        // replace them rather than follow them.
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        field->insert(text);
    }
    // The first document with exactly this name, or nothing. Tests use it to learn both that a
    // result was stored and what name it was given.
    [[nodiscard]] std::optional<LibraryDocument> named(const QString& name) const
    {
        for (const LibraryDocument& document : repository.documents()) {
            if (document.name() == name) {
                return document;
            }
        }
        return std::nullopt;
    }
    // Expected texts come from the same translation lookup as the page's own, so these checks
    // cover the key and its arguments and not the wording.
    [[nodiscard]] QString t(const QString& key, const TextArgs& args = {}) const { return app::trArgs(home, key, args); }
};

TEST_F(LibraryMergeTest, TheSourceDialogOffersTheLibraryOnlyWithEnoughDocumentsAndAccess)
{
    addLabelled(QStringLiteral("Solo.pdf"), "S", 1);
    show();
    struct Row {
        bool pages;
        bool savedEnabled;
    };
    // One document is in the library: too few for merging whole documents, which needs two, but
    // enough for picking pages out of it.
    for (const Row row : {Row{false, false}, Row{true, true}}) {
        SCOPED_TRACE(row.pages);
        click(row.pages ? QStringLiteral("home-quick-mergePages") : QStringLiteral("home-quick-mergePdf"));
        HOME_WAIT_FOR(inDialog(QStringLiteral("merge-source-saved")) != nullptr);
        EXPECT_EQ(inDialog<QLabel>(QStringLiteral("dialog-title"))->text(), t(row.pages ? QStringLiteral("home.mergePages") : QStringLiteral("home.mergePdf")));
        EXPECT_EQ(inDialog(QStringLiteral("merge-source-saved"))->isEnabled(), row.savedEnabled);
        EXPECT_TRUE(inDialog(QStringLiteral("merge-source-files"))->isEnabled());
        EXPECT_FALSE(home->isBusy()) << "asking for the source is no busy action";
        QTest::keyClick(topDialog(), Qt::Key_Escape);
        HOME_WAIT_FOR(topDialog() == nullptr);
    }
    // With one document the page merge goes on from the library.
    startMerge(true, QStringLiteral("saved"));
    PageMergeDialog* pages = waitForPageDialog();
    EXPECT_TRUE(home->isBusy());
    // Ending the dialog without a choice ends the whole merge, and the busy state that spanned it
    // has to clear as well.
    pages->finish();
    HOME_WAIT_FOR(!home->isBusy());

    addLabelled(QStringLiteral("Otro.pdf"), "O", 1);
    // The library now holds two documents, enough for either merge, but it belongs to an owner and
    // no account is active. A disabled button below can therefore be due to the lock and not to
    // the number of documents.
    repository.configureAccountAccess(true, QStringLiteral("owner-1"), false);
    repository.setActiveAccountId(std::nullopt);
    QCoreApplication::processEvents();
    for (const bool pagesMerge : {false, true}) {
        // The task waits for the dialog's answer, so it is kept until the dialog has been finished
        // and then run to its end.
        auto asking = home->chooseMergeSource(pagesMerge);
        HOME_WAIT_FOR(inDialog(QStringLiteral("merge-source-saved")) != nullptr);
        EXPECT_FALSE(inDialog(QStringLiteral("merge-source-saved"))->isEnabled()) << "a locked library lists nothing";
        EXPECT_TRUE(inDialog(QStringLiteral("merge-source-files"))->isEnabled());
        topDialog()->finish();
        run(std::move(asking));
    }
    EXPECT_TRUE(panels.requests().empty());
    EXPECT_TRUE(shownMessages.isEmpty());

    // While a busy action runs, nothing is asked.
    auto hold = std::make_shared<Completer<bool>>();
    // The completer keeps this action suspended, and the page busy, until the test releases it.
    auto busy = home->withBusy([hold]() -> QCoro::Task<> { (void)co_await *hold; });
    // This must return by itself: if it opened a dialog, nobody would answer it and the run would
    // not come to an end.
    run(home->chooseMergeSource(false));
    EXPECT_EQ(topDialog(), nullptr);
    // Releasing the action lets its task finish inside the test, while the page it works on still
    // exists.
    hold->complete(true);
    run(std::move(busy));
}

TEST_F(LibraryMergeTest, WholeDocumentsMergeInTheOrderChosenUnderASafeNameAndOpen)
{
    // Page counts of 2, 1 and 3 make the result's six pages add up in one way only when all three
    // sources are complete.
    const LibraryDocument a = addLabelled(QStringLiteral("Alfa.pdf"), "A", 2);
    const LibraryDocument b = addLabelled(QStringLiteral("Beta.pdf"), "B", 1);
    const LibraryDocument c = addLabelled(QStringLiteral("Gamma.pdf"), "C", 3);
    const QByteArray aBytes = readFile(repository.documentPath(a));
    show(QSize(1200, 1000));
    startMerge(false, QStringLiteral("saved"));
    detail::MergeDialog* dialog = waitForMergeDialog();
    EXPECT_EQ(inDialog(QStringLiteral("merge-content"))->height(), 540) << "70 % of 1000, kept at most 540";
    EXPECT_EQ(inDialog(QStringLiteral("merge-content"))->width(), 570);
    EXPECT_EQ(dialog->nameField()->text(), t(QStringLiteral("home.defaultMergedPdf")));

    // These look in whichever dialog is on top at the time of the call, so they also work on the
    // dialogs opened further down, and they find rows again after the list has been rebuilt.
    const auto box = [&](const LibraryDocument& d) { return inDialog<QCheckBox>(QStringLiteral("merge-candidate-") + d.id()); };
    const auto position = [&](const LibraryDocument& d) { return inDialog<QLabel>(QStringLiteral("merge-candidate-position-") + d.id()); };
    const auto orderTitles = [&] {
        QStringList titles;
        // Rows are numbered from zero without gaps, so the first number with no title marks the
        // end of the list.
        for (int i = 0; auto* title = inDialog<ElidedLabel>(QStringLiteral("merge-order-title-%1").arg(i)); ++i) {
            titles << title->text();
        }
        return titles;
    };
    EXPECT_TRUE(inDialog(QStringLiteral("merge-order-empty"))->isVisible());
    box(a)->click();
    EXPECT_FALSE(dialog->mergeButton()->isEnabled()) << "one chosen is not a merge";
    box(b)->click();
    box(c)->click();
    // This second click unticks the first document. The other two close the gap and move to
    // positions 1 and 2.
    box(a)->click();
    EXPECT_EQ(orderTitles(), (QStringList{b.name(), c.name()}));
    EXPECT_EQ(position(b)->text(), t(QStringLiteral("home.mergePosition"), {{QStringLiteral("position"), 1}}));
    EXPECT_EQ(position(c)->text(), t(QStringLiteral("home.mergePosition"), {{QStringLiteral("position"), 2}}));
    EXPECT_FALSE(position(a)->isVisible());
    // Ticked again, it does not get its old place back but goes to the end: Beta, Gamma, Alfa.
    box(a)->click();
    EXPECT_EQ(position(a)->text(), t(QStringLiteral("home.mergePosition"), {{QStringLiteral("position"), 3}}));
    EXPECT_EQ(inDialog<QLabel>(QStringLiteral("merge-order-heading"))->text(), t(QStringLiteral("home.mergeOrder"), {{QStringLiteral("count"), 3}}));
    EXPECT_FALSE(inDialog(QStringLiteral("merge-order-up-0"))->isEnabled());
    EXPECT_FALSE(inDialog(QStringLiteral("merge-order-down-2"))->isEnabled());
    EXPECT_EQ(inDialog(QStringLiteral("merge-order-up-1"))->toolTip(), t(QStringLiteral("home.moveUp"), {{QStringLiteral("name"), c.name()}}));
    EXPECT_EQ(inDialog<QLabel>(QStringLiteral("merge-order-place-2"))->text(), QStringLiteral("3."));

    // Gamma moves above Beta. As the first row its up button is disabled, so the focus has to pass
    // to its down button or keyboard users would lose their place.
    clickInDialog(QStringLiteral("merge-order-up-1"));
    EXPECT_EQ(orderTitles(), (QStringList{c.name(), b.name(), a.name()}));
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("merge-order-down-0")) << "the moved row keeps the focus";
    // Down takes Beta below Alfa, giving Gamma, Alfa, Beta; up from the last place brings it back.
    // The pair must cancel out.
    clickInDialog(QStringLiteral("merge-order-down-1"));
    clickInDialog(QStringLiteral("merge-order-up-2"));
    EXPECT_EQ(orderTitles(), (QStringList{c.name(), b.name(), a.name()}));

    typeInto(dialog->nameField(), QStringLiteral("   "));
    EXPECT_FALSE(dialog->mergeButton()->isEnabled()) << "a blank name";
    // The extension is typed in capitals and still counts as one: the document is stored as
    // Informe.pdf, not with a second extension added.
    typeInto(dialog->nameField(), QStringLiteral("Informe.PDF"));
    EXPECT_TRUE(dialog->mergeButton()->isEnabled());
    // Return in the name field submits the dialog, as the merge button would.
    QTest::keyClick(dialog->nameField(), Qt::Key_Return);
    HOME_WAIT_FOR(reader() != nullptr && !home->isBusy());

    const std::optional<LibraryDocument> merged = named(QStringLiteral("Informe.pdf"));
    ASSERT_TRUE(merged.has_value());
    EXPECT_EQ(tabIds(*reader()), QStringList{merged->id()});
    const QString path = repository.documentPath(*merged);
    EXPECT_EQ(pdfinfoPages(path), 6);
    // Three pages of Gamma, one of Beta and two of Alfa, in the order left by the moves and with
    // each source's own pages still in sequence.
    EXPECT_EQ(pageTexts(path), (QStringList{"C p1", "C p2", "C p3", "B p1", "A p1", "A p2"}));
    EXPECT_EQ(readFile(repository.documentPath(a)), aBytes) << "sources stay as they were";
    EXPECT_EQ(repository.documents().size(), 4);
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(shownMessages.isEmpty());

    // The name as typed becomes a safe file name (each merge new content, so a new document).
    struct Named {
        QList<LibraryDocument> order;
        QString typed;
        QString stored;
    };
    // The colon is replaced by an underscore and the extension added. A name of dots alone leaves
    // nothing usable and falls back to a default. The two orders differ because the same order
    // twice would give the same content.
    for (const Named& row : {Named{{a, b}, QStringLiteral("a:b"), QStringLiteral("a_b.pdf")},
                             Named{{b, a}, QStringLiteral("...."), QStringLiteral("documento.pdf")}}) {
        SCOPED_TRACE(row.typed.toStdString());
        // The previous merge opened its result in the reader, so the test goes back and waits
        // until the home is the current page before it merges again.
        navigator->pop();
        HOME_WAIT_FOR(navigator->currentPage() == home);
        auto merging = home->mergePdfs();
        detail::MergeDialog* next = waitForMergeDialog();
        for (const LibraryDocument& document : row.order) {
            box(document)->click();
        }
        typeInto(next->nameField(), row.typed);
        clickInDialog(QStringLiteral("merge-submit"));
        run(std::move(merging));
        const std::optional<LibraryDocument> stored = named(row.stored);
        ASSERT_TRUE(stored.has_value());
        // The label on the first page is enough to show that the first document ticked comes
        // first.
        EXPECT_EQ(pageTexts(repository.documentPath(*stored)).first(), row.order.first().name() == a.name() ? "A p1" : "B p1");
    }
}

TEST_F(LibraryMergeTest, ChosenFilesStayInTheLibraryAndOneDistinctPdfIsNoWholeMerge)
{
    show();
    const QString x = writeLabelled(QStringLiteral("x.pdf"), "X", 1);
    const QString same = folder.file(QStringLiteral("igual.pdf"));
    // Same bytes at another path, so the library sees one content although the user picked two
    // files.
    QFile::copy(x, same);
    // The same path twice, then two paths with equal content. Either way one distinct document
    // remains, which is too few, so a message takes the place of the merge dialog.
    for (const QStringList& chosen : {QStringList{x, x}, QStringList{x, same}}) {
        SCOPED_TRACE(chosen.join(QLatin1Char(' ')).toStdString());
        shownMessages.clear();
        // The panel's requests add up over the rounds, so the wait below looks for one more than
        // before and not for a fixed number.
        const std::size_t asked = panels.requests().size();
        panels.answer(chosen);
        startMerge(false, QStringLiteral("files"));
        HOME_WAIT_FOR(panels.requests().size() == asked + 1 && !home->isBusy());
        EXPECT_EQ(topDialog(), nullptr);
        flushMessages();
        EXPECT_EQ(shownMessages, QStringList{t(QStringLiteral("home.mergeNeedTwo"))});
        // In the second round the content is already there from the first. It is not added again,
        // and it keeps the name it was first imported under.
        ASSERT_EQ(repository.documents().size(), 1) << "the file stays in the library, once";
        EXPECT_EQ(repository.documents().first().name(), QStringLiteral("x.pdf"));
    }
    const ScriptedFilePanels::Request& request = panels.requests().back();
    EXPECT_EQ(request.kind, ScriptedFilePanels::Kind::openFiles);
    EXPECT_EQ(request.types, (std::vector<FileTypeGroup>{{QStringLiteral("PDF"), {QStringLiteral("pdf")}}}));

    // A cancelled panel says nothing.
    shownMessages.clear();
    panels.cancel();
    startMerge(false, QStringLiteral("files"));
    // Two requests from the rounds above and this one make three.
    HOME_WAIT_FOR(panels.requests().size() == 3 && !home->isBusy());
    flushMessages();
    EXPECT_TRUE(shownMessages.isEmpty());
}

TEST_F(LibraryMergeTest, CancellingEitherDialogLeavesTheChosenFilesAndNothingElse)
{
    show();
    const QString p = writeLabelled(QStringLiteral("p.pdf"), "P", 2);
    const QString q = writeLabelled(QStringLiteral("q.pdf"), "Q", 1);
    panels.answer(QStringList{p, q});
    startMerge(false, QStringLiteral("files"));
    waitForMergeDialog();
    // The row is looked up by the id of the library entry, so finding it shows that the chosen
    // file was imported before the dialog offered it.
    EXPECT_NE(inDialog(QStringLiteral("merge-candidate-row-") + named(QStringLiteral("q.pdf"))->id()), nullptr);
    clickInDialog(QStringLiteral("merge-cancel"));
    HOME_WAIT_FOR(!home->isBusy());
    EXPECT_EQ(repository.documents().size(), 2) << "imported before the dialog, kept after it";

    // The tools hub's way in: pages of chosen files, one file is enough.
    panels.answer(QStringList{q});
    auto merging = home->mergeFromFiles();
    PageMergeDialog* pages = waitForPageDialog();
    // The library holds two documents by now, but the dialog offers just the file chosen this
    // time.
    EXPECT_EQ(pages->sourceField()->count(), 1);
    QTest::keyClick(topDialog(), Qt::Key_Escape);
    run(std::move(merging));
    EXPECT_EQ(repository.documents().size(), 2);
    EXPECT_EQ(navigator->currentPage(), home);
    EXPECT_TRUE(leftovers().isEmpty());
    EXPECT_TRUE(shownMessages.isEmpty());
}

TEST_F(LibraryMergeTest, SourcesWhoseDataACopyWouldLoseAreRefusedByName)
{
    const LibraryDocument plain = addLabelled(QStringLiteral("Plano.pdf"), "P", 2);
    // The catalog points to a file specification as an associated file, which is data of the
    // document as a whole and belongs to no page.
    const LibraryDocument attached = addLabelled(QStringLiteral("Adjuntos.pdf"), "J", 1, "/AF [4 0 R]", {"<< /Type /Filespec /F (a.txt) >>"});
    // An outline with a single entry: object 4 is its root and object 5 the bookmark, each
    // pointing to the other.
    const LibraryDocument marked = addLabelled(QStringLiteral("Marcadores.pdf"), "M", 2, "/Outlines 4 0 R",
                                               {"<< /Type /Outlines /First 5 0 R /Last 5 0 R /Count 1 >>", "<< /Title (Uno) /Parent 4 0 R >>"});
    show();
    auto whole = home->mergePdfs();
    waitForMergeDialog();
    inDialog<QCheckBox>(QStringLiteral("merge-candidate-") + plain.id())->click();
    // One plain source and one with an attachment: a single unsuitable source is enough to refuse
    // the whole merge.
    inDialog<QCheckBox>(QStringLiteral("merge-candidate-") + attached.id())->click();
    clickInDialog(QStringLiteral("merge-submit"));
    run(std::move(whole));

    auto pages = home->mergeSelectedPages();
    PageMergeDialog* dialog = waitForPageDialog();
    dialog->sourceField()->setCurrentIndex(dialog->sourceField()->findText(marked.name()));
    // Changing the source starts a new page count, and pages can be added once it has arrived.
    HOME_WAIT_FOR(dialog->addButton()->isEnabled());
    typeInto(dialog->pagesField(), QStringLiteral("2"));
    QTest::keyClick(dialog->pagesField(), Qt::Key_Return);
    // The Return before this one was in the pages field and added page 2; this one is in the name
    // field and submits.
    QTest::keyClick(dialog->nameField(), Qt::Key_Return);
    run(std::move(pages));

    flushMessages();
    ASSERT_EQ(shownMessages.size(), 2) << shownMessages.join(QLatin1Char('|')).toStdString();
    // The messages are held in the order of the two merges. Each one names its own operation,
    // uniting or extracting, and the kind of data that stands in the way.
    EXPECT_TRUE(shownMessages[0].contains(QStringLiteral("No se puede unir este PDF porque contiene adjuntos del documento")))
        << shownMessages[0].toStdString();
    EXPECT_TRUE(shownMessages[1].contains(QStringLiteral("No se pueden extraer páginas de este PDF porque contiene marcadores")))
        << shownMessages[1].toStdString();
    EXPECT_EQ(repository.documents().size(), 3) << "no result";
    EXPECT_EQ(navigator->currentPage(), home);
    EXPECT_TRUE(leftovers().isEmpty());
    EXPECT_FALSE(home->isBusy());
}

TEST_F(LibraryMergeTest, PageTextsAddPagesOrSayWhyAndTheRequestFollowsTheList)
{
    const LibraryDocument five = addLabelled(QStringLiteral("Cinco.pdf"), "F", 5);
    const LibraryDocument one = addLabelled(QStringLiteral("Uno.pdf"), "U", 1);
    show(QSize(1200, 700));
    startMerge(true, QStringLiteral("saved"));
    PageMergeDialog* dialog = waitForPageDialog();
    EXPECT_EQ(inDialog(QStringLiteral("page-merge-content"))->height(), 504) << "72 % of 700";
    EXPECT_EQ(dialog->nameField()->text(), t(QStringLiteral("merge.defaultFilename")));
    // Newest first: the last one added is offered first.
    dialog->sourceField()->setCurrentIndex(dialog->sourceField()->findText(five.name()));
    HOME_WAIT_FOR(dialog->addButton()->isEnabled());
    EXPECT_EQ(inDialog<QLabel>(QStringLiteral("page-merge-page-count"))->text(), t(QStringLiteral("merge.pageCountMany"), {{QStringLiteral("count"), 5}}));
    EXPECT_EQ(dialog->pagesField()->placeholderText(), QStringLiteral("1,3-5"));
    EXPECT_FALSE(dialog->createButton()->isEnabled()) << "nothing chosen";

    auto* field = inDialog<LabeledField>(QStringLiteral("page-merge-pages-field"));
    const QString range = t(QStringLiteral("merge.rangeError"), {{QStringLiteral("count"), 5}});
    struct Row {
        QString text;
        QList<qint64> added; // or
        QString error;
    };
    // Typed pages count from 1 and stored ones from 0, so "1,3-5" adds 0, 2, 3 and 4. A reversed
    // range and a page past the end share one error. A page repeated within a text is refused,
    // while the same text entered twice adds the page twice. The twenty-digit number, too large
    // for 64 bits, is answered like text that is no number.
    const std::vector<Row> rows{
        {QStringLiteral("1,3-5"), {0, 2, 3, 4}, {}},
        {QStringLiteral("5-3"), {}, range},
        {QStringLiteral("6"), {}, range},
        {QStringLiteral("3,3"), {}, t(QStringLiteral("merge.duplicatePage"), {{QStringLiteral("page"), 3}})},
        {QString(), {}, t(QStringLiteral("merge.enterPage"))},
        {QStringLiteral("   "), {}, t(QStringLiteral("merge.enterPage"))},
        {QStringLiteral("1;2"), {}, t(QStringLiteral("merge.useNumbers"))},
        {QStringLiteral("1,"), {}, t(QStringLiteral("merge.useNumbers"))},
        {QStringLiteral("99999999999999999999"), {}, t(QStringLiteral("merge.useNumbers"))},
        {QStringLiteral("2 - 4"), {1, 2, 3}, {}},
        {QStringLiteral("2"), {1}, {}},
        {QStringLiteral("2"), {1}, {}},
    };
    // Grows over all rows, since each accepted text is appended to what was chosen before: 4, then
    // 3, 1 and 1, nine in the end. Refused texts leave it alone, so a partly accepted one would
    // show.
    QList<qint64> expected;
    bool byEnter = false;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        typeInto(dialog->pagesField(), row.text);
        // Rows alternate between Return and the add button, starting with Return, so both ways go
        // through the same rules.
        byEnter = !byEnter;
        if (byEnter) {
            QTest::keyClick(dialog->pagesField(), Qt::Key_Return);
        } else {
            dialog->addButton()->click();
        }
        expected += row.added;
        QList<qint64> indices;
        for (const auto& [document, index] : dialog->chosen()) {
            EXPECT_EQ(document.id(), five.id());
            indices << index;
        }
        EXPECT_EQ(indices, expected);
        ASSERT_NE(topDialog(), nullptr) << "Enter in the page field adds, it never submits";
        if (row.error.isEmpty()) {
            EXPECT_EQ(field->errorText(), std::nullopt);
            EXPECT_TRUE(dialog->pagesField()->text().isEmpty());
        } else {
            EXPECT_EQ(field->errorText(), row.error);
            EXPECT_EQ(field->supportingLine()->text(), row.error);
            EXPECT_EQ(dialog->pagesField()->text(), row.text) << "the text stays to be mended";
            // Any edit will do here; the space is overwritten with the rest of the text by the
            // next row.
            QTest::keyClick(dialog->pagesField(), Qt::Key_Space);
            EXPECT_EQ(field->errorText(), std::nullopt) << "the next edit clears it";
            EXPECT_EQ(field->supportingLine()->text(), t(QStringLiteral("merge.rangeHint")));
        }
    }
    const int entries = static_cast<int>(expected.size());
    EXPECT_EQ(inDialog<QLabel>(QStringLiteral("page-merge-final-order"))->text(),
              t(QStringLiteral("merge.finalOrderMany"), {{QStringLiteral("count"), entries}}));
    EXPECT_FALSE(inDialog(QStringLiteral("page-merge-up-0"))->isEnabled());
    EXPECT_TRUE(inDialog(QStringLiteral("page-merge-down-0"))->isEnabled());
    // With nine entries the last row is number 8, which has nowhere further down to go.
    EXPECT_FALSE(inDialog(QStringLiteral("page-merge-down-%1").arg(entries - 1))->isEnabled());
    // The buttons name the row's place, not its page.
    EXPECT_EQ(inDialog(QStringLiteral("page-merge-up-1"))->toolTip(), t(QStringLiteral("merge.moveUp"), {{QStringLiteral("page"), 2}}));
    EXPECT_EQ(inDialog(QStringLiteral("page-merge-remove-1"))->toolTip(), t(QStringLiteral("merge.removePage"), {{QStringLiteral("page"), 2}}));
    // The second entry is index 2 in the document, shown to the user as page 3.
    EXPECT_EQ(inDialog<ElidedLabel>(QStringLiteral("page-merge-title-1"))->text(),
              t(QStringLiteral("merge.chosenPage"), {{QStringLiteral("name"), five.name()}, {QStringLiteral("page"), 3}}));

    // Down to one entry: the singular heading, and no move either way.
    while (dialog->chosen().size() > 1) {
        clickInDialog(QStringLiteral("page-merge-remove-0"));
    }
    EXPECT_EQ(inDialog<QLabel>(QStringLiteral("page-merge-final-order"))->text(),
              t(QStringLiteral("merge.finalOrderOne"), {{QStringLiteral("count"), 1}}));
    EXPECT_FALSE(inDialog(QStringLiteral("page-merge-up-0"))->isEnabled());
    EXPECT_FALSE(inDialog(QStringLiteral("page-merge-down-0"))->isEnabled());

    // Page 2 twice with a page of another source between them.
    dialog->sourceField()->setCurrentIndex(dialog->sourceField()->findText(one.name()));
    HOME_WAIT_FOR(dialog->addButton()->isEnabled());
    EXPECT_EQ(inDialog<QLabel>(QStringLiteral("page-merge-page-count"))->text(), t(QStringLiteral("merge.pageCountOne"), {{QStringLiteral("count"), 1}}));
    typeInto(dialog->pagesField(), QStringLiteral("1"));
    QTest::keyClick(dialog->pagesField(), Qt::Key_Return);
    dialog->sourceField()->setCurrentIndex(dialog->sourceField()->findText(five.name()));
    EXPECT_TRUE(dialog->addButton()->isEnabled()) << "a count read before shows at once";
    EXPECT_FALSE(dialog->isLoadingPages());
    typeInto(dialog->pagesField(), QStringLiteral("2"));
    QTest::keyClick(dialog->pagesField(), Qt::Key_Return);
    // The list is F2, U1, F2. The first move swaps the last two, the second swaps them back with
    // U1 in the middle, and the third takes U1 to the top: U1, F2, F2.
    clickInDialog(QStringLiteral("page-merge-up-2"));
    clickInDialog(QStringLiteral("page-merge-up-2"));
    clickInDialog(QStringLiteral("page-merge-up-1"));
    ASSERT_EQ(dialog->chosen().size(), 3);
    typeInto(dialog->nameField(), QStringLiteral("   "));
    EXPECT_FALSE(dialog->createButton()->isEnabled());
    typeInto(dialog->nameField(), QStringLiteral("  Páginas: final  "));
    QTest::keyClick(dialog->nameField(), Qt::Key_Return);
    HOME_WAIT_FOR(reader() != nullptr && !home->isBusy());

    const std::optional<LibraryDocument> merged = named(QStringLiteral("Páginas_ final.pdf"));
    ASSERT_TRUE(merged.has_value()) << "trimmed, then made safe";
    EXPECT_EQ(tabIds(*reader()), QStringList{merged->id()});
    EXPECT_EQ(pdfinfoPages(repository.documentPath(*merged)), 3);
    // The repeated page comes out twice: choosing a page again is a request for another copy and
    // is not reduced to one.
    EXPECT_EQ(pageTexts(repository.documentPath(*merged)), (QStringList{"U p1", "F p2", "F p2"}));
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(LibraryMergeTest, PageCountsAreCachedAndOnlyTheSelectedSourceShowsItsState)
{
    const LibraryDocument slow = addLabelled(QStringLiteral("Grande.pdf"), "G", 400);
    const LibraryDocument damaged = addLabelled(QStringLiteral("Dañado.pdf"), "D", 1);
    const LibraryDocument quick = addLabelled(QStringLiteral("Rápido.pdf"), "R", 2);
    // Overwritten after the import, so the library still lists the document while its pages can no
    // longer be read.
    writeFile(repository.documentPath(damaged), "%PDF-1.7\nnada que leer\n");
    show();
    const QString slowPath = repository.documentPath(slow);
    // Holds back the count of the large file, so the test decides when the late answer arrives
    // instead of depending on how fast the machine is.
    auto gate = std::make_shared<Completer<bool>>();
    int counts = 0;
    PageMergeDialog::Options options;
    options.documents = {slow, damaged, quick};
    options.pathForDocument = [this](const LibraryDocument& d) { return repository.documentPath(d); };
    // The large file's count arrives only when the case lets it.
    options.pageCounter = [gate, slowPath, &counts](QString path) -> QCoro::Task<qint64> {
        // Counts every request for a page count, including those that fail, so that a second read
        // of the same document would show at the end of the test.
        ++counts;
        if (path == slowPath) {
            (void)co_await *gate;
        }
        QCoro::Task<qint64> counting = PdfPageOperations().pageCount(path);
        co_return co_await std::move(counting);
    };
    // The dialog is looked up right after this call without a wait. It starts with the first
    // document, whose count is held back, so it must show itself as loading with its fields
    // disabled.
    auto asking = choosePagesToMerge(home, std::move(options));
    auto* dialog = dialogOf<PageMergeDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isLoadingPages());
    EXPECT_TRUE(inDialog(QStringLiteral("page-merge-loading"))->isVisible());
    EXPECT_FALSE(dialog->pagesField()->isEnabled());
    EXPECT_FALSE(dialog->addButton()->isEnabled());

    // The quick document becomes usable while the count for the large one is still pending, so one
    // slow source does not block the others.
    dialog->sourceField()->setCurrentIndex(2);
    HOME_WAIT_FOR(dialog->addButton()->isEnabled());
    typeInto(dialog->pagesField(), QStringLiteral("2"));
    QTest::keyClick(dialog->pagesField(), Qt::Key_Return);
    gate->complete(true);
    // Waits until the late answer has been stored for its own document; checked any earlier, the
    // lines below would prove nothing about its effect on the selected source.
    HOME_WAIT_FOR(dialog->cachedPageCount(slow.id()) == 400);
    EXPECT_EQ(dialog->source().id(), quick.id());
    EXPECT_FALSE(dialog->isLoadingPages()) << "the late count leaves the quick source alone";
    EXPECT_EQ(dialog->loadError(), std::nullopt);
    EXPECT_EQ(inDialog<QLabel>(QStringLiteral("page-merge-page-count"))->text(), t(QStringLiteral("merge.pageCountMany"), {{QStringLiteral("count"), 2}}));

    // The damaged document reports its error in place of a page count, and no pages can be entered
    // for it.
    dialog->sourceField()->setCurrentIndex(1);
    HOME_WAIT_FOR(dialog->loadError().has_value());
    EXPECT_EQ(inDialog<QLabel>(QStringLiteral("page-merge-load-error"))->text(), t(QStringLiteral("merge.readPagesFailed")));
    EXPECT_FALSE(dialog->pagesField()->isEnabled());
    EXPECT_FALSE(dialog->addButton()->isEnabled());
    EXPECT_FALSE(inDialog(QStringLiteral("page-merge-page-count"))->isVisible());
    EXPECT_EQ(dialog->chosen().size(), 1) << "pages of other sources stay";

    const int before = counts;
    // Back to the large document, whose count arrived while another source was selected. It is
    // ready at once, with no loading state, and the error of the damaged one is gone.
    dialog->sourceField()->setCurrentIndex(0);
    EXPECT_FALSE(dialog->isLoadingPages());
    EXPECT_EQ(dialog->loadError(), std::nullopt);
    EXPECT_TRUE(dialog->addButton()->isEnabled());
    EXPECT_EQ(inDialog<QLabel>(QStringLiteral("page-merge-page-count"))->text(), t(QStringLiteral("merge.pageCountMany"), {{QStringLiteral("count"), 400}}));
    EXPECT_EQ(counts, before) << "read once for the dialog's life";
    topDialog()->finish();
    // Finished without being submitted, the dialog yields no choice.
    EXPECT_EQ(run(std::move(asking)), std::nullopt);
}

TEST_F(LibraryMergeTest, AResultChosenUnderOneAccountNeverLandsInAnothersLibrary)
{
    // A library that needs no account stays open to whoever signs in (and syncs to them): only the
    // account generation tells the accounts apart.
    repository.configureAccountAccess(false, std::nullopt, false);
    repository.setActiveAccountId(QStringLiteral("cuenta-uno"));
    const LibraryDocument a = addLabelled(QStringLiteral("Uno A.pdf"), "A", 1);
    const LibraryDocument b = addLabelled(QStringLiteral("Uno B.pdf"), "B", 1);
    show();
    auto whole = home->mergePdfs();
    waitForMergeDialog();
    inDialog<QCheckBox>(QStringLiteral("merge-candidate-") + a.id())->click();
    inDialog<QCheckBox>(QStringLiteral("merge-candidate-") + b.id())->click();
    // The account changes while the dialog is open, between choosing the documents and submitting
    // them.
    repository.setActiveAccountId(QStringLiteral("cuenta-dos"));
    // The library is still open to the new account, so a check of access alone would let the
    // result in. This makes sure that the case really tests the change of account.
    ASSERT_TRUE(repository.isAccessible());
    clickInDialog(QStringLiteral("merge-submit"));
    run(std::move(whole));
    // Just the two sources: the merged document was not stored for the second account, and no
    // reader was opened for it.
    EXPECT_EQ(repository.documents().size(), 2);
    EXPECT_EQ(navigator->currentPage(), home);
    EXPECT_TRUE(leftovers().isEmpty());
    flushMessages();
    EXPECT_TRUE(shownMessages.isEmpty()) << "dropped without a word";

    // A library that refuses the lookup while the page dialog is open: the dialog says so and stays.
    auto pages = home->mergeSelectedPages();
    PageMergeDialog* dialog = waitForPageDialog();
    HOME_WAIT_FOR(dialog->addButton()->isEnabled());
    typeInto(dialog->pagesField(), QStringLiteral("1"));
    QTest::keyClick(dialog->pagesField(), Qt::Key_Return);
    // The library now requires an owner other than the active account, which locks it after the
    // page has already been chosen.
    repository.configureAccountAccess(true, QStringLiteral("cuenta-tres"), false);
    ASSERT_FALSE(repository.isAccessible());
    clickInDialog(QStringLiteral("page-merge-create"));
    // Comparing pointers shows that this is the same dialog with its entries, not a new one opened
    // after the refusal.
    ASSERT_EQ(dialogOf<PageMergeDialog>(), dialog) << "still open";
    auto* failure = inDialog<QLabel>(QStringLiteral("page-merge-submit-error"));
    EXPECT_TRUE(failure->isVisible());
    EXPECT_FALSE(failure->text().isEmpty());
    EXPECT_TRUE(dialog->createButton()->isEnabled()) << "and usable";
    clickInDialog(QStringLiteral("page-merge-cancel"));
    // After the refusal the merge still waits for the dialog, so cancelling is what lets the task
    // end.
    run(std::move(pages));
    EXPECT_TRUE(leftovers().isEmpty());
}

} // namespace
} // namespace app::testing
