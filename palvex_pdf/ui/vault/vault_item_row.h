#pragma once

#include "palvex_pdf/ui/kit/outlined_card.h"

#include <QColor>
#include <QString>

#include <functional>
#include <vector>

class QLabel;

namespace app {

class ElevatedMenu;
class ElidedLabel;
class IconButton;

// One folder or document of the vault browser: its icon, its name on one line, an optional
// line under it, a rename button and an options menu. Tapping the row (or Enter on it) runs its
// main action. It holds no state: the browser builds new rows on every build.
class VaultItemRow : public OutlinedCard {
    Q_OBJECT

public:
    static constexpr int rowHeight = 64;
    static constexpr int menuMinWidth = 260;
    static constexpr int menuMaxWidth = 300;

    struct MenuEntry {
        QString value;
        QString text;
        bool enabled = true;
        std::function<void()> run;
    };
    struct Options {
        // The row's object name; its buttons are named after it ("-rename", "-menu").
        QString key;
        QString iconName;
        QString name;
        // Under the name; none when empty.
        QString detail;
        // The card's fill; the surface when invalid.
        QColor tint;
        QString renameToolTip;
        QString menuToolTip;
        std::vector<MenuEntry> menu;
        std::function<void()> onTap;
        std::function<void()> onRename;
        bool tapEnabled = true;
        // The rename button and the options menu.
        bool controlsEnabled = true;
    };

    explicit VaultItemRow(Options options, QWidget* parent = nullptr);

    [[nodiscard]] ElidedLabel* nameLabel() const { return name_; }
    [[nodiscard]] QLabel* detailLabel() const { return detail_; }
    [[nodiscard]] IconButton* renameButton() const { return rename_; }
    [[nodiscard]] IconButton* menuButton() const { return menuButton_; }
    // The options menu, built when it opens; null before.
    [[nodiscard]] ElevatedMenu* menu() const { return menu_; }
    [[nodiscard]] bool tapEnabled() const { return options_.tapEnabled; }
    // Opens the options menu under its button.
    void openMenu();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void tap();

    Options options_;
    ElidedLabel* name_;
    QLabel* detail_ = nullptr;
    IconButton* rename_;
    IconButton* menuButton_;
    ElevatedMenu* menu_ = nullptr;
};

} // namespace app
