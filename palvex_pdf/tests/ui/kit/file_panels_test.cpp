// Guards the file panels: type groups that miss upper-case names or take other files, and Qt's
// own dialog behind FilePanels losing a typed path, a cancel, or the suggested save name, or
// opening in the program's working folder instead of the last folder used, documents or home.
#include "palvex_pdf/ui/kit/dialog_file_panels.h"
#include "support/test_support.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace app {
namespace {

TEST(FileTypeGroupTest, PdfGroupMatchesAnyLetterCaseAndNothingElse)
{
    const FileTypeGroup pdf = FileTypeGroup::pdf();
    EXPECT_EQ(pdf.label, QStringLiteral("PDF"));
    EXPECT_EQ(pdf.mimeTypes, QStringList{QStringLiteral("application/pdf")});
    // The last name has the extension in a folder as well; a full path must match by its file
    // name.
    for (const char* name : {"a.pdf", "Scan.PDF", "x.Pdf", "/tmp/dir.pdf/file.pdf"}) {
        EXPECT_TRUE(pdf.matches(QString::fromUtf8(name))) << name;
    }
    // Each name breaks a different shortcut: "a.pdf.txt" a search anywhere in the name, "pdf" a
    // missing dot, "a.pd" a partial extension, and "a_pdf" a pattern whose dot stands for any
    // character.
    for (const char* name : {"notes.txt", "a.pdf.txt", "pdf", "a.pd", "a_pdf"}) {
        EXPECT_FALSE(pdf.matches(QString::fromUtf8(name))) << name;
    }
    // The filter text carries the lower-case pattern only. That upper-case files are listed with
    // it nonetheless is checked on the real panel below.
    EXPECT_EQ(pdf.nameFilter(), QStringLiteral("PDF (*.pdf)"));
    const FileTypeGroup images{QStringLiteral("Images"), {QStringLiteral("jpg"), QStringLiteral("tif")}};
    EXPECT_EQ(images.nameFilter(), QStringLiteral("Images (*.jpg *.tif)"));
}

// Opens real panels over a shown window and works them through the child widgets of QFileDialog. A
// test starts a panel, waits for its dialog, acts on it, and only then awaits the answer.
class DialogFilePanelsTest : public ::testing::Test {
protected:
    DialogFilePanelsTest()
    {
        window.resize(900, 700);
        window.show();
        // The fatal ASSERT macros return from the function, which a constructor doesn't allow, so
        // this is an EXPECT.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // The panel need not be there right after the call that opens it, so this polls with the event
    // loop running. After 60 seconds it records a failure and returns null.
    QFileDialog* waitForDialog()
    {
        QFileDialog* dialog = nullptr;
        EXPECT_TRUE(QTest::qWaitFor([&] { return (dialog = DialogFilePanels::openDialog(&window)) != nullptr; }, 60'000));
        return dialog;
    }

    static QStringList listedNames(QFileDialog* dialog)
    {
        // Qt names this list view itself, and it exists only in Qt's own dialog, not in a native
        // one. Without it the result is an empty list.
        auto* view = dialog->findChild<QListView*>(QStringLiteral("listView"));
        QStringList names;
        for (int row = 0; view != nullptr && row < view->model()->rowCount(view->rootIndex()); ++row) {
            names << view->model()->index(row, 0, view->rootIndex()).data().toString();
        }
        // The order of the view is left out of the comparison. The sort is by code unit, so
        // capitals come first: "X.PDF" stands before "lower.pdf".
        names.sort();
        return names;
    }

    static void accept(QFileDialog* dialog)
    {
        // The button box holds Save or Open according to the mode; asking for the wrong one would
        // give a null button.
        const auto which = dialog->acceptMode() == QFileDialog::AcceptSave ? QDialogButtonBox::Save : QDialogButtonBox::Open;
        dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))->button(which)->click();
    }

    // Members are destroyed in reverse order: the panels go first, then the window, and the folder
    // on disk last.
    testing::TempFolder folder;
    QWidget window;
    DialogFilePanels panels{false};
};

TEST_F(DialogFilePanelsTest, OpenPanelListsUpperCasePdfsAndTakesATypedPath)
{
    testing::writeFile(folder.file(QStringLiteral("X.PDF")), "%PDF-1.4");
    testing::writeFile(folder.file(QStringLiteral("lower.pdf")), "%PDF-1.4");
    testing::writeFile(folder.file(QStringLiteral("notes.txt")), "text");

    auto chosen = panels.openFile(&window, {FileTypeGroup::pdf()});
    QFileDialog* dialog = waitForDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isModal());
    EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("PDF (*.pdf)")});
    dialog->setDirectory(folder.path());
    // Qt reads the folder in the background, so the rows appear some time after setDirectory. Two
    // of the three files must show up, the text file being filtered out.
    EXPECT_TRUE(QTest::qWaitFor([&] { return listedNames(dialog).size() == 2; }, 60'000)) << listedNames(dialog).join(u',').toStdString();
    EXPECT_EQ(listedNames(dialog), (QStringList{QStringLiteral("X.PDF"), QStringLiteral("lower.pdf")}));

    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    // The typed keys go in at the cursor, so any name already in the field would end up in the
    // path.
    name->clear();
    QTest::keyClicks(name, folder.file(QStringLiteral("X.PDF")));
    accept(dialog);
    EXPECT_EQ(testing::run(std::move(chosen)), std::optional<QString>(folder.file(QStringLiteral("X.PDF"))));
    EXPECT_EQ(DialogFilePanels::openDialog(&window), nullptr);
}

TEST_F(DialogFilePanelsTest, CancelledOrVanishedPanelsAnswerNothing)
{
    auto cancelled = panels.openFiles(&window, {FileTypeGroup::pdf()});
    waitForDialog()->reject();
    // The panel for several files has no optional: a cancel is an empty list.
    EXPECT_TRUE(testing::run(std::move(cancelled)).isEmpty());

    // The window closes under the panel: the caller still gets its answer.
    auto* transient = new QWidget();
    transient->show();
    auto orphaned = panels.openFile(transient, {FileTypeGroup::pdf()});
    ASSERT_TRUE(QTest::qWaitFor([&] { return DialogFilePanels::openDialog(transient) != nullptr; }, 60'000));
    // Deleting the window takes its panel along before anyone accepted or rejected it. The waiting
    // caller must then get nullopt, as after a cancel, and must not hang.
    delete transient;
    EXPECT_EQ(testing::run(std::move(orphaned)), std::nullopt);
}

TEST_F(DialogFilePanelsTest, SavePanelProposesTheNameAndAddsTheMissingExtension)
{
    auto proposed = panels.saveFile(&window, QStringLiteral("Contrato.pdf"), FileTypeGroup::pdf());
    QFileDialog* dialog = waitForDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->setDirectory(folder.path());
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    // The name is read after the change of folder, so the suggestion must survive that too.
    EXPECT_EQ(name->text(), QStringLiteral("Contrato.pdf"));
    accept(dialog);
    EXPECT_EQ(testing::run(std::move(proposed)), std::optional<QString>(folder.file(QStringLiteral("Contrato.pdf"))));

    auto typed = panels.saveFile(&window, QStringLiteral("Contrato.pdf"), FileTypeGroup::pdf());
    dialog = waitForDialog();
    dialog->setDirectory(folder.path());
    name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    name->clear();
    QTest::keyClicks(name, QStringLiteral("copia"));
    accept(dialog);
    // "copia" was typed without an extension, and the group's own is added: copia.pdf. The name
    // proposed above already ended in .pdf and must not get a second one.
    EXPECT_EQ(testing::run(std::move(typed)), std::optional<QString>(folder.file(QStringLiteral("copia.pdf"))));
}

// Points HOME at a folder of the test, and back at the end. The desktop's user folders are read
// from an empty configuration folder, so the documents folder is HOME's "Documents" (Qt's test
// mode reads no user-dirs.dirs either).
class UserFolders {
public:
    explicit UserFolders(const QString& root)
        : home_(root + QStringLiteral("/home")), oldHome_(qgetenv("HOME")), oldConfig_(qgetenv("XDG_CONFIG_HOME"))
    {
        QDir().mkpath(home_);
        QDir().mkpath(root + QStringLiteral("/config"));
        qputenv("HOME", QFile::encodeName(home_));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + QStringLiteral("/config")));
    }
    ~UserFolders()
    {
        qputenv("HOME", oldHome_);
        qputenv("XDG_CONFIG_HOME", oldConfig_);
    }
    // A copy would put the old values back when it is destroyed, while the first object still
    // relies on the new ones.
    UserFolders(const UserFolders&) = delete;
    UserFolders& operator=(const UserFolders&) = delete;
    [[nodiscard]] QString home() const { return home_; }

private:
    QString home_;
    QByteArray oldHome_;
    QByteArray oldConfig_;
};

TEST_F(DialogFilePanelsTest, PanelsOpenInTheLastFolderUsedElseDocumentsElseHome)
{
    // This must live until the last panel of the test has opened, because its destructor switches
    // HOME back.
    const UserFolders user(folder.path());
    const QString documents = user.home() + QStringLiteral("/Documents");
    const QString chosenFolder = folder.file(QStringLiteral("elsewhere"));
    QDir().mkpath(chosenFolder);
    testing::writeFile(chosenFolder + QStringLiteral("/a.pdf"), "%PDF-1.4");

    // Where a fresh open or save panel starts; the panel is cancelled.
    const auto startFolder = [&](bool save) {
        auto answer = save ? panels.saveFile(&window, QStringLiteral("b.pdf"), FileTypeGroup::pdf())
                           : panels.openFile(&window, {FileTypeGroup::pdf()});
        QFileDialog* dialog = waitForDialog();
        if (dialog == nullptr) {
            // Without a dialog there is nothing to reject and the answer would never come, so the
            // lambda leaves without awaiting it. The text can't equal a folder, so the check fails
            // as well.
            return QStringLiteral("no panel");
        }
        const QString shown = dialog->directory().absolutePath();
        dialog->reject();
        EXPECT_EQ(testing::run(std::move(answer)), std::nullopt);
        return shown;
    };
    struct Case {
        const char* before;
        QString expected;
    };
    const auto check = [&](const Case& c) {
        EXPECT_EQ(startFolder(false), c.expected) << "open panel, " << c.before;
        EXPECT_EQ(startFolder(true), c.expected) << "save panel, " << c.before;
    };

    check({"no documents folder yet", user.home()});
    // The folder is made only now, between two checks, so a start folder worked out once and kept
    // would fail the next one.
    QDir().mkpath(documents);
    check({"with a documents folder", documents});

    // A file chosen elsewhere moves every later panel there; cancelled panels do not.
    auto chosen = panels.openFile(&window, {FileTypeGroup::pdf()});
    QFileDialog* dialog = waitForDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->setDirectory(chosenFolder);
    // The name typed below is relative, so the panel has to have arrived in the new folder first;
    // its one file in the list proves that.
    EXPECT_TRUE(QTest::qWaitFor([&] { return listedNames(dialog) == QStringList{QStringLiteral("a.pdf")}; }, 60'000));
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    name->clear();
    QTest::keyClicks(name, QStringLiteral("a.pdf"));
    accept(dialog);
    EXPECT_EQ(testing::run(std::move(chosen)), std::optional<QString>(chosenFolder + QStringLiteral("/a.pdf")));
    check({"after a file was chosen", chosenFolder});
    // The check before opened and cancelled an open and a save panel. Repeating it shows that
    // those two cancels left the remembered folder alone.
    check({"after cancelled panels", chosenFolder});

    // The folder of the last file went meanwhile: documents again.
    QDir(chosenFolder).removeRecursively();
    // The remembered path no longer exists, so the choice falls through to the next in line. That
    // is Documents and not HOME, since Documents has existed since the second check.
    check({"after the last folder went", documents});
}

} // namespace
} // namespace app
