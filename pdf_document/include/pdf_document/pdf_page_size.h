#pragma once

#include <string>

namespace pdf {

// A page size in points.
struct PdfPageSize {
    double width = 0;
    double height = 0;

    // ISO 216 A4, 210 × 297 mm.
    static const PdfPageSize a4;

    // "PdfPageSize(width, height)" with each value in its shortest round-trip text.
    [[nodiscard]] std::string toString() const;
};

inline constexpr PdfPageSize PdfPageSize::a4 { 595.28, 841.89 };

} // namespace pdf
