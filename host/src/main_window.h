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
// "PDF VELMORA". It opens at 1280 x 820 and shrinks no further than 800 x 560, both kept within the
// free area of its screen.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    [[nodiscard]] EngineView& engineView() const { return *engineView_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void fitMinimumToScreen();

    EngineView* engineView_ = nullptr;
    bool followsScreen_ = false;
};

} // namespace host
