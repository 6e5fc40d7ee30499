#include <QApplication>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
#ifdef VELMORA_ON_SCREEN
    // A program of screen pictures draws on the X screen its wrapper started; without one it still
    // lists its cases, and each skips.
    qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb");
#else
    qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    qputenv("QT_FONT_DPI", "96");
    // The application's private temporary files (previews and the sweep of old ones at start)
    // stay inside this run: test programs run side by side.
    const QTemporaryDir cache;
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
    // Each test runs as its own process beside others, and every main window opens the library
    // under the test-mode data folder ($HOME/.qttest): a home of its own per process, so two
    // windows never share one library.
    const QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    QApplication application(argc, argv);
    // Nothing a test starts may touch the real user's data folders.
    QStandardPaths::setTestModeEnabled(true);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
