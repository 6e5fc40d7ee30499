#pragma once

#include "palvex_pdf/ui/kit/app_button.h"

#include <QWidget>

#include <any>
#include <functional>

class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace app {

// The card of a dialog: an optional icon, a title, the content and a row of actions at the end,
// on a rounded surface. Show it with showDialog(); it closes through finish().
class AppDialog : public QWidget {
    Q_OBJECT

public:
    explicit AppDialog(QWidget* parent = nullptr);

    // Icon above the title (the title is then centred).
    void setIcon(const QString& iconName);
    [[nodiscard]] QLabel* titleLabel() const { return title_; }
    // The content replaces any earlier one; `width` > 0 fixes the content's width.
    void setContent(QWidget* content, int width = 0);
    [[nodiscard]] QWidget* content() const { return content_; }
    // Adds a button to the actions row (in order, aligned to the end) and returns it.
    AppButton* addAction(AppButton::Variant variant, const QString& text, std::function<void()> onClick);
    void addActionWidget(QWidget* widget);
    // What Enter does while no button has the focus.
    void setSubmitHandler(std::function<void()> handler);

    // Closes the dialog with `result`.
    void finish(std::any result = {});

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QVBoxLayout* layout_;
    QLabel* icon_;
    QLabel* title_;
    QWidget* content_ = nullptr;
    QHBoxLayout* actions_;
    std::function<void()> submit_;
};

} // namespace app
