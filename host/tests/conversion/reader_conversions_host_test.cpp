// A reader tab's conversions that go through the host's real conversion channel: a Word document
// handed to the desktop's handler from a private preview folder (a recording entry in a sandboxed
// XDG setup), old preview folders swept without following links, a scanned PDF read by Tesseract
// whose review notice must outlive the conversion, a tab closed while its PDF is being read leaving
// a preview folder or a hand-off behind, tables printed by LibreOffice Calc previewed as wide as
// their longest row (and still there while the closed preview waits to be deleted), and a PowerPoint file made into a preview tab by LibreOffice.
#include "conversion/conversion_channel.h"
#include "conversion/docx_oracles.h"
#include "conversion/office_to_pdf_converter.h"
#include "support/conversion_fixtures.h"
#include "support/text_pdf_fixtures.h"
#include "ui/reader/reader_fixture.h"

#include "palvex_pdf/conversion/pdf_to_docx.h"
#include "palvex_pdf/core/private_temp.h"
#include "palvex_pdf/core/wall_clock.h"
#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/ui/kit/icon_button.h"
#include "palvex_pdf/ui/reader/reader_conversion_previews.h"
#include "palvex_pdf/ui/reader/reader_document_chrome.h"
#include "support/scripted_file_panels.h"

#include <channels/method_channel.h>

#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QPointer>
#include <QTableView>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <utime.h>

namespace host {
namespace {

using app::LibraryDocument;
using app::ReaderDocumentPage;
using app::ReaderPage;

// Conversions, recognition and LibreOffice take seconds under the sanitizers on a loaded machine.
#define HOST_WAIT_FOR(condition) ASSERT_TRUE(QTest::qWaitFor([&] { return static_cast<bool>(condition); }, 120000)) << #condition

// A wall clock that stands still until a test moves it. It starts at the real time, so ages
// computed from it also fit the times the file system gives to new files.
class SettableClock final : public app::WallClock {
public:
    [[nodiscard]] std::int64_t microsecondsSinceEpoch() const override { return now; }
    // Milliseconds times 1000 gives microseconds, the unit the interface asks for. Tests divide by
    // 1'000'000 to get the seconds that file times use.
    std::int64_t now = QDateTime::currentMSecsSinceEpoch() * 1000;
};

// In seconds, to match setTimes: 31 * day is 2'678'400.
constexpr std::int64_t day = 86'400;

// Permission bits of the path itself, a link not being followed. The mask drops the file type
// bits, and a path that cannot be read gives 0, so a missing file fails a comparison with 0700 or
// 0600 instead of passing unnoticed.
mode_t modeOf(const QString& path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 0777 : 0;
}

// Sets a path's times (links themselves, not what they point to) to `seconds` since the epoch.
void setTimes(const QString& path, std::int64_t seconds)
{
    // The first entry is the access time and the second the modification time; both get whole
    // seconds.
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    // A failed assertion here returns from this helper only; the calling test is marked as failed
    // but goes on.
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0) << path.toStdString();
}

// A spreadsheet of one sheet a table, each row a list of cells, for Calc to print one page a sheet.
QByteArray spreadsheet(const std::vector<std::vector<QStringList>>& sheets)
{
    // Cell texts go into the XML as they are, without escaping, so callers must not pass
    // characters such as & or <.
    QByteArray body;
    for (std::size_t sheet = 0; sheet < sheets.size(); ++sheet) {
        // Sheets are numbered from 1. The one column element styles five columns at 3 cm each, 15
        // cm in all, which is narrower than an A4 page.
        body += "<table:table table:name=\"Hoja" + QByteArray::number(qulonglong(sheet + 1)) +
                "\"><table:table-column table:style-name=\"co\" table:number-columns-repeated=\"5\"/>\n";
        // Rows are not padded: a row of two cells is written with two, which is what gives the
        // tables their uneven rows.
        for (const QStringList& row : sheets[sheet]) {
            body += "<table:table-row>";
            for (const QString& cell : row) {
                // Each cell is typed as a string, so "7" is printed as the text given and not
                // formatted as a number.
                body += "<table:table-cell office:value-type=\"string\"><text:p>" + cell.toUtf8() + "</text:p></table:table-cell>";
            }
            body += "</table:table-row>\n";
        }
        body += "</table:table>\n";
    }
    // This is the flat form of OpenDocument, a single XML file with no zip around it, so the bytes
    // can be written straight to a .fods file.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
           "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
           "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.2\" "
           "office:mimetype=\"application/vnd.oasis.opendocument.spreadsheet\">\n"
           "<office:automatic-styles><style:style style:name=\"co\" style:family=\"table-column\">"
           "<style:table-column-properties style:column-width=\"3cm\"/></style:style></office:automatic-styles>\n"
           "<office:body><office:spreadsheet>\n" +
           body + "</office:spreadsheet></office:body></office:document>\n";
}

// Joins the app's reader to the host's conversion channel through the fixture's messenger. A
// conversion asked for on a tab runs in the host's own services; just the hand-off to the desktop
// is pointed at a private XDG tree, where a recorder stands in for a word processor.
class ReaderHostConversionsTest : public app::testing::ReaderFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(xdg_.isValid());
        // The folders come first because the script, the desktop entry and the defaults list below
        // are written into them.
        for (const char* f : {"bin", "data/applications", "config", "sysdata", "sysconfig"}) {
            QDir().mkpath(xdg_.filePath(QString::fromLatin1(f)));
        }
        // The desktop's handler for Word documents records what it is given.
        const QString recorder = testing::writeScript(xdg_.filePath(QStringLiteral("bin/record")),
                                                      "printf '%s\\n' \"$1\" >> '" + xdg_.filePath(QStringLiteral("received")).toUtf8() + "'");
        // %f makes the launcher pass a single file path, which the script sees as $1.
        testing::writeFile(xdg_.filePath(QStringLiteral("data/applications/recorder.desktop")),
                           "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + recorder.toUtf8() +
                               " %f\nMimeType=application/vnd.openxmlformats-officedocument.wordprocessingml.document;\n");
        // Names the recorder as the default for the Word type, so the choice does not depend on
        // which applications the machine has.
        testing::writeFile(xdg_.filePath(QStringLiteral("config/mimeapps.list")),
                           "[Default Applications]\napplication/vnd.openxmlformats-officedocument.wordprocessingml.document=recorder.desktop\n");
        // The data and config search paths all point inside the temporary folder, the system ones
        // at empty folders, so desktop entries installed on the machine are not found by these
        // lookups.
        opener_.environment = QStringList{
            QStringLiteral("PATH=/usr/bin:/bin"), QStringLiteral("HOME=") + xdg_.path(), QStringLiteral("DISPLAY=:99"),
            QStringLiteral("XDG_DATA_HOME=") + xdg_.filePath(QStringLiteral("data")),
            QStringLiteral("XDG_CONFIG_HOME=") + xdg_.filePath(QStringLiteral("config")),
            QStringLiteral("XDG_DATA_DIRS=") + xdg_.filePath(QStringLiteral("sysdata")),
            QStringLiteral("XDG_CONFIG_DIRS=") + xdg_.filePath(QStringLiteral("sysconfig")),
        };
        // Start from the default services and replace one of them, so conversion and recognition
        // stay the real ones.
        ConversionServices services = ConversionChannel::defaultServices();
        // The closure holds its own copy of the settings, taken now. The environment must
        // therefore be filled in before this line, and a later change to opener_ would not reach
        // the handler.
        services.openInWord = [settings = opener_](const QString& source, const QString& extension, PdfInWordOpener::Completion done) {
            PdfInWordOpener(settings).launch(source, extension, std::move(done));
        };
        channel_.setMethodCallHandler(ConversionChannel::handlerFor(std::make_shared<ConversionChannel>(std::move(services))));
    }

    // Imports the bytes into the library, shows them in a new reader page and waits until the
    // tab's document is ready. Can return null, so callers assert on the result before using it.
    ReaderDocumentPage* openPdf(const QString& name, const pdf::Bytes& bytes)
    {
        const QByteArray data(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
        const LibraryDocument document = app::testing::run(repository.importStream(app::singleChunk(data), name, app::LibraryImportOptions{}));
        reader_ = new ReaderPage(context_, {.document = document});
        pushes.push_back(navigator->pushRoute(reader_));
        ReaderDocumentPage* tab = reader_->pageFor(document.id());
        // An ASSERT needs a function returning void, so these are EXPECTs. With a null tab the
        // wait below runs its full 20 seconds and fails.
        EXPECT_NE(tab, nullptr);
        EXPECT_TRUE(QTest::qWaitFor([&] { return tab != nullptr && tab->isDocumentReady(); }, 20000));
        return tab;
    }

    // The paths handed to the recorder so far, oldest first. Each line ends in a newline, so
    // splitting leaves an empty last part, which is skipped: "a.docx\n" gives one entry.
    [[nodiscard]] QStringList received() const
    {
        return QString::fromUtf8(testing::readFile(xdg_.filePath(QStringLiteral("received")))).split(u'\n', Qt::SkipEmptyParts);
    }
    [[nodiscard]] static QString root() { return app::privateTempRoot() + QStringLiteral("/word-previews"); }
    // Lists real folders only: a plain file named preview-x or a link with a matching name is not
    // counted.
    [[nodiscard]] static QStringList previewFolders()
    {
        return QDir(root()).entryList({QStringLiteral("preview-*")}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    }
    // Looks the text up as the app does, so the expectations follow the window's language.
    [[nodiscard]] QString text(const char* key) const { return app::tr(&window, QString::fromLatin1(key)); }

    QTemporaryDir xdg_;
    PdfInWordOpener::Settings opener_;
    SettableClock wall_;
    app::testing::ScriptedFilePanels panels_;
    // Keeps pointers to panels_ and wall_, so those are declared before it and outlive it.
    app::AppContext context_{app::AppContext::Members{.repository = repository, .language = language, .messenger = messenger.application(),
                                                      .timers = clock, .filePanels = &panels_, .wallClock = &wall_}};
    // The name comes from the app's own converter class, so both ends of the channel use the same
    // one.
    channels::MethodChannel channel_{messenger.host(), QString::fromUtf16(app::PdfToDocxConverter::channelName)};
    ReaderPage* reader_ = nullptr;
};

TEST_F(ReaderHostConversionsTest, AWordDocumentReachesTheDesktopHandlerFromAPrivateFolderAndOldOnesAreSwept)
{
    // The hand-off goes through this tool, so without it the recorder would never be called and
    // the wait would only time out.
    if (!testing::tool("xdg-open")) {
        GTEST_SKIP() << "xdg-utils is not installed (scripts/install-deps installs it)";
    }
    // Left by earlier hand-offs: an old folder holding a link to a file elsewhere, a recent one,
    // and an old file that only looks like a folder.
    const std::int64_t now = wall_.now / 1'000'000;
    // Made with an explicit mode, before mkpath could create it with wider permissions. mkdir also
    // fails if the folder is already there, so the test is known to start from an empty root.
    ASSERT_EQ(::mkdir(QFile::encodeName(root()).constData(), 0700), 0) << "a root open to others is refused";
    QDir().mkpath(root() + QStringLiteral("/preview-old"));
    QDir().mkpath(root() + QStringLiteral("/preview-recent"));
    const QString outside = xdg_.filePath(QStringLiteral("kept.txt"));
    testing::writeFile(outside, "not the sweep's");
    ASSERT_TRUE(QFile::link(outside, root() + QStringLiteral("/preview-old/link")));
    testing::writeFile(root() + QStringLiteral("/preview-x"), "a file");
    // Set after the link was made, since adding an entry to a folder renews its modification time.
    // At 31 days and one day, the two folders lie on either side of the sweep's age limit.
    setTimes(root() + QStringLiteral("/preview-old"), now - 31 * day);
    setTimes(root() + QStringLiteral("/preview-recent"), now - day);
    setTimes(root() + QStringLiteral("/preview-x"), now - 31 * day);

    ReaderDocumentPage* tab =
        openPdf(QStringLiteral("Informe anual.pdf"), testing::fixturePdf({testing::pageShowing({{72, 700, "Ventas del trimestre", 14}})}));
    ASSERT_NE(tab, nullptr);
    tab->openPdfInWord();
    // Checked before the event loop runs again: the flag and the status must be set by the call
    // itself, not by a later answer.
    EXPECT_TRUE(tab->flags().exporting);
    EXPECT_EQ(tab->wordStatus, std::optional<QString>(text("reader.creatingWord")));
    HOST_WAIT_FOR(!tab->flags().exporting);
    // The recorder is a separate process, so its line may be written after the export has ended.
    HOST_WAIT_FOR(received().size() == 1);
    EXPECT_EQ(tab->wordStatus, std::optional<QString>(text("reader.wordAlreadyOpening")));
    EXPECT_EQ(message(), QString()) << "no failure was reported";

    // preview-old is gone and preview-x is a file, which leaves preview-recent and the folder of
    // this conversion.
    EXPECT_EQ(previewFolders().size(), 2) << "the recent folder and the new one";
    EXPECT_FALSE(QFileInfo::exists(root() + QStringLiteral("/preview-old")));
    EXPECT_TRUE(QFileInfo::exists(root() + QStringLiteral("/preview-recent")));
    EXPECT_TRUE(QFileInfo::exists(root() + QStringLiteral("/preview-x")));
    EXPECT_EQ(testing::readFile(outside), QByteArray("not the sweep's")) << "the link was removed, not followed";
    const QString docx = received()[0];
    EXPECT_EQ(QFileInfo(docx).fileName(), QStringLiteral("Informe anual.docx"));
    // The file lies directly in its own folder, and that folder directly under the root.
    EXPECT_EQ(QFileInfo(QFileInfo(docx).path()).path(), root());
    EXPECT_EQ(modeOf(root()), 0700u);
    EXPECT_EQ(modeOf(QFileInfo(docx).path()), 0700u);
    EXPECT_EQ(modeOf(docx), 0600u);

    // Within ten seconds a second request only says that Word is already opening; the status
    // goes when its timer ends.
    const QStringList before = previewFolders();
    // Five seconds in microseconds, half of the ten-second window.
    wall_.now += 5'000'000;
    // Cleared so that the next check proves the second request set the status again, and does not
    // see the one left by the first.
    tab->wordStatus.reset();
    tab->openPdfInWord();
    EXPECT_EQ(tab->wordStatus, std::optional<QString>(text("reader.wordAlreadyOpening")));
    EXPECT_FALSE(tab->flags().exporting);
    EXPECT_EQ(previewFolders(), before);
    // This drives the app's timers; wall_ is a separate clock and stays where it was.
    clock.advance(std::chrono::seconds(10));
    EXPECT_EQ(tab->wordStatus, std::nullopt);
    EXPECT_EQ(received().size(), 1);
}

TEST_F(ReaderHostConversionsTest, AScannedPdfIsReadByRecognitionAndItsReviewNoticeStaysUntilDismissed)
{
    if (!testing::tool("xdg-open")) {
        GTEST_SKIP() << "xdg-utils is not installed (scripts/install-deps installs it)";
    }
    ReaderDocumentPage* tab = openPdf(QStringLiteral("Escaneado.pdf"), testing::fixturePdf({testing::scannedPage({{72, 700, "Informe de ventas", 24}})}));
    ASSERT_NE(tab, nullptr);
    // The bar is found before the conversion starts: it exists from the beginning and is only
    // shown later.
    auto* reviewBar = tab->findChild<QWidget*>(QStringLiteral("reader-word-review-bar"));
    ASSERT_NE(reviewBar, nullptr);
    tab->openPdfInWord();
    // Tesseract runs on the host's conversion thread for seconds, so the status is seen.
    HOST_WAIT_FOR(tab->wordStatus == std::optional<QString>(text("reader.recognizingWord")));
    EXPECT_TRUE(reviewBar->isVisible()) << "the notice shows as soon as recognition starts";
    HOST_WAIT_FOR(received().size() == 1);
    HOST_WAIT_FOR(!tab->flags().exporting);
    EXPECT_EQ(message(), QString()) << "no failure was reported";
    EXPECT_EQ(tab->wordStatus, std::optional<QString>(text("reader.wordAlreadyOpening")));
    // The page holds its words as a picture, so finding them in the document's XML shows that
    // recognition supplied the text.
    EXPECT_TRUE(app::testing::zipEntry(received()[0], QStringLiteral("word/document.xml")).contains("Informe de ventas"));

    // The status goes with its timer; the notice stays until the user dismisses it.
    clock.advance(std::chrono::seconds(10));
    EXPECT_EQ(tab->wordStatus, std::nullopt);
    EXPECT_TRUE(reviewBar->isVisible());
    auto* dismiss = reviewBar->findChild<QWidget*>(QStringLiteral("reader-word-review-dismiss"));
    ASSERT_NE(dismiss, nullptr);
    QTest::mouseClick(dismiss, Qt::LeftButton);
    EXPECT_FALSE(reviewBar->isVisible());
}

TEST_F(ReaderHostConversionsTest, ATabClosedWhileItsPdfIsReadHandsNothingOverAndLeavesNoPreviewFolder)
{
    ReaderDocumentPage* tab = openPdf(QStringLiteral("Escaneado.pdf"), testing::fixturePdf({testing::scannedPage({{72, 700, "Informe de ventas", 24}})}));
    ASSERT_NE(tab, nullptr);
    // Copied now, because closing the tab takes its document out of the reader's list.
    const QString id = reader_->tabs().front().document.id();
    tab->openPdfInWord();
    HOST_WAIT_FOR(tab->wordStatus == std::optional<QString>(text("reader.recognizingWord")));
    // Without this the later check for an empty list could pass simply because no folder had ever
    // been made.
    ASSERT_EQ(previewFolders().size(), 1) << "the conversion writes into its preview folder";
    // Becomes null when the page is deleted, so the wait can watch for that without touching a
    // dead object.
    const QPointer<ReaderDocumentPage> watched(tab);
    reader_->closeTab(id);
    HOST_WAIT_FOR(watched.isNull());
    // The conversion stops once recognition answers, and takes its folder with it.
    HOST_WAIT_FOR(previewFolders().isEmpty());
    EXPECT_EQ(received(), QStringList());
    EXPECT_EQ(message(), QString()) << "a cancelled conversion is no failure to report";
}

TEST_F(ReaderHostConversionsTest, TablesPrintedByCalcArePreviewedAsWideAsTheirLongestRow)
{
    if (!OfficeToPdfConverter().installedLibreOffice()) {
        GTEST_SKIP() << "LibreOffice is not installed (scripts/install-deps installs it)";
    }
    // Rows of five, two and three cells on the first page (the table starts at its widest row),
    // two columns on the second.
    const QString sheet = xdg_.filePath(QStringLiteral("Cuentas.fods"));
    testing::writeFile(sheet, spreadsheet({{{QStringLiteral("Mes"), QStringLiteral("Norte"), QStringLiteral("Sur"), QStringLiteral("Este"), QStringLiteral("Oeste")},
                                            {QStringLiteral("enero"), QStringLiteral("7")},
                                            {QStringLiteral("febrero"), QStringLiteral("9"), QStringLiteral("x")}},
                                           {{QStringLiteral("Clave"), QStringLiteral("Valor")}, {QStringLiteral("a"), QStringLiteral("1")},
                                            {QStringLiteral("b"), QStringLiteral("2")}}}));
    // A profile of its own keeps this run apart from the user's settings and from a LibreOffice
    // already running, which could otherwise take over the request.
    const app::testing::ToolRun printing = app::testing::runTool(
        QStringLiteral("soffice"), {QStringLiteral("-env:UserInstallation=file://") + xdg_.filePath(QStringLiteral("profile")), QStringLiteral("--headless"),
                                    QStringLiteral("--convert-to"), QStringLiteral("pdf"), QStringLiteral("--outdir"), xdg_.path(), sheet});
    ASSERT_EQ(printing.exitCode, 0) << printing.output.toStdString();
    const QByteArray bytes = testing::readFile(xdg_.filePath(QStringLiteral("Cuentas.pdf")));
    ReaderDocumentPage* tab = openPdf(QStringLiteral("Cuentas.pdf"), pdf::Bytes(bytes.begin(), bytes.end()));
    ASSERT_NE(tab, nullptr);

    tab->exportOffice();
    ASSERT_TRUE(QTest::qWaitFor([&] { return topDialog() != nullptr; }, 120000)) << "the preview opens";
    auto* dialog = qobject_cast<app::ExcelPreviewDialog*>(topDialog()->dialog());
    ASSERT_NE(dialog, nullptr);
    auto* sheets = dialog->findChild<QComboBox*>(QStringLiteral("reader-excel-sheet"));
    ASSERT_NE(sheets, nullptr);
    ASSERT_EQ(sheets->count(), 2);
    // Refers to the first table's model. The checks after selectTable ask the grid for its model
    // again and do not use this reference.
    const QAbstractItemModel& first = *dialog->grid()->model();
    const struct {
        int row;
        int column;
        const char* text;
    } cells[] = {{0, 4, "Oeste"}, {1, 1, "7"}, {1, 2, ""}, {1, 4, ""}, {2, 2, "x"}, {2, 3, ""}};
    EXPECT_EQ(first.rowCount(), 3);
    EXPECT_EQ(first.columnCount(), 5);
    for (const auto& c : cells) {
        EXPECT_EQ(first.data(first.index(c.row, c.column)).toString(), QString::fromUtf8(c.text)) << c.row << ',' << c.column;
    }
    EXPECT_EQ(dialog->grid()->width(), 950) << "five columns of 190";
    dialog->selectTable(1);
    EXPECT_EQ(dialog->grid()->model()->columnCount(), 2);
    EXPECT_EQ(dialog->grid()->model()->data(dialog->grid()->model()->index(2, 1)).toString(), QStringLiteral("2"));
    // Two columns of 190 would make only 380, so the minimum width applies.
    EXPECT_EQ(dialog->grid()->width(), 700) << "two columns still make the grid 700 wide";

    // Closed, the preview waits to be deleted while its grid still asks for rows.
    const QPointer<QTableView> grid(dialog->grid());
    QTest::mouseClick(dialog->findChild<QWidget*>(QStringLiteral("reader-preview-close")), Qt::LeftButton);
    HOST_WAIT_FOR(!tab->flags().exporting);
    if (grid) {
        EXPECT_FALSE(grid->model()->canFetchMore({}));
        // The second table was the one selected, and its row 1 starts with "a": the model must
        // still have its rows after the close.
        EXPECT_EQ(grid->model()->data(grid->model()->index(1, 0)).toString(), QStringLiteral("a"));
    }
}

TEST_F(ReaderHostConversionsTest, APowerPointFileBecomesAPreviewTabThroughLibreOffice)
{
    if (!OfficeToPdfConverter().installedLibreOffice()) {
        GTEST_SKIP() << "LibreOffice is not installed (scripts/install-deps installs it)";
    }
    // The conversion is started from an open tab, so a plain PDF serves as the place to start it.
    ReaderDocumentPage* tab = openPdf(QStringLiteral("Base.pdf"), testing::fixturePdf({testing::pageShowing({{72, 700, "Base", 14}})}));
    ASSERT_NE(tab, nullptr);
    const QString slides = xdg_.filePath(QStringLiteral("Informe 2024.pptx"));
    ASSERT_TRUE(QFile::copy(testing::fixture(QStringLiteral("slides.pptx")), slides));
    // The answer is queued before the request, since the file panel is asked during
    // convertOfficeInput.
    panels_.choose(slides);
    tab->convertOfficeInput(QStringLiteral("pptx"));
    EXPECT_EQ(panels_.requests().back().types.front(), (app::FileTypeGroup{QStringLiteral("PPTX"), {QStringLiteral("pptx")}}));
    EXPECT_EQ(tab->progressMessage(), std::optional<QString>(QStringLiteral("Convirtiendo PowerPoint a PDF…")));
    // The result opens as a second tab beside Base.pdf, named after the slides with the extension
    // changed.
    HOST_WAIT_FOR(reader_->tabs().size() == 2);
    EXPECT_EQ(reader_->tabs().back().document.name(), QStringLiteral("Informe 2024.pdf"));
    HOST_WAIT_FOR(!tab->flags().exporting);
    EXPECT_EQ(tab->progressMessage(), std::nullopt);
    // The conversion's working folders must be gone once the export has ended.
    EXPECT_TRUE(QDir(app::privateTempRoot()).entryList({QStringLiteral("pdf-velmora-office-a-pdf-*")}, QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
}

} // namespace
} // namespace host
