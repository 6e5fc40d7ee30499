// Guards the folder picker: a tree that changes order between openings or follows accents, a
// selection shown for a folder not offered, a subtree offered without its parent, unbounded
// nesting cut short, entries offered that the caller did not ask for, and the new-folder flow
// closing the picker on a refusal or acting after the picker went away.
#include "dialog_window_test.h"
#include "palvex_pdf/core/completer.h"
#include "palvex_pdf/ui/kit/counted_text_field.h"
#include "palvex_pdf/ui/kit/dialog_overlay.h"
#include "palvex_pdf/ui/kit/folder_list_tile.h"
#include "palvex_pdf/ui/kit/folder_picker_dialog.h"
#include "palvex_pdf/ui/kit/snack_bar_queue.h"
#include "support/manual_timer_source.h"
#include "support/test_support.h"

#include <QLineEdit>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

#include <stdexcept>

namespace app {
namespace {

using PickerEntries = std::vector<std::pair<int, QString>>;

// Ids are plain Latin-1 literals, while names come as QString because they carry accents. Without
// a parent the folder is at the top level.
LibraryFolder folder(const char* id, const QString& name, std::optional<QString> parent = std::nullopt)
{
    return LibraryFolder(QString::fromLatin1(id), name, std::move(parent));
}

// Reduces the tree to pairs of depth and id, which can be compared in one go. Order and nesting
// are all that remains, and the ids tell "Beta" and "beta" apart.
PickerEntries pickerEntriesOf(const std::vector<FolderPickerDialog::TreeEntry>& tree)
{
    PickerEntries entries;
    for (const auto& entry : tree) {
        entries.emplace_back(entry.depth, entry.folder.id());
    }
    return entries;
}

TEST(FolderPickerTreeTest, DepthFirstByLowerCasedNameThenIdAndOnlyBelowOfferedParents)
{
    // The input is deliberately out of order. Below "alfa", "Cero" comes before "hijo" although
    // its id c2 is the higher one, since the id decides only between equal names; b2 and b1 are
    // such a pair and swap places. The folder o1 names a parent that isn't in the list, and l1 and
    // l2 name each other, so no path from the top level reaches them and all three are left out.
    const std::vector<LibraryFolder> folders{
        folder("e1", QStringLiteral("Élan")),          folder("z1", QStringLiteral("zeta")),
        folder("b2", QStringLiteral("Beta")),          folder("b1", QStringLiteral("beta")),
        folder("a1", QStringLiteral("alfa")),          folder("c1", QStringLiteral("hijo"), QStringLiteral("a1")),
        folder("c2", QStringLiteral("Cero"), QStringLiteral("a1")), folder("g1", QStringLiteral("nieto"), QStringLiteral("c1")),
        folder("o1", QStringLiteral("huérfano"), QStringLiteral("gone")),
        folder("l1", QStringLiteral("lazo 1"), QStringLiteral("l2")), folder("l2", QStringLiteral("lazo 2"), QStringLiteral("l1")),
    };
    // "Élan" after "zeta": lower-casing only, no accent folding. "Beta"/"beta" by id.
    const PickerEntries expected{{0, QStringLiteral("a1")}, {1, QStringLiteral("c2")}, {1, QStringLiteral("c1")}, {2, QStringLiteral("g1")},
                           {0, QStringLiteral("b1")}, {0, QStringLiteral("b2")}, {0, QStringLiteral("z1")}, {0, QStringLiteral("e1")}};
    EXPECT_EQ(pickerEntriesOf(FolderPickerDialog::tree(folders)), expected);

    // Leaving out "alfa" hides its whole subtree.
    std::vector<LibraryFolder> withoutAlfa = folders;
    // Three more folders go with it: c1 and c2 lose their parent, and g1 hangs below c1. They must
    // not move up to the top level.
    std::erase_if(withoutAlfa, [](const LibraryFolder& f) { return f.id() == QStringLiteral("a1"); });
    const PickerEntries rest{{0, QStringLiteral("b1")}, {0, QStringLiteral("b2")}, {0, QStringLiteral("z1")}, {0, QStringLiteral("e1")}};
    EXPECT_EQ(pickerEntriesOf(FolderPickerDialog::tree(withoutAlfa)), rest);
}

class FolderPickerDialogTest : public testing::DialogWindowTest {
protected:
    void SetUp() override { showWindow(); }

    // Hides the base version to make the folder row the default type, so that most lookups need no
    // template argument. The search covers the topmost dialog only: once the name dialog is open,
    // the rows of the picker below it aren't found.
    template <typename T = FolderListTile> T* named(const QString& name) const { return DialogWindowTest::named<T>(name); }

    // A chain of `depth` + 1 nested folders "f0" > "f1" > ...
    static std::vector<LibraryFolder> chain(int depth)
    {
        std::vector<LibraryFolder> folders;
        for (int i = 0; i <= depth; ++i) {
            // The count includes both ends: chain(12) gives 13 folders, f0 to f12, where f0 has no
            // parent and f12 sits at depth 12.
            folders.emplace_back(QStringLiteral("f%1").arg(i), QStringLiteral("Nivel %1").arg(i),
                                 i == 0 ? std::nullopt : std::optional(QStringLiteral("f%1").arg(i - 1)));
        }
        return folders;
    }

    testing::ManualTimerSource clock;
    // The initializer uses the clock, so the clock has to be declared before it. The window is a
    // member of the base class and exists by then.
    SnackBarQueue* snackBars = new SnackBarQueue(&window, clock);
};

TEST_F(FolderPickerDialogTest, EntriesSelectionAndIndentation)
{
    FolderPickerDialog::Options options;
    options.folders = chain(12);
    auto answer = chooseFolderDestination(&window, options);
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(named<QScrollArea>(QStringLiteral("folder-picker-list"))->size(), QSize(400, 360));
    EXPECT_TRUE(named(QStringLiteral("folder-picker-root"))->isSelected()) << "no folder selected: the root is";
    // Neither showVault nor onCreateFolder is set in these options, and so both rows must be
    // missing altogether, not just disabled.
    EXPECT_EQ(named(QStringLiteral("folder-picker-vault")), nullptr);
    EXPECT_EQ(named(QStringLiteral("folder-picker-new")), nullptr);
    EXPECT_EQ(named(QStringLiteral("folder-picker-folder-f0"))->leftInset(), 16);
    // Each level adds 20 pixels to the 16 of the top level: 16 + 12 * 20 = 256. A cap on the
    // indentation would show here as a smaller number.
    EXPECT_EQ(named(QStringLiteral("folder-picker-folder-f12"))->leftInset(), 256) << "no limit on the depth";
    QTest::mouseClick(named(QStringLiteral("folder-picker-folder-f12")), Qt::LeftButton);
    // A single click on a row both chooses and closes; the picker has no separate button to
    // confirm.
    EXPECT_EQ(testing::run(std::move(answer)), std::optional(FolderDestination{QStringLiteral("f12"), false}));

    options.selectedFolderId = QStringLiteral("elsewhere");
    options.showVault = true;
    // Setting this function is what makes the new-folder row appear. It isn't called in this test.
    options.onCreateFolder = [](QString) -> QCoro::Task<LibraryFolder> { co_return folder("n", QStringLiteral("n")); };
    auto second = chooseFolderDestination(&window, options);
    // The root row is included: it is preselected only when no id is given at all. An unknown id
    // must not pass for the root, or the user would be shown a place the item isn't in.
    for (FolderListTile* tile : dialog()->findChildren<FolderListTile*>()) {
        EXPECT_FALSE(tile->isSelected()) << tile->objectName().toStdString() << ": an id not offered selects nothing";
    }
    EXPECT_NE(named(QStringLiteral("folder-picker-new")), nullptr);
    QTest::mouseClick(named(QStringLiteral("folder-picker-vault")), Qt::LeftButton);
    EXPECT_EQ(testing::run(std::move(second)), std::optional(FolderDestination::vault()));

    options.selectedFolderId = QStringLiteral("f3");
    auto third = chooseFolderDestination(&window, options);
    EXPECT_TRUE(named(QStringLiteral("folder-picker-folder-f3"))->isSelected());
    EXPECT_FALSE(named(QStringLiteral("folder-picker-root"))->isSelected());
    QTest::mouseClick(named(QStringLiteral("folder-picker-root")), Qt::LeftButton);
    // The root is an answer of its own and differs from nullopt, which stands for a cancelled
    // picker.
    EXPECT_EQ(testing::run(std::move(third)), std::optional(FolderDestination::root()));
}

TEST_F(FolderPickerDialogTest, KeyboardAloneReachesEveryEntryChoosesAndCancels)
{
    FolderPickerDialog::Options options;
    options.folders = chain(2);
    options.showVault = true;
    options.onCreateFolder = [](QString) -> QCoro::Task<LibraryFolder> { co_return folder("n", QStringLiteral("n")); };
    auto answer = chooseFolderDestination(&window, options);
    QStringList reached;
    // Twelve steps are more than the seven entries looked for, which leaves room for other widgets
    // in the tab order. The name is noted before each Tab so that the widget focused at the start
    // counts as well. Only reachability is checked, not the order.
    for (int i = 0; i < 12; ++i) {
        if (QWidget* focused = QApplication::focusWidget(); focused != nullptr && !reached.contains(focused->objectName())) {
            reached.append(focused->objectName());
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    for (const char* name : {"folder-picker-root", "folder-picker-vault", "folder-picker-new", "folder-picker-folder-f0",
                             "folder-picker-folder-f1", "folder-picker-folder-f2", "folder-picker-cancel"}) {
        EXPECT_TRUE(reached.contains(QString::fromLatin1(name))) << name;
    }
    // The focus is set directly because the loop may have ended on any entry. Return must then act
    // on the focused row like a click.
    named(QStringLiteral("folder-picker-folder-f1"))->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(testing::run(std::move(answer)), std::optional(FolderDestination{QStringLiteral("f1"), false}));

    auto cancelled = chooseFolderDestination(&window, options);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(testing::run(std::move(cancelled)), std::nullopt);
}

TEST_F(FolderPickerDialogTest, NewFolderRefusedKeepsThePickerAndCreatedClosesIt)
{
    QStringList asked;
    FolderPickerDialog::Options options;
    // Stands in for the real creation and refuses an empty name by throwing. The exception stays
    // in the task and surfaces where the picker awaits it; names are noted before the refusal, so
    // the test sees both attempts.
    options.onCreateFolder = [&asked](QString name) -> QCoro::Task<LibraryFolder> {
        asked.append(name);
        if (name.isEmpty()) {
            throw std::invalid_argument("empty folder name");
        }
        co_return folder("new", name);
    };
    auto answer = chooseFolderDestination(&window, options);
    // Kept to tell later that the topmost dialog is this same picker again, and not one opened
    // anew.
    QWidget* picker = dialog();
    QTest::mouseClick(named(QStringLiteral("folder-picker-new")), Qt::LeftButton);
    auto* field = named<CountedTextField>(QStringLiteral("folder-name-field"));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->maxLength(), 120);
    EXPECT_TRUE(field->lineEdit()->hasFocus());
    QTest::keyClick(field->lineEdit(), Qt::Key_Return);
    // Gives the event loop time to close the name dialog, run the creation and deal with its
    // refusal before the state is looked at.
    QTest::qWait(20);
    EXPECT_EQ(asked, QStringList{QString()}) << "an empty name reaches the creation";
    EXPECT_EQ(dialog(), picker) << "the picker stays open";
    EXPECT_EQ(snackBars->currentText(), QStringLiteral("No se pudo crear la carpeta. Revisá el nombre."));

    QTest::mouseClick(named(QStringLiteral("folder-picker-new")), Qt::LeftButton);
    // The first name dialog is gone and its field with it, so the pointer has to be fetched again
    // from the new one.
    field = named<CountedTextField>(QStringLiteral("folder-name-field"));
    QTest::keyClicks(field->lineEdit(), QStringLiteral("  Facturas  "));
    QTest::keyClick(field->lineEdit(), Qt::Key_Return);
    // The picker closes by itself with the id that the creation returned, "new". No click on the
    // new folder is needed.
    EXPECT_EQ(testing::run(std::move(answer)), std::optional(FolderDestination{QStringLiteral("new"), false}));
    // The blanks around the typed name are trimmed before the creation sees it.
    EXPECT_EQ(asked.last(), QStringLiteral("Facturas"));
}

TEST_F(FolderPickerDialogTest, PickerClosedWhileCreatingLeavesTheFolderAndNothingElse)
{
    // Holds the creation open until the test completes it. Test and callback share the ownership,
    // so it stays valid whichever of them ends last.
    auto pending = std::make_shared<Completer<LibraryFolder>>();
    bool created = false;
    FolderPickerDialog::Options options;
    // The captures belong to the lambda object and not to the coroutine's frame. As created is
    // written after the wait, the lambda that was called has to outlive the suspended creation,
    // even when the picker is gone.
    options.onCreateFolder = [pending, &created](QString name) -> QCoro::Task<LibraryFolder> {
        const std::optional<LibraryFolder> made = co_await *pending;
        created = true;
        co_return made.value_or(folder("x", name));
    };
    auto answer = chooseFolderDestination(&window, options);
    QTest::mouseClick(named(QStringLiteral("folder-picker-new")), Qt::LeftButton);
    auto* field = named<CountedTextField>(QStringLiteral("folder-name-field"));
    QTest::keyClicks(field->lineEdit(), QStringLiteral("Recibos"));
    QTest::keyClick(field->lineEdit(), Qt::Key_Return);
    // Lets the name dialog close and the creation start, so that the Escape below hits the picker
    // while the creation is waiting.
    QTest::qWait(20);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(testing::run(std::move(answer)), std::nullopt);
    // The order matters: the picker has already answered nullopt when the folder arrives. The
    // creation still runs to its end, as closing the picker doesn't cancel it, but what follows
    // must not touch the closed picker, open a dialog or show a message.
    pending->complete(folder("made", QStringLiteral("Recibos")));
    QTest::qWait(20);
    EXPECT_TRUE(created);
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_TRUE(snackBars->currentText().isEmpty());
}

} // namespace
} // namespace app
