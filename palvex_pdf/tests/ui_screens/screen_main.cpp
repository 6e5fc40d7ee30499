#include "palvex_pdf/ui/app_theme.h"

#include <QApplication>
#include <QStandardPaths>

#include <gtest/gtest.h>

// The screen cases run on the X screen the wrapper started (DISPLAY), with the application's
// theme and a fixed font DPI, so text measures the same on every machine. Without a screen the
// program still lists its cases, and each one skips.
int main(int argc, char** argv)
{
    const bool onScreen = !qEnvironmentVariableIsEmpty("DISPLAY");
    qputenv("QT_QPA_PLATFORM", onScreen ? "xcb" : "offscreen");
    qputenv("QT_FONT_DPI", "96");
    QApplication application(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    app::AppTheme::install(application);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
