#include "palvex_pdf/ui/shell/app_theme.h"

#include <QApplication>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// The screen cases run on the X screen the wrapper started (DISPLAY), with the application's
// theme and a fixed font DPI, so text measures the same on every machine. Without a screen the
// program still lists its cases, and each one skips.
int main(int argc, char** argv)
{
    const bool onScreen = !qEnvironmentVariableIsEmpty("DISPLAY");
    qputenv("QT_QPA_PLATFORM", onScreen ? "xcb" : "offscreen");
    qputenv("QT_FONT_DPI", "96");
    // The application's private temporary files (previews and the sweep of old ones at start)
    // stay inside this run: test programs run side by side.
    const QTemporaryDir cache;
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
    QApplication application(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    app::AppTheme::install(application);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
