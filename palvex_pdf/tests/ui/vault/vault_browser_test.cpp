// The vault browser over a real vault: the order and counts of its rows, what it says while the
// vault is empty or waits for its first download, and the guard its actions run in.
#include "ui/vault/vault_browser_fixture.h"

#include "palvex_pdf/core/completer.h"
#include "palvex_pdf/ui/kit/windowed_column.h"
#include "palvex_pdf/ui/reader/elevated_menu.h"
#include "vault/stub_vault.h"

#include <QScrollArea>
#include <QScrollBar>

namespace app::testing {
namespace {

class VaultBrowserTest : public VaultBrowserFixture {};

TEST_F(VaultBrowserTest, RowsByLowerCaseNameFoldersFirstWithTheirCounts)
{
    VaultPage* page = openUnlocked();
    EXPECT_TRUE(has(page, "vault-no-docs")) << "an empty root";
    EXPECT_TRUE(has(page, "vault-folder-empty"));
    EXPECT_EQ(heading(page), app::tr(page, QStringLiteral("vault.yourPrivateDocs")));

    const VaultFolder zeta = makeFolder(page, QStringLiteral("Zeta"));
    const VaultFolder alfa = makeFolder(page, QStringLiteral("alfa"));
    const VaultFolder inner = makeFolder(page, QStringLiteral("inner"), alfa.id);
    const VaultFolder only = makeFolder(page, QStringLiteral("only"), zeta.id);
    (void)only;
    // Newest first in the store; by name here.
    const VaultDocument beta = importPdf(page, QStringLiteral("Beta.pdf"));
    const VaultDocument alpha = importPdf(page, QStringLiteral("alpha.pdf"));
    // Equal in lower case: both stay, in one order from build to build.
    const VaultDocument upper = importPdf(page, QStringLiteral("ALPHA.pdf"));
    (void)importPdf(page, QStringLiteral("direct.pdf"), alfa.id);
    (void)importPdf(page, QStringLiteral("deep.pdf"), inner.id);
    ASSERT_NO_FATAL_FAILURE(rebuild(page));

    const QString twins[2] = {QStringLiteral("vault-document-cell-") + std::min(alpha.id, upper.id),
                              QStringLiteral("vault-document-cell-") + std::max(alpha.id, upper.id)};
    EXPECT_EQ(rowKeys(page), (QStringList{QStringLiteral("vault-folder-cell-") + alfa.id, QStringLiteral("vault-folder-cell-") + zeta.id, twins[0],
                                          twins[1], QStringLiteral("vault-document-cell-") + beta.id}));
    EXPECT_FALSE(has(page, "vault-no-docs"));
    EXPECT_FALSE(has(page, "vault-folder-empty"));

    // Counts in English, where one and many differ.
    run(language.setLocale(QLocale(QStringLiteral("en"))));
    ASSERT_NO_FATAL_FAILURE(rebuild(page));
    EXPECT_EQ(row(page, QStringLiteral("vault-folder-cell-") + alfa.id)->detailLabel()->text(), QStringLiteral("2 PDFs"))
        << "one PDF in it and one in its sub-folder";
    EXPECT_EQ(row(page, QStringLiteral("vault-folder-cell-") + zeta.id)->detailLabel()->text(), QStringLiteral("0 PDFs"));

    // A folder holding only a sub-folder is not empty.
    page->showFolder(zeta.id);
    EXPECT_EQ(heading(page), QStringLiteral("Zeta"));
    EXPECT_FALSE(has(page, "vault-no-docs"));
    EXPECT_FALSE(has(page, "vault-folder-empty"));
    page->showFolder(alfa.id);
    EXPECT_EQ(row(page, QStringLiteral("vault-folder-cell-") + inner.id)->detailLabel()->text(), QStringLiteral("1 PDF"));
}

TEST_F(VaultBrowserTest, ACurrentFolderASynchronisationRemovedFallsBackToTheRoot)
{
    VaultPage* page = openUnlocked();
    const VaultFolder gone = makeFolder(page, QStringLiteral("gone"));
    page->showFolder(gone.id);
    ASSERT_EQ(heading(page), QStringLiteral("gone"));
    run(page->vault().deleteFolder(gone.id));
    ASSERT_NO_FATAL_FAILURE(rebuild(page));
    EXPECT_EQ(heading(page), app::tr(page, QStringLiteral("vault.yourPrivateDocs")));
    EXPECT_FALSE(page->state().currentFolderId);
    EXPECT_TRUE(has(page, "vault-no-docs"));
}

TEST_F(VaultBrowserTest, TheGuardSkipsASecondActionAndReportsFailuresOnlyInTheSameSession)
{
    VaultPage* page = openUnlocked();
    // A second action while one runs is skipped, not queued.
    Completer<bool> release;
    bool firstEnded = false;
    bool secondRan = false;
    QCoro::Task<> first = page->run([&]() -> QCoro::Task<> {
        co_await release;
        firstEnded = true;
    });
    EXPECT_TRUE(page->state().busy);
    EXPECT_FALSE(browser(page)->findChild<QAbstractButton*>(QStringLiteral("vault-add-cell"))->isEnabled());
    run(page->run([&]() -> QCoro::Task<> {
        secondRan = true;
        co_return;
    }));
    EXPECT_FALSE(secondRan);
    release.complete(true);
    run(std::move(first));
    EXPECT_TRUE(firstEnded);
    EXPECT_FALSE(page->state().busy);
    EXPECT_TRUE(browser(page)->findChild<QAbstractButton*>(QStringLiteral("vault-add-cell"))->isEnabled());

    // A refused name fails inside the guard: the retry snack bar, never the caller.
    const VaultFolder made = makeFolder(page, QStringLiteral("F"));
    run(page->run([&]() -> QCoro::Task<> {
        QCoro::Task<> renaming = page->vault().renameFolder(made.id, QStringLiteral("a/b"));
        co_await std::move(renaming);
    }));
    EXPECT_EQ(snackText(), app::tr(page, QStringLiteral("vault.actionRetry")));
    snackBars->clearAll();

    // After an action beside an account synchronisation, the screen stays busy with it.
    flags(page).accountBinding = VelmoraVaultBinding({.projectOrigin = QStringLiteral("https://example.test"),
                                                      .ownerUserId = QStringLiteral("00000000-0000-4000-8000-000000000001"),
                                                      .vaultId = page->vault().vaultId()});
    flags(page).syncing = true;
    flags(page).busy = true;
    bool wrote = false;
    run(page->run(
        [&]() -> QCoro::Task<> {
            EXPECT_TRUE(page->state().writingDuringSync);
            wrote = true;
            co_return;
        },
        {.allowDuringSync = true}));
    EXPECT_TRUE(wrote);
    EXPECT_FALSE(page->state().writingDuringSync);
    EXPECT_TRUE(page->state().busy) << "busy returns to the synchronisation, not to false";

    // A lock during an action: its failure shows nothing and the lock's reset stands.
    flags(page).syncing = false;
    flags(page).busy = false;
    Completer<bool> locked;
    QCoro::Task<> renaming = page->run([&]() -> QCoro::Task<> {
        co_await locked;
        throw StateError(QStringLiteral("La Bóveda está bloqueada."));
    });
    page->lockVault();
    locked.complete(true);
    run(std::move(renaming));
    EXPECT_EQ(snackBars->currentBar(), nullptr);
    EXPECT_FALSE(page->state().busy);
}

TEST_F(VaultBrowserTest, WhileAwaitingTheFirstDownloadOnlyLocalReadsStart)
{
    VaultPage* page = openUnlocked();
    const VaultFolder made = makeFolder(page, QStringLiteral("F"));
    const VaultDocument document = importPdf(page, QStringLiteral("d.pdf"));
    flags(page).initialRecoveryPending = true;
    ASSERT_NO_FATAL_FAILURE(rebuild(page));
    EXPECT_TRUE(has(page, "vault-initial-download"));
    EXPECT_FALSE(has(page, "vault-continue-local")) << "no restore is needed";
    VaultItemRow* folderRow = row(page, QStringLiteral("vault-folder-cell-") + made.id);
    VaultItemRow* documentRow = row(page, QStringLiteral("vault-document-cell-") + document.id);
    EXPECT_FALSE(folderRow->renameButton()->isEnabled());
    EXPECT_FALSE(folderRow->menuButton()->isEnabled());
    EXPECT_FALSE(documentRow->menuButton()->isEnabled());
    EXPECT_TRUE(documentRow->tapEnabled()) << "documents still open";

    QTest::mouseClick(browser(page)->findChild<QAbstractButton*>(QStringLiteral("vault-add-cell")), Qt::LeftButton);
    VAULT_WAIT_FOR(snackText() == app::tr(page, QStringLiteral("vault.restoreBeforeAdd")));
    EXPECT_EQ(shownInWindow(QStringLiteral("vault-add-sheet")), nullptr);

    QTest::mouseClick(row(page, QStringLiteral("vault-document-cell-") + document.id), Qt::LeftButton);
    VAULT_WAIT_FOR(page->state().openDocument.has_value());
    EXPECT_EQ(page->state().openDocument->id, document.id);
}

// A vault of 10,000 documents in its root, unlocked on a pushed screen in the active window.
class VaultLargeFolderTest : public VaultBrowserFixture {
protected:
    VaultPage* openUnlockedWith(int count)
    {
        {
            const std::shared_ptr<VaultRepository> vault = makeRepository(vaultDirectory());
            run(vault->createPin(securePin(QString::fromLatin1(pin))));
            const SecureBytes key = run(vault->exportMasterKeyForBiometricEnrollment());
            const QString vaultId = vault->vaultId();
            vault->lock();
            writeStubDocuments(vaultDirectory(), key, vaultId, count, random.source());
        }
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        VaultPage* page = open();
        unlock(page);
        EXPECT_TRUE(QTest::qWaitFor([page] { return page->findChild<VaultBrowser*>() != nullptr; }, 60'000));
        return page;
    }
};

TEST_F(VaultLargeFolderTest, BuildsAScreenfulOfRowsAndReachesTheLastByScrollingAndKeys)
{
    VaultPage* page = openUnlockedWith(10'000);
    VaultBrowser* shown = browser(page);
    const QList<VaultDocument>& documents = shown->view().documents;
    ASSERT_EQ(documents.size(), 10'000);
    const auto keyOf = [&documents](int index) { return QStringLiteral("vault-document-cell-") + documents.at(index).id; };
    auto* scroll = shown->findChild<QScrollArea*>(QStringLiteral("vault-browser-scroll"));
    QScrollBar* bar = scroll->verticalScrollBar();
    const WindowedColumn* column = shown->rows();
    const int pitch = VaultItemRow::rowHeight + column->rowSpacing();
    // A screenful and the margin above and below it.
    const qsizetype bound = scroll->viewport()->height() / pitch + 2 * (WindowedColumn::bandMargin / pitch + 2);
    const auto inSight = [scroll](const QWidget* widget) {
        return scroll->viewport()->rect().contains(QRect(widget->mapTo(scroll->viewport(), QPoint(0, 0)), widget->size()));
    };
    EXPECT_EQ(column->height(), 10'000 * VaultItemRow::rowHeight + 9'999 * column->rowSpacing()) << "the height is known without the rows";
    EXPECT_LE(builtRows(page).size(), bound);
    EXPECT_EQ(rowKeys(page).first(), keyOf(0));

    // Tab walks the rows in order, each row then its rename and menu buttons, past the rows built
    // at first: the view follows the focus and builds the rows ahead of it.
    row(page, keyOf(0))->setFocus();
    constexpr int walked = 25;
    for (int i = 0; i < 3 * walked; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    const QPointer<QWidget> focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->objectName(), keyOf(walked));
    EXPECT_TRUE(inSight(focused));
    EXPECT_LE(builtRows(page).size(), bound);

    // Page Down takes the view far from the focused row: the row keeps the focus, and the view
    // stays where the keys took it rather than springing back to the focus.
    const int before = bar->value();
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(focused, Qt::Key_PageDown);
    }
    EXPECT_EQ(bar->value(), std::min(bar->maximum(), before + 4 * bar->pageStep()));
    EXPECT_TRUE(focused && focused->hasFocus());
    EXPECT_FALSE(inSight(focused));
    EXPECT_LE(builtRows(page).size(), bound + 1) << "the focused row besides those in sight";

    // Scrolled to the end, the last row is there; from the row before it the keys reach it and
    // open its menu.
    bar->setValue(bar->maximum());
    QApplication::processEvents();
    EXPECT_LE(builtRows(page).size(), bound + 1);
    VaultItemRow* last = row(page, keyOf(9'999));
    ASSERT_NE(last, nullptr);
    EXPECT_TRUE(inSight(last));
    EXPECT_EQ(rowKeys(page).last(), keyOf(9'999));
    VaultItemRow* beforeLast = row(page, keyOf(9'998));
    beforeLast->setFocus();
    for (const QWidget* expected : std::initializer_list<const QWidget*>{beforeLast->renameButton(), beforeLast->menuButton(), last,
                                                                         last->renameButton(), last->menuButton()}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), expected);
    }
    QTest::keyClick(last->menuButton(), Qt::Key_Space);
    VAULT_WAIT_FOR(last->menu() != nullptr && last->menu()->isVisible());
    EXPECT_NE(last->menu()->findChild<QAction*>(QStringLiteral("move")), nullptr);
    last->menu()->close();
}

// A vault that lost its manifest (only ".bak", the one before the last change, survives) and
// waits for its first download.
class VaultRestoreTest : public VaultBrowserFixture {
protected:
    static constexpr const char* owner = "00000000-0000-4000-8000-000000000001";

    VaultDocument document;

    VaultPage* openNeedingRestore(bool bound)
    {
        VaultPage* page = openUnlocked();
        document = importPdf(page, QStringLiteral("kept.pdf"));
        (void)makeFolder(page, QStringLiteral("later"));
        if (bound) {
            run(page->vault().bindCloudAccount(QStringLiteral("https://example.test"), QString::fromLatin1(owner)));
        }
        page->lockVault();
        EXPECT_TRUE(QFile::remove(vaultDirectory() + QStringLiteral("/manifest.v1.aead")));
        unlock(page);
        EXPECT_TRUE(page->vault().needsRestore());
        flags(page).initialRecoveryPending = true;
        rebuild(page);
        EXPECT_TRUE(has(page, "vault-restore-before-add"));
        EXPECT_FALSE(row(page, QStringLiteral("vault-document-cell-") + document.id)->tapEnabled()) << "nothing opens before the restore";
        return page;
    }
};

// No synchronisation can ever restore a vault without a cloud binding: it is offered to go on
// with its local copy, and becomes writable.
TEST_F(VaultRestoreTest, AnUnboundVaultContinuesWithItsLocalCopy)
{
    VaultPage* page = openNeedingRestore(false);
    QTest::mouseClick(browser(page)->findChild<QAbstractButton*>(QStringLiteral("vault-continue-local")), Qt::LeftButton);
    VAULT_WAIT_FOR(!page->state().initialRecoveryPending);
    EXPECT_FALSE(page->vault().needsRestore());
    EXPECT_FALSE(has(page, "vault-restore-before-add"));
    EXPECT_TRUE(row(page, QStringLiteral("vault-document-cell-") + document.id)->renameButton()->isEnabled());
    EXPECT_NO_THROW((void)makeFolder(page, QStringLiteral("now writable")));
}

TEST_F(VaultRestoreTest, ABoundVaultIsNeverOfferedItsLocalCopy)
{
    VaultPage* page = openNeedingRestore(true);
    EXPECT_FALSE(has(page, "vault-continue-local"));
}

} // namespace
} // namespace app::testing
