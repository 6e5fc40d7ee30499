#pragma once

#include <QWidget>

#include <vector>

class QButtonGroup;
class QToolButton;

namespace app {

// A row of joined choices of which exactly one is selected.
class SegmentedControl : public QWidget {
    Q_OBJECT

public:
    struct Segment {
        QString key;  // object name of the segment's button
        QString text;
        QString iconName = {};
    };

    explicit SegmentedControl(const std::vector<Segment>& segments, int selected = 0, QWidget* parent = nullptr);

    [[nodiscard]] int selectedIndex() const;
    void setSelectedIndex(int index);
    [[nodiscard]] QToolButton* button(int index) const;
    [[nodiscard]] int count() const { return static_cast<int>(buttons_.size()); }

signals:
    // Only when the user or setSelectedIndex changes the selection.
    void selectionChanged(int index);

private:
    QButtonGroup* group_;
    std::vector<QToolButton*> buttons_;
};

} // namespace app
