#pragma once

#include "palvex_pdf/core/completer.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <any>
#include <functional>
#include <optional>

namespace app {

struct DialogOptions {
    // Esc and a click on the scrim close the dialog with "nothing"; false keeps it open until
    // it closes itself.
    bool dismissible = true;
    // Centred, or as a sheet along the window's bottom edge (no wider than `sheetMaxWidth`).
    enum class Placement { centred, bottomSheet };
    Placement placement = Placement::centred;
    static constexpr int sheetMaxWidth = 640;
};

// A modal dialog inside the window: a scrim over everything the window shows, with the dialog
// centred on it. Input below the scrim is blocked; keyboard focus stays inside the top dialog.
// Dialogs nest: each new one covers the ones already open. Snack bars stay above all of them.
class DialogOverlay : public QWidget {
    Q_OBJECT

public:
    // Shows `dialog` (ownership passes to the overlay) over the window of `context` and completes
    // with the result it closes with; "nothing" when dismissed.
    static QCoro::Task<std::any> showRoute(QWidget* context, QWidget* dialog, DialogOptions options = {});

    // The overlay that `inside` is shown in, or null.
    static DialogOverlay* of(const QWidget* inside);
    // The dialogs open over a window, bottom first.
    static std::vector<DialogOverlay*> openOver(const QWidget* window);

    ~DialogOverlay() override;

    // Closes with `result` (the first close wins).
    void finish(std::any result = {});
    // Runs when Enter is pressed inside the dialog and no button has the focus.
    void setSubmitHandler(std::function<void()> handler) { submit_ = std::move(handler); }

    [[nodiscard]] QWidget* dialog() const { return dialog_; }
    [[nodiscard]] bool dismissible() const { return options_.dismissible; }

    static constexpr double scrimOpacity = 0.54;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    DialogOverlay(QWidget* window, QWidget* dialog, DialogOptions options);

    void placeDialog();
    void focusFirstField();
    void keepFocusInside(QWidget* now);
    [[nodiscard]] bool isTop() const;

    QWidget* dialog_;
    DialogOptions options_;
    QPointer<QWidget> previousFocus_;
    std::function<void()> submit_;
    QMetaObject::Connection focusWatch_;
    Completer<std::any> result_;
    bool finished_ = false;
};

// Shows a dialog and types its result: "nothing" when dismissed or closed without a result of T.
// A dialog destroyed with its window ends the caller with AwaitAbandoned.
template <typename T>
QCoro::Task<std::optional<T>> showDialog(QWidget* context, QWidget* dialog, DialogOptions options = {})
{
    const std::any result = co_await DialogOverlay::showRoute(context, dialog, options);
    if (const T* typed = std::any_cast<T>(&result)) {
        co_return *typed;
    }
    co_return std::nullopt;
}

// Closes the dialog that `inside` belongs to. Does nothing outside a dialog.
void closeDialog(const QWidget* inside, std::any result = {});

} // namespace app
