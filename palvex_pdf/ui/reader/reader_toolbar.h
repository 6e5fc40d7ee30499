#pragma once

#include "palvex_pdf/ui/reader/elevated_menu.h"

#include <QFrame>
#include <QPointer>
#include <QPushButton>

#include <functional>
#include <vector>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QMenu;
class QScrollArea;
class QToolButton;

namespace app {

class IconButton;
class ReaderDocumentPage;

// One entry of a reader menu, made afresh each time its menu opens.
struct ReaderMenuItem {
    // Names the entry's action ("open", "reorder", or the text key of a menu item).
    QString value;
    QString text;
    QString icon = {};
    bool enabled = true;
    std::function<void()> run = {};
    bool divider = false;
    // A submenu titled `text` when not empty.
    std::vector<ReaderMenuItem> submenu = {};

    static ReaderMenuItem separator() { return ReaderMenuItem{.value = {}, .text = {}, .divider = true}; }
};

// A command of the chrome on the tab, which it holds weakly: a command that comes after the tab
// went does nothing.
std::function<void()> readerCommand(ReaderDocumentPage& page, std::function<void(ReaderDocumentPage&)> command);

// Replaces the menu's entries by `items`.
void fillReaderMenu(QMenu& menu, const std::vector<ReaderMenuItem>& items);

// A toolbar button that shows its icon, its label and a drop-down arrow, and opens its menu when
// closed and closes it when open. The menu's entries are made when it opens, so their enabled
// states are those of that moment.
class ReaderMenuButton : public QPushButton {
    Q_OBJECT

public:
    ReaderMenuButton(const QString& icon, const QString& labelKey, std::function<std::vector<ReaderMenuItem>()> items,
                     QWidget* parent = nullptr);
    [[nodiscard]] QMenu* menu() const { return menu_; }
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

private:
    void toggleMenu();

    ElevatedMenu* menu_;
    std::function<std::vector<ReaderMenuItem>()> items_;
};

// The tab's toolbar: File, Edit and Share menus, rotate, sign and move on the left (scrolling
// sideways when they do not fit), and the search field, print, favourite and the overflow menu on
// the right, which stay in place. Rebuilt in place by `update`: no control is ever recreated, so
// the search field keeps its focus and caret.
class ReaderToolbar : public QFrame {
    Q_OBJECT

public:
    static constexpr int kSearchFieldMinWidth = 150;
    static constexpr int kSearchFieldMaxWidth = 270;

    explicit ReaderToolbar(ReaderDocumentPage& page, QWidget* parent = nullptr);

    // Reads the tab's state into the controls.
    void updateState();
    // 23 % of the window's width, within 150 .. 270.
    [[nodiscard]] static int searchFieldWidth(int windowWidth);

    [[nodiscard]] QLineEdit* searchField() const { return searchField_; }
    [[nodiscard]] ReaderMenuButton* fileMenuButton() const { return fileMenu_; }
    [[nodiscard]] ReaderMenuButton* editMenuButton() const { return editMenu_; }
    [[nodiscard]] ReaderMenuButton* shareMenuButton() const { return shareMenu_; }
    [[nodiscard]] IconButton* overflowButton() const { return overflow_; }
    [[nodiscard]] QMenu* overflowMenu() const { return overflowMenu_; }

    [[nodiscard]] std::vector<ReaderMenuItem> fileItems() const;
    [[nodiscard]] std::vector<ReaderMenuItem> editItems() const;
    [[nodiscard]] std::vector<ReaderMenuItem> shareItems() const;
    [[nodiscard]] std::vector<ReaderMenuItem> overflowItems() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildLeftPart();
    void buildSearchField();
    void toggleOverflow();
    void fitSearchField();
    void fitLeftPart();
    void onSearchTextChanged(const QString& text);
    void clearSearch();
    [[nodiscard]] bool toolbarDisabled() const;

    ReaderDocumentPage& page_;
    QScrollArea* leftScroll_ = nullptr;
    ReaderMenuButton* fileMenu_ = nullptr;
    ReaderMenuButton* editMenu_ = nullptr;
    ReaderMenuButton* shareMenu_ = nullptr;
    QToolButton* rotate_ = nullptr;
    QToolButton* sign_ = nullptr;
    QToolButton* move_ = nullptr;
    QLineEdit* searchField_ = nullptr;
    QAction* clearAction_ = nullptr;
    IconButton* print_ = nullptr;
    IconButton* favorite_ = nullptr;
    IconButton* overflow_ = nullptr;
    ElevatedMenu* overflowMenu_ = nullptr;
};

} // namespace app
