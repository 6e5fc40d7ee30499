#include <QApplication>
#include <QStandardPaths>
#include <QThreadPool>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_FONT_DPI", "96");
    QApplication application(argc, argv);
    // Nothing a test starts may touch the real user's data folders.
    QStandardPaths::setTestModeEnabled(true);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // Pool threads are joined before the leak check at exit: each keeps OpenSSL state of its own
    // that is freed only when the thread ends.
    QThreadPool::globalInstance()->waitForDone();
    return result;
}
