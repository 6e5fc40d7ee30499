// Guards the installation dialog: blank or padded values shown raw, a silent host leaving the
// spinner forever, a late answer overwriting the error, a reopened dialog showing stale data.
#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/ui/kit/dialog_overlay.h"
#include "palvex_pdf/ui/shell/app_information_dialog.h"
#include "support/manual_timer_source.h"
#include "support/test_support.h"

#include <channels/binary_messenger.h>
#include <channels/method_channel.h>

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace app {
namespace {

using namespace std::chrono_literals;
using channels::EncodableValue;

// Expected texts come from the Spanish table because the test window has no language scope
// installed and the dialog is expected to read Spanish there. Looking them up by key keeps the
// assertions independent of the wording.
QString spanish(const QString& key)
{
    return AppStrings::spanish().t(key);
}

// Plays the host at the other end of an in-process channel and drives the dialog's timeout by
// hand. The host is built from the messenger, so the messenger must stay declared before it.
class AppInformationDialogTest : public ::testing::Test {
protected:
    AppInformationDialogTest()
    {
        host.setMethodCallHandler([this](const channels::MethodCall& call, channels::MethodResultPtr result) {
            ++calls;
            EXPECT_EQ(call.method, QStringLiteral("getAll"));
            if (answer) {
                answer(result);
            } else {
                // With no answer set, the call is counted but left pending, which is how a silent
                // host is imitated. A test can still reply later through the stored result.
                held.push_back(result);
            }
        });
        window.resize(800, 600);
        window.show();
    }

    // The route's task is kept so that TearDown can run it to its end once the dialog is closed.
    AppInformationDialog* open()
    {
        auto* dialog = new AppInformationDialog(messenger.application(), clock);
        shown.push_back(DialogOverlay::showRoute(&window, dialog));
        return dialog;
    }

    // Gives an empty string both for a missing label and for a label without text, so an isEmpty()
    // check accepts either.
    static QString textOf(const QWidget* dialog, const QString& name)
    {
        const auto* label = dialog->findChild<QLabel*>(name);
        return label != nullptr ? label->text() : QString();
    }

    // The 60 seconds are a ceiling for slow machines: qWaitFor runs the event loop and returns as
    // soon as the state matches.
    static void waitFor(const AppInformationDialog* dialog, AppInformationDialog::State state)
    {
        EXPECT_TRUE(QTest::qWaitFor([&] { return dialog->state() == state; }, 60'000));
    }

    void TearDown() override
    {
        // Overlays are finished first because a route's task ends with its dialog; running the
        // task of an open one would wait for a close that nobody triggers.
        for (auto* overlay : DialogOverlay::openOver(&window)) {
            overlay->finish();
        }
        for (auto& task : shown) {
            testing::run(std::move(task));
        }
    }

    channels::InProcessMessenger messenger;
    channels::MethodChannel host{messenger.host(), QStringLiteral("pdf_velmora/package_info")};
    std::function<void(const channels::MethodResultPtr&)> answer;
    std::vector<channels::MethodResultPtr> held;
    int calls = 0;
    testing::ManualTimerSource clock;
    QWidget window;
    std::vector<QCoro::Task<std::any>> shown;
};

TEST_F(AppInformationDialogTest, ValuesAreTrimmedAndBlankOnesReadNotAvailable)
{
    // "  1.4.2 \n" must come out as 1.4.2, while three spaces trim to nothing and must read as the
    // not-available text.
    answer = [](const channels::MethodResultPtr& result) {
        result->success(channels::makeMap({{QStringLiteral("appName"), "PDF VELMORA"},
                                           {QStringLiteral("version"), "  1.4.2 \n"},
                                           {QStringLiteral("buildNumber"), "   "}}));
    };
    auto* dialog = open();
    EXPECT_EQ(dialog->objectName(), QStringLiteral("app_information_dialog"));
    // No events have been processed since open(), so the loading text is still expected even
    // though the host answers at once.
    EXPECT_FALSE(textOf(dialog, QStringLiteral("app_information_loading")).isEmpty());
    waitFor(dialog, AppInformationDialog::State::loaded);
    EXPECT_EQ(textOf(dialog, QStringLiteral("app_information_version")),
              spanish(QStringLiteral("appInfo.installedVersion")).replace(QStringLiteral("{version}"), QStringLiteral("1.4.2")));
    EXPECT_EQ(textOf(dialog, QStringLiteral("app_information_build")),
              spanish(QStringLiteral("appInfo.updateNumber"))
                  .replace(QStringLiteral("{build}"), spanish(QStringLiteral("appInfo.notAvailable"))));
}

TEST_F(AppInformationDialogTest, FailedOrShapelessAnswersShowTheLoadError)
{
    // Four ways to give no usable data: an error, a success without a value, a success holding a
    // string instead of a map, and a method the host does not implement.
    const std::vector<std::function<void(const channels::MethodResultPtr&)>> failures{
        [](const auto& r) { r->error(QStringLiteral("unavailable")); },
        [](const auto& r) { r->success(); },
        [](const auto& r) { r->success(EncodableValue(QStringLiteral("1.0"))); },
        [](const auto& r) { r->notImplemented(); },
    };
    for (const auto& failure : failures) {
        answer = failure;
        auto* dialog = open();
        // Dialogs of earlier rounds stay open until TearDown, so every check looks only inside the
        // dialog of its own round.
        waitFor(dialog, AppInformationDialog::State::failed);
        EXPECT_EQ(textOf(dialog, QStringLiteral("app_information_error")), spanish(QStringLiteral("appInfo.loadError")));
        EXPECT_TRUE(textOf(dialog, QStringLiteral("app_information_version")).isEmpty());
    }
}

TEST_F(AppInformationDialogTest, SilentHostTimesOutAfterTenSecondsAndItsLateAnswerIsIgnored)
{
    auto* dialog = open();
    // The call must have reached the host before going on, since the late answer below is sent
    // through held.front().
    ASSERT_TRUE(QTest::qWaitFor([&] { return held.size() == 1; }, 60'000));
    // 9999 ms leaves the dialog loading and one more reaches the 10000 ms limit, so the boundary
    // is checked without real waiting.
    clock.advance(9999ms);
    EXPECT_EQ(dialog->state(), AppInformationDialog::State::loading);
    clock.advance(1ms);
    EXPECT_EQ(dialog->state(), AppInformationDialog::State::failed);

    held.front()->success(channels::makeMap({{QStringLiteral("version"), "9.9"}}));
    // Runs the event loop briefly so that a wrongly accepted late answer would have time to change
    // the state.
    QTest::qWait(20);
    EXPECT_EQ(dialog->state(), AppInformationDialog::State::failed);
    EXPECT_FALSE(textOf(dialog, QStringLiteral("app_information_error")).isEmpty());
}

TEST_F(AppInformationDialogTest, EveryOpeningReadsAgain)
{
    QString version = QStringLiteral("1.0");
    // Captures version by reference, so the host's second reply carries the value assigned between
    // the two openings.
    answer = [&](const channels::MethodResultPtr& result) {
        result->success(channels::makeMap({{QStringLiteral("version"), version}, {QStringLiteral("buildNumber"), "7"}}));
    };
    auto* first = open();
    waitFor(first, AppInformationDialog::State::loaded);
    DialogOverlay::of(first)->finish();
    version = QStringLiteral("2.0");
    auto* second = open();
    waitFor(second, AppInformationDialog::State::loaded);
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(textOf(second, QStringLiteral("app_information_version")).contains(QStringLiteral("2.0")));
}

} // namespace
} // namespace app
