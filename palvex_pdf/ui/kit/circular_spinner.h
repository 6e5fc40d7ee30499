#pragma once

#include "palvex_pdf/ui/kit/progress_indicator.h"

namespace app {

// The circular progress indicator: a turning arc while nothing is known, or the known share of
// the ring.
class CircularSpinner : public ProgressIndicator {
    Q_OBJECT

public:
    explicit CircularSpinner(int diameter = 20, qreal strokeWidth = 2.0, QWidget* parent = nullptr);

    void setColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal stroke_;
    QColor color_;
};

} // namespace app
