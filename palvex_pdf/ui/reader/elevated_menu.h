#pragma once

#include <QMenu>

namespace app {

// A pop-up menu drawn as a raised card: corners of radius 12 and a soft shadow of elevation 8.
// Where windows are composited, the window is translucent and larger than the card by
// `shadowMargin()` on every side, where the shadow is painted; elsewhere (an X server without a
// compositing manager shows translucency as black) the window is the card, its corners cut by a
// mask, without shadow. `popupBelow` places the card itself, not the window.
class ElevatedMenu : public QMenu {
    Q_OBJECT

public:
    static constexpr int cornerRadius = 12;

    // Whether this menu paints its shadow in a translucent margin.
    [[nodiscard]] bool hasShadow() const { return shadowMargin_ > 0; }
    [[nodiscard]] int shadowMargin() const { return shadowMargin_; }

    explicit ElevatedMenu(QWidget* parent = nullptr);
    ElevatedMenu(const QString& title, QWidget* parent = nullptr);

    // Opens the menu with the card's top-left corner at `topLeft` (global), or its top-right
    // corner there when `alignRight`.
    void popupBelow(QPoint topLeft, bool alignRight = false);
    // The card's size: the window less the shadow's margins.
    [[nodiscard]] QSize cardSize() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setUp();

    int shadowMargin_ = 0;
};

} // namespace app
