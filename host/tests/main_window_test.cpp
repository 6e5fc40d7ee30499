// Guards the host's start: the application's root becomes the window's content without moving the
// window, the title is always the product's, plugins register in their fixed order, and the real
// program comes up with the application library loaded.
#include "engine_view.h"
#include "main_window.h"
#include "package_info_plugin.h"
#include "support/run_task.h"

#include <channels/method_channel.h>

#include <QApplication>
#include <QCoroTask>
#include <QFile>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

TEST(MainWindow, ContentIsTheApplicationRootAndTheTitleIsFixed)
{
    // The title is set last, after the application's entry and the plugins had their turn.
    host::MainWindow window;
    EXPECT_EQ(window.windowTitle(), QStringLiteral("PDF VELMORA"));
    EXPECT_EQ(window.centralWidget(), &window.engineView());
    ASSERT_NE(window.engineView().applicationRoot(), nullptr);
    EXPECT_EQ(window.engineView().applicationRoot()->objectName(), QStringLiteral("appRoot"));
    // The test screen (800 x 600) is smaller than the usual 1280 x 820: the window and its
    // minimum stay within it, with room for a frame.
    const QSize room = window.screen()->availableGeometry().size();
    ASSERT_LT(room.height(), 820);
    EXPECT_LT(window.width(), room.width());
    EXPECT_LT(window.height(), room.height());
    EXPECT_LT(window.minimumHeight(), room.height());
    EXPECT_LE(window.minimumWidth(), 800);
}

TEST(MainWindow, PluginsRegisterInTheirFixedOrder)
{
    host::MainWindow window;
    const QStringList expected = {QStringLiteral("DeepLinkPlugin"),    QStringLiteral("FileSelectorPlugin"), QStringLiteral("SecureStoragePlugin"),
                                  QStringLiteral("PackageInfoPlugin"), QStringLiteral("PdfEnginePlugin"),    QStringLiteral("PrintingPlugin"),
                                  QStringLiteral("SharePlugin"),       QStringLiteral("PreferencesPlugin"),  QStringLiteral("UrlLauncherPlugin")};
    EXPECT_EQ(window.engineView().registeredPluginKeys(), expected);
}

TEST(MainWindow, ThePackageInfoChannelAnswersTheVersion)
{
    host::MainWindow window;
    // The application's side of the same messenger the host registered on.
    channels::InProcessMessenger& messenger = window.engineView().messengerForTests();
    channels::MethodChannel channel(messenger.application(), QString::fromLatin1(host::PackageInfoPlugin::channelName));
    const channels::EncodableValue info = app::testing::run(channel.invokeMethod(QStringLiteral("getAll")));
    ASSERT_NE(info.asMap(), nullptr);
    EXPECT_EQ(*channels::findKey(*info.asMap(), u"version")->asString(), QStringLiteral(VELMORA_VERSION));
    EXPECT_EQ(*channels::findKey(*info.asMap(), u"appName")->asString(), QStringLiteral("PDF VELMORA"));
    EXPECT_THROW((void)app::testing::run(channel.invokeMethod(QStringLiteral("getall"))), channels::MissingPluginException);
}

TEST(HostProgram, StartsWithTheApplicationLibraryLoaded)
{
    QTemporaryDir home;
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(VELMORA_HOST_BINARY), {});
    ASSERT_TRUE(program.waitForStarted(10000));
    // Wait until the dynamic linker has mapped libApp.so into the process.
    const QString maps = QStringLiteral("/proc/%1/maps").arg(program.processId());
    bool loaded = false;
    for (int i = 0; i < 200 && !loaded; ++i) {
        QFile file(maps);
        loaded = file.open(QIODevice::ReadOnly) && file.readAll().contains("/libApp.so");
        if (!loaded) {
            QTest::qWait(25);
        }
    }
    EXPECT_TRUE(loaded);
    EXPECT_EQ(program.state(), QProcess::Running);
    program.terminate();
    EXPECT_TRUE(program.waitForFinished(10000));
}

} // namespace
