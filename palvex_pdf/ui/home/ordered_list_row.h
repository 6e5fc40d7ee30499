#pragma once

#include <QWidget>

#include <optional>

class QAbstractButton;
class QLabel;

namespace app {

class ElidedLabel;

// One row of a list the user puts in order: its 1-based place ("1."), a title on one line cut
// with an ellipsis, and small buttons to move it up or down (disabled on the first and the last
// row) and, when asked, to remove it. The list owner applies the moves and rebuilds the rows.
class OrderedListRow : public QWidget {
    Q_OBJECT

public:
    struct Options {
        // Names the row's widgets: "<name>-row-<index>", "<name>-up-<index>", "<name>-down-<index>",
        // "<name>-remove-<index>".
        QString name;
        int index = 0;
        int count = 1;
        QString title;
        QString moveUpTip;
        QString moveDownTip;
        // No tooltip: no remove button.
        std::optional<QString> removeTip;
    };

    explicit OrderedListRow(Options options, QWidget* parent = nullptr);

    [[nodiscard]] QAbstractButton* upButton() const { return up_; }
    [[nodiscard]] QAbstractButton* downButton() const { return down_; }
    [[nodiscard]] QAbstractButton* removeButton() const { return remove_; }
    [[nodiscard]] QLabel* placeLabel() const { return place_; }
    [[nodiscard]] ElidedLabel* titleLabel() const { return title_; }

    // After the rows were rebuilt for a move by `delta`, the keyboard focus goes to the same move
    // button of the moved row in its new place, or to its other move button at an end of the
    // list, so the user can go on moving it.
    static void refocusMoved(const QWidget* list, const QString& name, int newIndex, int delta);

signals:
    // -1 up, +1 down.
    void moveRequested(int delta);
    void removeRequested();

private:
    QLabel* place_;
    ElidedLabel* title_;
    QAbstractButton* up_;
    QAbstractButton* down_;
    QAbstractButton* remove_ = nullptr;
};

} // namespace app
