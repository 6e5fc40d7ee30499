// The scan sheet as people see it, over the real main window (whose application installs its theme
// as in the program) on a virtual X screen, in the states a session goes through: searching, ready
// with two scanners, scanning, trouble (with the longest message of the table) and pages held.
// Each picture is written to build/screens/scanner-<state>.png (<state>@2x.png at scale 2) to be
// looked at; the layout facts the sheet promises are checked on the same widgets: its size, the
// pop-up and scan button widths, the margins, the guide above the pane's middle, and every text
// whole inside its control.
#include "app_delegate.h"
#include "main_window.h"
#include "scanner/scan_session_fixture.h"

#include <QDir>
#include <QScreen>

namespace host {
namespace {

using testing::FakeScannerDeviceLayer;
using testing::kFirst;
using testing::kSecond;

QString screensDirectory()
{
    const QString chosen = qEnvironmentVariable("VELMORA_SCREENS_DIR");
    return chosen.isEmpty() ? QStringLiteral(VELMORA_SOURCE_DIR "/build/screens") : chosen;
}

class ScanSheetScreen : public testing::ScanSessionFixture {
protected:
    ScanSheetScreen()
    {
        // Small enough to fit the 2560 × 1600 screen at scale 2.
        mainWindow.resize(1100, 760);
        parentWindow = &mainWindow;
        // As the program does: the application asks the document-open channel for paths at
        // start, and without it would show a failure under the sheet.
        delegate.setMainWindow(&mainWindow);
        delegate.applicationDidFinishLaunching();
    }

    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) {
            GTEST_SKIP() << "needs an X screen: run through scripts/with-virtual-screen";
        }
        ScanSessionFixture::SetUp();
        // The application comes up once its library is open, and installs its theme then: the
        // sheet is shown over it, as a user would first see it.
        ASSERT_TRUE(waitFor([this] {
            const auto* application = mainWindow.findChild<QWidget*>(QStringLiteral("palvexPdfApp"));
            return application != nullptr && application->isVisible();
        }));
    }

    // Waits for the sheet on screen, then writes the main window's area with the sheet over it.
    void capture(const QString& state)
    {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(operation->sheet()));
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
            QTest::qWait(20);
        }
        const QRect area = mainWindow.frameGeometry().united(operation->sheet()->frameGeometry());
        const QImage picture = mainWindow.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
        ASSERT_FALSE(picture.isNull());
        QDir().mkpath(screensDirectory());
        const QString suffix = mainWindow.devicePixelRatio() > 1.5 ? QStringLiteral("@2x") : QString();
        EXPECT_TRUE(picture.save(screensDirectory() + QStringLiteral("/scanner-") + state + suffix + QStringLiteral(".png")));
    }

    // What the sheet promises of its layout, and every shown text whole in its control.
    void expectSound() const
    {
        ScanSheet* sheet = operation->sheet();
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->size(), QSize(780, 650));
        EXPECT_TRUE(sheet->isModal());
        const auto rect = [sheet](QWidget* w) { return QRect(w->mapTo(sheet, QPoint(0, 0)), w->size()); };
        EXPECT_GE(sheet->deviceMenu->width(), 260);
        EXPECT_EQ(sheet->scanButton->width(), 130);
        EXPECT_EQ(rect(widget("scannerLabel")).left(), 20);
        EXPECT_EQ(rect(sheet->deviceMenu).left(), rect(widget("scannerLabel")).right() + 1 + 12);
        EXPECT_LE(rect(sheet->deviceMenu).right(), 780 - 20);
        EXPECT_EQ(rect(sheet->statusLabel).left(), 20);
        EXPECT_EQ(rect(sheet->statusLabel).top(), rect(sheet->deviceMenu).bottom() + 1 + 14);
        EXPECT_EQ(rect(sheet->scanPane).left(), 16);
        EXPECT_EQ(rect(sheet->scanPane).right(), 780 - 16 - 1);
        EXPECT_EQ(rect(sheet->saveButton).right(), 780 - 20 - 1);
        EXPECT_EQ(rect(sheet->saveButton).bottom(), 650 - 18 - 1);
        EXPECT_EQ(rect(sheet->cancelButton).right() + 1 + 12, rect(sheet->saveButton).left());
        const QRect pane = rect(sheet->scanPane);
        EXPECT_NEAR(rect(sheet->scanGuide).center().y(), pane.center().y() - 24, 1);
        EXPECT_EQ(rect(sheet->scanButton).top(), rect(sheet->scanGuide).bottom() + 1 + 20);
        EXPECT_EQ(rect(sheet->scanButton).center().x(), pane.center().x());
        for (QLabel* label : { sheet->statusLabel, sheet->scanGuide }) {
            EXPECT_LE(label->heightForWidth(label->width()), label->height()) << label->text().toStdString();
        }
        for (QPushButton* button : sheet->findChildren<QPushButton*>()) {
            if (button->isVisible()) {
                EXPECT_LE(button->sizeHint().width(), button->width()) << button->text().toStdString();
                EXPECT_TRUE(QRect(0, 0, 780, 650).contains(rect(button))) << button->text().toStdString();
            }
        }
        EXPECT_LE(sheet->deviceMenu->sizeHint().width(), sheet->deviceMenu->width());
    }

    MainWindow mainWindow;
    AppDelegate delegate;
};

TEST_F(ScanSheetScreen, Searching)
{
    startFake({}, {}, QStringLiteral("es"));
    ASSERT_TRUE(waitForStatus(text("searchingNetwork")));
    capture(QStringLiteral("searching"));
    expectSound();
    EXPECT_FALSE(shown("retryButton"));
    EXPECT_FALSE(enabled("scanButton"));
}

TEST_F(ScanSheetScreen, ReadyWithTwoScanners)
{
    startFake({ kFirst, kSecond }, {}, QStringLiteral("es"));
    ASSERT_TRUE(waitForStatus(text("ready")));
    capture(QStringLiteral("ready"));
    expectSound();
    EXPECT_TRUE(enabled("deviceMenu"));
    EXPECT_TRUE(enabled("scanButton"));

    // By keys alone: from the pop-up, Tab reaches the scan button and Space scans.
    ScanSheet* sheet = operation->sheet();
    sheet->activateWindow();
    sheet->deviceMenu->setFocus();
    ASSERT_TRUE(waitFor([sheet] { return sheet->deviceMenu->hasFocus(); }));
    QTest::keyClick(sheet->deviceMenu, Qt::Key_Tab);
    ASSERT_TRUE(sheet->scanButton->hasFocus());
    QTest::keyClick(sheet->scanButton, Qt::Key_Space);
    ASSERT_TRUE(waitFor([this] { return operation->pageCount() == 1; }));
}

TEST_F(ScanSheetScreen, Scanning)
{
    FakeScannerDeviceLayer& layer = startFake({ kFirst }, {}, QStringLiteral("en"));
    layer.behaviour[kFirst.name].scansByThemselves = false;
    ASSERT_TRUE(waitForStatus(text("ready")));
    click("scanButton");
    ASSERT_TRUE(waitForStatus(text("scanning")));
    capture(QStringLiteral("scanning"));
    expectSound();
    EXPECT_FALSE(enabled("scanButton"));
    EXPECT_FALSE(shown("retryButton"));
}

TEST_F(ScanSheetScreen, TroubleWithTheLongestMessage)
{
    ScanSessionSettings settings;
    settings.discoveryTimeout = std::chrono::milliseconds(100);
    startFake({}, settings, QStringLiteral("pt"));
    ASSERT_TRUE(waitForStatus(text("notDetected")));
    capture(QStringLiteral("trouble"));
    expectSound();
    EXPECT_TRUE(shown("retryButton"));
}

TEST_F(ScanSheetScreen, PagesHeld)
{
    startFake({ kFirst }, {}, QStringLiteral("es"));
    for (int page = 0; page < 3; ++page) {
        ASSERT_NO_FATAL_FAILURE(scanOnePage());
    }
    ASSERT_EQ(status(), text("pagesScanned", { { QStringLiteral("count"), QStringLiteral("3") } }));
    capture(QStringLiteral("pages-held"));
    expectSound();
    EXPECT_TRUE(enabled("saveButton"));
}

} // namespace
} // namespace host
