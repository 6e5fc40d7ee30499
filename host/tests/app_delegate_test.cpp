// Guards the document-open queue: PDFs only, standardised and kept once, announced on time and never lost before the application's view exists.
#include "app_delegate.h"
#include "engine_view.h"
#include "host_test_support.h"
#include "main_window.h"

#include <channels/method_channel.h>

#include <QApplication>
#include "support/run_task.h"

#include <QCoroTask>
#include <QTest>

#include <gtest/gtest.h>

namespace host {
namespace {

using channels::EncodableValue;

// Records which notifications reached the delegate base's own handling.
struct BaseRecorder : ApplicationDelegateBase::Listener {
    int willFinish = 0;
    int didFinish = 0;
    QList<QList<QUrl>> opened;
    void willFinishLaunching() override { ++willFinish; }
    void didFinishLaunching() override { ++didFinish; }
    void openUrls(const QList<QUrl>& urls) override { opened.append(urls); }
};

using testing::ApplicationSide;

QUrl file(const QString& path) { return QUrl::fromLocalFile(path); }

class AppDelegateTest : public ::testing::Test {
protected:
    AppDelegateTest() { delegate.addListener(base); }
    ~AppDelegateTest() override { delegate.removeListener(base); }

    MainWindow window;
    ApplicationSide application{window};
    AppDelegate delegate;
    BaseRecorder base;
};

TEST_F(AppDelegateTest, LaunchNotificationsCreateTheChannelOnceAndOnlyWillFinishRunsTheBase)
{
    delegate.applicationWillFinishLaunching(); // no main window yet: nothing is created
    EXPECT_FALSE(delegate.hasDocumentChannel());
    EXPECT_EQ(delegate.biometricKeyStore(), nullptr);
    delegate.openUrls({file(QStringLiteral("/docs/early.pdf"))}); // queued all the same
    EXPECT_EQ(base.willFinish, 1);

    delegate.setMainWindow(&window);
    delegate.applicationDidFinishLaunching();
    EXPECT_TRUE(delegate.hasDocumentChannel());
    // The vault key store comes with the document channel, once.
    HostVaultBiometricKeyStore* const keyStore = delegate.biometricKeyStore();
    EXPECT_NE(keyStore, nullptr);
    EXPECT_EQ(base.didFinish, 0);
    delegate.applicationWillFinishLaunching();
    EXPECT_EQ(base.willFinish, 2);
    EXPECT_EQ(delegate.biometricKeyStore(), keyStore);
    ApplicationSide::settle();
    EXPECT_EQ(application.announcements, 1); // created once, announced once for the waiting path
    EXPECT_EQ(application.take(), QStringList{QStringLiteral("/docs/early.pdf")});
    EXPECT_EQ(application.take(), QStringList{});
    EXPECT_THROW((void)app::testing::run(application.channel().invokeMethod(QStringLiteral("TakePendingPaths"))),
                 channels::MissingPluginException);
}

TEST_F(AppDelegateTest, AfterTheDelegateHasGoneTheQueueReadsEmpty)
{
    auto shortLived = std::make_unique<AppDelegate>();
    shortLived->setMainWindow(&window);
    shortLived->openUrls({file(QStringLiteral("/docs/a.pdf"))});
    shortLived.reset();
    EXPECT_EQ(application.take(), QStringList{});
}

TEST_F(AppDelegateTest, AContentThatIsNotTheApplicationsViewCreatesNothing)
{
    QMainWindow plain;
    plain.setCentralWidget(new QWidget);
    delegate.setMainWindow(&plain);
    delegate.openUrls({file(QStringLiteral("/docs/a.pdf"))});
    EXPECT_FALSE(delegate.hasDocumentChannel());
    EXPECT_EQ(delegate.biometricKeyStore(), nullptr);
    EXPECT_EQ(delegate.pendingPdfPaths(), QStringList{QStringLiteral("/docs/a.pdf")});
}

TEST_F(AppDelegateTest, OpenRequestsQueueStandardisedPdfPathsOnce)
{
    delegate.setMainWindow(&window);
    const QString decomposed = QStringLiteral("/docs/Cafe\u0301.pdf");
    const QString composed = QStringLiteral("/docs/Caf\u00e9.pdf");
    const QList<QUrl> urls = {
        file(QStringLiteral("/docs/sub/../Informe.PDF")),
        file(QStringLiteral("/docs/./notas.txt")),
        file(QStringLiteral("/docs/archivo.pdf.zip")),
        file(QStringLiteral("/docs/sin-extension")),
        QUrl(QStringLiteral("https://example.org/remote.pdf")),
        file(decomposed),
        file(QStringLiteral("/docs/Mixed.Pdf")),
    };
    delegate.openUrls(urls);
    delegate.openUrls({file(QStringLiteral("/docs/Informe.PDF")), file(composed)});
    ApplicationSide::settle();

    // The first open request found the window: one announcement from creating the channel, one
    // from the request; the repeated request announces again though nothing new was queued.
    EXPECT_EQ(application.announcements, 3);
    EXPECT_EQ(application.take(), (QStringList{QStringLiteral("/docs/Informe.PDF"), decomposed, QStringLiteral("/docs/Mixed.Pdf")}));
    ASSERT_EQ(base.opened.size(), 2);
    EXPECT_EQ(base.opened.first(), urls); // the base handling gets everything, unfiltered
}

TEST_F(AppDelegateTest, AnOpenRequestWithoutAPdfNeitherAnnouncesNorRaisesTheWindow)
{
    QWidget other;
    window.show();
    // The application's first frame settles before another window takes the focus.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(50);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    delegate.setMainWindow(&window);
    delegate.applicationWillFinishLaunching();

    delegate.openUrls({file(QStringLiteral("/docs/notas.txt"))});
    ApplicationSide::settle();
    EXPECT_EQ(application.announcements, 0);
    EXPECT_EQ(QApplication::activeWindow(), &other);
    EXPECT_EQ(base.opened.size(), 1);

    delegate.openUrls({file(QStringLiteral("/docs/a.pdf"))});
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    ApplicationSide::settle();
    EXPECT_EQ(application.announcements, 1);
}

} // namespace
} // namespace host
