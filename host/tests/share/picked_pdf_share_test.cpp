// Guards the picked-PDF actions against the host's real share and WhatsApp channels: a picked
// file's e-mail that never reaches the mail program through xdg-email, and WhatsApp's absence
// told only after a confirmation (or not at all) instead of before any dialog.
#include "conversion/support/conversion_fixtures.h"
#include "share/share_sandbox.h"
#include "share/vault_share_channel.h"
#include "share/whatsapp_guide_channel.h"
#include "support/run_task.h"
#include "support/scripted_file_panels.h"

#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/ui/account/global_pdf_actions.h"
#include "palvex_pdf/ui/kit/dialog_overlay.h"
#include "palvex_pdf/ui/kit/snack_bar_queue.h"

#include <channels/method_channel.h>

#include <QAbstractButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace host {
namespace {

// The printer takes a function that prepares the bytes for the sheet. No test here prints, so
// handing back a copy of the same bytes is enough to build the actions.
QCoro::Task<app::SecureBytes> noSheetNeeded(const app::SecureBytes& bytes, bool /*landscape*/) { co_return bytes.clone(); }

// Runs the picked-file actions without a home page: each test builds its own actions over the
// application end of messenger_, and the real channels answer at the host end. File panels are
// answered by panels_, messages are read from the snack bar of window_, and what the helper
// programs received is read from files in dir_.
class PickedPdfShareTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        // "root" and "bin" are needed by the recording share settings, "sysdata/applications" is
        // where a test installs a desktop entry, "picked" holds the source files and "copies"
        // receives saved ones.
        const QStringList environment = testing::shareSandboxEnvironment(dir_, {"root", "bin", "data", "sysdata/applications", "picked", "copies"});
        VaultShareChannel::Settings share = testing::recordingShareSettings(dir_, environment);
        shareHost_.setMethodCallHandler(VaultShareChannel::handlerFor(std::make_shared<VaultShareChannel>(nullptr, share)));

        WhatsAppGuideChannel::Settings whatsApp;
        whatsApp.environment = environment;
        // Each run adds one line with its arguments to gio.log, since OUT points at the temporary
        // folder, and succeeds. A test can therefore tell both whether the launcher ran and what
        // it was asked to do.
        whatsApp.gio = testing::writeScript(path(QStringLiteral("bin/gio")), "echo \"$*\" >> \"$OUT/gio.log\"");
        whatsApp.reveal.gio = whatsApp.gio;
        whatsApp.reveal.environment = environment;
        whatsAppHost_.setMethodCallHandler(WhatsAppGuideChannel::handlerFor(std::make_shared<WhatsAppGuideChannel>(whatsApp)));

        window_.resize(900, 600);
        // Owned by window_ as its child, so there is nothing to delete here.
        screen_ = new QWidget(&window_);
        window_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
        // The window owns the queue through the parent pointer, and message() finds it again from
        // the window. It has to exist before the first action runs, because the tests read
        // messages from it even when none was shown.
        new app::SnackBarQueue(&window_);
    }

    void TearDown() override
    {
        // A failed assertion can leave a test with its dialog still open. Finishing it here
        // happens while the window, the panels and the messenger it may use are still alive.
        for (auto* overlay : app::DialogOverlay::openOver(&window_)) {
            overlay->finish();
        }
    }

    QString path(const QString& name) const { return dir_.filePath(name); }
    QString picked(const QString& name)
    {
        const QString file = path(QStringLiteral("picked/")) + name;
        testing::writeFile(file, testing::minimalPdf());
        return file;
    }
    [[nodiscard]] QString message() { return app::SnackBarQueue::of(&window_).currentText(); }

    QTemporaryDir dir_;
    channels::InProcessMessenger messenger_;
    channels::MethodChannel shareHost_{messenger_.host(), VaultShareChannel::channelName};
    channels::MethodChannel whatsAppHost_{messenger_.host(), WhatsAppGuideChannel::channelName};
    app::testing::ScriptedFilePanels panels_;
    QWidget window_;
    QWidget* screen_ = nullptr;
};

TEST_F(PickedPdfShareTest, APickedPdfReachesTheMailProgramThroughXdgEmail)
{
    if (!testing::tool("xdg-email")) {
        GTEST_SKIP() << "xdg-email is not installed";
    }
    // The exporter and the WhatsApp guide both speak through messenger_.application(), which is
    // what brings their calls to the handlers installed in SetUp.
    const app::GlobalPdfActions actions({panels_, app::PdfExporter(messenger_.application(), panels_, screen_),
                                         app::PdfWhatsAppGuide(messenger_.application()),
                                         app::PdfPrinter(messenger_.application(), &noSheetNeeded)});
    // The answer is given before the action asks, so the panel finds it ready and the task can run
    // to its end without help.
    panels_.choose(picked(QStringLiteral("Informe.PDF")));
    app::testing::run(actions.emailPickedPdf(screen_));

    EXPECT_EQ(message(), QString());
    // Read with no further wait, so this also expects the action to finish only after the mail
    // program has done its work.
    EXPECT_EQ(testing::readFile(path(QStringLiteral("attached"))), testing::minimalPdf());
    const QUrlQuery query(QUrl(QString::fromUtf8(testing::readFile(path(QStringLiteral("mailto"))))));
    // The picked file ends in ".PDF" and the attachment is expected to end in ".pdf": the
    // extension is normalised on the way while the rest of the name stays.
    EXPECT_TRUE(query.queryItemValue(QStringLiteral("attach"), QUrl::FullyDecoded).endsWith(QStringLiteral("/Informe.pdf")));
    // The running mark is static, shared by every GlobalPdfActions object, so one left set here
    // would reach beyond this test.
    EXPECT_FALSE(app::GlobalPdfActions::isRunning());
}

TEST_F(PickedPdfShareTest, WhatsAppAnswersThroughItsDesktopEntry)
{
    const app::GlobalPdfActions actions({panels_, app::PdfExporter(messenger_.application(), panels_, screen_),
                                         app::PdfWhatsAppGuide(messenger_.application()),
                                         app::PdfPrinter(messenger_.application(), &noSheetNeeded)});
    const QString contract = picked(QStringLiteral("Contrato.pdf"));

    // Without a WhatsApp desktop entry the user is told before any dialog or save panel.
    panels_.choose(contract);
    app::testing::run(actions.whatsAppPickedPdf(screen_));
    EXPECT_TRUE(app::DialogOverlay::openOver(&window_).empty());
    // The single request is the one that picked the PDF. A second one would mean the save panel
    // had been opened although WhatsApp is missing.
    EXPECT_EQ(panels_.requests().size(), 1u);
    EXPECT_EQ(message(), app::AppStrings::spanish().t(QStringLiteral("home.whatsappUnavailable")));
    // The message of the first half is removed so that the empty message expected at the end
    // speaks for the second half alone.
    app::SnackBarQueue::of(&window_).clearAll();

    // The entry appears after the channel was started and has already answered once, so the second
    // call succeeds only if the application folders are looked up again for each call.
    testing::writeFile(path(QStringLiteral("sysdata/applications/com.example.WhatsApp.desktop")),
                       "[Desktop Entry]\nType=Application\nName=WhatsApp\nExec=whatsapp\n");
    const QString copy = path(QStringLiteral("copies/Contrato.pdf"));
    panels_.choose(contract);
    // Kept as a running task instead of being run to its end, because it stops at the dialog and
    // then at the save panel, and the test has to answer both.
    auto done = actions.whatsAppPickedPdf(screen_);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app::DialogOverlay::openOver(&window_).empty(); }, 60'000));
    // Found by object name, which does not change with the language of the button's text.
    auto* save = app::DialogOverlay::openOver(&window_).back()->dialog()->findChild<QAbstractButton*>(QStringLiteral("whatsapp-save-copy"));
    ASSERT_NE(save, nullptr);
    QTest::mouseClick(save, Qt::LeftButton);
    // Here the panel is answered only once it is waiting, which shows that the click on the button
    // is what opened it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return panels_.waitingCount() == 1; }, 60'000));
    panels_.choose(copy);
    app::testing::run(std::move(done));

    EXPECT_EQ(testing::readFile(copy), testing::minimalPdf());
    // Each launcher run ends its line with a newline, so the split leaves an empty last part,
    // which is skipped. The first line left is the first run.
    const QStringList gio = QString::fromUtf8(testing::readFile(path(QStringLiteral("gio.log")))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_FALSE(gio.isEmpty());
    EXPECT_TRUE(gio.constFirst().startsWith(QStringLiteral("launch "))) << gio.constFirst().toStdString();
    EXPECT_EQ(message(), QString());
}

} // namespace
} // namespace host
