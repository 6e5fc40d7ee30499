// Guards a reader tab's file actions through its widgets on a real library: names the library
// would refuse (or ones it takes refused), a rename with edits pending that renames the stored
// document, a save that writes when there is nothing to save, a move into the folder the PDF is
// in, a move that goes on after "save" or after the account changed, an export that leaves the
// draft behind or writes over the library's own stored file, and a card layout offered for a PDF
// that is not exactly two pages.
#include "reader_file_actions_fixture.h"

#include "palvex_pdf/core/private_temp.h"
#include "palvex_pdf/core/sha256.h"
#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/ui/kit/elided_label.h"
#include "palvex_pdf/ui/kit/icon_button.h"
#include "palvex_pdf/ui/reader/reader_file_dialogs.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>

namespace app {
namespace {

// Expected texts come from the Spanish table because the fixture starts its language controller
// with an "es" locale; a different locale there would break the comparisons in this file.
QString fileActionText(const QString& key) { return AppStrings::spanish().format(key, {}); }

// Runs `validatePdfName` on a table of inputs without any window. An absent problem means the name
// is accepted; otherwise the problem is the key of the message to show.
TEST(ReaderPdfNameTest, NamesAreCheckedAsTheLibraryWouldStoreThem)
{
    const QString required = QStringLiteral("reader.nameRequired");
    const QString invalid = QStringLiteral("reader.invalidName");
    // The longest accepted base name. With the four units of ".pdf" it makes 120, and the table
    // shows that a typed suffix is not counted: 116 letters pass with or without it, while 117
    // letters are refused.
    const QString fits = QString(116, QLatin1Char('n'));
    const struct {
        // No text at all is a case of its own, next to blank text. Names with nothing left once
        // spaces and the suffix are taken away, such as " .PDF ", count as missing and not as
        // invalid.
        std::optional<QString> text;
        std::optional<QString> problem;
    } cases[] = {
        {std::nullopt, required},
        {QStringLiteral(""), required},
        {QStringLiteral("   "), required},
        {QStringLiteral("."), required},
        {QStringLiteral(".."), required},
        {QStringLiteral(".pdf"), required},
        {QStringLiteral(" .PDF "), required},
        {QStringLiteral("a."), invalid},
        {QStringLiteral("a:b"), invalid},
        {QStringLiteral("a\u007Fb"), invalid},
        {QStringLiteral("a\tb"), invalid},
        {QStringLiteral("a/b"), invalid},
        {QStringLiteral("a\\b"), invalid},
        {QStringLiteral("¿Qué?"), invalid},
        {QStringLiteral("Report.PDF"), std::nullopt},
        {QStringLiteral("  Informe 2026 "), std::nullopt},
        {fits, std::nullopt},
        {fits + QStringLiteral(".pdf"), std::nullopt},
        {fits + QStringLiteral("n"), invalid},
        // Counted in UTF-16 units: 58 characters outside the basic plane are 116 units.
        {QString::fromUtf8("\U0001F4C4").repeated(58), std::nullopt},
        {QString::fromUtf8("\U0001F4C4").repeated(58) + QStringLiteral("n"), invalid},
    };
    for (const auto& c : cases) {
        // Both sides are optionals, so an accepted name has to return no value; an empty key would
        // fail the comparison.
        EXPECT_EQ(validatePdfName(c.text), c.problem) << c.text.value_or(QStringLiteral("<none>")).toStdString();
    }
}

class ReaderFileActionsTest : public testing::ReaderFileActionsFixture {
protected:
    // Drives the rename up to the click on confirm and returns without waiting for the result.
    // Callers have to wait for the effect they expect, in the store or on the draft.
    void rename(ReaderDocumentPage& tab, const QString& name)
    {
        chooseFromOverflow(tab, QStringLiteral("rename"));
        QWidget* dialog = dialogNamed(QStringLiteral("reader-rename-dialog"));
        ASSERT_NE(dialog, nullptr);
        dialog->findChild<QLineEdit*>(QStringLiteral("reader-rename-field"))->setText(name);
        clickIn(QStringLiteral("reader-rename-dialog"), QStringLiteral("reader-rename-confirm"));
    }

    // Looks the document up afresh on each call and returns a copy, so a condition that is polled
    // sees changes made by the tab. An unknown id gives no value, which callers that dereference
    // the result directly must rule out.
    [[nodiscard]] std::optional<LibraryDocument> record(const QString& id) const
    {
        for (const LibraryDocument& d : repository.documents()) {
            if (d.id() == id) {
                return d;
            }
        }
        return std::nullopt;
    }

    // Hidden files are listed too, so a leftover with a dotted name would also show as a
    // difference. Sorting by name makes two listings comparable with a plain equality.
    [[nodiscard]] QStringList storedFiles() const
    {
        return QDir(repository.documentDirectory()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
};

TEST_F(ReaderFileActionsTest, RenamingALibraryDocumentShowsWhatIsWrongThenRenamesItInTheStore)
{
    const LibraryDocument document = addDocument(QStringLiteral("Informe anual.pdf"), 1);
    ReaderDocumentPage* tab = openDocument(document);
    chooseFromOverflow(*tab, QStringLiteral("rename"));
    QWidget* dialog = dialogNamed(QStringLiteral("reader-rename-dialog"));
    ASSERT_NE(dialog, nullptr);
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("reader-rename-field"));
    auto* error = dialog->findChild<QLabel*>(QStringLiteral("reader-rename-error"));
    // The field holds the name without its suffix, which stands beside it as a fixed label.
    EXPECT_EQ(field->text(), QStringLiteral("Informe anual"));
    // The same 116 units that the name check accepts as the longest base name.
    EXPECT_EQ(field->maxLength(), 116);
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("reader-rename-suffix"))->text(), QStringLiteral(".pdf"));
    EXPECT_EQ(dialog->findChild<QAbstractButton*>(QStringLiteral("reader-rename-confirm"))->text(), fileActionText(QStringLiteral("reader.rename")));
    // The hint belongs to previews, where renaming also saves; a document already in the library
    // is renamed without it.
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("reader-rename-hint")), nullptr);

    // Enter checks first: a refused name keeps the dialog open and says why, and the message
    // follows the typing from then on.
    field->setText(QStringLiteral("Informe: final"));
    QTest::keyClick(field, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(topDialog()->dialog(), dialog);
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), fileActionText(QStringLiteral("reader.invalidName")));
    field->setText(QStringLiteral(" "));
    EXPECT_EQ(error->text(), fileActionText(QStringLiteral("reader.nameRequired")));
    field->setText(QStringLiteral("  Report.PDF "));
    EXPECT_FALSE(error->isVisible());
    QTest::mouseClick(dialog->findChild<QAbstractButton*>(QStringLiteral("reader-rename-confirm")), Qt::LeftButton);

    // Outer spaces are dropped and a typed suffix is kept in its own case: "  Report.PDF " is
    // stored as "Report.PDF", not as "Report.PDF.pdf".
    READER_WAIT_FOR(record(document.id())->name() == QStringLiteral("Report.PDF"));
    // The store can show the new name before the tab has finished its operation, so the message
    // and the tab's name are read after the tab is idle.
    READER_WAIT_FOR(idle(*tab));
    EXPECT_EQ(message(), fileActionText(QStringLiteral("reader.nameUpdated")));
    EXPECT_EQ(reader->tabName(reader->tabs().front()), QStringLiteral("Report.PDF"));
}

// With edits staged, the new name goes to `pendingName` and the tab's label, while the stored
// record keeps the old one. The PDF needs two pages because the staged edit swaps the first two.
TEST_F(ReaderFileActionsTest, RenamingWithADraftNamesOnlyTheDraft)
{
    const LibraryDocument document = addDocument(QStringLiteral("Contrato.pdf"), 2);
    ReaderDocumentPage* tab = openDocument(document);
    stageEdit(*tab, QStringLiteral("Contrato-anotado-1.pdf"));
    rename(*tab, QStringLiteral("Contrato firmado"));
    READER_WAIT_FOR(tab->pendingName() == QStringLiteral("Contrato firmado.pdf"));
    QCoreApplication::processEvents();
    auto* label = reader->findChild<QWidget*>(QStringLiteral("reader-tab-") + document.id())->findChild<ElidedLabel*>(QStringLiteral("reader-tab-name"));
    EXPECT_EQ(label->text(), QStringLiteral("Contrato firmado.pdf"));
    EXPECT_EQ(record(document.id())->name(), QStringLiteral("Contrato.pdf"));

    // Discarding drops the chosen name together with the draft, so the tab falls back to the
    // stored name and no second document appears.
    testing::run(tab->discardPendingEdits());
    EXPECT_EQ(record(document.id())->name(), QStringLiteral("Contrato.pdf"));
    EXPECT_EQ(reader->tabName(reader->tabs().front()), QStringLiteral("Contrato.pdf"));
    EXPECT_EQ(repository.documents().size(), 1);
}

// A preview has no stored record to rename, so confirming imports it under the new name. The
// library starts empty here, which is why a count of one identifies the saved document.
TEST_F(ReaderFileActionsTest, RenamingAPreviewSavesItIntoTheLibraryRootWithoutAQuestion)
{
    ReaderDocumentPage* tab = openPreview(QStringLiteral("escaneo.pdf"), 1);
    chooseFromOverflow(*tab, QStringLiteral("rename"));
    QWidget* dialog = dialogNamed(QStringLiteral("reader-rename-dialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_NE(dialog->findChild<QLabel*>(QStringLiteral("reader-rename-hint")), nullptr);
    EXPECT_EQ(dialog->findChild<QAbstractButton*>(QStringLiteral("reader-rename-confirm"))->text(),
              fileActionText(QStringLiteral("reader.saveAndRename")));
    dialog->findChild<QLineEdit*>(QStringLiteral("reader-rename-field"))->setText(QStringLiteral("Recibo de luz"));
    QTest::mouseClick(dialog->findChild<QAbstractButton*>(QStringLiteral("reader-rename-confirm")), Qt::LeftButton);

    READER_WAIT_FOR(repository.documents().size() == 1);
    const LibraryDocument saved = repository.documents().front();
    EXPECT_EQ(saved.name(), QStringLiteral("Recibo de luz.pdf"));
    EXPECT_EQ(saved.folderId(), std::nullopt);
    // The preview had an id of its own. The selection moving to the saved document's id shows that
    // the same tab was switched over to the library record.
    READER_WAIT_FOR(reader->selectedId() == saved.id());
    EXPECT_FALSE(reader->tabs().front().preview.has_value()) << "the preview's tab now shows the library document";
    EXPECT_TRUE(DialogOverlay::openOver(&window).empty()) << "no folder was asked for";
}

TEST_F(ReaderFileActionsTest, SaveWithoutEditsWritesNothingForADocumentAndAsksAFolderForAPreview)
{
    const LibraryDocument document = addDocument(QStringLiteral("Guardado.pdf"), 1);
    ReaderDocumentPage* tab = openDocument(document);
    // The directory listing is compared as well as the document count, because a save could leave
    // a new file in the store without adding a record.
    const QStringList before = storedFiles();
    QTest::mouseClick(tab->chrome()->toolbar()->fileMenuButton(), Qt::LeftButton);
    QMenu* menu = tab->chrome()->toolbar()->fileMenuButton()->menu();
    QAction* save = nullptr;
    for (QAction* action : menu->actions()) {
        save = action->objectName() == QStringLiteral("reader.save") ? action : save;
    }
    ASSERT_NE(save, nullptr);
    menu->close();
    save->trigger();
    READER_WAIT_FOR(message() == fileActionText(QStringLiteral("reader.alreadyInLibrary")));
    EXPECT_EQ(storedFiles(), before);
    EXPECT_EQ(repository.documents().size(), 1);
    snackBars->clearAll();

    // A preview in a library without folders: the picker still comes; a folder made in it is a
    // top-level folder and the destination.
    ReaderDocumentPage* preview = openPreview(QStringLiteral("factura.pdf"), 1);
    // The save is started but not awaited: it stops at the folder picker, which the clicks below
    // have to answer. Running it to its end here would leave nobody to answer the picker.
    auto saving = preview->saveCurrentPdf();
    clickIn(QStringLiteral("folder-picker"), QStringLiteral("folder-picker-new"));
    QWidget* naming = dialogNamed(QStringLiteral("folder-name-dialog"));
    ASSERT_NE(naming, nullptr);
    // The keys go to whichever widget has the focus, so this also depends on the naming dialog
    // putting the focus in its field when it opens.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Facturas"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    testing::run(std::move(saving));
    ASSERT_EQ(repository.folders().size(), 1);
    const LibraryFolder made = repository.folders().front();
    EXPECT_EQ(made.name(), QStringLiteral("Facturas"));
    EXPECT_EQ(made.parentId(), std::nullopt);
    READER_WAIT_FOR(repository.documents().size() == 2);
    for (const LibraryDocument& d : repository.documents()) {
        // The first document is skipped by id, so the checks apply to the one record the save
        // added: it keeps the preview's file name and lies in the folder just made.
        if (d.id() != document.id()) {
            EXPECT_EQ(d.name(), QStringLiteral("factura.pdf"));
            EXPECT_EQ(d.folderId(), made.id());
        }
    }
}

// Makes two moves in one tab, first from the toolbar button into the folder the document is
// already in, then from the overflow menu to the library root. The first has to end with a message
// and an unchanged record.
TEST_F(ReaderFileActionsTest, MovingIntoTheCurrentFolderChangesNothingAndAnotherFolderMovesIt)
{
    const LibraryFolder papers = testing::run(repository.createFolder(QStringLiteral("Papeles")));
    const LibraryDocument document = addDocument(QStringLiteral("Poliza.pdf"), 1, papers.id());
    ReaderDocumentPage* tab = openDocument(document);
    QTest::mouseClick(tab->findChild<QAbstractButton*>(QStringLiteral("reader-desktop-move-button")), Qt::LeftButton);
    QWidget* choice = dialogNamed(QStringLiteral("reader-move-destination-dialog"));
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(choice->findChild<QAbstractButton*>(QStringLiteral("reader-move-destination-cancel"))->text(),
              fileActionText(QStringLiteral("reader.cancel")));
    // The flag is already set while the destination is still being chosen, so the tab counts as
    // busy before any file is touched.
    EXPECT_TRUE(tab->flags().moving);
    clickIn(QStringLiteral("reader-move-destination-dialog"), QStringLiteral("reader-move-destination-library"));
    clickIn(QStringLiteral("folder-picker"), QStringLiteral("folder-picker-folder-") + papers.id());
    READER_WAIT_FOR(message() == fileActionText(QStringLiteral("reader.alreadyInFolder")));
    READER_WAIT_FOR(idle(*tab));
    EXPECT_EQ(record(document.id())->folderId(), papers.id());
    // Clears the first move's message, so that the text read at the end can come from the second
    // move.
    snackBars->clearAll();

    chooseFromOverflow(*tab, QStringLiteral("move-document"));
    clickIn(QStringLiteral("reader-move-destination-dialog"), QStringLiteral("reader-move-destination-library"));
    clickIn(QStringLiteral("folder-picker"), QStringLiteral("folder-picker-root"));
    // A document in the root has no folder id; there is no root folder record to compare with.
    READER_WAIT_FOR(record(document.id())->folderId() == std::nullopt);
    READER_WAIT_FOR(idle(*tab));
    EXPECT_EQ(message(), fileActionText(QStringLiteral("reader.movedLibrary")));
}

// A move with edits pending first asks what to do with them. Answering "save" stores a copy and
// ends the move there, so the original stays in the root and the draft is gone.
TEST_F(ReaderFileActionsTest, SaveInMovesPendingQuestionSavesACopyAndEndsTheMove)
{
    const LibraryFolder archive = testing::run(repository.createFolder(QStringLiteral("Archivo")));
    const LibraryDocument document = addDocument(QStringLiteral("Acta.pdf"), 2);
    ReaderDocumentPage* tab = openDocument(document);
    stageEdit(*tab, QStringLiteral("Acta-anotado-1.pdf"));
    // Started without waiting, because the task is held up by the pending question until `answer`
    // clicks its button.
    auto moving = tab->chooseMoveDestination();
    answer(QStringLiteral("save"));
    testing::run(std::move(moving));
    EXPECT_EQ(repository.documents().size(), 2) << "the edits were saved as a copy";
    EXPECT_TRUE(DialogOverlay::openOver(&window).empty()) << "no destination was asked for";
    EXPECT_EQ(record(document.id())->folderId(), std::nullopt);
    EXPECT_FALSE(tab->stagedFile().has_value());
    EXPECT_FALSE(tab->flags().moving);
    (void)archive;
}

// The account is switched between opening the picker and choosing a folder. The choice then
// belongs to a library view that is no longer active, and the move has to end without changing the
// record.
TEST_F(ReaderFileActionsTest, AnAccountChangeWhileThePickerIsOpenMovesNothing)
{
    const LibraryFolder target = testing::run(repository.createFolder(QStringLiteral("Destino")));
    const LibraryDocument document = addDocument(QStringLiteral("Privado.pdf"), 1);
    ReaderDocumentPage* tab = openDocument(document);
    auto moving = tab->chooseMoveDestination();
    clickIn(QStringLiteral("reader-move-destination-dialog"), QStringLiteral("reader-move-destination-library"));
    QWidget* picker = dialogNamed(QStringLiteral("folder-picker"));
    ASSERT_NE(picker, nullptr);
    repository.setActiveAccountId(QStringLiteral("otra-cuenta"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QTest::mouseClick(picker->findChild<QAbstractButton*>(QStringLiteral("folder-picker-folder-") + target.id()), Qt::LeftButton);
    testing::run(std::move(moving));
    QCoreApplication::processEvents();
    // The account is cleared again before the lookup, so that the document is searched for in the
    // same state in which it was added.
    repository.setActiveAccountId(std::nullopt);
    ASSERT_TRUE(record(document.id()).has_value());
    EXPECT_EQ(record(document.id())->folderId(), std::nullopt);
}

TEST_F(ReaderFileActionsTest, TheVaultRowHandsTheDocumentToTheVaultAndItsTabCloses)
{
    const LibraryDocument kept = addDocument(QStringLiteral("Queda.pdf"), 1);
    const LibraryDocument secret = addDocument(QStringLiteral("Secreto.pdf"), 1);
    // The second tab keeps the reader populated, so the closing of the vaulted document's tab can
    // be seen as one id leaving the list.
    ReaderDocumentPage* tab = openTab({.document = secret, .documents = {kept}}, secret.id());
    auto moving = tab->chooseMoveDestination();
    clickIn(QStringLiteral("reader-move-destination-dialog"), QStringLiteral("reader-move-destination-vault"));
    // The page is recorded when it is built, before it is shown, so the wait also asks that the
    // navigator has made it the current page.
    READER_WAIT_FOR(vaultPages.size() == 1 && navigator->currentPage() == vaultPages.front().first);
    EXPECT_EQ(vaultPages.front().second.documentId, secret.id());
    EXPECT_FALSE(vaultPages.front().second.preview.has_value());
    // Stands in for the vault finishing its work: the popped route returns the document's id, and
    // the move that was waiting on that route then closes the tab.
    navigator->pop(QString(secret.id()));
    testing::run(std::move(moving));
    EXPECT_EQ(tabIds(*reader), QStringList{kept.id()});
}

// Follows the draft's bytes through the export: they reach the chosen file, a new preview tab
// opens on the same content, and the first tab gives up its draft. The library keeps its single
// document.
TEST_F(ReaderFileActionsTest, ExportingADraftOpensTheCopyAsAPreviewAndDropsTheDraft)
{
    const LibraryDocument document = addDocument(QStringLiteral("Planos.pdf"), 2);
    ReaderDocumentPage* tab = openDocument(document);
    stageEdit(*tab, QStringLiteral("Planos-anotado-1.pdf"));
    // The path and the bytes are copied before exporting, because afterwards the tab has no staged
    // file and the draft is deleted from disk.
    const QString draft = *tab->stagedFile();
    const QByteArray edited = testing::readFile(draft);
    const QString target = folder.file(QStringLiteral("Planos editados.pdf"));
    panels.choose(target);
    chooseFromOverflow(*tab, QStringLiteral("export"));
    READER_WAIT_FOR(reader->tabs().size() == 2);
    // The panel is offered the document's own name and not the draft's, "Planos-anotado-1.pdf".
    EXPECT_EQ(panels.requests().back().suggestedName, QStringLiteral("Planos.pdf"));
    EXPECT_EQ(testing::readFile(target), edited);
    const ReaderPage::Tab& opened = reader->tabs().back();
    ASSERT_TRUE(opened.preview.has_value());
    EXPECT_EQ(reader->selectedId(), opened.document.id());
    EXPECT_EQ(testing::readFile(opened.preview->path()), edited);
    EXPECT_FALSE(tab->stagedFile().has_value()) << "the draft went without a question";
    READER_WAIT_FOR(!QFile::exists(draft));
    EXPECT_EQ(repository.documents().size(), 1);
    EXPECT_TRUE(idle(*tab));
}

// Tries four export targets with a draft staged, and each has to be refused with the same message.
// The tab must be idle after each one and still hold its edits at the end.
TEST_F(ReaderFileActionsTest, ExportNeverWritesIntoTheLibrarysStoreOrThePrivateTemporaryFolder)
{
    const LibraryDocument document = addDocument(QStringLiteral("Escritura.pdf"), 2);
    ReaderDocumentPage* tab = openDocument(document);
    stageEdit(*tab, QStringLiteral("Escritura-anotado-1.pdf"));
    const QString stored = repository.documentPath(document);
    const QString linkedStore = folder.file(QStringLiteral("atajo"));
    // A link to the store gives its files a second path. Comparing path text alone would miss it,
    // so the two targets through the link require the check to look at where the path really
    // leads.
    ASSERT_TRUE(QFile::link(repository.documentDirectory(), linkedStore));
    const QStringList before = storedFiles();
    const QString refused = AppStrings::spanish().format(
        QStringLiteral("reader.cannotComplete"), {{QStringLiteral("message"), fileActionText(QStringLiteral("feedback.exportTargetRefused"))}});
    snackBars->clearAll();
    // In order: the stored file itself, the same file through the link, a new file in the store
    // through the link, and a new file in the private temporary folder.
    for (const QString& target : {stored, linkedStore + QStringLiteral("/") + document.id() + QStringLiteral(".pdf"),
                                  linkedStore + QStringLiteral("/nuevo.pdf"), privateTempRoot() + QStringLiteral("/copia.pdf")}) {
        SCOPED_TRACE(target.toStdString());
        panels.choose(target);
        testing::run(tab->exportPdf());
        EXPECT_EQ(message().toStdString(), refused.toStdString());
        snackBars->clearAll();
        EXPECT_TRUE(idle(*tab));
    }
    // The draft has its pages swapped, so writing it over the stored file would change the hash
    // even though name and listing stayed the same.
    EXPECT_EQ(Sha256::hex(Sha256::ofFile(stored)), document.contentHash()) << "the stored file is the one its hash names";
    EXPECT_EQ(storedFiles(), before);
    EXPECT_FALSE(QFile::exists(privateTempRoot() + QStringLiteral("/copia.pdf")));
    EXPECT_TRUE(tab->stagedFile().has_value()) << "a refused export keeps the edits";
    EXPECT_EQ(reader->tabs().size(), 1U);
}

TEST_F(ReaderFileActionsTest, OpenAnotherPdfAddsAPreviewTabButNotWhileADialogCoversTheTab)
{
    const LibraryDocument document = addDocument(QStringLiteral("Base.pdf"), 1);
    ReaderDocumentPage* tab = openDocument(document);
    const QString outside = folder.file(QStringLiteral("Otro.pdf"));
    // The outside file gets the bytes of a real stored PDF, so it can be opened as a preview.
    testing::writeFile(outside, testing::readFile(repository.documentPath(document)));

    auto covering = tab->chooseMoveDestination();
    ASSERT_NE(dialogNamed(QStringLiteral("reader-move-destination-dialog")), nullptr);
    // The call returns while the dialog is still open, and the empty request list shows that it
    // stopped before asking for a file.
    testing::run(tab->importPdf());
    EXPECT_TRUE(panels.requests().empty()) << "no panel while a dialog covers the tab";
    clickIn(QStringLiteral("reader-move-destination-dialog"), QStringLiteral("reader-move-destination-cancel"));
    testing::run(std::move(covering));

    panels.choose(outside);
    chooseFromOverflow(*tab, QStringLiteral("open"));
    READER_WAIT_FOR(reader->tabs().size() == 2);
    // The count covers both attempts: the covered one asked for nothing and the one from the menu
    // asked once.
    ASSERT_EQ(panels.requests().size(), 1U);
    EXPECT_EQ(panels.requests().front().types.front().extensions, QStringList{QStringLiteral("pdf")});
    const ReaderPage::Tab& opened = reader->tabs().back();
    EXPECT_TRUE(opened.preview.has_value());
    EXPECT_EQ(opened.document.name(), QStringLiteral("Otro.pdf"));
    EXPECT_EQ(reader->selectedId(), opened.document.id());
    EXPECT_EQ(repository.documents().size(), 1) << "nothing imported";
    READER_WAIT_FOR(idle(*tab));
}

// Opens a one-, a two- and a three-page PDF in turn and looks for the card button in the print
// layout.
TEST_F(ReaderFileActionsTest, PrintOffersTheCardRowOnlyForExactlyTwoPages)
{
    for (const int pages : {1, 2, 3}) {
        SCOPED_TRACE(pages);
        const LibraryDocument document = addDocument(QStringLiteral("Carnet-%1.pdf").arg(pages), pages);
        ReaderDocumentPage* tab = openDocument(document);
        QTest::mouseClick(tab->findChild<QAbstractButton*>(QStringLiteral("reader-desktop-print-button")), Qt::LeftButton);
        QWidget* layout = dialogNamed(QStringLiteral("print-layout-dialog"));
        ASSERT_NE(layout, nullptr);
        EXPECT_TRUE(tab->flags().printing);
        // Compares presence with the page count, so both directions are checked: the button has to
        // be there for 2 and missing for 1 and 3.
        EXPECT_EQ(layout->findChild<QAbstractButton*>(QStringLiteral("print-layout-id-card")) != nullptr, pages == 2);
        // Closing the dialog without a choice has to end the print operation as well; otherwise
        // the wait for an idle tab would fail.
        topDialog()->finish();
        READER_WAIT_FOR(idle(*tab));
        // Each round pushes a new reader window, so this one is popped before the next document
        // opens.
        navigator->pop();
        QCoreApplication::processEvents();
    }
}

} // namespace
} // namespace app
