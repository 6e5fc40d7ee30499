// The library's document rows, compact and normal, and the two destination dialogs over a page.
#include "ui/screens/screen_harness.h"

#include "palvex_pdf/ui/home/document_move_destination_dialog.h"
#include "palvex_pdf/ui/home/document_row.h"
#include "palvex_pdf/ui/home/library_page.h"
#include "palvex_pdf/ui/kit/folder_list_tile.h"
#include "palvex_pdf/ui/kit/folder_picker_dialog.h"

#include <QLabel>
#include <QTest>
#include <QToolTip>
#include <QVBoxLayout>

namespace app::testing {
namespace {

// Builds the rows directly in a plain widget instead of through a library page, so each document
// can be shown in both modes in one picture: two normal rows first, then two compact ones.
TEST_F(ScreenTest, DocumentRowsCompactAndNormal)
{
    const LibraryDocument longName = addDocument(QStringLiteral("Contrato de arrendamiento del local comercial de la avenida 2026.pdf"));
    const LibraryDocument shortName = addDocument(QStringLiteral("DNI.pdf"), 2);
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(8);
    // Runs on across both passes, so the normal rows are numbered 1 and 2 and the compact ones 3
    // and 4.
    int index = 1;
    for (const bool compact : {false, true}) {
        for (const LibraryDocument& document : {longName, shortName}) {
            auto* row = new detail::DocumentRow(index++, document, compact, true, {}, page);
            // Each document has two rows here, and the suffix tells them apart, so the lookups
            // below can ask for the normal or the compact one by name.
            row->setObjectName(row->objectName() + (compact ? QStringLiteral("-compact") : QStringLiteral("-normal")));
            // The fixed widths keep the column from stretching the rows; at 520 pixels the long
            // name has to be shortened, which the checks below rely on.
            row->setFixedWidth(compact ? 360 : 520);
            column->addWidget(row);
        }
    }
    column->addStretch(1);
    show(page, QSize(1000, 420));
    auto* shortened = find<detail::DocumentRow>(QStringLiteral("library-document-") + longName.id() + QStringLiteral("-normal"));
    ASSERT_NE(shortened, nullptr);
    const QPoint at = shortened->nameLabel()->mapToGlobal(QPoint(8, shortened->nameLabel()->height()));
    // The tooltip the name shows on hover, as a window of its own (the harness checks it alone).
    QToolTip::showText(at, shortened->nameLabel()->toolTip());
    capture(QStringLiteral("document-rows"));

    expectSound();
    const QString shown = shortened->nameLabel()->shownText();
    // The cut must fall before the end of the name, so that the year and the extension stay
    // readable; the tooltip still carries the full name.
    EXPECT_TRUE(shown.contains(QStringLiteral("\u2026")) && shown.endsWith(QStringLiteral(" 2026.pdf"))) << shown.toStdString();
    EXPECT_EQ(shortened->nameLabel()->toolTip(), longName.name());
    EXPECT_EQ(shortened->indexLabel()->width(), 32);
    EXPECT_EQ(find<detail::DocumentRow>(QStringLiteral("library-document-") + shortName.id() + QStringLiteral("-compact"))
                  ->indexLabel()
                  ->width(),
              30);
    // The label's corner is mapped from the row to the window so that both sides of the comparison
    // are window coordinates.
    EXPECT_GT(rectOf(QStringLiteral("library-document-menu-") + longName.id()).left(),
              shortened->mapTo(&window(), shortened->nameLabel()->geometry().topRight()).x())
        << "star and menu stand after the name";
}

// Without a parent the folder stands at the top level.
LibraryFolder folder(const char* id, const QString& name, std::optional<QString> parent = std::nullopt)
{
    return LibraryFolder(QString::fromLatin1(id), name, std::move(parent));
}

// Three top-level folders, two children under "a", and below "a2" a chain that goes down to depth
// 8, counting "a" as depth 0. "Élan" is listed before "Zona" on purpose: the picker test expects
// them the other way round, so passing the input order through would fail it.
std::vector<LibraryFolder> nestedFolders()
{
    std::vector<LibraryFolder> folders{folder("a", QStringLiteral("Facturas")), folder("b", QStringLiteral("Élan")),
                                       folder("c", QStringLiteral("Zona")), folder("a1", QStringLiteral("2025"), QStringLiteral("a")),
                                       folder("a2", QStringLiteral("2026"), QStringLiteral("a"))};
    QString parent = QStringLiteral("a2");
    for (int depth = 2; depth <= 8; ++depth) {
        const QString id = QStringLiteral("d%1").arg(depth);
        folders.emplace_back(id, QStringLiteral("Nivel %1 con un nombre largo de carpeta anidada").arg(depth), parent);
        // Each new folder becomes the parent of the next: d2 hangs from a2, d3 from d2, and so on
        // to d8 under d7.
        parent = id;
    }
    return folders;
}

TEST_F(ScreenTest, FolderPickerOverANestedTree)
{
    show(new LibraryPage(context()), QSize(1000, 700));
    FolderPickerDialog::Options options;
    options.folders = nestedFolders();
    options.selectedFolderId = QStringLiteral("a2");
    options.showVault = true;
    // The name is taken by value so that it lives in the coroutine's own frame.
    options.onCreateFolder = [](QString name) -> QCoro::Task<LibraryFolder> { co_return LibraryFolder(QStringLiteral("n"), name); };
    // The answer is only held here. Running it now would wait for a choice, while the dialog must
    // stay open for the capture and the checks; Escape at the end settles it.
    auto answer = chooseFolderDestination(&window(), options);
    settle();
    capture(QStringLiteral("folder-picker-nested"));

    expectSound();
    expectCentred(QStringLiteral("folder-picker"));
    EXPECT_EQ(rectOf(QStringLiteral("folder-picker-list")).size(), QSize(400, 360));
    // The expected order is a, c, b, although the folders were given as a, b, c.
    EXPECT_GT(rectOf(QStringLiteral("folder-picker-folder-c")).top(), rectOf(QStringLiteral("folder-picker-folder-a")).top());
    EXPECT_GT(rectOf(QStringLiteral("folder-picker-folder-b")).top(), rectOf(QStringLiteral("folder-picker-folder-c")).top())
        << "\"Élan\" after \"Zona\"";
    // Escape must give no destination at all, even though "a2" was selected from the start.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(run(std::move(answer)), std::nullopt);
}

TEST_F(ScreenTest, MoveDestinationWithTheLibraryOpen)
{
    show(new LibraryPage(context()), QSize(1000, 700));
    std::vector<VaultFolder> vault(2);
    vault[0].id = QStringLiteral("v1");
    vault[0].name = QStringLiteral("Privado");
    vault[1].id = QStringLiteral("v2");
    vault[1].name = QStringLiteral("Salud y seguros médicos de toda la familia, años 2020 a 2026");
    // The long name sits one level down, inside "Privado", where the indentation leaves it less
    // room.
    vault[1].parentId = QStringLiteral("v1");
    auto answer = chooseDocumentMoveDestination(&window(), nestedFolders(), vault, QStringLiteral("v2"));
    // The click opens the library group, whose root row is checked below; it comes before the
    // capture so that the picture shows the group open.
    QTest::mouseClick(find<FolderListTile>(QStringLiteral("document-move-library-group")), Qt::LeftButton);
    settle();
    capture(QStringLiteral("move-destination-library-open"));

    expectSound();
    expectCentred(QStringLiteral("document-move-dialog"));
    EXPECT_EQ(rectOf(QStringLiteral("document-move-destinations")).size(), QSize(420, 385));
    // A row with a real area shows that the click did open the group.
    EXPECT_FALSE(rectOf(QStringLiteral("document-move-library-root")).isEmpty());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(run(std::move(answer)), std::nullopt);
}

} // namespace
} // namespace app::testing
