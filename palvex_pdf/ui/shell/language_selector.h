#pragma once

#include <QPointer>
#include <QCoroTask>
#include <QWidget>

class QMenu;
class QToolButton;

namespace app {

class LanguageController;

// The language button of the app bars: the current code ("ES", "EN", "PT") on a 44-pixel square
// button whose menu switches the language. Without a LanguageScope above it, it takes no space.
// Object names: "language-selector" (the button), "language-es", "language-en", "language-pt"
// (the menu's entries).
class LanguageSelector : public QWidget {
    Q_OBJECT

public:
    explicit LanguageSelector(QWidget* parent = nullptr);
    ~LanguageSelector() override;

    [[nodiscard]] QToolButton* button() const { return button_; }
    [[nodiscard]] QMenu* menu() const { return menu_; }

    // Switches to the language of `code` ("es", "en" or "pt") as the menu entries do.
    QCoro::Task<> choose(QString code);

protected:
    bool event(QEvent* event) override;

private:
    void attach();
    void refresh();

    QToolButton* button_;
    QMenu* menu_;
    QPointer<LanguageController> controller_;
};

} // namespace app
