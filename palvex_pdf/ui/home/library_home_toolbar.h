#pragma once

#include <QRect>
#include <QWidget>

namespace app {

// The home's row above the folder browser's panels: the vault shortcut, the favourites toggle,
// the library navigation button, the search field and the new-folder button. It stands in one
// row while that leaves the search field at least `minSearchWidth`, else it stacks: the vault
// shortcut and the favourites toggle wrapping on top, the navigation button (at most 45 % of the
// width) beside the search field, and the new-folder button at the right below. Every width is
// measured from the current texts on each layout pass, so it follows the language.
class LibraryHomeToolbar : public QWidget {
    Q_OBJECT

public:
    static constexpr int controlHeight = 40;
    static constexpr int minSearchWidth = 180;
    static constexpr int gap = 8;
    static constexpr int lineGap = 6;

    struct Controls {
        QWidget* vaultShortcut = nullptr;
        QWidget* favoritesButton = nullptr;
        QWidget* navigationButton = nullptr;
        QWidget* searchField = nullptr;
        QWidget* newFolderButton = nullptr;
        // The browser shows the library root without the favourites filter: the navigation
        // button says "folder.library", else "home.backToLibrary".
        bool atLibraryRoot = true;
    };

    // Where each control goes at one width.
    struct Arrangement {
        bool stacked = false;
        QRect vault, favorites, navigation, search, newFolder;
        int height = 0;
    };

    // Takes the controls as its children.
    explicit LibraryHomeToolbar(Controls controls, QWidget* parent = nullptr);

    [[nodiscard]] Arrangement arrangementFor(int width) const;
    [[nodiscard]] bool isStacked() const { return arrangementFor(width()).stacked; }
    [[nodiscard]] const Controls& controls() const { return controls_; }
    // The controls in the order they are seen, the order Tab visits them.
    [[nodiscard]] QList<QWidget*> focusOrder() const;

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override { return arrangementFor(width).height; }
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    // One line of the key's current text in the large label style.
    [[nodiscard]] int labelWidth(const QString& key) const;
    void place();

    Controls controls_;
};

} // namespace app
