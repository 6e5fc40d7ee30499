// Guards the picked-PDF actions: the process-wide flag left set on some way out (every later
// action would be dropped), the checks run before the panel or not at all, a second panel for a
// double press, failures escaping to the menu or shown with the wrong text, and a picked file
// printed with the card layout offered.
#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/ui/account/global_pdf_actions.h"
#include "palvex_pdf/ui/kit/dialog_overlay.h"
#include "palvex_pdf/ui/kit/snack_bar_queue.h"
#include "support/manual_timer_source.h"
#include "support/scripted_file_panels.h"
#include "support/test_support.h"

#include <channels/method_channel.h>

#include <pdf_document/pdf_blank_document.h>

#include <QAbstractButton>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace app {
namespace {

using testing::run;

QString spanishText(const QString& key) { return AppStrings::spanish().format(key, {}); }

// These small coroutines never suspend: a QCoro task starts running when it is called, so the
// result or the exception is ready at once and only the panels and dialogs make an action wait.
QCoro::Task<bool> answerNow(bool value) { co_return value; }
QCoro::Task<> revealNow(bool fails)
{
    if (fails) {
        throw FileSystemException(QStringLiteral("No se pudo abrir WhatsApp"), QString(), EIO);
    }
    co_return;
}
// The bytes are taken by value so that the coroutine's frame owns them while the view is read.
QCoro::Task<SecureBytes> sheetOf(QByteArray bytes) { co_return SecureBytes(QByteArrayView(bytes)); }

// Runs the real exporter, guide and printer with their outer steps replaced by recording lambdas.
// A test can therefore see what was handed over, and can make a step fail through the switches
// below.
class GlobalPdfActionsTest : public ::testing::Test {
protected:
    GlobalPdfActionsTest()
    {
        window.resize(1000, 700);
        // The screen is a child of the window rather than the window itself, so a test can delete
        // it and still read messages from the window.
        screen = new QWidget(&window);
        screen->resize(window.size());
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Plays the host's side of the print channel. The call is recorded before the answer is
        // chosen, so refused prints are counted too.
        printHost.setMethodCallHandler([this](const channels::MethodCall& call, const channels::MethodResultPtr& result) {
            printCalls.push_back(call);
            if (printFails) {
                result->error(QStringLiteral("print_failed"), QStringLiteral("La impresora no respondió."));
            } else {
                result->success(true);
            }
        });
        // The size is A4 in points. Two pages matter because the print test checks that even a
        // document of that length is not offered the card layout.
        const pdf::Bytes pdf = pdf::PdfBlankDocument::create({595.28, 841.89}, 2);
        twoPages = QByteArray(reinterpret_cast<const char*>(pdf.data()), static_cast<qsizetype>(pdf.size()));
    }

    ~GlobalPdfActionsTest() override
    {
        for (auto* overlay : DialogOverlay::openOver(&window)) {
            overlay->finish();
        }
        // Checked after every test because the flag outlives the fixture: one left set here would
        // make actions in later tests end without doing anything.
        EXPECT_FALSE(GlobalPdfActions::isRunning()) << "an action ended with the flag still set";
    }

    // Each call builds an independent set, as two menus would have. The lambdas capture the
    // fixture, so they read its switches when they run and a test may flip one after this call,
    // but the result must not be used once the fixture is gone.
    GlobalPdfActions actions()
    {
        PdfExporter::Steps exportSteps;
        exportSteps.pickSaveLocation = [this](QString name) { return panels.saveFile(screen, std::move(name), FileTypeGroup::pdf()); };
        exportSteps.shareWithHost = [](const SecureBytes&, QString, std::optional<QRectF>) { return answerNow(true); };
        exportSteps.emailWithHost = [this](const SecureBytes& bytes, QString name) {
            emailed.emplace_back(bytes.view().toByteArray(), name);
            return answerNow(true);
        };
        PdfWhatsAppGuide::Steps whatsAppSteps{[this] { return answerNow(whatsAppInstalled); },
                                              [this](QString path) {
                                                  revealed.push_back(path);
                                                  return revealNow(revealFails);
                                              }};
        // Records the source bytes and the orientation, then returns fixed bytes, so the tests
        // check what is asked of the layout step without rendering a page.
        PdfPrinter printer(messenger.application(), [this](const SecureBytes& bytes, bool landscape) {
            sheets.emplace_back(bytes.view().toByteArray(), landscape);
            return sheetOf("%PDF-a4-sheet");
        });
        return GlobalPdfActions({panels, PdfExporter(std::move(exportSteps)), PdfWhatsAppGuide(std::move(whatsAppSteps)),
                                 std::move(printer)});
    }

    QString file(const QString& name, const QByteArray& bytes = "%PDF-1.7 picked")
    {
        const QString path = QDir(folder.path()).filePath(name);
        testing::writeFile(path, bytes);
        return path;
    }

    // The last overlay in the list is taken as the current dialog; null means none is open.
    [[nodiscard]] QWidget* dialog() const
    {
        const auto open = DialogOverlay::openOver(&window);
        return open.empty() ? nullptr : open.back()->dialog();
    }

    // The dialog appears only after earlier asynchronous steps, so this waits for the button
    // instead of looking once. A failed wait ends this helper but not the test.
    void click(const QString& name)
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog() != nullptr && dialog()->findChild<QAbstractButton*>(name) != nullptr; }, 60'000))
            << name.toStdString();
        QTest::mouseClick(dialog()->findChild<QAbstractButton*>(name), Qt::LeftButton);
    }

    [[nodiscard]] QString message() const
    {
        const SnackBarQueue* queue = SnackBarQueue::find(&window);
        return queue != nullptr ? queue->currentText() : QString();
    }

    // The messenger must come before the channel that is built on it, and the window before its
    // queue. The screen is deleted by the window unless a test has deleted it first.
    QTemporaryDir folder;
    testing::ScriptedFilePanels panels;
    channels::InProcessMessenger messenger;
    channels::MethodChannel printHost{messenger.host(), QString::fromUtf16(PdfPrinter::channelName)};
    testing::ManualTimerSource clock;
    QWidget window;
    QWidget* screen;
    SnackBarQueue* snackBars = new SnackBarQueue(&window, clock);
    QByteArray twoPages;

    std::vector<std::pair<QByteArray, QString>> emailed;
    bool whatsAppInstalled = true;
    bool revealFails = false;
    std::vector<QString> revealed;
    std::vector<std::pair<QByteArray, bool>> sheets;
    std::vector<channels::MethodCall> printCalls;
    bool printFails = false;
};

TEST_F(GlobalPdfActionsTest, TheChoiceIsCheckedAfterThePanel)
{
    const GlobalPdfActions global = actions();
    const QString scan = file(QStringLiteral("Scan.PDF"), "%PDF scan");
    const QString notes = file(QStringLiteral("notes.txt"));
    const QString gone = file(QStringLiteral("gone.pdf"));
    // The last case is a directory whose name ends in .pdf, so checking the extension alone would
    // let it through. It shares its message with the wrong type and the vanished file.
    const struct {
        std::optional<QString> choice;
        QString message;
        bool emailed;
    } cases[] = {
        {std::nullopt, QString(), false},
        {scan, QString(), true},
        {notes, spanishText(QStringLiteral("global.chooseAvailablePdf")), false},
        {gone, spanishText(QStringLiteral("global.chooseAvailablePdf")), false},
        {folder.path() + QStringLiteral("/folder.pdf"), spanishText(QStringLiteral("global.chooseAvailablePdf")), false},
    };
    QDir(folder.path()).mkdir(QStringLiteral("folder.pdf"));
    for (const auto& c : cases) {
        // The list grows over the whole loop, so each case compares against its own start: for the
        // scan it goes from 0 to 1, and for the notes it stays at 1, a difference of 0.
        const std::size_t before = emailed.size();
        // Several cases expect the same text, so a message left from the case before could make
        // the next one pass wrongly.
        snackBars->clearAll();
        auto done = global.emailPickedPdf(screen);
        // The flag is already set when the call returns, before anything has been awaited; that is
        // what stops a quick second press.
        EXPECT_TRUE(GlobalPdfActions::isRunning());
        ASSERT_EQ(panels.waitingCount(), 1);
        EXPECT_EQ(panels.requests().back().types, std::vector{FileTypeGroup::pdf()});
        // Comparing an empty optional with a string is false, so the cancelled case does not
        // remove the file.
        if (c.choice == gone) {
            // Removed between the choice and the check.
            QFile::remove(gone);
        }
        panels.answer(c.choice ? std::optional(QStringList{*c.choice}) : std::nullopt);
        run(std::move(done));
        EXPECT_FALSE(GlobalPdfActions::isRunning());
        EXPECT_EQ(message(), c.message) << c.choice.value_or(QStringLiteral("cancel")).toStdString();
        EXPECT_EQ(emailed.size() - before, c.emailed ? 1u : 0u);
    }
    ASSERT_EQ(emailed.size(), 1u);
    // The stem is kept and the extension comes out in lower case, so "Scan.PDF" is sent as
    // "Scan.pdf". The bytes are those of the picked file.
    EXPECT_EQ(emailed[0], std::make_pair(QByteArray("%PDF scan"), QStringLiteral("Scan.pdf")));
}

TEST_F(GlobalPdfActionsTest, OneActionAtATimeInTheWholeProcess)
{
    const GlobalPdfActions menu = actions();
    const GlobalPdfActions otherMenu = actions();
    // The second call repeats the action on the same object, while the third is a different action
    // on another object. Both must be dropped, which shows the flag is shared and not kept per
    // menu or per action.
    auto first = menu.printPickedPdf(screen);
    auto second = menu.printPickedPdf(screen);
    auto third = otherMenu.whatsAppPickedPdf(screen);
    // The dropped calls have to finish while the first still waits at its panel; had they queued
    // behind it, these runs would not end.
    run(std::move(second));
    run(std::move(third));
    EXPECT_EQ(panels.requests().size(), 1u) << "a second press opened a second panel";
    panels.cancel();
    run(std::move(first));
    EXPECT_EQ(message(), QString());

    // Released: the next press asks again.
    auto next = otherMenu.emailPickedPdf(screen);
    // The request list is cumulative: one from the first action and one from this.
    EXPECT_EQ(panels.requests().size(), 2u);
    panels.cancel();
    run(std::move(next));
}

TEST_F(GlobalPdfActionsTest, ClosingTheScreenWhileThePanelIsOpenEndsSilently)
{
    // Held by pointer so that it can be destroyed while its coroutine is suspended. After
    // resuming, the coroutine may use neither this object nor the screen.
    auto menu = std::make_unique<GlobalPdfActions>(actions());
    auto done = menu->printPickedPdf(screen);
    // The menu and its screen go while the panel is open.
    menu.reset();
    delete screen;
    // A text file would bring up the "choose an available PDF" message on a living screen, so the
    // empty message below shows that the action stopped because its screen was gone.
    panels.choose(file(QStringLiteral("a.txt")));
    run(std::move(done));
    EXPECT_FALSE(GlobalPdfActions::isRunning());
    EXPECT_EQ(message(), QString());
    EXPECT_TRUE(printCalls.empty());
}

TEST_F(GlobalPdfActionsTest, APickedPdfIsPrintedWithoutTheCardLayout)
{
    const GlobalPdfActions global = actions();
    const QString card = file(QStringLiteral("DNI.pdf"), twoPages);
    // The choice is given before the action starts, so the panel is answered as soon as it is
    // asked for and the test moves straight on to the layout dialog.
    panels.choose(card);
    auto done = global.printPickedPdf(screen);
    click(QStringLiteral("print-orientation-landscape"));
    // Looked for before the continue button is pressed, while the dialog is still open to search.
    EXPECT_EQ(dialog()->findChild<QAbstractButton*>(QStringLiteral("print-layout-id-card")), nullptr)
        << "a picked two-page PDF was offered the card layout";
    click(QStringLiteral("print-layout-continue"));
    run(std::move(done));
    ASSERT_EQ(sheets.size(), 1u);
    // The picked bytes arrive unchanged, and true is the landscape choice made above.
    EXPECT_EQ(sheets[0], std::make_pair(twoPages, true));
    ASSERT_EQ(printCalls.size(), 1u);
    EXPECT_EQ(*channels::findKey(*printCalls[0].arguments.asMap(), u"name"), channels::EncodableValue(QStringLiteral("DNI.pdf")));
    EXPECT_EQ(message(), QString());

    // A cancelled layout prints nothing; a failing printer is reported, not raised.
    panels.choose(card);
    done = global.printPickedPdf(screen);
    click(QStringLiteral("print-layout-cancel"));
    run(std::move(done));
    // Still the one call from the first print, so cancelling reached neither the printer nor its
    // channel.
    EXPECT_EQ(printCalls.size(), 1u);
    printFails = true;
    panels.choose(card);
    done = global.printPickedPdf(screen);
    click(QStringLiteral("print-layout-continue"));
    run(std::move(done));
    EXPECT_EQ(message(), spanishText(QStringLiteral("global.actionFailed")));
}

TEST_F(GlobalPdfActionsTest, WhatsAppHandOffAndItsFailures)
{
    const GlobalPdfActions global = actions();
    const QString picked = file(QStringLiteral("Contrato.pdf"));
    const QString copy = QDir(folder.path()).filePath(QStringLiteral("copia.pdf"));

    // Not installed: said before any dialog.
    whatsAppInstalled = false;
    panels.choose(picked);
    // No button is pressed for this run; a dialog would leave it waiting.
    run(global.whatsAppPickedPdf(screen));
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_EQ(message(), spanishText(QStringLiteral("home.whatsappUnavailable")));
    whatsAppInstalled = true;
    snackBars->clearAll();

    // Declined: no copy, no save panel.
    panels.choose(picked);
    auto done = global.whatsAppPickedPdf(screen);
    click(QStringLiteral("whatsapp-copy-cancel"));
    run(std::move(done));
    // The newest request is still the one that picked the source, so no save panel was asked for
    // after the refusal.
    EXPECT_EQ(panels.requests().back().kind, testing::ScriptedFilePanels::Kind::openFile);

    // Confirmed: the copy is saved where chosen and shown for WhatsApp.
    panels.choose(picked);
    done = global.whatsAppPickedPdf(screen);
    click(QStringLiteral("whatsapp-save-copy"));
    // The save panel opens some time after the click, and its suggested name can be read only once
    // the request is there.
    ASSERT_TRUE(QTest::qWaitFor([&] { return panels.waitingCount() == 1; }, 60'000));
    EXPECT_EQ(panels.requests().back().suggestedName, QStringLiteral("Contrato.pdf"));
    panels.choose(copy);
    run(std::move(done));
    // The copy must match the picked file byte for byte, and the path that is revealed is the
    // copy's, not the original's.
    EXPECT_EQ(testing::readFile(copy), testing::readFile(picked));
    EXPECT_EQ(revealed, std::vector{copy});
    EXPECT_EQ(message(), QString());

    // The destination exists now: nothing is overwritten.
    panels.choose(picked);
    done = global.whatsAppPickedPdf(screen);
    click(QStringLiteral("whatsapp-save-copy"));
    panels.choose(copy);
    run(std::move(done));
    // The destination is the file saved in the step before, so the same choice that worked then is
    // refused now.
    EXPECT_EQ(message(), spanishText(QStringLiteral("global.copyExists")));
    snackBars->clearAll();

    // WhatsApp did not open: the user learns where the copy stayed, for 12 seconds.
    revealFails = true;
    // A new name is needed because the first copy already exists, and the action would stop at
    // that check before it came to the failing reveal.
    const QString second = QDir(folder.path()).filePath(QStringLiteral("segunda.pdf"));
    panels.choose(picked);
    done = global.whatsAppPickedPdf(screen);
    click(QStringLiteral("whatsapp-save-copy"));
    panels.choose(second);
    run(std::move(done));
    // Only the path is checked, so the wording around it may change. The named widget below
    // confirms which message it is.
    EXPECT_TRUE(message().contains(second));
    EXPECT_NE(window.findChild<QWidget*>(QStringLiteral("whatsapp-open-failed")), nullptr);
}

} // namespace
} // namespace app
