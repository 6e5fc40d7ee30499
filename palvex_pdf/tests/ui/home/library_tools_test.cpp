// The tools hub and the home's conversions and scanning, as a new user meets them on a real
// library: cards in the wrong order or disabled, a grid that breaks at the wrong width, a second
// tool started over the first, previews or working files left behind, office failures sent to the
// wrong place, the scan's bytes left in memory or imported twice, and a scan name with zeros.
#include "library_home_fixture.h"

#include "palvex_pdf/conversion/pdf_to_docx.h"
#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/ui/kit/elided_label.h"
#include "palvex_pdf/core/private_temp.h"
#include "palvex_pdf/platform/desktop_document_scanner.h"
#include "palvex_pdf/ui/kit/app_dialog.h"
#include "palvex_pdf/ui/home/tools_hub.h"
#include "palvex_pdf/ui/shell/velmora_brand_app_bar.h"
#include "palvex_pdf/ui/shell/velmora_brand_strip.h"

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPdfDocument>

namespace app::testing {
namespace {

using detail::ToolCard;
using detail::ToolCardGrid;

// The expected order is written out here instead of being read from ToolsHub::specs(), so a card
// moved there makes the test fail. Each key serves twice: after "tools-card-" it is the card's
// object name, after "tools." the key of its translated title.
const QStringList displayOrder{
    QStringLiteral("pdfToWord"),    QStringLiteral("wordToPdf"),   QStringLiteral("pdfToExcel"),      QStringLiteral("pdfToJpg"),
    QStringLiteral("jpgToPdf"),     QStringLiteral("pdfToPng"),    QStringLiteral("pngToPdf"),        QStringLiteral("tiffToPdf"),
    QStringLiteral("powerPointToPdf"), QStringLiteral("excelToPdf"), QStringLiteral("splitPdf"),     QStringLiteral("mergePdf"),
    QStringLiteral("compressPdf"),  QStringLiteral("editPdf"),     QStringLiteral("watermarkPdf"),    QStringLiteral("rotatePdf"),
    QStringLiteral("signPdf"),
};

// Folders of the application's temporary directory whose names start with `prefix`.
QStringList leftovers(const QString& prefix)
{
    // The list is also empty when the temporary root does not exist yet, so a test that never
    // created a folder passes the same check.
    return QDir(privateTempRoot()).entryList({prefix + QLatin1Char('*')}, QDir::Dirs | QDir::NoDotAndDotDot);
}

// Adds the far side of two channels to the home fixture: a scanner and an office converter. Their
// handlers read scanAnswer and officeFails at the moment of the call, so a test steers the next
// scan or conversion by changing them between clicks.
class LibraryToolsTest : public LibraryHomeFixture {
protected:
    LibraryToolsTest()
    {
        scannerHost.setMethodCallHandler([this](const channels::MethodCall& call, const channels::MethodResultPtr& result) {
            const channels::EncodableValue* code = call.arguments.asMap() != nullptr ? channels::findKey(*call.arguments.asMap(), u"languageCode") : nullptr;
            // A missing or non-text language is recorded as an empty string, so the list still
            // grows by one for each scan and its length tells how many were asked for.
            scanLanguages << (code != nullptr && code->asString() != nullptr ? *code->asString() : QString());
            if (!scanAnswer) {
                // Success without a value stands for a scan the user cancelled. The return
                // matters, since the code below dereferences scanAnswer.
                result->success();
                return;
            }
            result->success(channels::EncodableValue(channels::Uint8List(scanAnswer->begin(), scanAnswer->end())));
        });
        conversionHost.setMethodCallHandler([this](const channels::MethodCall& call, const channels::MethodResultPtr& result) {
            // The failing branch answers before anything is written, so no output file comes from
            // the converter itself.
            if (officeFails) {
                result->error(QStringLiteral("conversion_failed"), QStringLiteral("LibreOffice no pudo abrir el documento"));
                return;
            }
            // The converter's product is the file, not the answer: a two-page PDF goes to the path
            // the caller chose and the result is null. The call must therefore carry outputPath as
            // a string.
            writeFile(*channels::findKey(*call.arguments.asMap(), u"outputPath")->asString(), pdfBytes(2));
            result->success(channels::EncodableValue());
        });
    }
    ~LibraryToolsTest() override
    {
        // Closing happens here and not in the base destructor, because this class's members, the
        // channels and the values their handlers read, are already destroyed when the base
        // destructor runs.
        close();
        // The hook belongs to the class and outlives a single test. The lambdas set below refer to
        // a vector local to their test, so a hook left in place would be called in the next test
        // with a dangling reference.
        LibraryPage::setScanWipeHookForTesting({});
    }

    // Opens the hub from the home's tools action.
    ToolsHub* openHub()
    {
        click(QStringLiteral("home-tools-label"));
        QCoreApplication::processEvents();
        // Null when the click led to some other page, which is why callers check the result before
        // using it.
        return qobject_cast<ToolsHub*>(navigator->currentPage());
    }
    void clickCard(const QString& key) const
    {
        auto* card = window->findChild<ToolCard*>(QStringLiteral("tools-card-") + key);
        // A fatal assertion only leaves this function, which is also why it must return void. The
        // calling test goes on after a missing or disabled card, and its next wait or check then
        // fails too.
        ASSERT_NE(card, nullptr) << key.toStdString();
        ASSERT_TRUE(card->isEnabled());
        QTest::mouseClick(card, Qt::LeftButton);
    }
    template <typename T = QAbstractButton> T* inDialog(const QString& name) const
    {
        // Null while no dialog is open, so the call can be polled in a wait before the dialog has
        // appeared.
        return topDialog() != nullptr ? topDialog()->findChild<T*>(name) : nullptr;
    }
    // In the application's data folder, where the library lives.
    [[nodiscard]] QString officeFolder() const { return repository.rootDirectory() + QStringLiteral("/office-conversion"); }

    // Both channels use the base fixture's messenger, which is built before them, and they exist
    // by the time the constructor body sets their handlers.
    channels::MethodChannel scannerHost{messenger.host(), QString::fromUtf16(DesktopDocumentScanner::channelName)};
    channels::MethodChannel conversionHost{messenger.host(), QString::fromUtf16(PdfToDocxConverter::channelName)};
    // Unset means a cancelled scan. A value is sent whole, byte for byte, as the scanner's answer.
    std::optional<QByteArray> scanAnswer;
    QStringList scanLanguages;
    bool officeFails = false;
};

TEST_F(LibraryToolsTest, TheHubShowsItsSeventeenCardsInOrderInEveryLanguageAndLeadsBackHome)
{
    show(QSize(1280, 800));
    ToolsHub* hub = openHub();
    ASSERT_NE(hub, nullptr);
    for (const char* code : {"es", "en", "pt"}) {
        SCOPED_TRACE(code);
        // The language changes while the hub is open, so the same cards must take their new texts
        // in place and keep their order, even where the translated titles would sort differently.
        run(language.setLocale(QLocale(QString::fromLatin1(code))));
        const std::vector<ToolCard*>& cards = hub->grid()->cards();
        ASSERT_EQ(cards.size(), 17U);
        for (std::size_t i = 0; i < cards.size(); ++i) {
            EXPECT_EQ(cards[i]->objectName(), QStringLiteral("tools-card-") + displayOrder[static_cast<qsizetype>(i)]);
            EXPECT_TRUE(cards[i]->isEnabled());
            EXPECT_EQ(cards[i]->accessibleName(), app::tr(cards[i], QStringLiteral("tools.") + displayOrder[static_cast<qsizetype>(i)]));
            EXPECT_FALSE(cards[i]->accessibleDescription().isEmpty());
            EXPECT_GE(cards[i]->height(), ToolCard::minimumHeight);
            EXPECT_EQ(cards[i]->cursor().shape(), Qt::PointingHandCursor);
        }
        EXPECT_EQ(hub->appBar()->titleLabel()->text(), app::tr(hub, QStringLiteral("tools.title")));
    }
    // At 1280 the inner width is the widest, 1132: four cards of 272.5.
    EXPECT_EQ(hub->grid()->width(), 1132);
    // Four cards and three gaps fill the width exactly: 4 x 272.5 + 3 x 14 = 1132. Half pixels
    // must not add up to a last card that falls short of the edge or passes it.
    EXPECT_EQ(hub->grid()->cards()[3]->geometry().right() + 1, 1132);

    auto* back = hub->appBar()->backButton();
    ASSERT_NE(back, nullptr);
    ASSERT_TRUE(back->isVisible());
    QTest::mouseClick(back, Qt::LeftButton);
    HOME_WAIT_FOR(navigator->currentPage() == home);

    // The hub is opened anew because the back button has left the first one. The logo in the brand
    // strip is the second way home.
    hub = openHub();
    ASSERT_NE(hub, nullptr);
    hub->appBar()->strip()->logoButton()->click();
    HOME_WAIT_FOR(navigator->currentPage() == home);
}

TEST_F(LibraryToolsTest, TheGridBreaksIntoColumnsAtItsWidths)
{
    ToolCardGrid grid;
    // Qt holds back the resize events of a hidden widget, so the grid is shown before its width is
    // changed in the loop.
    grid.show();
    for (const detail::ToolSpec& spec : ToolsHub::specs({})) {
        grid.addCard(new ToolCard(spec));
    }
    struct Case {
        int width;
        int columns;
        double cardWidth;
    };
    // The widths sit on both sides of the breaks at 480, 740 and 1000. A card gets what the gaps
    // leave, shared by the columns: at 740, (740 - 2 x 14) / 3 = 237.333, and at 739, (739 - 14) /
    // 2 = 362.5.
    for (const Case& c : {Case{479, 1, 479}, Case{480, 2, 233}, Case{739, 2, 362.5}, Case{740, 3, 237.333}, Case{999, 3, 323.667},
                          Case{1000, 4, 239.5}, Case{1132, 4, 272.5}}) {
        SCOPED_TRACE(c.width);
        EXPECT_EQ(ToolCardGrid::columnsFor(c.width), c.columns);
        EXPECT_NEAR(ToolCardGrid::cardWidthFor(c.width), c.cardWidth, 0.001);
        grid.resize(c.width, grid.heightForWidth(c.width));
        QCoreApplication::processEvents();
        int perRow = 0;
        for (ToolCard* card : grid.cards()) {
            // Cards at the top edge are counted as the first row. This measures the real layout,
            // so it would catch one that disagrees with columnsFor().
            perRow += card->y() == 0 ? 1 : 0;
            // Widgets have whole-pixel widths, so a card meant to be 237.333 wide can only come
            // close. One pixel of tolerance covers the rounding.
            EXPECT_NEAR(card->width(), c.cardWidth, 1.0);
            EXPECT_LE(card->geometry().right(), c.width - 1);
        }
        EXPECT_EQ(perRow, c.columns);
        const QRect first = grid.cards()[0]->geometry();
        if (c.columns > 1) {
            const QRect second = grid.cards()[1]->geometry();
            EXPECT_EQ(second.left() - first.right() - 1, ToolCardGrid::spacing);
        }
        // The card whose index equals the column count opens the second row, right below the first
        // card: index 3 with three columns, index 1 with one.
        const QRect below = grid.cards()[static_cast<std::size_t>(c.columns)]->geometry();
        EXPECT_EQ(below.top() - first.bottom() - 1, ToolCardGrid::spacing);
    }
}

TEST_F(LibraryToolsTest, APdfToolOpensAViewOnlyTabThatRunsItAboveTheHub)
{
    show(QSize(1280, 800));
    const QString outside = writePdf(QStringLiteral("Informe.pdf"), 2);
    ASSERT_NE(openHub(), nullptr);
    struct Case {
        const char* card;
        ReaderTool tool;
    };
    for (const Case& c : {Case{"pdfToWord", ReaderTool::pdfToWord}, Case{"splitPdf", ReaderTool::split}, Case{"signPdf", ReaderTool::sign},
                          Case{"rotatePdf", ReaderTool::rotate}}) {
        SCOPED_TRACE(c.card);
        ToolsHub* hub = qobject_cast<ToolsHub*>(navigator->currentPage());
        ASSERT_NE(hub, nullptr);
        // The panel's answer is set before the click, because the card asks for the file as soon
        // as it is activated.
        panels.choose(outside);
        clickCard(QString::fromLatin1(c.card));
        HOME_WAIT_FOR(reader() != nullptr);
        ASSERT_EQ(reader()->tabs().size(), 1U);
        const ReaderPage::Tab& tab = reader()->tabs().front();
        // A preview marks the tab as view-only, and initialTool carries the card's choice into the
        // reader. The two together show that the file was opened for the tool and not imported.
        EXPECT_TRUE(tab.preview.has_value());
        EXPECT_EQ(tab.initialTool, c.tool);
        EXPECT_EQ(tab.document.name(), QStringLiteral("Informe.pdf"));
        // Dialogs the tool has opened over the window are finished first, so none of them is left
        // above the hub once the reader is popped.
        for (auto* overlay : DialogOverlay::openOver(window.get())) {
            overlay->finish();
        }
        navigator->pop();
        // Waiting for the page alone is not enough: a card clicked while the home is still busy is
        // ignored, and the next round would then wait in vain. The comparison with hub also proves
        // that the same page came back, not a new one.
        HOME_WAIT_FOR(navigator->currentPage() == hub && !home->isBusy());
    }
    EXPECT_TRUE(repository.documents().isEmpty()) << "a tool never imports";
    EXPECT_EQ(panels.requests().back().types, std::vector<FileTypeGroup>{FileTypeGroup::pdf()});

    // Opened from the keyboard and cancelled: nothing, no message, not busy.
    panels.cancel();
    auto* compress = window->findChild<ToolCard*>(QStringLiteral("tools-card-compressPdf"));
    ASSERT_NE(compress, nullptr);
    compress->setFocus(Qt::TabFocusReason);
    // The count is taken first because a key press that did nothing would also leave the home idle
    // and the hub on top. Only the extra request proves that the tool started.
    const auto asked = panels.requests().size();
    QTest::keyClick(compress, Qt::Key_Space);
    HOME_WAIT_FOR(!home->isBusy());
    EXPECT_EQ(panels.requests().size(), asked + 1) << "the space bar opens the focused card's tool";
    EXPECT_NE(qobject_cast<ToolsHub*>(navigator->currentPage()), nullptr);

    // A text file named ".pdf": the error snack, nothing opens.
    const QString fake = folder.file(QStringLiteral("falso.pdf"));
    // The name passes for a PDF, so the refusal has to come from the content.
    writeFile(fake, "solo texto, sin cabecera");
    panels.choose(fake);
    clickCard(QStringLiteral("editPdf"));
    HOME_WAIT_FOR(!home->isBusy());
    EXPECT_EQ(reader(), nullptr);
    flushMessages();
    // This is the first flush of the test, so a single message also means that the cancelled tool
    // above showed none.
    ASSERT_EQ(shownMessages.size(), 1);
    EXPECT_TRUE(shownMessages.first().startsWith(QStringLiteral("No se pudo completar la acción"))) << shownMessages.first().toStdString();

    // A second card while the first tool's panel is open does nothing.
    const auto before = panels.requests().size();
    clickCard(QStringLiteral("pdfToExcel"));
    // No answer was set this time, so the panel stays open and keeps the home busy while the other
    // cards are clicked.
    HOME_WAIT_FOR(panels.waitingCount() == 1);
    clickCard(QStringLiteral("wordToPdf"));
    clickCard(QStringLiteral("mergePdf"));
    QCoreApplication::processEvents();
    // Neither an office card nor the merge card gets past the running tool, so the one added
    // request is that of the first card.
    EXPECT_EQ(panels.requests().size(), before + 1);
    panels.cancel();
    HOME_WAIT_FOR(!home->isBusy());
}

TEST_F(LibraryToolsTest, AnOfficeDocumentBecomesAPreviewAndAFailureIsShownInItsDialog)
{
    show(QSize(1280, 800));
    const QString report = folder.file(QStringLiteral("Informe final.docx"));
    writeFile(report, "PK documento");
    panels.choose(report);
    click(QStringLiteral("home-convert-office"));
    // When the wait runs out, the failure prints the text of the error dialog if one is open and
    // the message otherwise, since a failed conversion can end in either place.
    ASSERT_TRUE(QTest::qWaitFor([&] { return reader() != nullptr && !home->isBusy(); }, 60'000))
        << (inDialog<QLabel>(QStringLiteral("home-conversion-error-message")) != nullptr
                ? inDialog<QLabel>(QStringLiteral("home-conversion-error-message"))->text().toStdString()
                : message().toStdString());
    // The tab's name comes from the source with its extension replaced, not from the converter's
    // output file.
    EXPECT_EQ(reader()->tabs().front().document.name(), QStringLiteral("Informe final.pdf"));
    // The home's own button takes the three office formats at once, while the Word card checked
    // further down asks for docx alone.
    EXPECT_EQ(panels.requests().back().types.front().extensions,
              (QStringList{QStringLiteral("docx"), QStringLiteral("xlsx"), QStringLiteral("pptx")}));
    EXPECT_EQ(panels.requests().back().types.front().label, QStringLiteral("Documento de Office"));
    // The check runs with the reader still open, so the preview must already be independent of the
    // converter's output file.
    EXPECT_TRUE(QDir(officeFolder()).entryList(QDir::Files).isEmpty()) << "the converted file is removed";
    // The mask keeps three permission bits, and zero means that none is set: the group cannot list
    // the folder, and others can neither list nor enter it.
    EXPECT_EQ(QFileInfo(officeFolder()).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther), 0);
    navigator->pop();
    HOME_WAIT_FOR(navigator->currentPage() == home);

    // A damaged document: the dialog with a message that can be copied, nothing left behind.
    officeFails = true;
    ASSERT_NE(openHub(), nullptr);
    panels.choose(report);
    clickCard(QStringLiteral("wordToPdf"));
    // The wait is for the dialog and not for an idle home, because the home stays busy until the
    // dialog is closed and such a wait would run out.
    HOME_WAIT_FOR(inDialog<QLabel>(QStringLiteral("home-conversion-error-message")) != nullptr);
    auto* dialog = topDialog()->findChild<AppDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->titleLabel()->text(), app::tr(home, QStringLiteral("home.conversionErrorTitle")));
    auto* message = inDialog<QLabel>(QStringLiteral("home-conversion-error-message"));
    EXPECT_TRUE(message->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_FALSE(message->text().isEmpty());
    EXPECT_EQ(panels.requests().back().types.front().extensions, QStringList{QStringLiteral("docx")});
    EXPECT_TRUE(home->isBusy()) << "until the dialog closes";
    inDialog(QStringLiteral("home-conversion-error-close"))->click();
    HOME_WAIT_FOR(!home->isBusy());
    flushMessages();
    EXPECT_TRUE(shownMessages.isEmpty()) << "office failures go to the dialog only";
    EXPECT_TRUE(QFileInfo(officeFolder()).isDir()) << "the folder stays";
    EXPECT_TRUE(QDir(officeFolder()).entryList(QDir::Files).isEmpty());
    EXPECT_EQ(navigator->currentPage()->objectName(), QStringLiteral("tools-hub"));

    // The application's data folder unusable: the snack bar, before any conversion.
    officeFails = false;
    // A plain file can take the folder's path only once the folder is gone, and from then on the
    // folder cannot be created. With officeFails off again, the error can come only from the
    // folder.
    QDir(officeFolder()).removeRecursively();
    writeFile(officeFolder(), "un archivo donde iría la carpeta");
    panels.choose(report);
    clickCard(QStringLiteral("excelToPdf"));
    HOME_WAIT_FOR(!home->isBusy());
    // An idle home with no dialog tells this failure from the one before: it is reported by a
    // message, with nothing for the user to close.
    EXPECT_EQ(topDialog(), nullptr);
    flushMessages();
    ASSERT_EQ(shownMessages.size(), 1);
}

TEST_F(LibraryToolsTest, PicturesBecomeOnePreviewNamedAfterThemAndTheWorkFolderGoes)
{
    show(QSize(1280, 800));
    const auto picture = [this](const QString& name, QSize size, const char* format) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        const QString path = folder.file(name);
        // A non-fatal check, since the lambda returns a path and a fatal assertion can only be
        // used where the function returns void.
        EXPECT_TRUE(image.save(path, format));
        return path;
    };
    // The upper-case suffix must be accepted and replaced: "foto.JPG" becomes "foto.pdf". A single
    // picture lends its name to the preview, while several share one fixed name.
    const QString photo = picture(QStringLiteral("foto.JPG"), QSize(60, 40), "JPG");
    ASSERT_NE(openHub(), nullptr);
    panels.answer(QStringList{photo});
    clickCard(QStringLiteral("jpgToPdf"));
    HOME_WAIT_FOR(reader() != nullptr && !home->isBusy());
    EXPECT_EQ(reader()->tabs().front().document.name(), QStringLiteral("foto.pdf"));
    EXPECT_EQ(panels.requests().back().kind, ScriptedFilePanels::Kind::openFiles);
    EXPECT_EQ(panels.requests().back().types.front().extensions, (QStringList{QStringLiteral("jpg"), QStringLiteral("jpeg")}));
    EXPECT_TRUE(leftovers(QStringLiteral("corvilo-imagen-a-pdf-")).isEmpty());
    navigator->pop();
    HOME_WAIT_FOR(qobject_cast<ToolsHub*>(navigator->currentPage()) != nullptr);

    // The files are given as c, a, b on purpose. Their widths of 60, 30 and 90 would come out as
    // 30, 90, 60 if the home sorted them by name.
    const QStringList three{picture(QStringLiteral("c.png"), QSize(60, 40), "PNG"), picture(QStringLiteral("a.png"), QSize(30, 80), "PNG"),
                            picture(QStringLiteral("b.png"), QSize(90, 20), "PNG")};
    panels.answer(three);
    clickCard(QStringLiteral("pngToPdf"));
    HOME_WAIT_FOR(reader() != nullptr && !home->isBusy());
    const ReaderPage::Tab& tab = reader()->tabs().front();
    EXPECT_EQ(tab.document.name(), QStringLiteral("Imágenes unidas.pdf"));
    // The panel's order, told apart by the pictures' shapes (one pixel is half a point at 150 dpi).
    QPdfDocument pdf;
    ASSERT_EQ(pdf.load(tab.preview->path()), QPdfDocument::Error::None);
    ASSERT_EQ(pdf.pageCount(), 3);
    // The expected widths are 28.8, 14.4 and 43.2 points, far enough apart for a tolerance of half
    // a point to tell the pages from each other.
    EXPECT_NEAR(pdf.pagePointSize(0).width(), 60 * 72.0 / 150, 0.5);
    EXPECT_NEAR(pdf.pagePointSize(1).width(), 30 * 72.0 / 150, 0.5);
    EXPECT_NEAR(pdf.pagePointSize(2).width(), 90 * 72.0 / 150, 0.5);
    // The document lets go of the preview's file before the reader is popped, as some systems
    // refuse to delete a file that is still open.
    pdf.close();
    EXPECT_TRUE(leftovers(QStringLiteral("corvilo-imagen-a-pdf-")).isEmpty());
    navigator->pop();
    HOME_WAIT_FOR(qobject_cast<ToolsHub*>(navigator->currentPage()) != nullptr);

    const QString gif = folder.file(QStringLiteral("dibujo.gif"));
    writeFile(gif, QByteArray::fromHex("47494638396101000100800000ffffff00000021f90401000000002c00000000010001000002024401003b"));
    panels.answer(QStringList{gif});
    clickCard(QStringLiteral("tiffToPdf"));
    HOME_WAIT_FOR(!home->isBusy());
    // A picture of the wrong kind opens nothing, shows one message and leaves no work folder, even
    // though the panel handed it over.
    EXPECT_EQ(reader(), nullptr);
    flushMessages();
    ASSERT_EQ(shownMessages.size(), 1);
    EXPECT_TRUE(leftovers(QStringLiteral("corvilo-imagen-a-pdf-")).isEmpty());
}

// The scan's buffer, as seen right after the home zeroed it.
struct WipedScan {
    // Kept beside the flag because a check over an empty range is true by definition: without the
    // size, a wipe of no bytes would look like a success.
    std::size_t size = 0;
    bool allZero = false;
};

TEST_F(LibraryToolsTest, AScanIsViewedOnlyOrSavedOnceToTheLibraryAndItsBytesAreZeroedEveryWay)
{
    std::vector<WipedScan> wiped;
    // The hook notes the size and the flag during the call instead of keeping the span, whose
    // buffer belongs to the home.
    LibraryPage::setScanWipeHookForTesting([&wiped](std::span<const std::uint8_t> bytes) {
        wiped.push_back({bytes.size(), std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; })});
    });
    // 1 January 2027, noon, local time.
    wallClock.now = QDateTime(QDate(2027, 1, 1), QTime(12, 0)).toMSecsSinceEpoch() * 1000;
    run(language.setLocale(QLocale(QStringLiteral("en"))));
    const LibraryFolder archive = run(repository.createFolder(QStringLiteral("Archivo")));
    show(QSize(1280, 800));
    scanAnswer = pdfBytes(1);
    scanAnswer->append("\n%escaneo\n");

    // View only.
    click(QStringLiteral("home-quick-scan"));
    HOME_WAIT_FOR(inDialog(QStringLiteral("home-scan-view-only")) != nullptr);
    auto* dialog = topDialog()->findChild<AppDialog*>();
    // Day and month carry no leading zeros: 1 January 2027 gives 1-1-2027, not 01-01-2027. The
    // word before the date follows the language set above.
    EXPECT_EQ(dialog->titleLabel()->text(), QStringLiteral("Scan 1-1-2027.pdf"));
    EXPECT_EQ(scanLanguages, QStringList{QStringLiteral("en")});
    inDialog(QStringLiteral("home-scan-view-only"))->click();
    HOME_WAIT_FOR(reader() != nullptr && !home->isBusy());
    EXPECT_EQ(reader()->tabs().front().document.name(), QStringLiteral("Scan 1-1-2027.pdf"));
    EXPECT_TRUE(reader()->tabs().front().preview.has_value());
    EXPECT_TRUE(leftovers(QStringLiteral("pdfvelmora-scan-")).isEmpty());
    ASSERT_EQ(wiped.size(), 1U);
    // The wiped size equals the scanner's whole answer, so no tail of the buffer is left out.
    EXPECT_EQ(wiped.back().size, static_cast<std::size_t>(scanAnswer->size()));
    EXPECT_TRUE(wiped.back().allZero);
    navigator->pop();
    HOME_WAIT_FOR(navigator->currentPage() == home);

    // To the library, twice: the second time it is already there and stays in its folder.
    for (int time = 0; time < 2; ++time) {
        SCOPED_TRACE(time);
        click(QStringLiteral("home-quick-scan"));
        HOME_WAIT_FOR(inDialog(QStringLiteral("home-scan-save-library")) != nullptr);
        inDialog(QStringLiteral("home-scan-save-library"))->click();
        HOME_WAIT_FOR(inDialog(QStringLiteral("folder-picker-folder-") + archive.id()) != nullptr);
        EXPECT_EQ(inDialog(QStringLiteral("folder-picker-vault")), nullptr);
        EXPECT_EQ(inDialog(QStringLiteral("folder-picker-new")), nullptr);
        // The first pass stores the scan in the folder, the second chooses the root. As the same
        // bytes are already in the library, the document count stays at one and the folder does
        // not change.
        inDialog(time == 0 ? QStringLiteral("folder-picker-folder-") + archive.id() : QStringLiteral("folder-picker-root"))->click();
        HOME_WAIT_FOR(reader() != nullptr && !home->isBusy());
        ASSERT_EQ(repository.documents().size(), 1);
        const LibraryDocument stored = repository.documents().first();
        EXPECT_EQ(stored.name(), QStringLiteral("Scan 1-1-2027.pdf"));
        EXPECT_EQ(stored.folderId(), archive.id());
        EXPECT_EQ(tabIds(*reader()), QStringList{stored.id()});
        // The view-only scan made the first entry, so the passes expect 2 and 3: one wipe for each
        // scan, also when nothing new is stored.
        ASSERT_EQ(wiped.size(), 2U + time);
        EXPECT_TRUE(wiped.back().allZero);
        navigator->pop();
        HOME_WAIT_FOR(navigator->currentPage() == home);
    }
    flushMessages();
    // One message for two saves: the first is silent, and the second says that the document was
    // already there.
    EXPECT_EQ(shownMessages, QStringList{app::tr(home, QStringLiteral("home.alreadySaved"))});

    // Cancelled at the destination dialog and at the picker: zeroed, nothing left.
    click(QStringLiteral("home-quick-scan"));
    HOME_WAIT_FOR(topDialog() != nullptr);
    // Finishing the dialog without pressing one of its buttons counts as a cancelled choice.
    topDialog()->finish();
    HOME_WAIT_FOR(!home->isBusy());
    click(QStringLiteral("home-quick-scan"));
    HOME_WAIT_FOR(inDialog(QStringLiteral("home-scan-save-library")) != nullptr);
    inDialog(QStringLiteral("home-scan-save-library"))->click();
    HOME_WAIT_FOR(inDialog(QStringLiteral("folder-picker-cancel")) != nullptr);
    inDialog(QStringLiteral("folder-picker-cancel"))->click();
    HOME_WAIT_FOR(!home->isBusy());
    // One view-only scan, two saved and two cancelled make five. The entries 3 and 4 are those of
    // the cancelled ones.
    ASSERT_EQ(wiped.size(), 5U);
    EXPECT_TRUE(wiped[3].allZero && wiped[4].allZero);
    EXPECT_EQ(repository.documents().size(), 1);
    EXPECT_EQ(navigator->currentPage(), home);

    // Cancelled at the scanner: no bytes, no dialog, no message.
    scanAnswer.reset();
    click(QStringLiteral("home-quick-scan"));
    HOME_WAIT_FOR(!home->isBusy());
    EXPECT_EQ(topDialog(), nullptr);
    // Still five: a cancelled scanner delivers no buffer, so there is nothing to wipe.
    EXPECT_EQ(wiped.size(), 5U);
}

TEST_F(LibraryToolsTest, AScanGoesToTheVaultLentAndALockedLibraryOffersOnlyViewing)
{
    std::vector<WipedScan> wiped;
    LibraryPage::setScanWipeHookForTesting([&wiped](std::span<const std::uint8_t> bytes) {
        wiped.push_back({bytes.size(), std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; })});
    });
    show(QSize(1280, 800));
    scanAnswer = pdfBytes(1);
    click(QStringLiteral("home-quick-scan"));
    HOME_WAIT_FOR(inDialog(QStringLiteral("home-scan-save-vault")) != nullptr);
    inDialog(QStringLiteral("home-scan-save-vault"))->click();
    HOME_WAIT_FOR(!vaultPages.empty());
    const VaultPageRequest& request = vaultPages.back().second;
    ASSERT_NE(request.scanBytes, nullptr);
    // The vault page gets a view of the home's own buffer, so the home must not zero it yet. That
    // is why it stays busy and no wipe is recorded until the page is popped.
    EXPECT_EQ(request.scanBytes->view().toByteArray(), *scanAnswer) << "lent while the vault is open";
    EXPECT_TRUE(request.scanName.startsWith(QStringLiteral("Escaneo "))) << request.scanName.toStdString();
    EXPECT_TRUE(home->isBusy());
    EXPECT_TRUE(wiped.empty());
    navigator->pop();
    HOME_WAIT_FOR(!home->isBusy());
    ASSERT_EQ(wiped.size(), 1U);
    EXPECT_TRUE(wiped.back().allZero);

    repository.configureAccountAccess(true, QStringLiteral("otra-cuenta"), false);
    // Makes sure the account change really closed the library, as the disabled buttons below would
    // otherwise prove nothing. Viewing stays enabled because it stores nothing there.
    ASSERT_FALSE(repository.isAccessible());
    click(QStringLiteral("home-quick-scan"));
    HOME_WAIT_FOR(inDialog(QStringLiteral("home-scan-view-only")) != nullptr);
    EXPECT_TRUE(inDialog(QStringLiteral("home-scan-view-only"))->isEnabled());
    EXPECT_FALSE(inDialog(QStringLiteral("home-scan-save-vault"))->isEnabled());
    EXPECT_FALSE(inDialog(QStringLiteral("home-scan-save-library"))->isEnabled());
    topDialog()->finish();
    HOME_WAIT_FOR(!home->isBusy());
    // The second wipe shows that a scan dismissed while the library is locked is zeroed like the
    // others.
    EXPECT_EQ(wiped.size(), 2U);
}

} // namespace
} // namespace app::testing
