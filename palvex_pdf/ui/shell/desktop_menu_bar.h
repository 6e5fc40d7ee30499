#pragma once

#include "palvex_pdf/ui/shell/desktop_menu_controller.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QAction;
class QMenu;
class QMenuBar;

namespace app {

// The window's menu bar around the routes: the application menu, File, Edit and Window. File and
// Find follow the front screen's registration; Cut, Copy, Paste and Select All act on the text
// field with the keyboard focus. The bar is an ordinary widget at the top of this one (never the
// desktop's global menu), so it looks and behaves the same on every desktop and platform plugin,
// and its shortcuts work wherever the window has the focus.
class DesktopMenuBar : public QWidget {
    Q_OBJECT

public:
    struct Options {
        DesktopMenuController& controller;
        // What "About" shows.
        std::function<void()> onAbout = {};
    };

    // `child` is the routes' content (null gives an empty box of no size below the bar).
    DesktopMenuBar(QWidget* child, Options options, QWidget* parent = nullptr);

    [[nodiscard]] QMenuBar* menuBar() const { return bar_; }
    // The item of a command, by its text key ("macMenu.openPdf", ...) or "about", "quit",
    // "minimize", "zoom", "fullScreen".
    [[nodiscard]] QAction* action(const QString& key) const;
    [[nodiscard]] QWidget* child() const { return child_; }

    // The editable text field that holds `focus` (the widget itself or an ancestor), or null.
    static QWidget* editableTextFieldOf(QWidget* focus);

private:
    struct Command {
        QString key;
        DesktopMenuCallback DesktopMenuActions::*member;
        // Named in the error log when the command fails.
        QString descriptionKey;
    };

    QMenu* addMenu(const QString& titleKey);
    QAction* addItem(QMenu* menu, const QString& key, const QKeySequence& shortcut);
    // An item the application adds for the window itself, found by `name`, titled by `textKey`.
    QAction* addSystemItem(QMenu* menu, const QString& name, const QString& textKey);
    void addCommand(QMenu* menu, const Command& command, const QKeySequence& shortcut);
    void addEditItem(QMenu* menu, const QString& key, const QKeySequence& shortcut, void (*send)(QWidget*));
    void refresh();
    void retranslate();
    void invoke(const Command& command);

    DesktopMenuController& controller_;
    std::function<void()> onAbout_;
    QMenuBar* bar_;
    QWidget* child_;
    std::vector<std::pair<QString, QAction*>> actions_;
    // The menus by title key; the application menu, titled by the product's name, has none.
    std::vector<std::pair<QString, QMenu*>> menus_;
    // Every item with the catalogue key of its text, in menu order.
    std::vector<std::pair<QAction*, QString>> textKeys_;
    std::vector<Command> commands_;
    std::vector<QAction*> editItems_;
};

} // namespace app
