/*
 * Describes the standard PDF faces in one constant table and measures text with their widths,
 * given in thousandths of the em. The accessors index kFaces with face_, so the order of its rows
 * must match the indexes carried by the named faces. tryFromName reduces a loose font name to a
 * family and style, and styled finds the face for them. All measuring goes through tableWidth, one
 * UTF-16 unit at a time.
 */
#include "pdf_document/pdf_standard_font.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "fonts/standard_font_widths.h"
#include "utf8_text.h"

namespace pdf {
namespace {

// A null table means that every code has defaultWidth, as in the Courier faces. In the others,
// defaultWidth serves the codes the table does not cover.
struct FaceData {
    std::string_view baseFont;
    std::string_view resourceName;
    PdfStandardFontFamily family;
    bool bold;
    bool italic;
    int ascent;
    const detail::StandardWidthTable* table;
    int defaultWidth;
};

using Family = PdfStandardFontFamily;

// The oblique Helvetica faces share the upright tables; the Courier faces are 600 throughout.
const std::array<FaceData, PdfStandardFont::kFaceCount> kFaces = { {
    { "Helvetica", "Helv", Family::sans, false, false, 718, &detail::kHelveticaWidths, 556 },
    { "Helvetica-Bold", "HelvBold", Family::sans, true, false, 718, &detail::kHelveticaBoldWidths, 556 },
    { "Helvetica-Oblique", "HelvObl", Family::sans, false, true, 718, &detail::kHelveticaWidths, 556 },
    { "Helvetica-BoldOblique", "HelvBoldObl", Family::sans, true, true, 718, &detail::kHelveticaBoldWidths, 556 },
    { "Times-Roman", "TiRo", Family::serif, false, false, 683, &detail::kTimesRomanWidths, 500 },
    { "Times-Bold", "TimesBold", Family::serif, true, false, 683, &detail::kTimesBoldWidths, 500 },
    { "Times-Italic", "TimesItalic", Family::serif, false, true, 683, &detail::kTimesItalicWidths, 500 },
    { "Times-BoldItalic", "TimesBoldItalic", Family::serif, true, true, 683, &detail::kTimesBoldItalicWidths, 500 },
    { "Courier", "Cour", Family::mono, false, false, 629, nullptr, 600 },
    { "Courier-Bold", "CourBold", Family::mono, true, false, 629, nullptr, 600 },
    { "Courier-Oblique", "CourObl", Family::mono, false, true, 629, nullptr, 600 },
    { "Courier-BoldOblique", "CourBoldObl", Family::mono, true, true, 629, nullptr, 600 },
} };

// The list that all() exposes and styled searches. It has static storage, so the span stays valid
// for the whole run.
constexpr std::array<PdfStandardFont, PdfStandardFont::kFaceCount> kAll = { PdfStandardFont::helvetica,
    PdfStandardFont::helveticaBold, PdfStandardFont::helveticaOblique, PdfStandardFont::helveticaBoldOblique,
    PdfStandardFont::times, PdfStandardFont::timesBold, PdfStandardFont::timesItalic, PdfStandardFont::timesBoldItalic,
    PdfStandardFont::courier, PdfStandardFont::courierBold, PdfStandardFont::courierOblique,
    PdfStandardFont::courierBoldOblique };

// The tables begin at code 32, so code 65 reads entry 33. Codes below 32 or above 255 get the
// default, as does every code when there is no table.
int tableWidth(const detail::StandardWidthTable* table, int defaultWidth, std::uint32_t code)
{
    return table != nullptr && code >= 32 && code <= 255 ? (*table)[code - 32] : defaultWidth;
}

// Sums a width per UTF-16 code unit, scaled to the size.
template <class WidthOf> double sumOfUnits(std::string_view text, double size, WidthOf widthOf)
{
    // The sum stays an integer until the end, so long texts gather no rounding error. A character
    // beyond U+FFFF arrives as two surrogate units and counts two widths.
    long long total = 0;
    detail::forEachUtf16Unit(text, [&](char16_t unit) { total += widthOf(unit); });
    return static_cast<double>(total) * size / 1000.0;
}

} // namespace

std::span<const PdfStandardFont> PdfStandardFont::all() { return kAll; }

std::string_view PdfStandardFont::baseFont() const { return kFaces[face_].baseFont; }
std::string PdfStandardFont::resourceName() const { return std::string(kFaces[face_].resourceName); }
int PdfStandardFont::ascent() const { return kFaces[face_].ascent; }
PdfStandardFontFamily PdfStandardFont::family() const { return kFaces[face_].family; }
bool PdfStandardFont::bold() const { return kFaces[face_].bold; }
bool PdfStandardFont::italic() const { return kFaces[face_].italic; }
int PdfStandardFont::defaultWidth() const { return kFaces[face_].defaultWidth; }
bool PdfStandardFont::hasWidthTable() const { return kFaces[face_].table != nullptr; }

int PdfStandardFont::width(std::uint32_t code) const
{
    return tableWidth(kFaces[face_].table, kFaces[face_].defaultWidth, code);
}

std::vector<int> PdfStandardFont::widths() const
{
    // Codes 32 to 255 make 224 entries, with the width of code 32 at index 0.
    std::vector<int> out(224);
    for (std::uint32_t code = 32; code <= 255; ++code) {
        out[code - 32] = width(code);
    }
    return out;
}

double PdfStandardFont::measure(std::string_view text, double size) const
{
    return measureStandardText(text, *this, size);
}

// Matches by substring without regard to case, and the first family with a matching word wins.
// "Arial-BoldItalicMT" contains arial, bold and italic, which leads to Helvetica-BoldOblique. A
// name with no family word gives none, even if it states a style.
std::optional<PdfStandardFont> PdfStandardFont::tryFromName(std::string_view name)
{
    std::string lower(name);
    // Taking the character as unsigned matters because tolower is undefined for negative values
    // other than EOF, which non-ASCII bytes could produce.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const auto has = [&lower](std::initializer_list<std::string_view> words) {
        return std::any_of(words.begin(), words.end(), [&lower](std::string_view w) { return lower.find(w) != std::string::npos; });
    };
    Family family;
    if (has({ "tiro", "times", "serif" })) {
        family = Family::serif;
    } else if (has({ "cour", "mono" })) {
        family = Family::mono;
    } else if (has({ "helv", "arial", "sans" })) {
        family = Family::sans;
    } else {
        return std::nullopt;
    }
    return styled(family, has({ "bold" }), has({ "italic", "oblique", "ital", "obl" }));
}

PdfStandardFont PdfStandardFont::styled(PdfStandardFontFamily family, bool bold, bool italic)
{
    for (const PdfStandardFont& face : kAll) {
        if (face.family() == family && face.bold() == bold && face.italic() == italic) {
            return face;
        }
    }
    // The table has all four styles of the sans, serif and mono families, so this is reached only
    // for some other family value.
    return helvetica;
}

// Looks widths up by the value of the UTF-16 unit, so a character above 255, such as U+20AC, gets
// the face's default width.
double measureStandardText(std::string_view text, const PdfStandardFont& face, double size)
{
    return sumOfUnits(text, size, [&face](char16_t unit) { return face.width(unit); });
}

// Gives the upright Helvetica widths without going through a face. The 556 repeats the default
// width of the Helvetica rows in kFaces and has to stay equal to it for both ways of measuring to
// agree.
double measureHelvetica(std::string_view text, double size, bool bold)
{
    const detail::StandardWidthTable* table = bold ? &detail::kHelveticaBoldWidths : &detail::kHelveticaWidths;
    return sumOfUnits(text, size, [table](char16_t unit) { return tableWidth(table, 556, unit); });
}

} // namespace pdf
