// The folder browser of the library: side by side with a breadcrumb, stacked on a narrow window,
// a folder's options menu open and the folder name dialog with its counter.
#include "ui/screens/screen_harness.h"
#include "support/folder_browser_home.h"

#include "palvex_pdf/data/document_repository.h"
#include "palvex_pdf/ui/home/document_row.h"
#include "palvex_pdf/ui/home/folder_browser.h"
#include "palvex_pdf/ui/home/folder_browser_widgets.h"
#include "palvex_pdf/ui/kit/counted_text_field.h"
#include "palvex_pdf/ui/kit/icon_button.h"

#include <QMenu>
#include <QScrollArea>
#include <QTest>
#include <QLabel>
#include <QVBoxLayout>

namespace app::testing {
namespace {

// Drives a real FolderBrowser in a shown window, capturing its picture and checking its geometry.
// Each case first calls seed(), which fills the repository, and then showBrowser(), which builds
// the widget over that same repository, so the folders and documents are there before the first
// layout. The ids in the returned Tree complete the object names that the cases look up, such as
// "library-folder-" plus an id.
class FolderBrowserScreenTest : public ScreenTest {
protected:
    // A chain of nested folders, outermost first: each one is the parent of the next.
    struct Tree {
        LibraryFolder contracts, year, quarter, annexes;
    };

    // Folders "Contratos" ⊃ "2026" ⊃ "Primer trimestre…", a few more at the top, and documents
    // in the deepest folder and at the root.
    Tree seed()
    {
        // Fills the later members until their folders exist, because each folder needs the id of
        // its parent, known only once that parent is created.
        const LibraryFolder none{QString(), QString()};
        Tree tree{run(repository().createFolder(QStringLiteral("Contratos y acuerdos"))), none, none, none};
        tree.year = run(repository().createFolder(QStringLiteral("2026"), tree.contracts.id()));
        tree.quarter = run(repository().createFolder(QStringLiteral("Primer trimestre con un nombre de carpeta largo"), tree.year.id()));
        tree.annexes = run(repository().createFolder(QStringLiteral("Anexos"), tree.quarter.id()));
        for (const char* name : {"Facturas", "Élan", "Zona norte", "Seguros médicos de toda la familia"}) {
            run(repository().createFolder(QString::fromUtf8(name)));
        }
        // Page counts run from 1 to 3 here and go on with 4 and 5 below, so every document has its
        // own content; the library keeps one document per content.
        int pages = 1;
        for (const char* name : {"Contrato de arrendamiento del local comercial firmado.pdf", "Anexo I.pdf", "Acta de entrega.pdf"}) {
            const LibraryDocument document = addDocument(QString::fromUtf8(name), pages++);
            run(repository().assignDocumentFolder(document.id(), tree.quarter.id()));
        }
        addDocument(QStringLiteral("Presupuesto 2026.pdf"), 4);
        const LibraryDocument favorite = addDocument(QStringLiteral("DNI.pdf"), 5);
        // The root now holds two documents, one of them a favourite; the stacked case counts on
        // exactly this.
        run(repository().toggleFavorite(favorite.id()));
        return tree;
    }

    // A page holding the browser in a scroll area, with a toolbar of the three buttons, shown at `size`.
    FolderBrowser* showBrowser(QSize size)
    {
        auto* page = new QWidget;
        auto* layout = new QVBoxLayout(page);
        layout->setContentsMargins(16, 16, 16, 16);
        auto* scroll = new QScrollArea(page);
        // The browser takes the viewport's width, so `size` decides its arrangement: a 1280 window
        // less two margins of 16 leaves 1248, or less if a vertical scroll bar shows.
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        layout->addWidget(scroll);
        show(page, size);
        auto* browser = new FolderBrowser(repository(), quietFolderBrowserParameters(), scroll);
        scroll->setWidget(browser);
        settle();
        return browser;
    }
};

TEST_F(FolderBrowserScreenTest, ColumnsWithABreadcrumb)
{
    const Tree tree = seed();
    FolderBrowser* browser = showBrowser(QSize(1280, 800));
    // This folder has two ancestors, one subfolder and three documents, so breadcrumb, folder list
    // and document list all have something to show.
    browser->browseFolder(tree.quarter.id());
    settle();
    capture(QStringLiteral("folder-browser-columns"));

    expectSound();
    EXPECT_TRUE(browser->sideBySide());
    const QRect folders = rectOf(QStringLiteral("library-folders-panel"));
    const QRect documents = rectOf(QStringLiteral("library-documents-panel"));
    EXPECT_EQ(folders.top(), documents.top());
    // QRect::right() is the last pixel inside, hence the extra 1: a panel ending at 415 and one
    // starting at 428 are 428 - 415 - 1 = 12 apart.
    EXPECT_EQ(documents.left() - folders.right() - 1, 12);
    EXPECT_FALSE(rectOf(QStringLiteral("library-ancestor-") + tree.contracts.id()).isEmpty());
    EXPECT_FALSE(rectOf(QStringLiteral("library-ancestor-") + tree.year.id()).isEmpty());
    EXPECT_EQ(rectOf(QStringLiteral("library-folder-") + tree.contracts.id()), QRect()) << "the top ancestor stays out of the root list";
    EXPECT_EQ(rectOf(QStringLiteral("library-documents-heading")).height(), 40);
    const QList<detail::DocumentRow*> rows = browser->documentColumn()->rows();
    // Stops the case here on a wrong count, since first() below must not run on an empty list.
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows.first()->indexLabel()->width(), 30);
    // The row is mapped to the window so that both positions are in the same coordinates.
    EXPECT_GT(rows.first()->mapTo(&window(), QPoint(0, 0)).y(), rectOf(QStringLiteral("library-folder-") + tree.annexes.id()).bottom())
        << "documents after subfolders";
}

TEST_F(FolderBrowserScreenTest, StackedOnANarrowWindow)
{
    seed();
    FolderBrowser* browser = showBrowser(QSize(680, 800));
    capture(QStringLiteral("folder-browser-stacked"));

    expectSound();
    EXPECT_FALSE(browser->sideBySide());
    EXPECT_EQ(rectOf(QStringLiteral("library-documents-panel")).top() - rectOf(QStringLiteral("library-folders-panel")).bottom() - 1, 10);
    // Of the two root documents the favourite is left out, which leaves one row.
    EXPECT_EQ(browser->documentColumn()->rows().size(), 1) << "the root favourite stays out of the root list";
    EXPECT_EQ(browser->documentColumn()->rows().first()->indexLabel()->width(), 32);
}

TEST_F(FolderBrowserScreenTest, FolderOptionsMenuOpen)
{
    const Tree tree = seed();
    showBrowser(QSize(1000, 700));
    auto* menuButton = find<IconButton>(QStringLiteral("library-folder-menu-") + tree.contracts.id());
    ASSERT_NE(menuButton, nullptr);
    QTest::mouseClick(menuButton, Qt::LeftButton);
    settle();
    capture(QStringLiteral("folder-browser-folder-menu"));

    expectSound();
    auto* menu = menuButton->findChild<QMenu*>();
    // Stops before the menu is used below if the click did not open it.
    ASSERT_TRUE(menu != nullptr && menu->isVisible());
    ASSERT_EQ(menu->actions().size(), 3);
    for (QAction* action : menu->actions()) {
        EXPECT_EQ(menu->actionGeometry(action).height(), 48) << action->text().toStdString();
    }
    // An open popup holds mouse and keyboard input, so it is closed before the case ends.
    menu->close();
}

TEST_F(FolderBrowserScreenTest, NameDialogWithItsCounter)
{
    const Tree tree = seed();
    FolderBrowser* browser = showBrowser(QSize(1000, 700));
    // The answer stays pending while the dialog is open; it must be kept until Return has been
    // pressed and run() collects it at the end.
    auto answer = browser->askName(tree.year.name());
    settle();
    auto* field = find<CountedTextField>(QStringLiteral("folder-name-field"));
    ASSERT_NE(field, nullptr);
    // The keys go in after the given name: "2026" has 4 characters and " y 2027" has 7, so the
    // counter has to start with 11. This needs the cursor at the end and nothing selected.
    QTest::keyClicks(field->editor(), QStringLiteral(" y 2027"));
    settle();
    capture(QStringLiteral("folder-browser-name-dialog"));

    expectSound();
    expectCentred(QStringLiteral("folder-name-dialog"));
    EXPECT_TRUE(field->editor()->hasFocus());
    EXPECT_TRUE(field->counter()->text().startsWith(QStringLiteral("11"))) << field->counter()->text().toStdString();
    QTest::keyClick(field->editor(), Qt::Key_Return);
    // Comparing with a filled optional also makes the case fail if the dialog ends without a name.
    EXPECT_EQ(run(std::move(answer)), std::optional(QStringLiteral("2026 y 2027")));
}

} // namespace
} // namespace app::testing
