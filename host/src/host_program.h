#pragma once

#include "app_delegate.h"
#include "main_window.h"
#include "single_instance.h"

#include <QList>
#include <QUrl>

#include <memory>

namespace host {

// The running program: the delegate, the main window and the server for later launches, wired
// in the order the program starts them. The window outlives the delegate, whose channel lives on
// the window's messenger.
class HostProgram {
public:
    // `listener` is absent when the program runs without the single-instance hand-off.
    HostProgram(std::optional<SingleInstance::Listener> listener, const QList<QUrl>& launchUrls);
    ~HostProgram();
    HostProgram(const HostProgram&) = delete;
    HostProgram& operator=(const HostProgram&) = delete;

    [[nodiscard]] MainWindow& window() { return window_; }
    [[nodiscard]] AppDelegate& delegate() { return delegate_; }

private:
    // Brings the window to the front, out of the dock or from behind others.
    void raiseWindow();

    MainWindow window_;
    AppDelegate delegate_;
    std::unique_ptr<SingleInstanceServer> server_;
};

} // namespace host
