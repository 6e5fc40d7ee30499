// A reader tab's conversions on a real library with the real converters: page images and tables
// previewed before they are saved, names refused by their extension, a save that breaks off over
// the user's own file, temporary folders left behind, the tab's output guard, and pictures made
// into preview tabs.
#include "reader_file_actions_fixture.h"

#include "palvex_pdf/core/private_temp.h"
#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/ui/reader/reader_conversion_previews.h"
#include "palvex_pdf/ui/shell/app_theme.h"
#include "support/file_size_limit.h"

#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QScrollBar>
#include <QTableView>

namespace app::testing {
namespace {

// Conversions of a few pages take some seconds under the sanitizers on a loaded machine.
#define CONVERSION_WAIT_FOR(condition) ASSERT_TRUE(QTest::qWaitFor([&] { return static_cast<bool>(condition); }, 60000)) << #condition

// Folders of the application's temporary directory named from `prefix`.
QStringList leftovers(const QString& prefix)
{
    // The trailing star makes this a wildcard match, so a folder counts whatever follows the
    // prefix, and a hidden one counts too. Plain files do not. A missing root gives an empty list,
    // the same as a root with nothing left behind.
    return QDir(privateTempRoot()).entryList({prefix + QLatin1Char('*')}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
}

class ReaderConversionsTest : public ReaderFileActionsFixture {
protected:
    // The bytes go in as a single chunk and the import is run to its end, so the returned document
    // can be passed straight to openDocument.
    LibraryDocument addPdf(const QString& name, const QByteArray& bytes)
    {
        return run(repository.importStream(singleChunk(bytes), name, LibraryImportOptions{}));
    }
    // Polls until the top dialog carries the name, reassigning `shown` each time. The result of
    // the wait is dropped because the cast reports the failure: with no dialog at the end `shown`
    // is null, the cast gives null and the expectation fails. Callers assert the pointer before
    // they use it.
    template <typename T> T* preview(const QString& name)
    {
        QWidget* shown = nullptr;
        (void)QTest::qWaitFor([&] { return (shown = topDialog() != nullptr ? topDialog()->dialog() : nullptr) != nullptr && shown->objectName() == name; }, 60000);
        auto* typed = qobject_cast<T*>(shown);
        EXPECT_NE(typed, nullptr) << name.toStdString();
        return typed;
    }
    // The search goes through all descendants, not just direct children. A miss is an EXPECT
    // because ASSERT can't be used in a function that returns a value. Buttons are the default
    // type, so only labels and combo boxes need to name theirs.
    template <typename T = QAbstractButton> static T* in(QWidget* dialog, const char* name)
    {
        auto* child = dialog->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    static QString counter(QWidget* dialog) { return in<QLabel>(dialog, "reader-image-preview-counter")->text(); }
    // Visibility decides before the text does: a hidden line reads as empty even if it still holds
    // a message, so an empty result means that no error is on screen.
    static QString errorLine(QWidget* dialog)
    {
        auto* line = in<QLabel>(dialog, "reader-preview-error");
        return line->isVisible() ? line->text() : QString();
    }
};

TEST_F(ReaderConversionsTest, PageImagesArePreviewedOneAtATimeAndSavedOnlyUnderAZipName)
{
    ReaderDocumentPage* tab = openDocument(addPdf(QStringLiteral("Informe anual.pdf"), labelledPdf("Informe", 12)));
    ASSERT_NE(tab, nullptr);
    // Clears what is already showing, so the message read at the end can only come from the
    // conversion.
    snackBars->clearAll();
    QWidget* tile = tab->findChild<QWidget*>(QStringLiteral("reader-convert-png"));
    ASSERT_NE(tile, nullptr);
    QTest::mouseClick(tile, Qt::LeftButton);
    // Read straight after the click with no wait, so the message has to be set while the click is
    // handled, not once the conversion has got going.
    EXPECT_EQ(tab->progressMessage(), std::optional<QString>(QStringLiteral("Convirtiendo PDF a PNG…")));
    auto* dialog = preview<ImagePreviewDialog>(QStringLiteral("reader-image-preview"));
    ASSERT_NE(dialog, nullptr);
    // The guard and the progress message end at different moments: the message goes once the
    // preview is up, while the guard stays until the dialog is finished with.
    EXPECT_TRUE(tab->flags().exporting) << "no other output action while the preview is open";
    EXPECT_EQ(tab->progressMessage(), std::nullopt);
    // 1100 - 48 = 1052 is cut to 1000, and 760 - 48 = 712 is cut to 700, so both limits apply
    // here.
    EXPECT_EQ(dialog->size(), QSize(1000, 700)) << "the window (1100 x 760) less 48, at most 1000 x 700";
    EXPECT_EQ(dialog->titleLabel()->text(), QStringLiteral("Vista previa PNG"));
    // Finding exactly one folder now proves that the prefix is the right one; without it the empty
    // list at the end would also pass for a misspelt prefix.
    ASSERT_EQ(leftovers(QStringLiteral("corvilo-imagenes-")).size(), 1);

    auto* previous = in(dialog, "reader-image-preview-previous");
    auto* next = in(dialog, "reader-image-preview-next");
    EXPECT_EQ(counter(dialog), QStringLiteral("1 / 12"));
    EXPECT_FALSE(previous->isEnabled());
    // Eleven steps lead from page 1 to page 12, where the next button must switch off just as the
    // previous one was off on page 1.
    for (int step = 0; step < 11; ++step) {
        QTest::mouseClick(next, Qt::LeftButton);
    }
    EXPECT_EQ(counter(dialog), QStringLiteral("12 / 12"));
    EXPECT_FALSE(next->isEnabled());
    EXPECT_TRUE(previous->isEnabled());

    // A name that only contains ".zip" is refused inside the dialog, which stays; a cancelled
    // panel changes nothing; the capital extension is accepted.
    auto* save = in(dialog, "reader-preview-save");
    panels.choose(folder.file(QStringLiteral("paginas.zip.txt")));
    QTest::mouseClick(save, Qt::LeftButton);
    // A refused name or a cancelled panel ends the save but not the action, so these waits watch
    // the dialog. The tab's guard would stay up for as long as the preview is open.
    CONVERSION_WAIT_FOR(!dialog->saving());
    EXPECT_EQ(errorLine(dialog), QStringLiteral("Elegí un nombre que termine en .zip para guardar el archivo."));
    EXPECT_FALSE(QFileInfo::exists(folder.file(QStringLiteral("paginas.zip.txt"))));
    EXPECT_EQ(panels.requests().back().suggestedName, QStringLiteral("Informe anual-png.zip"));
    EXPECT_EQ(panels.requests().back().types.front(), (FileTypeGroup{QStringLiteral("ZIP de imágenes"), {QStringLiteral("zip")}}));
    panels.cancel();
    QTest::mouseClick(save, Qt::LeftButton);
    CONVERSION_WAIT_FOR(!dialog->saving());
    EXPECT_EQ(topDialog()->dialog(), dialog);
    panels.choose(folder.file(QStringLiteral("Paginas.ZIP")));
    QTest::mouseClick(save, Qt::LeftButton);
    // An accepted save closes the preview and ends the whole action, so the wait moves to the
    // tab's guard and the dialog pointer is not used again.
    CONVERSION_WAIT_FOR(!tab->flags().exporting);
    EXPECT_EQ(topDialog(), nullptr);
    EXPECT_EQ(message(), QStringLiteral("Páginas PNG guardadas en ZIP"));
    QProcess unzip;
    // With -Z1 unzip prints one entry name per line, so twelve non-empty lines mean twelve images.
    // If the tool can't be started, the wait below returns false and the test stops there.
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-Z1"), folder.file(QStringLiteral("Paginas.ZIP"))});
    ASSERT_TRUE(unzip.waitForFinished(60000));
    EXPECT_EQ(QString::fromUtf8(unzip.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts).size(), 12);
    EXPECT_TRUE(leftovers(QStringLiteral("corvilo-imagenes-")).isEmpty());
}

TEST_F(ReaderConversionsTest, AClosedPreviewSavesNothingAndABrokenSaveLeavesTheOldFileWhole)
{
    ReaderDocumentPage* tab = openDocument(addPdf(QStringLiteral("Fotos.pdf"), labelledPdf("Fotos", 2)));
    ASSERT_NE(tab, nullptr);
    snackBars->clearAll();
    const QString target = folder.file(QStringLiteral("fotos.zip"));
    // 4096 bytes is more than the 1,000 the limit lets through, so a target that had been cut
    // short or partly overwritten would not compare equal.
    const QByteArray old(4096, 'o');
    writeFile(target, old);

    tab->exportImages(QStringLiteral("jpg"));
    auto* dialog = preview<ImagePreviewDialog>(QStringLiteral("reader-image-preview"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(counter(dialog), QStringLiteral("1 / 2"));
    {
        // The copy breaks off after 1,000 bytes, as on a full disk.
        const FileSizeLimit limit(1000);
        panels.choose(target);
        QTest::mouseClick(in(dialog, "reader-preview-save"), Qt::LeftButton);
        // This wait belongs inside the block: the limit lasts until the closing brace, and a save
        // still running after that could write past 1,000 bytes and succeed.
        CONVERSION_WAIT_FOR(!dialog->saving());
    }
    EXPECT_FALSE(errorLine(dialog).isEmpty());
    EXPECT_EQ(readFile(target), old) << "the user's file is whole";
    EXPECT_TRUE(partialFilesIn(folder.path()).isEmpty());

    QTest::mouseClick(in(dialog, "reader-preview-close"), Qt::LeftButton);
    CONVERSION_WAIT_FOR(!tab->flags().exporting);
    // The failed save was reported on the dialog's own error line, so no message may be showing
    // here, neither for the failure nor for the closing.
    EXPECT_EQ(message(), QString()) << "closing saves nothing and says nothing";
    EXPECT_TRUE(leftovers(QStringLiteral("corvilo-imagenes-")).isEmpty());
}

TEST_F(ReaderConversionsTest, TablesAreShownAsWideAsTheirLongestRowAndBuiltAsTheyScrollIntoView)
{
    // Rows of two, five and three cells: the second, not the header, sets the width of five. Its
    // last cell is present but empty, while the other rows simply end early.
    const PdfXlsxTable ragged{{QStringLiteral("Mes"), QStringLiteral("Total")},
                              {QStringLiteral("enero"), std::int64_t{7}, 2.5, 3.0, std::monostate{}},
                              {QStringLiteral("febrero"), std::int64_t{-1}, QStringLiteral("x")}};
    const PdfXlsxTable narrow{{QStringLiteral("A"), QStringLiteral("B")}, {std::int64_t{1}, std::int64_t{2}}};
    PdfXlsxTable tall;
    for (int row = 0; row < 10000; ++row) {
        tall.push_back({std::int64_t{row}, QStringLiteral("fila")});
    }
    // The page numbers skip 2, so the label "Página 3" at position 1 shows that the chooser uses
    // the page and not the place in the list.
    const std::vector<PdfXlsxPageTable> tables{{1, ragged}, {3, narrow}, {4, tall}};
    // The dialog is built directly, without a tab or a conversion, and its save callback just
    // answers false. The inner lambda is called at once and dies while its coroutine may live on,
    // which is sound only because it captures nothing.
    ExcelPreviewDialog dialog(window, tables, QSize(1280, 800), [] { return []() -> QCoro::Task<bool> { co_return false; }(); });
    dialog.show();
    auto* sheets = in<QComboBox>(&dialog, "reader-excel-sheet");
    ASSERT_EQ(sheets->count(), 3);
    EXPECT_EQ(sheets->itemText(1), QStringLiteral("Página 3"));
    EXPECT_EQ(dialog.size(), QSize(1000, 660));

    QTableView* grid = dialog.grid();
    EXPECT_EQ(grid->width(), 950) << "five columns of 190";
    const QAbstractItemModel& model = *grid->model();
    const ColorScheme& colors = AppTheme::current().colors();
    // Row 0 has the header colour, row 1 none and row 2 the shade, and cells past the end of a
    // short row take their row's colour with empty text. Whole numbers print as "7" while the
    // double 3.0 keeps its decimal.
    const struct {
        int row;
        int column;
        QString text;
        QVariant background;
    } cells[] = {
        {0, 0, QStringLiteral("Mes"), colors.primaryContainer},
        {0, 4, QString(), colors.primaryContainer},
        {1, 1, QStringLiteral("7"), QVariant()},
        {1, 2, QStringLiteral("2.5"), QVariant()},
        {1, 3, QStringLiteral("3.0"), QVariant()},
        {1, 4, QString(), QVariant()},
        {2, 1, QStringLiteral("-1"), colors.surfaceContainerLow},
        {2, 3, QString(), colors.surfaceContainerLow},
    };
    for (const auto& c : cells) {
        const QModelIndex index = model.index(c.row, c.column);
        EXPECT_EQ(model.data(index, Qt::DisplayRole).toString(), c.text) << c.row << ',' << c.column;
        EXPECT_EQ(model.data(index, Qt::BackgroundRole), c.background) << c.row << ',' << c.column;
    }
    EXPECT_EQ(grid->columnWidth(4), 190);

    sheets->setCurrentIndex(1);
    // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so the test
    // has to send it by hand.
    emit sheets->activated(1);
    // Two columns of 190 come to 380, so the 700 is a lower bound and not a sum of columns.
    EXPECT_EQ(grid->width(), 700) << "two columns still make the grid 700 wide";
    dialog.selectTable(2);
    EXPECT_LT(grid->model()->rowCount(), 10000) << "the rows are made as they come into view";
    // Each turn scrolls to the current end and lets events run, so that newly added rows can raise
    // the scroll bar's maximum before the next turn. The cap of 200 turns makes a grid that stops
    // growing fail the count below rather than hang.
    for (int turn = 0; turn < 200 && grid->model()->rowCount() < 10000; ++turn) {
        grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum());
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(grid->model()->rowCount(), 10000);
}

TEST_F(ReaderConversionsTest, AWorkbookIsPreviewedAndAPdfWithoutTablesOnlySaysSo)
{
    ReaderDocumentPage* tab =
        openDocument(addPdf(QStringLiteral("Ventas.pdf"), tablePdf({{"Mes", "Ventas", "Costes"}, {"enero", "120", "80"}, {"febrero", "90", "70"}})));
    ASSERT_NE(tab, nullptr);
    // Set by hand so that the check for nullopt further down has something to see cleared.
    tab->wordStatus = QStringLiteral("Word ya se está abriendo…");
    snackBars->clearAll();
    tab->exportOffice();
    auto* dialog = preview<ExcelPreviewDialog>(QStringLiteral("reader-excel-preview"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(tab->flags().exporting);
    // Row 0 of the model is the header, so row 1, column 1 is the sales figure for "enero".
    EXPECT_EQ(dialog->grid()->model()->data(dialog->grid()->model()->index(1, 1)).toString(), QStringLiteral("120"));
    panels.choose(folder.file(QStringLiteral("ventas.xlsx")));
    QTest::mouseClick(in(dialog, "reader-preview-save"), Qt::LeftButton);
    CONVERSION_WAIT_FOR(!tab->flags().exporting);
    EXPECT_EQ(panels.requests().back().suggestedName, QStringLiteral("Ventas.xlsx"));
    EXPECT_EQ(message(), QStringLiteral("Excel editable guardado."));
    // An .xlsx file is a ZIP package, and those begin with the letters PK.
    EXPECT_TRUE(readFile(folder.file(QStringLiteral("ventas.xlsx"))).startsWith("PK"));
    EXPECT_EQ(tab->wordStatus, std::nullopt) << "the Word status goes with the Excel conversion";
    EXPECT_TRUE(leftovers(QStringLiteral("corvilo-convertir-")).isEmpty());

    ReaderDocumentPage* plain = openDocument(addPdf(QStringLiteral("Carta.pdf"), labelledPdf("Carta", 1)));
    ASSERT_NE(plain, nullptr);
    snackBars->clearAll();
    plain->exportOffice();
    // Without tables no preview opens, so the guard has to fall by itself, with no dialog to
    // close.
    CONVERSION_WAIT_FOR(!plain->flags().exporting);
    EXPECT_EQ(topDialog(), nullptr);
    EXPECT_TRUE(message().startsWith(QStringLiteral("No se pudo completar la acción: "))) << message().toStdString();
    EXPECT_TRUE(leftovers(QStringLiteral("corvilo-convertir-")).isEmpty());
}

TEST_F(ReaderConversionsTest, PicturesBecomeAPreviewTabNamedAfterThemAndTheGuardHoldsFromThePanel)
{
    ReaderDocumentPage* tab = openDocument(addPdf(QStringLiteral("Base.pdf"), labelledPdf("Base", 1)));
    ASSERT_NE(tab, nullptr);
    QStringList pictures;
    for (const char* name : {"scan.jpeg", "b.jpg", "c.jpg"}) {
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        ASSERT_TRUE(image.save(folder.file(QString::fromLatin1(name)), "JPEG"));
        pictures << folder.file(QString::fromLatin1(name));
    }
    const QStringList jpeg{QStringLiteral("jpg"), QStringLiteral("jpeg")};

    // The panel is open: a second click starts nothing; a cancel ends the guard at once.
    tab->convertImagesInput(jpeg);
    EXPECT_TRUE(tab->flags().exporting);
    tab->convertImagesInput(jpeg);
    tab->convertOfficeInput(QStringLiteral("docx"));
    // Three calls but one request: the second and third were turned away before they reached the
    // panel, even though one of them asks for another kind of conversion.
    EXPECT_EQ(panels.requests().size(), 1u);
    EXPECT_EQ(panels.requests().back().types.front(), (FileTypeGroup{QStringLiteral("Imágenes"), jpeg}));
    panels.cancel();
    READER_WAIT_FOR(!tab->flags().exporting);
    EXPECT_EQ(reader->tabs().size(), 1u);

    const auto tabNames = [this] {
        QStringList names;
        for (const ReaderPage::Tab& t : reader->tabs()) {
            names << t.document.name();
        }
        return names;
    };
    // One picture gives its own base name, scan.jpeg becoming scan.pdf; the three together get the
    // fixed name "Imágenes unidas.pdf" instead.
    panels.answer(QStringList{pictures[0]});
    tab->convertImagesInput(jpeg);
    CONVERSION_WAIT_FOR(reader->tabs().size() == 2);
    panels.answer(pictures);
    tab->convertImagesInput(jpeg);
    CONVERSION_WAIT_FOR(reader->tabs().size() == 3);
    EXPECT_EQ(tabNames(), (QStringList{QStringLiteral("Base.pdf"), QStringLiteral("scan.pdf"), QStringLiteral("Imágenes unidas.pdf")}));
    // The third tab can appear before the action is over, so the guard is awaited before looking
    // for leftover folders.
    CONVERSION_WAIT_FOR(!tab->flags().exporting);
    EXPECT_TRUE(leftovers(QStringLiteral("pdf-velmora-imagen-a-pdf-")).isEmpty());
}

} // namespace
} // namespace app::testing
