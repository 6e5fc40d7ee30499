// Guards the file panels: type groups that miss upper-case names or take other files, and Qt's
// own dialog behind FilePanels losing a typed path, a cancel, or the suggested save name.
#include "palvex_pdf/ui/kit/dialog_file_panels.h"
#include "support/test_support.h"

#include <QDialogButtonBox>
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
    for (const char* name : {"a.pdf", "Scan.PDF", "x.Pdf", "/tmp/dir.pdf/file.pdf"}) {
        EXPECT_TRUE(pdf.matches(QString::fromUtf8(name))) << name;
    }
    for (const char* name : {"notes.txt", "a.pdf.txt", "pdf", "a.pd", "a_pdf"}) {
        EXPECT_FALSE(pdf.matches(QString::fromUtf8(name))) << name;
    }
    EXPECT_EQ(pdf.nameFilter(), QStringLiteral("PDF (*.[pP][dD][fF])"));
    const FileTypeGroup images{QStringLiteral("Images"), {QStringLiteral("jpg"), QStringLiteral("tif")}};
    EXPECT_EQ(images.nameFilter(), QStringLiteral("Images (*.[jJ][pP][gG] *.[tT][iI][fF])"));
}

class DialogFilePanelsTest : public ::testing::Test {
protected:
    DialogFilePanelsTest()
    {
        window.resize(900, 700);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    QFileDialog* waitForDialog()
    {
        QFileDialog* dialog = nullptr;
        EXPECT_TRUE(QTest::qWaitFor([&] { return (dialog = DialogFilePanels::openDialog(&window)) != nullptr; }, 60'000));
        return dialog;
    }

    static QStringList listedNames(QFileDialog* dialog)
    {
        auto* view = dialog->findChild<QListView*>(QStringLiteral("listView"));
        QStringList names;
        for (int row = 0; view != nullptr && row < view->model()->rowCount(view->rootIndex()); ++row) {
            names << view->model()->index(row, 0, view->rootIndex()).data().toString();
        }
        names.sort();
        return names;
    }

    static void accept(QFileDialog* dialog)
    {
        const auto which = dialog->acceptMode() == QFileDialog::AcceptSave ? QDialogButtonBox::Save : QDialogButtonBox::Open;
        dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))->button(which)->click();
    }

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
    EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("PDF (*.[pP][dD][fF])")});
    dialog->setDirectory(folder.path());
    EXPECT_TRUE(QTest::qWaitFor([&] { return listedNames(dialog).size() == 2; }, 60'000)) << listedNames(dialog).join(u',').toStdString();
    EXPECT_EQ(listedNames(dialog), (QStringList{QStringLiteral("X.PDF"), QStringLiteral("lower.pdf")}));

    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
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
    EXPECT_TRUE(testing::run(std::move(cancelled)).isEmpty());

    // The window closes under the panel: the caller still gets its answer.
    auto* transient = new QWidget();
    transient->show();
    auto orphaned = panels.openFile(transient, {FileTypeGroup::pdf()});
    ASSERT_TRUE(QTest::qWaitFor([&] { return DialogFilePanels::openDialog(transient) != nullptr; }, 60'000));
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
    EXPECT_EQ(testing::run(std::move(typed)), std::optional<QString>(folder.file(QStringLiteral("copia.pdf"))));
}

} // namespace
} // namespace app
