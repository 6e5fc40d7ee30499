#pragma once

#include <QScrollArea>

namespace app {

// A column of fixed width whose preferred height is its content's height at that width, so a
// dialog is as tall as its content; when the window leaves less room the content scrolls.
class ScrollColumn : public QScrollArea {
    Q_OBJECT

public:
    // Takes `content`.
    ScrollColumn(QWidget* content, int width, QWidget* parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;
};

} // namespace app
