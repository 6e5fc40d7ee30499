// The browser's actions driven as a user drives them: the add sheet, the name dialog, renaming,
// deleting and moving folders and documents, within the vault and out to the library.
#include "ui/vault/vault_browser_fixture.h"

#include "palvex_pdf/ui/kit/counted_text_field.h"
#include "palvex_pdf/ui/reader/elevated_menu.h"

#include <QDir>
#include <QLineEdit>

namespace app::testing {
namespace {

// Drives the unlocked vault page through simulated clicks and keys, then checks the vault's
// contents, the page state and the snack bars. Actions that ask something are held as tasks: the
// test starts the page's coroutine, answers its dialog in the window, and only then runs the task
// to its end. Setup calls such as makeFolder and importPdf go straight to the vault, past the
// page's own actions, so they leave the page's count of local changes alone. A rebuild replaces
// the browser, so rows are looked up again after each one rather than kept.
class VaultBrowserActionsTest : public VaultBrowserFixture {
protected:
    // The name dialog's field, once it is up.
    QLineEdit* nameField()
    {
        // The pointer is assigned inside the wait's condition, so the field found is the one whose
        // visibility ended the wait. If none appears, the expectation fails and null comes back,
        // which is why callers assert on the result before using it.
        CountedTextField* field = nullptr;
        EXPECT_TRUE(QTest::qWaitFor([&] { return (field = shownInWindow<CountedTextField>(QStringLiteral("folder-name-field"))) != nullptr; }, 60'000));
        return field != nullptr ? field->lineEdit() : nullptr;
    }
    void typeName(const QString& name)
    {
        QLineEdit* field = nameField();
        ASSERT_NE(field, nullptr);
        // A rename opens with the old name in the field, so selecting it all makes the typed keys
        // replace it instead of adding to it.
        field->selectAll();
        QTest::keyClicks(field, name);
        QTest::keyClick(field, Qt::Key_Return);
    }
    // Chooses `value` in the options menu of the row `key`.
    void chooseInMenu(VaultPage* page, const QString& key, const char* value)
    {
        VaultItemRow* item = row(page, key);
        ASSERT_NE(item, nullptr);
        // The click comes first because the row's menu is read only once it has been opened. The
        // action is found by its object name and not its label, so the choice doesn't depend on
        // the language.
        QTest::mouseClick(item->menuButton(), Qt::LeftButton);
        ASSERT_NE(item->menu(), nullptr);
        QAction* action = item->menu()->findChild<QAction*>(QString::fromLatin1(value));
        ASSERT_NE(action, nullptr);
        ASSERT_TRUE(action->isEnabled());
        // Triggering the action directly does not close the popup as a mouse choice would, hence
        // the explicit close after it.
        action->trigger();
        item->menu()->close();
    }
    [[nodiscard]] static bool hasFolderNamed(VaultPage* page, const QString& name)
    {
        return std::ranges::any_of(page->vault().folders(), [&](const VaultFolder& f) { return f.name == name; });
    }
};

TEST_F(VaultBrowserActionsTest, ANewFolderFromTheAddSheetOpensIt)
{
    VaultPage* page = openUnlocked();
    QTest::mouseClick(browser(page)->findChild<QAbstractButton*>(QStringLiteral("vault-add-cell")), Qt::LeftButton);
    ASSERT_NO_FATAL_FAILURE(clickInWindow(QStringLiteral("vault-add-folder")));
    ASSERT_NO_FATAL_FAILURE(typeName(QStringLiteral("  Contratos  ")));
    // Both conditions are needed: the folder must be open and the action finished before the vault
    // and the change count are read.
    VAULT_WAIT_FOR(page->state().currentFolderId.has_value() && !page->state().busy);
    ASSERT_EQ(page->vault().folders().size(), 1);
    EXPECT_EQ(page->vault().folders().front().name, QStringLiteral("Contratos"));
    EXPECT_EQ(heading(page), QStringLiteral("Contratos"));
    // Creating the folder through the page counts as one local change; opening it adds none.
    EXPECT_EQ(page->state().localChangeCount, 1);

    // The sheet's close button chooses nothing.
    QTest::mouseClick(browser(page)->findChild<QAbstractButton*>(QStringLiteral("vault-add-cell")), Qt::LeftButton);
    ASSERT_NO_FATAL_FAILURE(clickInWindow(QStringLiteral("vault-add-sheet-close")));
    VAULT_WAIT_FOR(shownInWindow(QStringLiteral("vault-add-sheet")) == nullptr);
    EXPECT_EQ(page->vault().folders().size(), 1);
}

TEST_F(VaultBrowserActionsTest, TheNameDialogTrimsLimitsAndCountsTypingAsActivity)
{
    VaultPage* page = openUnlocked();
    // Only spaces: cancelled, nothing made, nothing said.
    QCoro::Task<> blank = page->newFolder();
    ASSERT_NO_FATAL_FAILURE(typeName(QStringLiteral("   ")));
    // The task was started before the dialog was answered, so this only waits for it to finish
    // with the blank name.
    run(std::move(blank));
    EXPECT_TRUE(page->vault().folders().isEmpty());
    EXPECT_EQ(snackBars->currentBar(), nullptr);

    QCoro::Task<> longName = page->newFolder();
    QLineEdit* field = nameField();
    ASSERT_NE(field, nullptr);
    // A change of the text that no key event brought (the application's activity filter sees
    // keys) still restarts the idle deadline.
    pass(std::chrono::seconds(30));
    // Read after the thirty seconds have passed, so an activity time left from opening the dialog
    // could not equal it.
    const std::int64_t changedAt = wall.now;
    field->setText(QStringLiteral("n"));
    ASSERT_TRUE(page->state().lastActivity.has_value());
    EXPECT_EQ(page->state().lastActivity->wall.microsecondsSinceEpoch(), changedAt);
    // One character is already there, so these 124 keys would make 125; the field keeps 120 and
    // refuses the last five.
    QTest::keyClicks(field, QString(124, QLatin1Char('n')));
    EXPECT_EQ(field->text().size(), 120) << "a 121st character is refused";
    QTest::keyClick(field, Qt::Key_Return);
    run(std::move(longName));
    ASSERT_EQ(page->vault().folders().size(), 1);
    EXPECT_EQ(page->vault().folders().front().name, QString(120, QLatin1Char('n')));
}

TEST_F(VaultBrowserActionsTest, RenameAndDeleteFoldersAndDocuments)
{
    VaultPage* page = openUnlocked();
    // The document and the inner folder both sit in the outer one, so deleting the outer folder
    // later has one of each kind to bring up to the root.
    const VaultFolder outer = makeFolder(page, QStringLiteral("outer"));
    const VaultFolder inner = makeFolder(page, QStringLiteral("inner"), outer.id);
    const VaultDocument document = importPdf(page, QStringLiteral("acta.pdf"), outer.id);
    page->showFolder(outer.id);

    QTest::mouseClick(row(page, QStringLiteral("vault-folder-cell-") + inner.id)->renameButton(), Qt::LeftButton);
    EXPECT_EQ(nameField()->text(), QStringLiteral("inner"));
    ASSERT_NO_FATAL_FAILURE(typeName(QStringLiteral("interior")));
    VAULT_WAIT_FOR(hasFolderNamed(page, QStringLiteral("interior")));

    QTest::mouseClick(row(page, QStringLiteral("vault-document-cell-") + document.id)->renameButton(), Qt::LeftButton);
    ASSERT_NO_FATAL_FAILURE(typeName(QStringLiteral("minuta")));
    // Only the base name was typed, yet the stored name ends in ".pdf": renaming a document keeps
    // its extension.
    VAULT_WAIT_FOR(page->vault().documents().front().name == QStringLiteral("minuta.pdf"));

    // Deleting a folder brings what it held up to its parent.
    page->showFolder(std::nullopt);
    ASSERT_NO_FATAL_FAILURE(chooseInMenu(page, QStringLiteral("vault-folder-cell-") + outer.id, "delete"));
    ASSERT_NO_FATAL_FAILURE(clickInWindow(QStringLiteral("vault-delete-folder-dialog-confirm")));
    VAULT_WAIT_FOR(!hasFolderNamed(page, QStringLiteral("outer")) && !page->state().busy);
    // Both survivors are now in the root under their old ids, folder before document.
    EXPECT_EQ(rowKeys(page), (QStringList{QStringLiteral("vault-folder-cell-") + inner.id, QStringLiteral("vault-document-cell-") + document.id}));

    // No deletion beside a synchronisation.
    detail::VaultPageState& s = flags(page);
    // This is a reference to the page's own state, with const cast away by the fixture, so the
    // flags take effect without a real synchronisation. The rows show them only after showFolder
    // rebuilds the browser.
    s.syncing = true;
    s.busy = true;
    s.accountBinding = VelmoraVaultBinding({.projectOrigin = QStringLiteral("https://example.test"),
                                            .ownerUserId = QStringLiteral("00000000-0000-4000-8000-000000000001"),
                                            .vaultId = page->vault().vaultId()});
    page->showFolder(std::nullopt);
    // Looked up after the rebuild, since a row taken earlier would belong to the browser just
    // replaced.
    VaultItemRow* item = row(page, QStringLiteral("vault-document-cell-") + document.id);
    QTest::mouseClick(item->menuButton(), Qt::LeftButton);
    ASSERT_NE(item->menu(), nullptr);
    EXPECT_FALSE(item->menu()->findChild<QAction*>(QStringLiteral("delete"))->isEnabled());
    EXPECT_TRUE(item->menu()->findChild<QAction*>(QStringLiteral("move"))->isEnabled());
    item->menu()->close();
    // The pretended synchronisation has to end before the real deletion below, because the delete
    // action is disabled while it lasts. The second showFolder rebuilds the rows with it enabled
    // again.
    s.syncing = false;
    s.busy = false;
    page->showFolder(std::nullopt);

    ASSERT_NO_FATAL_FAILURE(chooseInMenu(page, QStringLiteral("vault-document-cell-") + document.id, "delete"));
    ASSERT_NO_FATAL_FAILURE(clickInWindow(QStringLiteral("vault-delete-pdf-dialog-confirm")));
    VAULT_WAIT_FOR(page->vault().documents().isEmpty() && !page->state().busy);
    // Four actions went through the page: two renames and two deletions. The folders and the
    // document made at the start are not counted.
    EXPECT_EQ(page->state().localChangeCount, 4);
}

TEST_F(VaultBrowserActionsTest, LockingWhileTheNameIsAskedShowsNoOutcome)
{
    VaultPage* page = openUnlocked();
    const VaultFolder made = makeFolder(page, QStringLiteral("kept"));
    QCoro::Task<> renaming = page->renameFolder(made);
    QLineEdit* field = nameField();
    ASSERT_NE(field, nullptr);
    // The lock falls between opening the dialog and answering it, so the rename resumes against a
    // locked vault. It must end quietly, with neither a success nor a failure shown.
    page->lockVault();
    field->setText(QStringLiteral("changed"));
    QTest::keyClick(field, Qt::Key_Return);
    run(std::move(renaming));
    EXPECT_EQ(snackBars->currentBar(), nullptr);
    // The folders are checked again only once the vault is unlocked; the old name shows that the
    // late answer was not applied.
    unlock(page);
    EXPECT_TRUE(hasFolderNamed(page, QStringLiteral("kept")));
}

TEST_F(VaultBrowserActionsTest, MovingADocumentWithinTheVaultAndToItsOwnFolder)
{
    VaultPage* page = openUnlocked();
    const VaultFolder target = makeFolder(page, QStringLiteral("target"));
    const VaultDocument document = importPdf(page, QStringLiteral("m.pdf"));
    // QCoro tasks start at once, so the destination dialog is already on its way when the click
    // below waits for its button. The task's result says whether the move was done.
    QCoro::Task<bool> moving = page->moveDocument(document);
    ASSERT_NO_FATAL_FAILURE(clickInWindow(QStringLiteral("document-move-vault-") + target.id));
    EXPECT_TRUE(run(std::move(moving)));
    EXPECT_EQ(page->vault().documents().front().folderId, target.id);

    // Where it already is: nothing changes in the vault, and the move still counts as done.
    const int changes = page->state().localChangeCount;
    QCoro::Task<bool> again = page->moveDocument(page->vault().documents().front());
    ASSERT_NO_FATAL_FAILURE(clickInWindow(QStringLiteral("document-move-vault-") + target.id));
    EXPECT_TRUE(run(std::move(again)));
    // The count rises by one even though the document's folder stays the same, so it counts
    // completed actions rather than differences in the vault.
    EXPECT_EQ(page->state().localChangeCount, changes + 1);
    EXPECT_EQ(page->vault().documents().front().folderId, target.id);
}

TEST_F(VaultBrowserActionsTest, MovingADocumentToTheLibrary)
{
    VaultPage* page = openUnlocked();
    const VaultDocument moved = importPdf(page, QStringLiteral("out.pdf"));
    const VaultDocument stuck = importPdf(page, QStringLiteral("stuck.pdf"));
    // Unfolds the library group, picks its root and confirms, in that order, as each button
    // appears only after the previous click. The lambda returns a bool, so it cannot use the fatal
    // assertion wrappers; a button that never shows is reported by clickInWindow itself.
    const auto toLibraryRoot = [&](const VaultDocument& document) {
        QCoro::Task<bool> moving = page->moveDocument(document);
        clickInWindow(QStringLiteral("document-move-library-group"));
        clickInWindow(QStringLiteral("document-move-library-root"));
        clickInWindow(QStringLiteral("vault-move-to-library-dialog-confirm"));
        return run(std::move(moving));
    };
    EXPECT_TRUE(toLibraryRoot(moved));
    EXPECT_EQ(snackText(), app::tr(page, QStringLiteral("vault.movedToLibrary")));
    EXPECT_EQ(repository.documents().size(), 1);
    EXPECT_EQ(page->vault().documents(), QList<VaultDocument>{stuck});
    // Cleared so that the text read after the second move cannot be left over from this one.
    snackBars->clearAll();

    // The vault cannot write its manifest: the library keeps its copy and the vault its own.
    ASSERT_TRUE(QDir().mkpath(vaultDirectory() + QStringLiteral("/manifest.v1.aead.next")));
    // A directory now occupies the path of the next manifest, so the vault can't record the
    // removal. The copy to the library comes before that step, which is why the move reports false
    // although the library gained a document.
    EXPECT_FALSE(toLibraryRoot(stuck));
    EXPECT_EQ(snackText(), app::tr(page, QStringLiteral("vault.libraryCopyVaultRemains")));
    // One document from the first move and the copy of this one, which is not taken back when the
    // vault's half fails.
    EXPECT_EQ(repository.documents().size(), 2);
    EXPECT_EQ(page->vault().documents(), QList<VaultDocument>{stuck});
}

} // namespace
} // namespace app::testing
