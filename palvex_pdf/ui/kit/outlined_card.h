#pragma once

#include "palvex_pdf/ui/shell/app_theme.h"

#include <QFrame>

namespace app {

// A card drawn as a rounded outline on the surface colour; the content goes in its layout.
class OutlinedCard : public QFrame {
    Q_OBJECT

public:
    explicit OutlinedCard(QWidget* parent = nullptr, int cornerRadius = radius::medium);

    void setFillColor(const QColor& color);
    void setBorderColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int radius_;
    QColor fill_;
    QColor border_;
};

} // namespace app
