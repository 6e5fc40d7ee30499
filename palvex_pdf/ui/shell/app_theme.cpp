/*
 * Turns one seed colour and a page background into the look of the whole application: a palette, a
 * default font and a style sheet. install() stores a copy of the theme and applies these to the
 * QApplication; afterwards current() gives the stored copy to code that needs colours directly.
 * Text sizes come from a fixed table shared by fonts and style sheet, so they do not depend on the
 * theme. In the style sheet the order of the rules matters, since of two equally specific rules
 * that match, the later one wins.
 */
#include "palvex_pdf/ui/shell/app_theme.h"

#include "palvex_pdf/ui/shell/focus_ring.h"

#include <QApplication>
#include <QPalette>

#include <array>
#include <memory>

namespace app {

namespace {

// Holds the one theme that install() writes and current() reads. It is empty until the first
// install, and being a function-local static it is created on first use, whatever the order of
// static initialisation.
std::unique_ptr<AppTheme>& installedTheme()
{
    static std::unique_ptr<AppTheme> theme;
    return theme;
}

// style() uses the numeric value of a TextRole as the index, so the rows must stay in the order of
// that enum. A role added there needs its row at the same position here.
constexpr std::array<TextStyle, 15> typeScale{{
    {57, 400, -0.25, 64}, // displayLarge
    {45, 400, 0.0, 52},   // displayMedium
    {36, 400, 0.0, 44},   // displaySmall
    {32, 400, 0.0, 40},   // headlineLarge
    {28, 400, 0.0, 36},   // headlineMedium
    {24, 400, 0.0, 32},   // headlineSmall
    {22, 400, 0.0, 28},   // titleLarge
    {16, 500, 0.15, 24},  // titleMedium
    {14, 500, 0.1, 20},   // titleSmall
    {16, 400, 0.5, 24},   // bodyLarge
    {14, 400, 0.25, 20},  // bodyMedium
    {12, 400, 0.4, 16},   // bodySmall
    {14, 500, 0.1, 20},   // labelLarge
    {12, 500, 0.5, 16},   // labelMedium
    {11, 500, 0.5, 16},   // labelSmall
}};

// The window colour is the theme's page background, given separately from the seed; the other
// colours come from the generated scheme.
QPalette paletteOf(const AppTheme& theme)
{
    const ColorScheme& c = theme.colors();
    QPalette palette;
    palette.setColor(QPalette::Window, theme.pageBackground());
    palette.setColor(QPalette::WindowText, c.onSurface);
    palette.setColor(QPalette::Base, c.surfaceContainerLowest);
    palette.setColor(QPalette::AlternateBase, c.surfaceContainerLow);
    palette.setColor(QPalette::Text, c.onSurface);
    palette.setColor(QPalette::PlaceholderText, c.onSurfaceVariant);
    palette.setColor(QPalette::Button, c.surfaceContainerLow);
    palette.setColor(QPalette::ButtonText, c.primary);
    palette.setColor(QPalette::Highlight, c.primary);
    palette.setColor(QPalette::HighlightedText, c.onPrimary);
    palette.setColor(QPalette::ToolTipBase, c.inverseSurface);
    palette.setColor(QPalette::ToolTipText, c.onInverseSurface);
    palette.setColor(QPalette::Link, c.primary);
    palette.setColor(QPalette::Mid, c.outlineVariant);
    palette.setColor(QPalette::Dark, c.outline);
    // setColor without a group writes all groups, so the faded disabled colours have to be set
    // after the general ones or they would be overwritten.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, withOpacity(c.onSurface, 0.38));
    }
    return palette;
}

// Carries only the size and weight of a role; its letter spacing reaches text through font()
// alone.
QString fontCss(TextRole role)
{
    const TextStyle s = AppTheme::style(role);
    return QStringLiteral("font-size: %1px; font-weight: %2;").arg(s.pixelSize).arg(s.weight);
}

} // namespace

// Alpha is written on the scale from 0 to 255 rather than as a fraction: opaque black gives
// "rgba(0, 0, 0, 255)".
QString cssColor(const QColor& color)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(color.alpha());
}

// Multiplies the alpha the colour already has instead of replacing it: 0.5 applied to a
// half-transparent colour leaves about a quarter. The colour is taken by value, so the caller's
// own stays as it was.
QColor withOpacity(QColor color, double opacity)
{
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

AppTheme::AppTheme(QColor seed, QColor pageBackground)
    : colors_(ColorScheme::fromSeed(seed)), pageBackground_(std::move(pageBackground))
{
}

TextStyle AppTheme::style(TextRole role)
{
    // at() checks the index, so a role without a row throws std::out_of_range instead of reading
    // past the table.
    return typeScale.at(static_cast<std::size_t>(role));
}

QFont AppTheme::font(TextRole role)
{
    const TextStyle s = style(role);
    QFont font(QString::fromLatin1(uiFamily));
    font.setPixelSize(s.pixelSize);
    font.setWeight(static_cast<QFont::Weight>(s.weight));
    // Absolute spacing adds a fixed number of pixels between letters, whatever the font size; the
    // percentage type would read the table's small numbers quite differently.
    font.setLetterSpacing(QFont::AbsoluteSpacing, s.letterSpacing);
    return font;
}

void AppTheme::registerFontAliases()
{
    // A substitution takes effect when the named family is not installed, so a system that has the
    // real font keeps using it.
    QFont::insertSubstitution(QStringLiteral("Helvetica"), QStringLiteral("Liberation Sans"));
    QFont::insertSubstitution(QStringLiteral("Times New Roman"), QStringLiteral("Liberation Serif"));
    QFont::insertSubstitution(QStringLiteral("Courier New"), QStringLiteral("Liberation Mono"));
    // Glyphs the Liberation fonts lack (arrows, symbols) come from DejaVu.
    QFont::insertSubstitution(QString::fromLatin1(uiFamily), QStringLiteral("DejaVu Sans"));
}

void AppTheme::install(QApplication& application, const AppTheme& theme)
{
    registerFontAliases();
    // Stored before the palette and style sheet are applied, because applying them can make
    // existing widgets update, and those may ask current() for colours. The previous theme is
    // destroyed here, so a reference obtained from current() must not be kept across an install.
    installedTheme() = std::make_unique<AppTheme>(theme);
    application.setFont(font(TextRole::bodyMedium));
    application.setPalette(paletteOf(theme));
    application.setStyleSheet(theme.styleSheet());
    FocusRing::install(application);
}

const AppTheme& AppTheme::current()
{
    // Lets widgets be built before any install, with the default theme's colours. Colours they
    // copied then do not follow a later install by themselves.
    static const AppTheme fallback;
    const auto& installed = installedTheme();
    return installed ? *installed : fallback;
}

// Widgets choose their look by a "variant" property (buttons, icon buttons) or by object class;
// the sizes are the desktop densities of the type and shape scales.
QString AppTheme::styleSheet() const
{
    const ColorScheme& c = colors_;
    // These two are shared by the rules below: 12 percent of the text colour for disabled fills
    // and borders, 38 percent for disabled text, the same share the palette uses.
    const QString disabledFill = cssColor(withOpacity(c.onSurface, 0.12));
    const QString disabledText = cssColor(withOpacity(c.onSurface, 0.38));
    QString css;
    css += QStringLiteral("QToolTip { background: %1; color: %2; border: none; padding: 4px 8px; %3 }\n")
               .arg(cssColor(c.inverseSurface), cssColor(c.onInverseSurface), fontCss(TextRole::bodySmall));
    // The radius of 20 is half the minimum height of 40, which gives the buttons fully rounded
    // ends. These are the defaults for all variants; a rule that names a variant is more specific
    // and overrides them.
    css += QStringLiteral("QPushButton { border: none; border-radius: 20px; min-height: 40px; padding: 0 24px; %1 }\n")
               .arg(fontCss(TextRole::labelLarge));
    css += QStringLiteral("QPushButton:disabled { color: %1; }\n").arg(disabledText);
    // A pressed button is usually hovered too, and both rules are equally specific, so pressed
    // must follow hover to show. Disabled comes last for the same reason. The factor 110 makes the
    // fill a tenth brighter on hover and correspondingly darker when pressed.
    css += QStringLiteral("QPushButton[variant=\"filled\"] { background: %1; color: %2; }\n"
                          "QPushButton[variant=\"filled\"]:hover { background: %3; }\n"
                          "QPushButton[variant=\"filled\"]:pressed { background: %4; }\n"
                          "QPushButton[variant=\"filled\"]:disabled { background: %5; color: %6; }\n")
               .arg(cssColor(c.primary), cssColor(c.onPrimary), cssColor(c.primary.lighter(110)),
                    cssColor(c.primary.darker(110)), disabledFill, disabledText);
    // There is no pressed rule, so a press under the pointer keeps the hover fill. The light
    // container colour is darkened only slightly, by a factor of 1.05.
    css += QStringLiteral("QPushButton[variant=\"tonal\"] { background: %1; color: %2; }\n"
                          "QPushButton[variant=\"tonal\"]:hover { background: %3; }\n"
                          "QPushButton[variant=\"tonal\"]:disabled { background: %4; color: %5; }\n")
               .arg(cssColor(c.secondaryContainer), cssColor(c.onSecondaryContainer),
                    cssColor(c.secondaryContainer.darker(105)), disabledFill, disabledText);
    // With no fill of its own, the button shows its hover as an 8 percent veil of the primary
    // colour over whatever lies behind it. When disabled, only the colour of the border changes,
    // so its width and the button's size stay the same.
    css += QStringLiteral("QPushButton[variant=\"outlined\"] { background: transparent; color: %1; border: 1px solid %2; }\n"
                          "QPushButton[variant=\"outlined\"]:hover { background: %3; }\n"
                          "QPushButton[variant=\"outlined\"]:disabled { border-color: %4; color: %5; }\n")
               .arg(cssColor(c.primary), cssColor(c.outline), cssColor(withOpacity(c.primary, 0.08)), disabledFill,
                    disabledText);
    // The side padding is half that of the other variants, as there is no fill or border to keep
    // the text away from.
    css += QStringLiteral("QPushButton[variant=\"text\"] { background: transparent; color: %1; padding: 0 12px; }\n"
                          "QPushButton[variant=\"text\"]:hover { background: %2; }\n"
                          "QPushButton[variant=\"text\"]:disabled { color: %3; }\n")
               .arg(cssColor(c.primary), cssColor(withOpacity(c.primary, 0.08)), disabledText);
    css += QStringLiteral("QToolButton[variant=\"icon\"] { background: transparent; border: none; border-radius: 20px; }\n"
                          "QToolButton[variant=\"icon\"]:hover { background: %1; }\n"
                          "QToolButton[variant=\"icon\"]:pressed { background: %2; }\n")
               .arg(cssColor(withOpacity(c.onSurfaceVariant, 0.08)), cssColor(withOpacity(c.onSurfaceVariant, 0.12)));
    // On focus the border grows by one pixel and the padding shrinks by one, so the text does not
    // move: 1 + 8 equals 2 + 7 vertically, and 1 + 12 equals 2 + 11 horizontally. A change to one
    // of these numbers needs its counterpart changed too. The multi-argument arg() fills the
    // places in one pass, and %4 serves both the selection and the focus border.
    css += QStringLiteral("QLineEdit, QPlainTextEdit, QTextEdit { background: %1; color: %2; border: 1px solid %3; "
                          "border-radius: 4px; padding: 8px 12px; selection-background-color: %4; selection-color: %5; %6 }\n"
                          "QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus { border: 2px solid %4; padding: 7px 11px; }\n"
                          "QLineEdit:disabled, QPlainTextEdit:disabled, QTextEdit:disabled { color: %7; border-color: %8; }\n")
               .arg(cssColor(c.surfaceContainerLowest), cssColor(c.onSurface), cssColor(c.outline),
                    cssColor(c.primary), cssColor(c.onPrimary), fontCss(TextRole::bodyLarge), disabledText, disabledFill);
    // Drop-down fields look like the text fields beside them.
    css += QStringLiteral("QComboBox { background: %1; color: %2; border: 1px solid %3; border-radius: 4px; padding: 8px 12px; %5 }\n"
                          "QComboBox:focus { border: 2px solid %4; padding: 7px 11px; }\n"
                          "QComboBox:disabled { color: %6; border-color: %7; }\n"
                          "QComboBox::drop-down { border: none; width: 32px; }\n"
                          "QComboBox::down-arrow { image: url(:/icons/arrow_drop_down.svg); width: 24px; height: 24px; }\n"
                          "QComboBox QAbstractItemView { background: %1; color: %2; border: 1px solid %3; padding: 4px 0; "
                          "selection-background-color: %8; selection-color: %2; outline: none; }\n")
               .arg(cssColor(c.surfaceContainerLowest), cssColor(c.onSurface), cssColor(c.outline), cssColor(c.primary),
                    fontCss(TextRole::bodyLarge), disabledText, disabledFill, cssColor(withOpacity(c.onSurface, 0.12)));
    // A disabled item is drawn faded and never takes the hover colour, so it cannot be mistaken
    // for one that would do something.
    css += QStringLiteral("QMenu { background: %1; color: %2; border: none; border-radius: 4px; padding: 8px 0; }\n"
                          "QMenu::item { padding: 8px 16px; }\n"
                          "QMenu::item:selected { background: %3; }\n"
                          "QMenu::item:disabled { color: %4; }\n"
                          "QMenu::item:disabled:selected { background: transparent; }\n"
                          "QMenuBar { background: %5; color: %2; }\n"
                          "QMenuBar::item { background: transparent; padding: 4px 10px; }\n"
                          "QMenuBar::item:selected, QMenuBar::item:pressed { background: %3; }\n"
                          "QMenuBar::item:disabled { color: %4; }\n")
               .arg(cssColor(c.surfaceContainer), cssColor(c.onSurface), cssColor(withOpacity(c.onSurface, 0.12)),
                    disabledText, cssColor(c.surface));
    // The keyboard focus is a ring in the outer edge of the button; the padding and height give
    // up what the ring takes, so a button keeps its size whether it holds the focus or not.
    css += QStringLiteral("QPushButton:focus { border: 2px solid %1; padding: 0 22px; min-height: 36px; }\n"
                          "QPushButton[variant=\"text\"]:focus { padding: 0 10px; }\n"
                          "QPushButton[variant=\"outlined\"]:focus { border: 2px solid %1; padding: 0 23px; min-height: 38px; }\n")
               .arg(cssColor(c.onSurface));
    // The handle's radius is half the bar's 8 pixels, so its ends are round, and the minimum of 24
    // keeps it large enough to grab in long content. Zero-sized line buttons remove the arrows,
    // and the transparent page areas leave only the handle visible.
    css += QStringLiteral("QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }\n"
                          "QScrollBar:horizontal { background: transparent; height: 8px; margin: 0; }\n"
                          "QScrollBar::handle { background: %1; border-radius: 4px; min-height: 24px; min-width: 24px; }\n"
                          "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }\n"
                          "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }\n")
               .arg(cssColor(withOpacity(c.onSurfaceVariant, 0.4)));
    return css;
}

} // namespace app
