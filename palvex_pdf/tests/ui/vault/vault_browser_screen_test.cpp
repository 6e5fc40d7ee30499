// The vault browser in a folder holding sub-folders and documents, with its add sheet open, and
// with a document's options menu open.
#include "palvex_pdf/data/document_repository.h"
#include "palvex_pdf/ui/kit/dialog_overlay.h"
#include "palvex_pdf/ui/kit/icon_button.h"
#include "palvex_pdf/ui/reader/elevated_menu.h"
#include "palvex_pdf/ui/vault/vault_browser.h"
#include "palvex_pdf/ui/vault/vault_item_row.h"
#include "palvex_pdf/ui/vault/vault_page.h"
#include "ui/screens/screen_harness.h"
#include "ui/vault/vault_page_world.h"
#include "vault/secure_pin.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTest>

#include <algorithm>

namespace app::testing {
namespace {

// The world first: it outlives the window, whose vault screen uses it until the end.
class VaultBrowserPictures : public VaultPageWorld, public ScreenTest {
protected:
    // Used both to create the vault and to unlock it on the page, so the two must stay the same.
    static constexpr const char* pin = "482916";

    // An unlocked vault screen showing the folder "Contratos" of a vault with a few documents.
    VaultPage* showFolder()
    {
        const QString directory = repository().rootDirectory() + QStringLiteral("/vault");
        {
            // Fills the vault through a repository of its own, locked and let go at the end of
            // this block, before the page opens the same directory with its own.
            const std::shared_ptr<VaultRepository> vault = makeRepository(directory);
            run(vault->createPin(securePin(QString::fromLatin1(pin))));
            const VaultFolder contracts = run(vault->createFolder(QStringLiteral("Contratos")));
            // The folder shown gets two sub-folders and three documents, five rows in all. The two
            // PDFs put in "Alquileres" are not rows here; they give that folder something to
            // count.
            const VaultFolder rentals = run(vault->createFolder(QStringLiteral("Alquileres"), contracts.id));
            (void)run(vault->createFolder(QStringLiteral("zona franca"), contracts.id));
            for (const QString& name : {QStringLiteral("Contrato de alquiler 2024.pdf"), QStringLiteral("Recibo marzo.pdf")}) {
                (void)run(vault->importPdfBytes(SecureBytes(QByteArrayView(labelledPdf(name.toUtf8(), 1))), rentals.id, name));
            }
            // One name is too long for a single line, to show that its row keeps the common
            // height, and one starts in lower case, to mix the cases in the sorted list.
            for (const QString& name : {QStringLiteral("Escritura de la casa con un nombre muy largo que no entra en una sola línea.pdf"),
                                        QStringLiteral("acta notarial.pdf"), QStringLiteral("Poder general.pdf")}) {
                (void)run(vault->importPdfBytes(SecureBytes(QByteArrayView(labelledPdf(name.toUtf8(), 1))), contracts.id, name));
            }
            // Kept in a member because the page is made only after this block, when the local
            // folder is gone.
            folderId = contracts.id;
            vault->lock();
        }
        auto* page = new VaultPage(context(), {}, services());
        show(page, QSize(1000, 760));
        // The page learns by itself whether a vault exists; unlocking waits until it knows.
        EXPECT_TRUE(QTest::qWaitFor([page] { return page->state().vaultConfigured.has_value(); }, 60'000));
        // Unlocks the vault directly instead of typing the PIN, so afterUnlock must follow to move
        // the page on to the browser, and only then can a folder be shown.
        EXPECT_EQ(run(page->vault().unlock(securePin(QString::fromLatin1(pin)))).status, VaultUnlockStatus::success);
        page->afterUnlock();
        page->showFolder(folderId);
        EXPECT_TRUE(QTest::qWaitFor([page] { return page->findChild<VaultBrowser*>() != nullptr; }, 60'000));
        settle();
        return page;
    }

    // The column's facts: the action row at most 368 wide at its start, the rows at most 900
    // wide, folders tinted first, every row one line high.
    void expectBrowser()
    {
        expectSound();
        const QRect actions = rectOf(QStringLiteral("vault-action-row"));
        // Stops here if the row is missing, since an empty rectangle would pass the width limit
        // below.
        ASSERT_FALSE(actions.isEmpty());
        EXPECT_LE(actions.width(), VaultBrowser::actionRowMaxWidth);
        EXPECT_EQ(rectOf(QStringLiteral("vault-add-cell")).height(), VaultBrowser::actionButtonHeight);
        // The two buttons share the action row equally, whatever the lengths of their labels.
        EXPECT_EQ(rectOf(QStringLiteral("vault-add-cell")).width(), rectOf(QStringLiteral("vault-scan-cell")).width());
        const QRect heading = rectOf(QStringLiteral("vault-private-documents-heading"));
        EXPECT_GT(heading.top(), actions.bottom());
        EXPECT_LE(rectOf(QStringLiteral("vault-browser-column")).width(), window().width());
        const QList<VaultItemRow*> rows = window().findChildren<VaultItemRow*>();
        // Two sub-folders and three documents. The count is asserted before the loop, as a loop
        // over no rows would check nothing.
        ASSERT_EQ(rows.size(), 5);
        for (const VaultItemRow* row : rows) {
            EXPECT_LE(row->width(), VaultBrowser::maxWidth);
            EXPECT_EQ(row->height(), VaultItemRow::rowHeight);
            // A row's own position is relative to its parent, so it is mapped to the window before
            // being compared with the heading.
            EXPECT_GT(row->mapTo(&window(), QPoint()).y(), heading.bottom());
        }
    }

    // The id of "Contratos", set by showFolder while it fills the vault.
    QString folderId;
};

TEST_F(VaultBrowserPictures, VaultFolderWithSubfoldersAndDocuments)
{
    showFolder();
    // The picture is taken before the checks, so it exists even when one of them fails.
    capture(QStringLiteral("vault-browser-folder"));
    expectBrowser();
    EXPECT_EQ(find<QLabel>(QStringLiteral("vault-private-documents-heading"))->text(), QStringLiteral("Contratos"));
}

TEST_F(VaultBrowserPictures, VaultAddSheet)
{
    showFolder();
    QTest::mouseClick(find<QAbstractButton>(QStringLiteral("vault-add-cell")), Qt::LeftButton);
    // The sheet opens after the click has returned, so its last entry is awaited before settling
    // and capturing.
    ASSERT_TRUE(QTest::qWaitFor([this] { return find(QStringLiteral("vault-add-folder")) != nullptr; }, 60'000));
    settle();
    capture(QStringLiteral("vault-add-sheet"));
    expectSound();
    const QRect sheet = rectOf(QStringLiteral("vault-add-sheet"));
    // QRect's bottom is the last row of pixels inside it, so in a window 760 high the sheet must
    // end at 759.
    EXPECT_EQ(sheet.bottom(), window().height() - 1) << "the sheet rises from the window's bottom edge";
    EXPECT_LE(sheet.width(), DialogOptions::sheetMaxWidth);
    EXPECT_LT(rectOf(QStringLiteral("vault-add-pdf")).top(), rectOf(QStringLiteral("vault-add-library")).top());
    EXPECT_LT(rectOf(QStringLiteral("vault-add-library")).top(), rectOf(QStringLiteral("vault-add-folder")).top());
}

TEST_F(VaultBrowserPictures, VaultRowMenu)
{
    VaultPage* page = showFolder();
    const QList<VaultDocument> documents = page->vault().documents();
    // Ids are made anew on each run, so the document is found by the name showFolder imported it
    // under. The iterator is dereferenced unchecked, so that name must stay in the list there.
    const auto document = *std::ranges::find_if(documents, [](const VaultDocument& d) { return d.name == QStringLiteral("acta notarial.pdf"); });
    auto* row = find<VaultItemRow>(QStringLiteral("vault-document-cell-") + document.id);
    ASSERT_NE(row, nullptr);
    QTest::mouseClick(row->menuButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([row] { return row->menu() != nullptr && row->menu()->isVisible(); }, 60'000));
    settle();
    capture(QStringLiteral("vault-row-menu"));
    const QSize card = row->menu()->cardSize();
    EXPECT_GE(card.width(), VaultItemRow::menuMinWidth);
    EXPECT_LE(card.width(), VaultItemRow::menuMaxWidth);
    // The button's lower left corner in global coordinates, the same system as the menu's
    // geometry, since the menu is a window of its own.
    const QPoint under = row->menuButton()->mapToGlobal(QPoint(0, row->menuButton()->height()));
    // The menu's geometry includes a margin for its shadow on each side; taking it off leaves the
    // visible card, which is what must line up with the button.
    const QRect shown = row->menu()->geometry().marginsRemoved(QMargins(1, 1, 1, 1) * row->menu()->shadowMargin());
    // Two pixels either way are allowed.
    EXPECT_NEAR(shown.top(), under.y(), 2) << "it opens under its button";
    EXPECT_LE(shown.right(), window().mapToGlobal(QPoint(window().width(), 0)).x()) << "and stays inside the window";
    row->menu()->close();
}

} // namespace
} // namespace app::testing
