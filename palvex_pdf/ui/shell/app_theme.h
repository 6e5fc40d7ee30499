#pragma once

#include "palvex_pdf/ui/shell/color_scheme.h"

#include <QColor>
#include <QFont>
#include <QString>

class QApplication;

namespace app {

// The type scale the screens name ("the theme's large title style"): pixel sizes are logical
// pixels, so text measures the same at every font DPI.
enum class TextRole {
    displayLarge,
    displayMedium,
    displaySmall,
    headlineLarge,
    headlineMedium,
    headlineSmall,
    titleLarge,
    titleMedium,
    titleSmall,
    bodyLarge,
    bodyMedium,
    bodySmall,
    labelLarge,
    labelMedium,
    labelSmall,
};

struct TextStyle {
    int pixelSize;
    int weight; // 100 to 900, as CSS
    double letterSpacing;
    int lineHeight;
};

// Corner radii of the shape scale.
namespace radius {
inline constexpr int extraSmall = 4; // text fields, snack bars, menus, tooltips
inline constexpr int small = 8;      // chips
inline constexpr int medium = 12;    // cards
inline constexpr int large = 16;
inline constexpr int extraLarge = 28; // dialogs
} // namespace radius

// The application's look: one colour scheme from the seed colour, the page background, the type
// scale and the style sheet that carries both to every widget.
class AppTheme {
public:
    static constexpr QRgb defaultSeed = 0xFF2956A3;
    static constexpr QRgb defaultPageBackground = 0xFFF6F8FC;
    // The family the interface is set in; the fonts come from the system's Liberation and DejaVu
    // packages, never from the application.
    static constexpr const char* uiFamily = "Liberation Sans";

    explicit AppTheme(QColor seed = QColor::fromRgba(defaultSeed),
                      QColor pageBackground = QColor::fromRgba(defaultPageBackground));

    [[nodiscard]] const ColorScheme& colors() const { return colors_; }
    [[nodiscard]] const QColor& pageBackground() const { return pageBackground_; }
    [[nodiscard]] static TextStyle style(TextRole role);
    [[nodiscard]] static QFont font(TextRole role);
    [[nodiscard]] QString styleSheet() const;

    // Makes this the process's theme: font aliases, application font, palette and style sheet.
    static void install(QApplication& application, const AppTheme& theme = AppTheme());
    // The installed theme (the default one before install()).
    static const AppTheme& current();

    // Documents name Helvetica, Times New Roman and Courier New; their metric twins from the
    // Liberation family take their place, so text set in them keeps its width.
    static void registerFontAliases();

private:
    ColorScheme colors_;
    QColor pageBackground_;
};

// "rgba(r, g, b, a)" for style sheets.
QString cssColor(const QColor& color);
// The colour at `opacity` (0 to 1) of its own alpha.
QColor withOpacity(QColor color, double opacity);

} // namespace app
