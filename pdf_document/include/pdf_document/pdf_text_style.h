#pragma once

// What a text replacement may change besides the text: the size, the family of a standard face
// and the weight. An empty style behaves exactly like no style.

#include <cstddef>
#include <functional>
#include <optional>

#include "pdf_document/pdf_standard_font.h"

namespace pdf {

struct PdfTextStyle {
    // The size operand of the font selection, in text-space units.
    std::optional<double> fontSize {};
    std::optional<PdfStandardFontFamily> family {};
    std::optional<bool> bold {};

    [[nodiscard]] bool isEmpty() const { return !fontSize && !family && !bold; }
    friend bool operator==(const PdfTextStyle&, const PdfTextStyle&) = default;
};

} // namespace pdf

template <> struct std::hash<pdf::PdfTextStyle> {
    std::size_t operator()(const pdf::PdfTextStyle& style) const noexcept
    {
        std::size_t seed = style.fontSize ? std::hash<double> {}(*style.fontSize) : 0x51;
        const auto mix = [&seed](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
        mix(style.family ? static_cast<std::size_t>(*style.family) + 1 : 0);
        mix(style.bold ? (*style.bold ? 2 : 1) : 0);
        return seed;
    }
};
