#include "main_window.h"

#include "engine_view.h"
#include "host_channels.h"

namespace host {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("mainWindow"));
    resize(1280, 820);
    setMinimumSize(800, 560);

    // The order matters: the application's entry runs first, then the plugins, then the host
    // channels, so that every channel exists before the first call the application can make
    // arrives (calls are delivered from the event loop, never during construction).
    engineView_ = new EngineView(this);
    const QRect frame = geometry();
    setCentralWidget(engineView_);
    // Installing the content must never move or resize the window.
    setGeometry(frame);
    registerGeneratedPlugins(*engineView_);
    registerHostChannels(*engineView_);
    setWindowTitle(QStringLiteral("PDF VELMORA"));
}

MainWindow::~MainWindow() = default;

} // namespace host
