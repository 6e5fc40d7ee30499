#pragma once

#include <QWidget>

namespace channels {
class BinaryMessenger;
}

namespace app {

// What the host hands the application library when it starts it.
struct EngineContext {
    // The application's side of the messenger shared with the host.
    channels::BinaryMessenger& messenger;
};

// The application library's entry point: runs the start-up and returns the root widget that the
// host installs as its window's content. Called once per engine, on the UI thread.
QWidget* runApplication(const EngineContext& context, QWidget* parent);

} // namespace app
