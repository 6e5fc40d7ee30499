// Screens of the application's foundation: the information dialog over the library's home.
#include "ui/screens/screen_harness.h"

#include "palvex_pdf/ui/home/library_page.h"
#include "palvex_pdf/ui/kit/dialog_overlay.h"
#include "palvex_pdf/ui/shell/app_information_dialog.h"

#include <channels/binary_messenger.h>
#include <channels/method_channel.h>

#include <QTest>

namespace app::testing {
namespace {

// Shows the information dialog over the library page with a fake host answering the package-info
// channel. The handler is set before the dialog is created, so an answer is ready whenever the
// dialog asks. Once loaded, the dialog is captured, checked for layout and closed with Escape.
TEST_F(ScreenTest, AppInformationDialogShowsVersionAndBuild)
{
    channels::MethodChannel host(messenger().host(), QStringLiteral("pdf_velmora/package_info"));
    host.setMethodCallHandler([](const channels::MethodCall&, channels::MethodResultPtr result) {
        result->success(channels::makeMap({{QStringLiteral("appName"), "PDF VELMORA"},
                                           {QStringLiteral("version"), "1.0.0"},
                                           {QStringLiteral("buildNumber"), "7"}}));
    });
    show(new LibraryPage(context()), QSize(1280, 800));
    auto* dialog = new AppInformationDialog(messenger().application(), timers());
    auto shown = DialogOverlay::showRoute(&window(), dialog);
    // The answer arrives asynchronously, so the capture has to wait for the loaded state to show
    // the version.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->state() == AppInformationDialog::State::loaded; }, 60'000));
    capture(QStringLiteral("app-information-dialog"));

    expectSound();
    expectCentred(QStringLiteral("app_information_dialog"));
    EXPECT_FALSE(rectOf(QStringLiteral("app_information_version")).isEmpty());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    // Finishes only when the route has ended, so it also proves that Escape closed the dialog.
    run(std::move(shown));
}

} // namespace
} // namespace app::testing
