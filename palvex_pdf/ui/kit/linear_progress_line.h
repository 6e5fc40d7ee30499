#pragma once

#include "palvex_pdf/ui/kit/progress_indicator.h"

namespace app {

// The thin progress line (4 pixels): a travelling segment while nothing is known, or the known
// share filled from the left.
class LinearProgressLine : public ProgressIndicator {
    Q_OBJECT

public:
    explicit LinearProgressLine(QWidget* parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override { return {120, 4}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace app
