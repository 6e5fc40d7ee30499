#pragma once

// Helpers shared by the host's tests: the application's end of the document-open channel, and how
// long a test waits for the real program.
#include "app_delegate.h"
#include "engine_view.h"
#include "main_window.h"

#include <channels/method_channel.h>
#include <palvex_pdf/platform/document_open_queue.h>
#include <palvex_pdf/ui/home/library_page.h>

#include "support/run_task.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTest>

#include <gtest/gtest.h>

namespace host::testing {

// How long a test waits for a launch of the real program or its socket.
inline constexpr int patienceMs = 60000;

// The application's end of a window's document-open channel.
class ApplicationSide {
public:
    explicit ApplicationSide(MainWindow& window)
        : channel_(window.engineView().messengerForTests().application(), QString::fromUtf16(AppDelegate::documentChannelName))
    {
        // The application's home takes the channel as it starts: its bridge is closed (a fetch
        // it has not made yet is never made) and this side takes the channel over.
        EXPECT_TRUE(QTest::qWaitFor([&window] { return window.findChild<app::LibraryPage*>() != nullptr; }, patienceMs));
        if (auto* home = window.findChild<app::LibraryPage*>(); home != nullptr && home->documentOpen() != nullptr) {
            app::testing::run(home->documentOpen()->dispose());
            // A fetch it already sent is answered now, before the test's host side exists.
            for (int i = 0; i < 4; ++i) {
                QCoreApplication::processEvents();
            }
        }
        channel_.setMethodCallHandler([this](const channels::MethodCall& call, const channels::MethodResultPtr& result) {
            announcements += call.method == QStringLiteral("filesAvailable") ? 1 : 0;
            result->success();
        });
    }

    QStringList take()
    {
        const channels::EncodableValue answer = app::testing::run(channel_.invokeMethod(QStringLiteral("takePendingPaths")));
        QStringList paths;
        for (const channels::EncodableValue& item : *answer.asList()) {
            paths.append(*item.asString());
        }
        return paths;
    }

    // Lets announcements already sent arrive.
    static void settle()
    {
        for (int i = 0; i < 4; ++i) {
            QCoreApplication::processEvents();
        }
    }

    channels::MethodChannel& channel() { return channel_; }
    int announcements = 0;

private:
    channels::MethodChannel channel_;
};

} // namespace host::testing
