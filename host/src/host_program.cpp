#include "host_program.h"

#include <QApplication>
#include <QTimer>

namespace host {

HostProgram::HostProgram(std::optional<SingleInstance::Listener> listener, const QList<QUrl>& launchUrls)
{
    QApplication::setQuitOnLastWindowClosed(AppDelegate::applicationShouldTerminateAfterLastWindowClosed());
    delegate_.setMainWindow(&window_);
    if (listener) {
        server_ = std::make_unique<SingleInstanceServer>(std::move(*listener), [this](const QList<QUrl>& urls) {
            // A later launch, with files or without, means the user wants this program in front.
            raiseWindow();
            delegate_.openUrls(urls);
        });
    }
    delegate_.applicationWillFinishLaunching();
    window_.show();
    // Files the program was launched with are an open request like any later one.
    if (!launchUrls.isEmpty()) {
        delegate_.openUrls(launchUrls);
    }
    QTimer::singleShot(0, &delegate_, &AppDelegate::applicationDidFinishLaunching);
}

HostProgram::~HostProgram() = default;

void HostProgram::raiseWindow()
{
    if (window_.isMinimized()) {
        window_.showNormal();
    }
    window_.show();
    window_.raise();
    window_.activateWindow();
}

} // namespace host
