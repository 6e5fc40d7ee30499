#pragma once

#include <QPushButton>

namespace app {

// A push button in one of the theme's button looks.
class AppButton : public QPushButton {
    Q_OBJECT

public:
    enum class Variant { filled, tonal, outlined, text };

    AppButton(Variant variant, const QString& text, QWidget* parent = nullptr);

    [[nodiscard]] Variant variant() const { return variant_; }

private:
    Variant variant_;
};

} // namespace app
