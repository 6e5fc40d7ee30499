#pragma once

#include <QColor>

namespace app {

// The colour roles the screens paint with, derived from one seed colour the way a tonal design
// system does: each role is a tone (CIE L*, 0 black to 100 white) of one of five palettes that
// share the seed's hue (the tertiary one turned by 60 degrees) at decreasing chroma.
struct ColorScheme {
    QColor primary, onPrimary, primaryContainer, onPrimaryContainer, inversePrimary;
    QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    QColor tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
    QColor error, onError, errorContainer, onErrorContainer;
    QColor surface, onSurface, onSurfaceVariant;
    QColor surfaceContainerLowest, surfaceContainerLow, surfaceContainer, surfaceContainerHigh,
        surfaceContainerHighest;
    QColor outline, outlineVariant;
    QColor inverseSurface, onInverseSurface;
    QColor shadow, scrim;

    static ColorScheme fromSeed(QColor seed);
};

// The colour of hue `hueDegrees` and chroma `chroma` (CIE LCh) at tone `tone`, with the chroma
// reduced as far as needed to stay inside sRGB.
QColor toneOf(double hueDegrees, double chroma, double tone);

} // namespace app
