#pragma once

#include <QMainWindow>

namespace host {

class EngineView;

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
