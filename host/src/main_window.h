#pragma once

#include <QIcon>
#include <QMainWindow>

namespace host {

class EngineView;

// The program's icon, from the project's artwork, at the sizes desktops show.
QIcon applicationIcon();

// The name of the program's desktop entry (without ".desktop"); the desktop matches the window to
// its entry by it.
inline constexpr const char* desktopEntryName = "palvex_pdf";

// The program's main window. Its content is the application library's root; its title is always
// "PDF VELMORA".
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    [[nodiscard]] EngineView& engineView() const { return *engineView_; }

private:
    EngineView* engineView_ = nullptr;
};

} // namespace host
