// Guards how the real program's window meets a window manager: the manager places it (the program
// forces no position), its frame is whole on the screen, also at scale 2 on a full-HD screen
// where the usual sizes would not fit, it carries the product's icon, and the desktop can match it
// to its entry. Runs the built program on a virtual X screen of its own with openbox, both started
// and stopped by the test; the screen is written to build/screens/host-window-openbox<@2x>.png for
// people to look at.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

namespace {

// One X tool's output on `display`, or nothing when it failed.
std::optional<QString> xQuery(const QString& display, const QString& tool, const QStringList& arguments)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    process.setProcessEnvironment(env);
    process.start(tool, arguments);
    if (!process.waitForFinished(10000) || process.exitCode() != 0) {
        return std::nullopt;
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Stops a process the test started and waits for it.
void stop(QProcess& process)
{
    if (process.state() != QProcess::NotRunning) {
        process.terminate();
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished(10000);
        }
    }
}

QList<int> numbersAfter(const QString& text, const QString& label)
{
    const QRegularExpression pattern(QRegularExpression::escape(label) + QStringLiteral("\\s*(-?\\d+)"));
    const QRegularExpressionMatch match = pattern.match(text);
    return match.hasMatch() ? QList<int>{match.captured(1).toInt()} : QList<int>{};
}

struct ScreenCase {
    int screenWidth;
    int screenHeight;
    int scale;
    // The client area the window opens with, in device pixels; none where it only has to fit.
    std::optional<QSize> size;
    const char* picture;
};

class DesktopWindow : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(DesktopWindow, PlacedWholeOnScreenWithItsIconUnderAWindowManager)
{
    const int screenWidth = GetParam().screenWidth;
    const int screenHeight = GetParam().screenHeight;
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    const QString xprop = QStandardPaths::findExecutable(QStringLiteral("xprop"));
    const QString xwininfo = QStandardPaths::findExecutable(QStringLiteral("xwininfo"));
    if (xvfb.isEmpty() || openbox.isEmpty() || xprop.isEmpty() || xwininfo.isEmpty()) {
        GTEST_SKIP() << "Xvfb, openbox or the X tools are missing (scripts/install-deps installs them)";
    }
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());

    // A virtual screen managed by openbox. openbox has been seen to quit on its own at start in a
    // full parallel test run; that says nothing of the program, so a screen whose manager does not
    // come up is dropped and a fresh one started, and the manager's own words are shown if none does.
    QProcess server;
    QProcess manager;
    QString display;
    QProcessEnvironment env;
    QString managerWords;
    bool managing = false;
    for (int attempt = 0; attempt < 3 && !managing; ++attempt) {
        stop(manager);
        stop(server);
        // The server picks a free display itself and names it on its output.
        server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                            QStringLiteral("-screen"), QStringLiteral("0"),
                            QStringLiteral("%1x%2x24").arg(screenWidth).arg(screenHeight)});
        ASSERT_TRUE(server.waitForStarted(10000));
        for (int i = 0; i < 2400 && !server.canReadLine() && server.state() == QProcess::Running; ++i) {
            server.waitForReadyRead(25);
        }
        display = QStringLiteral(":") + QString::fromLatin1(server.readLine()).trimmed();
        if (display == QStringLiteral(":")) {
            managerWords += QStringLiteral("Xvfb named no display: ") + QString::fromLocal8Bit(server.readAllStandardError());
            continue;
        }

        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.remove(QStringLiteral("QT_SCALE_FACTOR"));
        manager.setProcessEnvironment(env);
        manager.start(openbox, {QStringLiteral("--sm-disable")});
        ASSERT_TRUE(manager.waitForStarted(10000));
        // openbox announces itself on the root window once it manages the screen.
        for (int i = 0; i < 2400 && !managing && manager.state() == QProcess::Running; ++i) {
            managing = xQuery(display, xprop, {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                           .value_or(QString())
                           .contains(QStringLiteral("window id"));
            if (!managing) {
                QTest::qWait(25);
            }
        }
        if (!managing) {
            managerWords += QStringLiteral("openbox on %1 (exit %2): ").arg(display).arg(manager.exitCode())
                + QString::fromLocal8Bit(manager.readAllStandardError()) + QLatin1Char('\n');
        }
    }
    ASSERT_TRUE(managing) << managerWords.toStdString();
    QProcessEnvironment programEnv = env;
    if (GetParam().scale != 1) {
        programEnv.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(GetParam().scale));
    }

    QProcess program;
    program.setProcessEnvironment(programEnv);
    program.start(QStringLiteral(VELMORA_HOST_BINARY), {});
    ASSERT_TRUE(program.waitForStarted(10000));

    // The program's window among the ones the manager lists, once it is mapped and framed.
    QString window;
    for (int i = 0; i < 800 && window.isEmpty(); ++i) {
        const QString clients =
            xQuery(display, xprop, {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST")}).value_or(QString());
        const auto ids = QRegularExpression(QStringLiteral("0x[0-9a-f]+")).globalMatch(clients);
        for (auto it = ids; it.hasNext();) {
            const QString id = it.next().captured(0);
            if (xQuery(display, xprop, {QStringLiteral("-id"), id, QStringLiteral("_NET_WM_NAME")})
                    .value_or(QString())
                    .contains(QStringLiteral("\"PDF VELMORA\""))) {
                window = id;
            }
        }
        if (window.isEmpty()) {
            QTest::qWait(25);
        }
    }
    ASSERT_FALSE(window.isEmpty()) << "the program's window never appeared";
    QTest::qWait(500);

    const QString hints = xQuery(display, xprop, {QStringLiteral("-id"), window, QStringLiteral("WM_NORMAL_HINTS")}).value_or(QString());
    EXPECT_FALSE(hints.contains(QStringLiteral("user specified location"))) << hints.toStdString();
    EXPECT_FALSE(hints.contains(QStringLiteral("program specified location"))) << hints.toStdString();

    const QString icon = xQuery(display, xprop, {QStringLiteral("-id"), window, QStringLiteral("_NET_WM_ICON")})
                             .value_or(QString());
    EXPECT_TRUE(icon.contains(QStringLiteral("Icon ("))) << "no _NET_WM_ICON: " << icon.left(200).toStdString();
    EXPECT_TRUE(icon.contains(QStringLiteral("Icon (48 x 48)"))) << "the icon lacks the size panels show";

    const QString wmClass = xQuery(display, xprop, {QStringLiteral("-id"), window, QStringLiteral("WM_CLASS")}).value_or(QString());
    EXPECT_TRUE(wmClass.contains(QStringLiteral("\"palvex_pdf\""))) << "the entry's StartupWMClass: " << wmClass.toStdString();

    // The frame: the client's place on the root less the decorations the manager put around it.
    const QString geometry = xQuery(display, xwininfo, {QStringLiteral("-id"), window}).value_or(QString());
    const QString extents = xQuery(display, xprop, {QStringLiteral("-id"), window, QStringLiteral("_NET_FRAME_EXTENTS")}).value_or(QString());
    const QRegularExpressionMatch frame =
        QRegularExpression(QStringLiteral("=\\s*(\\d+),\\s*(\\d+),\\s*(\\d+),\\s*(\\d+)")).match(extents);
    ASSERT_TRUE(frame.hasMatch()) << extents.toStdString();
    const QList<int> x = numbersAfter(geometry, QStringLiteral("Absolute upper-left X:"));
    const QList<int> y = numbersAfter(geometry, QStringLiteral("Absolute upper-left Y:"));
    const QList<int> width = numbersAfter(geometry, QStringLiteral("Width:"));
    const QList<int> height = numbersAfter(geometry, QStringLiteral("Height:"));
    ASSERT_TRUE(!x.isEmpty() && !y.isEmpty() && !width.isEmpty() && !height.isEmpty()) << geometry.toStdString();
    const int left = x[0] - frame.captured(1).toInt();
    const int top = y[0] - frame.captured(3).toInt();
    const int right = x[0] + width[0] + frame.captured(2).toInt();
    const int bottom = y[0] + height[0] + frame.captured(4).toInt();
    EXPECT_GT(frame.captured(3).toInt(), 0) << "openbox gave the window a title bar";
    EXPECT_GE(left, 0);
    EXPECT_GE(top, 0) << "the title bar is off the screen";
    EXPECT_LE(right, screenWidth);
    EXPECT_LE(bottom, screenHeight);
    if (GetParam().size) {
        EXPECT_EQ(QSize(width[0], height[0]), *GetParam().size);
    }
    // The smallest size the program asks for leaves room for the frame, so a maximised window
    // is never taller than the screen.
    const QRegularExpressionMatch minimum =
        QRegularExpression(QStringLiteral("minimum size: (\\d+) by (\\d+)")).match(hints);
    ASSERT_TRUE(minimum.hasMatch()) << hints.toStdString();
    EXPECT_LE(minimum.captured(1).toInt() + frame.captured(1).toInt() + frame.captured(2).toInt(), screenWidth);
    EXPECT_LE(minimum.captured(2).toInt() + frame.captured(3).toInt() + frame.captured(4).toInt(), screenHeight);

    const QString import = QStandardPaths::findExecutable(QStringLiteral("import"));
    if (!import.isEmpty()) {
        QDir().mkpath(QStringLiteral(VELMORA_BINARY_DIR "/screens"));
        QProcess grab;
        grab.setProcessEnvironment(env);
        grab.start(import, {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral(VELMORA_BINARY_DIR "/screens/%1.png").arg(QLatin1String(GetParam().picture))});
        grab.waitForFinished(30000);
    }

    stop(program);
    stop(manager);
    stop(server);
}

// The usual screen, and scale 2 on a full-HD screen (960 x 540 logical pixels), where the usual
// 1280 x 820 window would be twice the screen.
INSTANTIATE_TEST_SUITE_P(Screens, DesktopWindow,
                         ::testing::Values(ScreenCase{1600, 1000, 1, QSize(1280, 820), "host-window-openbox"},
                                           ScreenCase{1920, 1080, 2, std::nullopt, "host-window-openbox@2x"}),
                         [](const auto& instance) { return instance.param.scale == 1 ? std::string("Scale1") : std::string("Scale2FullHd"); });

} // namespace
