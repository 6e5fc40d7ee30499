#pragma once

// The twelve standard faces (Helvetica, Times and Courier in four styles each), written as simple
// Type1 fonts with WinAnsiEncoding and needing no font file, with their widths and the guess of a
// face from a font's name.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_document/pdf_text_font.h"

namespace pdf {

enum class PdfStandardFontFamily { sans, serif, mono };

// One face: a small value compared by identity of the face.
class PdfStandardFont final : public PdfTextFont {
public:
    // In declaration order, the order `styled` searches.
    static const PdfStandardFont helvetica;
    static const PdfStandardFont helveticaBold;
    static const PdfStandardFont helveticaOblique;
    static const PdfStandardFont helveticaBoldOblique;
    static const PdfStandardFont times;
    static const PdfStandardFont timesBold;
    static const PdfStandardFont timesItalic;
    static const PdfStandardFont timesBoldItalic;
    static const PdfStandardFont courier;
    static const PdfStandardFont courierBold;
    static const PdfStandardFont courierOblique;
    static const PdfStandardFont courierBoldOblique;
    static constexpr int kFaceCount = 12;

    constexpr PdfStandardFont(const PdfStandardFont&) = default;
    constexpr PdfStandardFont& operator=(const PdfStandardFont&) = default;
    // Spelled out: GCC 12 rejects a defaulted constexpr virtual destructor in the constants below.
    constexpr ~PdfStandardFont() override {}

    // All twelve in declaration order.
    [[nodiscard]] static std::span<const PdfStandardFont> all();

    // The PDF BaseFont name, such as "Helvetica-Bold".
    [[nodiscard]] std::string_view baseFont() const;
    [[nodiscard]] std::string resourceName() const override;
    [[nodiscard]] int ascent() const override;
    // measureStandardText of the text in this face.
    [[nodiscard]] double measure(std::string_view text, double size) const override;
    [[nodiscard]] PdfStandardFontFamily family() const;
    [[nodiscard]] bool bold() const;
    [[nodiscard]] bool italic() const;
    // The width of codes outside the table, and of every code in a face without one (Courier).
    [[nodiscard]] int defaultWidth() const;
    [[nodiscard]] bool hasWidthTable() const;
    // The table entry for 32 <= code <= 255 when the face has a table, else the default width.
    [[nodiscard]] int width(std::uint32_t code) const;
    // 224 widths for the codes 32 to 255 (the fixed width repeated for monospaced faces): the
    // Widths array of the simple font, FirstChar 32, LastChar 255.
    [[nodiscard]] std::vector<int> widths() const;

    // A face guessed from a font name: the family from "tiro"/"times"/"serif", else
    // "cour"/"mono", else "helv"/"arial"/"sans" (none without any), bold from "bold", slanted from
    // "italic"/"oblique"/"ital"/"obl"; case is ignored.
    [[nodiscard]] static std::optional<PdfStandardFont> tryFromName(std::string_view name);
    // The face with exactly that family, weight and slant.
    [[nodiscard]] static PdfStandardFont styled(PdfStandardFontFamily family, bool bold, bool italic);

    friend bool operator==(const PdfStandardFont& a, const PdfStandardFont& b) { return a.face_ == b.face_; }

private:
    constexpr explicit PdfStandardFont(std::uint8_t face) : face_(face) {}
    std::uint8_t face_;
};

inline constexpr PdfStandardFont PdfStandardFont::helvetica { 0 };
inline constexpr PdfStandardFont PdfStandardFont::helveticaBold { 1 };
inline constexpr PdfStandardFont PdfStandardFont::helveticaOblique { 2 };
inline constexpr PdfStandardFont PdfStandardFont::helveticaBoldOblique { 3 };
inline constexpr PdfStandardFont PdfStandardFont::times { 4 };
inline constexpr PdfStandardFont PdfStandardFont::timesBold { 5 };
inline constexpr PdfStandardFont PdfStandardFont::timesItalic { 6 };
inline constexpr PdfStandardFont PdfStandardFont::timesBoldItalic { 7 };
inline constexpr PdfStandardFont PdfStandardFont::courier { 8 };
inline constexpr PdfStandardFont PdfStandardFont::courierBold { 9 };
inline constexpr PdfStandardFont PdfStandardFont::courierOblique { 10 };
inline constexpr PdfStandardFont PdfStandardFont::courierBoldOblique { 11 };

// The sum of the face's widths of the text's UTF-16 code units (units outside 32-255, or every
// unit in a face without a table, count the default width), times size / 1000.
[[nodiscard]] double measureStandardText(std::string_view text, const PdfStandardFont& face, double size);

// The same with the Helvetica (or Helvetica-Bold) table and 556 for units outside 32-255: how
// field text is measured when the field's font carries no widths.
[[nodiscard]] double measureHelvetica(std::string_view text, double size, bool bold = false);

} // namespace pdf
