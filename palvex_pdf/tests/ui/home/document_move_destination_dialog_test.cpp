// Guards the move-destination dialog: siblings in an order that changes between openings, folders
// lost or listed twice (missing parents, loops of parents), nesting that pushes names off the
// list, the wrong entry selected, a library group open from the start, and a list sized to the
// screen instead of the window it lives in.
#include "ui/kit/dialog_window_test.h"
#include "palvex_pdf/ui/home/document_move_destination_dialog.h"
#include "palvex_pdf/ui/kit/dialog_overlay.h"
#include "palvex_pdf/ui/kit/folder_list_tile.h"
#include "support/test_support.h"

#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

namespace app {
namespace {

using MoveTreeFolder = DocumentMoveDestinationDialog::Folder;
using MoveEntries = std::vector<std::pair<int, QString>>;

// Leaving the parent out gives nullopt, which is what marks a top-level folder. A parent id that
// no folder carries is a different case and has to be passed in full.
MoveTreeFolder make(const char* id, const QString& name, std::optional<QString> parent = std::nullopt)
{
    return MoveTreeFolder{QString::fromLatin1(id), name, std::move(parent)};
}

// Reduces the result of orderedTree() to (depth, id) pairs in list order, so one comparison
// catches a wrong order, a wrong nesting, a lost folder and a repeated one. Names are dropped on
// the way.
MoveEntries moveEntriesOf(const std::vector<MoveTreeFolder>& folders)
{
    MoveEntries entries;
    for (const auto& entry : DocumentMoveDestinationDialog::orderedTree(folders)) {
        entries.emplace_back(entry.depth, entry.folder.id);
    }
    return entries;
}

TEST(DocumentMoveTreeTest, EveryFolderOnceInKeyOrderWithIdTieBreak)
{
    // The input is deliberately not in the expected order: "b" stands before "a", and the loop
    // members come last although "lazo" sorts before "zeta".
    const std::vector<MoveTreeFolder> folders{
        make("b", QStringLiteral("Élan")), make("a", QStringLiteral("elan")), make("c", QStringLiteral("ELAN")),
        make("z", QStringLiteral("zeta")),
        make("o", QStringLiteral("huérfano"), QStringLiteral("missing")),
        make("k", QStringLiteral("hijo"), QStringLiteral("z")),
        // A loop of three: none reaches the top level.
        make("l1", QStringLiteral("lazo a"), QStringLiteral("l3")), make("l2", QStringLiteral("lazo b"), QStringLiteral("l1")),
        make("l3", QStringLiteral("lazo c"), QStringLiteral("l2")),
    };
    // The three spellings of "elan" share one key, so their ids decide: a, b, c. "huérfano" has no
    // listed parent and sorts at depth 0, before "zeta". "hijo" follows its parent z at once. The
    // loop comes after all of these, entered at l1: l2 names l1 as its parent and l3 names l2,
    // which gives depths 0, 1, 2.
    const MoveEntries expected{{0, QStringLiteral("a")}, {0, QStringLiteral("b")}, {0, QStringLiteral("c")}, {0, QStringLiteral("o")},
                           {0, QStringLiteral("z")}, {1, QStringLiteral("k")},
                           {0, QStringLiteral("l1")}, {1, QStringLiteral("l2")}, {2, QStringLiteral("l3")}};
    EXPECT_EQ(moveEntriesOf(folders), expected);

    // A later folder with the same id replaces the earlier one.
    EXPECT_EQ(moveEntriesOf({make("x", QStringLiteral("uno")), make("x", QStringLiteral("dos"), QStringLiteral("x"))}),
              (MoveEntries{{0, QStringLiteral("x")}}));
}

TEST(DocumentMoveTreeTest, DeepChainIsWalkedWithoutRecursionAndIndentStopsAtSix)
{
    std::vector<MoveTreeFolder> chain;
    // A walk that called itself once per level would need 20000 nested calls here and could
    // exhaust the stack.
    for (int i = 0; i < 20000; ++i) {
        // f0 has no parent and each later folder names the one before it, so folder i lies at
        // depth i. The shared name "n" leaves parentage alone to decide the order.
        chain.push_back({QStringLiteral("f%1").arg(i), QStringLiteral("n"), i == 0 ? std::nullopt : std::optional(QStringLiteral("f%1").arg(i - 1))});
    }
    const auto tree = DocumentMoveDestinationDialog::orderedTree(chain);
    // Must be an ASSERT: back() on an empty result would be undefined.
    ASSERT_EQ(tree.size(), chain.size());
    EXPECT_EQ(tree.back().depth, 19999);
    // The inset starts at 12 and reaches 12 + 6 * 16 = 108 at depth 6. Depth 9 would give 156 at
    // that rate, but stays at 108 so that deep names keep room.
    EXPECT_EQ(DocumentMoveDestinationDialog::indentFor(0), 12);
    EXPECT_EQ(DocumentMoveDestinationDialog::indentFor(6), 108);
    EXPECT_EQ(DocumentMoveDestinationDialog::indentFor(9), 108);
    // 385 is 55 % of 700. The same share of 1000 would be 550, so 480 shows the upper limit at
    // work.
    EXPECT_EQ(DocumentMoveDestinationDialog::listHeightFor(700), 385);
    EXPECT_EQ(DocumentMoveDestinationDialog::listHeightFor(1000), 480);
}

std::vector<LibraryFolder> libraryFolders()
{
    // Its parent is not in the list: the dialog lists it at the top level.
    return {LibraryFolder(QStringLiteral("lf"), QStringLiteral("Facturas"), QStringLiteral("elsewhere"))};
}

// One folder inside the other gives the list an entry at depth 1, whose inset can be checked.
std::vector<VaultFolder> vaultFolders()
{
    VaultFolder top;
    top.id = QStringLiteral("v1");
    top.name = QStringLiteral("Privado");
    VaultFolder inside;
    inside.id = QStringLiteral("v2");
    inside.name = QStringLiteral("Salud");
    inside.parentId = QStringLiteral("v1");
    return {top, inside};
}

class DocumentMoveDialogTest : public testing::DialogWindowTest {
protected:
    void open(int height) { showWindow(1000, height); }

    // Defaulting to FolderListTile means that only the scroll area lookup has to name a type. The
    // base class qualifier is needed: without it the call would find this template again and
    // recurse without end.
    template <typename T = FolderListTile> T* named(const QString& name) const { return DialogWindowTest::named<T>(name); }

    const std::vector<LibraryFolder> library = libraryFolders();
    const std::vector<VaultFolder> vault = vaultFolders();
};

TEST_F(DocumentMoveDialogTest, GroupStartsClosedAndTheCurrentFolderIsSelected)
{
    // The two heights lie on either side of the list's limit: 700 gives 385 and 1000 gives the
    // capped 480.
    for (const int height : {700, 1000}) {
        open(height);
        // The dialog's widgets can be found as soon as this call returns. The pending answer is
        // kept aside and collected by testing::run() after the clicks.
        auto answer = chooseDocumentMoveDestination(&window, library, vault, std::nullopt);
        EXPECT_EQ(named<QScrollArea>(QStringLiteral("document-move-destinations"))->size(),
                  QSize(420, DocumentMoveDestinationDialog::listHeightFor(height)));
        // With nullopt as the current folder, the vault's root is the selected entry, not the
        // library's.
        EXPECT_TRUE(named(QStringLiteral("document-move-vault-root"))->isSelected());
        EXPECT_FALSE(named(QStringLiteral("document-move-vault-v1"))->isSelected());
        EXPECT_FALSE(named(QStringLiteral("document-move-library-root"))->isVisible()) << "the group starts closed";
        // v2 lies one level below v1, so its inset is 12 + 16 = 28.
        EXPECT_EQ(named(QStringLiteral("document-move-vault-v2"))->leftInset(), 28);
        QTest::mouseClick(named(QStringLiteral("document-move-library-group")), Qt::LeftButton);
        EXPECT_TRUE(named(QStringLiteral("document-move-library-root"))->isVisible());
        EXPECT_TRUE(named(QStringLiteral("document-move-library-lf"))->isVisible());
        // Opening the group must not move the selection; only the click on the next line chooses.
        EXPECT_FALSE(named(QStringLiteral("document-move-library-lf"))->isSelected());
        QTest::mouseClick(named(QStringLiteral("document-move-library-lf")), Qt::LeftButton);
        // The flag is false for a library folder and true for a vault folder, as the answer for v2
        // below shows.
        EXPECT_EQ(testing::run(std::move(answer)), std::optional(DocumentMoveDestination{false, QStringLiteral("lf")}));
    }

    auto inFolder = chooseDocumentMoveDestination(&window, library, vault, QStringLiteral("v2"));
    EXPECT_TRUE(named(QStringLiteral("document-move-vault-v2"))->isSelected());
    EXPECT_FALSE(named(QStringLiteral("document-move-vault-root"))->isSelected());
    // Clicking the entry that is already selected still gives a destination, not the empty answer
    // of a cancelled dialog.
    QTest::mouseClick(named(QStringLiteral("document-move-vault-v2")), Qt::LeftButton);
    EXPECT_EQ(testing::run(std::move(inFolder)), std::optional(DocumentMoveDestination{true, QStringLiteral("v2")}));
}

TEST_F(DocumentMoveDialogTest, KeyboardAloneOpensTheGroupChoosesAndCancels)
{
    open(800);
    auto answer = chooseDocumentMoveDestination(&window, library, vault, std::nullopt);
    named(QStringLiteral("document-move-library-group"))->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // The Tab round below depends on the group being open, since hidden entries cannot take the
    // focus.
    ASSERT_TRUE(named(QStringLiteral("document-move-library-root"))->isVisible());
    QStringList reached;
    // Ten presses for six expected names leave room for other focus stops. Only the fact that a
    // name was reached is checked, not the order.
    for (int i = 0; i < 10; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        reached.append(QApplication::focusWidget()->objectName());
    }
    for (const char* name : {"document-move-library-root", "document-move-library-lf", "document-move-vault-root",
                             "document-move-vault-v1", "document-move-vault-v2", "document-move-cancel"}) {
        EXPECT_TRUE(reached.contains(QString::fromLatin1(name))) << name;
    }
    named(QStringLiteral("document-move-library-root"))->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(testing::run(std::move(answer)), std::optional(DocumentMoveDestination::libraryRoot()));

    auto cancelled = chooseDocumentMoveDestination(&window, library, vault, std::nullopt);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    // Cancelling gives nullopt, which differs from choosing a root: libraryRoot() above is a real
    // destination.
    EXPECT_EQ(testing::run(std::move(cancelled)), std::nullopt);
}

} // namespace
} // namespace app
