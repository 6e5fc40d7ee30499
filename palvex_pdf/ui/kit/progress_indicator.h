#pragma once

#include <QTimer>
#include <QWidget>

#include <optional>

namespace app {

// What the spinner and the progress line share: a value in [0, 1] when progress is known, else
// a looping animation phase that only advances while the indicator is visible.
class ProgressIndicator : public QWidget {
    Q_OBJECT

public:
    void setValue(std::optional<qreal> value);
    [[nodiscard]] const std::optional<qreal>& value() const { return value_; }

protected:
    ProgressIndicator(int framesPerCycle, QWidget* parent);

    // Position in the animation loop, in [0, 1).
    [[nodiscard]] qreal phase() const { return static_cast<qreal>(frame_) / framesPerCycle_; }

    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int framesPerCycle_;
    int frame_ = 0;
    std::optional<qreal> value_;
    QTimer tick_;
};

} // namespace app
