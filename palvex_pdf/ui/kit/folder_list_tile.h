#pragma once

#include <QAbstractButton>

class QLabel;
class QScrollArea;

namespace app {

// One entry of a destination list: an icon and a text after a left inset, shown selected with the
// container colour. It takes the keyboard focus (Tab), and Enter or Space choose it like a click.
class FolderListTile : public QAbstractButton {
    Q_OBJECT

public:
    // `textLines` > 1 lets a long name wrap onto that many lines before it is cut.
    FolderListTile(const QString& iconName, const QString& text, int leftInset, QWidget* parent = nullptr, int iconSize = 24,
                   int textLines = 1);

    void setSelected(bool selected);
    [[nodiscard]] bool isSelected() const { return selected_; }
    [[nodiscard]] int leftInset() const { return leftInset_; }
    [[nodiscard]] QLabel* textLabel() const { return text_; }
    // The same icon in another shape (an open group shows "expand_less").
    void setTrailingIcon(const QString& iconName);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void fitText();
    // A disabled entry is drawn faded, so it is not taken for one that would do something.
    void applyColors();

    QString fullText_;
    QString iconName_;
    int iconSize_;
    int textLines_;
    QLabel* icon_;
    QLabel* text_;
    QLabel* trailing_ = nullptr;
    int leftInset_;
    bool selected_ = false;
};

// A frameless list that scrolls vertically; takes `content`.
QScrollArea* verticalList(QWidget* content, const QString& name);
// A list of destination entries of a fixed size that scrolls vertically; takes `content`.
QScrollArea* destinationList(QWidget* content, const QString& name, QSize size);

} // namespace app
