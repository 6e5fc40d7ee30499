#pragma once

#include <array>
#include <cstdint>

namespace pdf::detail {

// Widths of the codes 32 to 255 (index = code - 32), in thousandths of the em.
using StandardWidthTable = std::array<std::uint16_t, 224>;

extern const StandardWidthTable kHelveticaWidths;
extern const StandardWidthTable kHelveticaBoldWidths;
extern const StandardWidthTable kTimesRomanWidths;
extern const StandardWidthTable kTimesBoldWidths;
extern const StandardWidthTable kTimesItalicWidths;
extern const StandardWidthTable kTimesBoldItalicWidths;

} // namespace pdf::detail
