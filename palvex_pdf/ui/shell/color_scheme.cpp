/*
 * Turns one seed colour into every colour role of the interface. fromSeed() converts the seed from
 * sRGB through XYZ and Lab to LCh, keeps its hue and sets up palettes that differ in hue and
 * chroma; each role is then one tone of a palette. toneOf() goes the other way, from LCh back to
 * sRGB, and lowers the chroma until the colour fits. It is plain calculation without shared state,
 * so the same seed gives the same scheme.
 */
#include "palvex_pdf/ui/shell/color_scheme.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace app {

namespace {

// D65 white point of sRGB.
constexpr double whiteX = 0.95047;
constexpr double whiteY = 1.0;
constexpr double whiteZ = 1.08883;

// Undoes the sRGB transfer curve, because the matrix in lchOf() holds only for linear light. A
// channel of 0.5 becomes about 0.214.
double linearize(double channel)
{
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

// The inverse of linearize(): the limits match, since 0.04045 / 12.92 is about 0.0031308.
double delinearize(double linear)
{
    return linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
}

// A cube root, replaced near zero by a straight line because the root grows infinitely steep
// there. Both branches give 6/29 at epsilon, so the curve has no jump.
double labF(double t)
{
    constexpr double epsilon = 216.0 / 24389.0;
    constexpr double kappa = 24389.0 / 27.0;
    return t > epsilon ? std::cbrt(t) : (kappa * t + 16.0) / 116.0;
}

// Tests the cube and not f, so that the same epsilon as in labF() picks the branch.
double labFInverse(double f)
{
    constexpr double epsilon = 216.0 / 24389.0;
    constexpr double kappa = 24389.0 / 27.0;
    const double cube = f * f * f;
    return cube > epsilon ? cube : (116.0 * f - 16.0) / kappa;
}

struct Lch {
    double lightness;
    double chroma;
    double hueDegrees;
};

Lch lchOf(const QColor& color)
{
    const double r = linearize(color.redF());
    const double g = linearize(color.greenF());
    const double b = linearize(color.blueF());
    const double x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / whiteX;
    const double y = (0.2126729 * r + 0.7151522 * g + 0.0721750 * b) / whiteY;
    const double z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / whiteZ;
    const double fx = labF(x);
    const double fy = labF(y);
    const double fz = labF(z);
    const double a = 500.0 * (fx - fy);
    const double bb = 200.0 * (fy - fz);
    // atan2 gives -180 to 180 degrees; negative angles are turned once round, so -90 becomes 270.
    double hue = std::atan2(bb, a) * 180.0 / std::numbers::pi;
    if (hue < 0) {
        hue += 360.0;
    }
    return {116.0 * fy - 16.0, std::hypot(a, bb), hue};
}

// Linear sRGB of an LCh colour; components may fall outside [0, 1] when it is out of gamut.
std::array<double, 3> linearRgbOf(const Lch& lch)
{
    const double radians = lch.hueDegrees * std::numbers::pi / 180.0;
    const double a = lch.chroma * std::cos(radians);
    const double b = lch.chroma * std::sin(radians);
    const double fy = (lch.lightness + 16.0) / 116.0;
    const double x = labFInverse(fy + a / 500.0) * whiteX;
    const double y = labFInverse(fy) * whiteY;
    const double z = labFInverse(fy - b / 200.0) * whiteZ;
    return {3.2404542 * x - 1.5371385 * y - 0.4985314 * z, -0.9692660 * x + 1.8760108 * y + 0.0415560 * z,
            0.0556434 * x - 0.2040259 * y + 1.0572252 * z};
}

bool inGamut(const std::array<double, 3>& rgb)
{
    // Rounding can put a colour on the very edge, such as a near-white, a hair outside the range;
    // without the slack it would be refused.
    constexpr double slack = 1e-9;
    return std::ranges::all_of(rgb, [](double c) { return c >= -slack && c <= 1.0 + slack; });
}

QColor colorOf(const std::array<double, 3>& rgb)
{
    // The inner clamp removes what inGamut() let through as slack; the outer one catches rounding
    // in the curve itself.
    const auto channel = [](double linear) { return std::clamp(delinearize(std::clamp(linear, 0.0, 1.0)), 0.0, 1.0); };
    return QColor::fromRgbF(static_cast<float>(channel(rgb[0])), static_cast<float>(channel(rgb[1])),
                            static_cast<float>(channel(rgb[2])));
}

// One hue at one chroma; tones are asked for by L*.
struct TonalPalette {
    double hueDegrees;
    double chroma;
    [[nodiscard]] QColor tone(double t) const { return toneOf(hueDegrees, chroma, t); }
};

} // namespace

QColor toneOf(double hueDegrees, double chroma, double tone)
{
    // Both ends of the scale hold a single colour whatever the hue, and tones beyond them are
    // treated as the ends.
    if (tone <= 0.0) {
        return QColor(0, 0, 0);
    }
    if (tone >= 100.0) {
        return QColor(255, 255, 255);
    }
    // Bisection on the chroma: the largest one not above the request that stays inside sRGB.
    if (const auto wanted = linearRgbOf({tone, chroma, hueDegrees}); inGamut(wanted)) {
        return colorOf(wanted);
    }
    // low starts as a grey, which fits, and high as the request, which does not. Thirty halvings
    // shrink a chroma of 84 to a gap below 0.000001, and low is used because it is the side that
    // fits.
    double low = 0.0;
    double high = chroma;
    for (int step = 0; step < 30; ++step) {
        const double middle = (low + high) / 2.0;
        if (inGamut(linearRgbOf({tone, middle, hueDegrees}))) {
            low = middle;
        } else {
            high = middle;
        }
    }
    return colorOf(linearRgbOf({tone, low, hueDegrees}));
}

ColorScheme ColorScheme::fromSeed(QColor seed)
{
    const Lch lch = lchOf(seed);
    // The floor gives a dull seed a coloured primary: with a chroma of 10, primary gets 48,
    // secondary 16 and tertiary 24.
    const double primaryChroma = std::max(lch.chroma, 48.0);
    const TonalPalette p{lch.hueDegrees, primaryChroma};
    const TonalPalette s{lch.hueDegrees, primaryChroma / 3.0};
    // Wraps past the full circle: a hue of 330 becomes 30.
    const TonalPalette t{std::fmod(lch.hueDegrees + 60.0, 360.0), primaryChroma / 2.0};
    const TonalPalette n{lch.hueDegrees, 4.0};
    const TonalPalette nv{lch.hueDegrees, 8.0};
    // Fixed numbers, so the error colours do not follow the seed.
    const TonalPalette e{25.0, 84.0};

    ColorScheme c;
    // Each accent pairs tone 40 with 100 and tone 90 with 10; text and ground thus stay at least
    // 60 steps of L* apart, and changing one tone means checking its partner.
    c.primary = p.tone(40);
    c.onPrimary = p.tone(100);
    c.primaryContainer = p.tone(90);
    c.onPrimaryContainer = p.tone(10);
    c.inversePrimary = p.tone(80);
    c.secondary = s.tone(40);
    c.onSecondary = s.tone(100);
    c.secondaryContainer = s.tone(90);
    c.onSecondaryContainer = s.tone(10);
    c.tertiary = t.tone(40);
    c.onTertiary = t.tone(100);
    c.tertiaryContainer = t.tone(90);
    c.onTertiaryContainer = t.tone(10);
    c.error = e.tone(40);
    c.onError = e.tone(100);
    c.errorContainer = e.tone(90);
    c.onErrorContainer = e.tone(10);
    c.surface = n.tone(98);
    c.onSurface = n.tone(10);
    c.onSurfaceVariant = nv.tone(30);
    c.surfaceContainerLowest = n.tone(100);
    c.surfaceContainerLow = n.tone(96);
    c.surfaceContainer = n.tone(94);
    c.surfaceContainerHigh = n.tone(92);
    c.surfaceContainerHighest = n.tone(90);
    c.outline = nv.tone(50);
    c.outlineVariant = nv.tone(80);
    c.inverseSurface = n.tone(20);
    c.onInverseSurface = n.tone(95);
    c.shadow = QColor(0, 0, 0);
    c.scrim = QColor(0, 0, 0);
    return c;
}

} // namespace app
