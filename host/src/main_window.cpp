#include "main_window.h"

#include "engine_view.h"
#include "host_channels.h"

#include <QIcon>
#include <QPixmap>
#include <QScreen>
#include <QShowEvent>
#include <QWindow>

#include <algorithm>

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

namespace {

constexpr QSize firstSize(1280, 820);
constexpr QSize smallestSize(800, 560);

// The share of the screen's free area the window may take: the rest is left for the frame the
// window manager draws around it, whose size is known only once the window is mapped.
constexpr double screenShare = 0.9;

QSize withinScreen(QSize wanted, const QScreen* screen)
{
    if (screen == nullptr) {
        return wanted;
    }
    const QSize room = screen->availableGeometry().size() * screenShare;
    return wanted.boundedTo(room).expandedTo(QSize(1, 1));
}

} // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("mainWindow"));
    // On a small screen, or a large scale factor, the usual sizes would not fit: a window taller
    // than the screen puts its header and a maximised window's bottom out of reach.
    resize(withinScreen(firstSize, screen()));
    fitMinimumToScreen();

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

void MainWindow::fitMinimumToScreen()
{
    setMinimumSize(withinScreen(smallestSize, screen()));
}

// Only the minimum follows a move to another screen; the size stays the user's or the window
// manager's to choose.
void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!followsScreen_ && windowHandle() != nullptr) {
        followsScreen_ = true;
        connect(windowHandle(), &QWindow::screenChanged, this, &MainWindow::fitMinimumToScreen);
    }
}

} // namespace host
