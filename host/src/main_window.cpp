#include "main_window.h"

#include "engine_view.h"
#include "host_channels.h"

#include <QIcon>
#include <QPixmap>

namespace host {

QIcon applicationIcon()
{
    // The sizes panels, task switchers and title bars ask for; each is drawn from the artwork once
    // so no desktop has to scale a large picture down itself.
    const QPixmap artwork(QStringLiteral(":/assets/pdf_velmora_icon.png"));
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        icon.addPixmap(size == artwork.width() ? artwork
                                               : artwork.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
    return icon;
}

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("mainWindow"));
    resize(1280, 820);
    setMinimumSize(800, 560);

    // The order matters: the application's entry runs first, then the plugins, then the host
    // channels, so that every channel exists before the first call the application can make
    // arrives (calls are delivered from the event loop, never during construction).
    engineView_ = new EngineView(this);
    const QSize size = this->size();
    setCentralWidget(engineView_);
    // Installing the content must never resize the window. Only the size is restored: a position
    // set by the program would be taken by the window manager as the user's choice and put the
    // window where the program said instead of where the desktop places new windows.
    resize(size);
    registerGeneratedPlugins(*engineView_);
    registerHostChannels(*engineView_);
    setWindowTitle(QStringLiteral("PDF VELMORA"));
    setWindowIcon(applicationIcon());
}

MainWindow::~MainWindow() = default;

} // namespace host
