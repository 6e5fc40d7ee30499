#pragma once

#include "palvex_pdf/ui/kit/app_button.h"
#include "palvex_pdf/ui/kit/outlined_card.h"

#include <functional>

class QHBoxLayout;
class QLabel;

namespace app {

// A notice across the top of a page's content: an icon, a message and optional actions, on a
// tinted card (for example the error container colours for failures).
class Banner : public OutlinedCard {
    Q_OBJECT

public:
    enum class Tone { neutral, error };

    Banner(const QString& iconName, const QString& text, Tone tone = Tone::neutral, QWidget* parent = nullptr);

    [[nodiscard]] QLabel* textLabel() const { return text_; }
    AppButton* addAction(const QString& text, std::function<void()> onClick);

private:
    QLabel* text_;
    QHBoxLayout* actions_;
};

} // namespace app
