#pragma once

#include <string>
#include <string_view>

namespace pdf {

// What appearance and overlay code needs of a font to draw text into a content stream. Metrics are
// in thousandths of the em; text is UTF-8.
class PdfTextFont {
public:
    constexpr virtual ~PdfTextFont() = default;

    // The name under which the font is entered in a resource dictionary and selected with Tf.
    [[nodiscard]] virtual std::string resourceName() const = 0;
    [[nodiscard]] virtual int ascent() const = 0;
    // The advance width of the text at that font size, in text-space units.
    [[nodiscard]] virtual double measure(std::string_view text, double size) const = 0;

protected:
    constexpr PdfTextFont() = default;
    constexpr PdfTextFont(const PdfTextFont&) = default;
    constexpr PdfTextFont& operator=(const PdfTextFont&) = default;
};

} // namespace pdf
