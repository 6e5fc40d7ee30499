#pragma once

#include "palvex_pdf/platform/package_info.h"
#include "palvex_pdf/ui/kit/app_dialog.h"

#include <QCoroTask>

#include <chrono>
#include <optional>

namespace channels {
class BinaryMessenger;
}

namespace app {

class TimerSource;

// Tells which version of the application is installed: the version text and the build number
// from the host's version data, read once each time the dialog opens and given 10 seconds.
class AppInformationDialog : public AppDialog {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds readTimeout{10000};

    AppInformationDialog(channels::BinaryMessenger& messenger, TimerSource& timers, QWidget* parent = nullptr);

    enum class State { loading, loaded, failed };
    [[nodiscard]] State state() const { return state_; }

    // The text trimmed, or the "not available" text when nothing remains.
    static QString availableValue(const QObject* context, const QString& text);

private:
    void showLoading();
    void showInformation(const PackageInfo& info);
    void showFailure();

    State state_ = State::loading;
};

// Shows the dialog over `context` and completes when it is closed.
QCoro::Task<> showAppInformationDialog(QWidget* context, channels::BinaryMessenger& messenger, TimerSource& timers);

} // namespace app
