#pragma once

// Writing content-stream operators, one line per operator, and the visual order of right-to-left
// text drawn with the standard faces. Text arrives as UTF-8; the rules for it (escaping, widths,
// bidi classes) are defined on UTF-16 code units and code points.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "pdf_cos/cos_bytes.h"

namespace pdf {

// Collects the text of one content stream. It keeps no graphics or text state: callers balance
// q/Q and BT/ET themselves. Every operand goes through `fmt` followed by one space, then the
// operator and a line feed.
class ContentWriter {
public:
    // Integers below 10^9 as integers, anything else with at most three decimals (halves away from
    // zero on the exact value), trailing zeros and point dropped: 0.12156 -> 0.122, 595.28 ->
    // 595.28, -0.0004 -> -0, -0.0 -> 0. NaN and infinities, which no PDF number can hold, give 0.
    [[nodiscard]] static std::string fmt(double value);
    // (rgb >> 16 & 0xFF) / 255, (rgb >> 8 & 0xFF) / 255, (rgb & 0xFF) / 255.
    [[nodiscard]] static std::array<double, 3> rgbComponents(std::uint32_t rgb);

    void op(std::string_view name, std::initializer_list<double> operands = {});
    void op(std::string_view name, std::span<const double> operands);
    // The text and a line feed, unchanged.
    void raw(std::string_view text);

    void save() { op("q"); }
    void restore() { op("Q"); }
    void concatMatrix(double a, double b, double c, double d, double e, double f) { op("cm", { a, b, c, d, e, f }); }
    void fillColor(std::uint32_t rgb);
    void strokeColor(std::uint32_t rgb);
    void lineWidth(double width) { op("w", { width }); }
    // Round cap, then round join.
    void roundLines();
    // The graphics-state resource is always named GS0.
    void extGState() { raw("/GS0 gs"); }
    void rect(double x, double y, double width, double height) { op("re", { x, y, width, height }); }
    // A closed path with corners of radius 2 (less when the box is smaller), starting at
    // (x + r, y) and running counter-clockwise; the caller paints it. A negative width or height
    // is an ArgumentError.
    void roundedRect(double x, double y, double width, double height);
    void moveTo(double x, double y) { op("m", { x, y }); }
    void lineTo(double x, double y) { op("l", { x, y }); }
    void curveTo(double x1, double y1, double x2, double y2, double x3, double y3)
    {
        op("c", { x1, y1, x2, y2, x3, y3 });
    }
    void closePath() { op("h"); }
    void stroke() { op("S"); }
    void fill() { op("f"); }
    void fillAndStroke() { op("B"); }
    // "W" then "n".
    void clip();
    void beginText() { op("BT"); }
    void endText() { op("ET"); }
    void font(std::string_view resourceName, double size);
    void leading(double value) { op("TL", { value }); }
    void charSpacing() { op("Tc", { 0 }); }
    void horizontalScale() { op("Tz", { 100 }); }
    // A literal string and Tj. Line feed and carriage return become \n and \r, ( ) and \ get a
    // backslash, each UTF-16 code unit above U+00FF becomes one space (a character outside the
    // Basic Multilingual Plane two), everything else is written as its byte.
    void showText(std::string_view text);
    void showGlyphHex(std::string_view hexDigits);
    void drawXObject(std::string_view resourceName);

    // Everything written so far as Latin-1 bytes; the writer keeps it, so a later call returns the
    // same bytes plus what was written since. A character above U+00FF written through raw, op,
    // font, showGlyphHex or drawXObject makes it an ArgumentError.
    [[nodiscard]] Bytes takeBytes() const;

private:
    void appendText(std::string_view text);
    void appendOperands(std::span<const double> operands);

    std::string buffer_;
    bool beyondLatin1_ = false;
};

// `automatic` resolves from the text itself.
enum class PdfTextDirection { automatic, ltr, rtl };

// ltr and rtl unchanged; automatic is rtl when pdfTextLooksRtl(text), else ltr.
[[nodiscard]] PdfTextDirection resolve(PdfTextDirection direction, std::string_view text);

// True at the first character of a right-to-left script, false at the first Latin, Greek or
// Cyrillic letter or at the end; digits and everything else do not decide.
[[nodiscard]] bool pdfTextLooksRtl(std::string_view text);

// The text in drawing order: unchanged for ltr; otherwise cut into runs of right-to-left,
// left-to-right (letters and digits) and neutral characters, the runs in reverse order and the
// characters of right-to-left runs reversed. No mirroring, no embedding levels.
[[nodiscard]] std::string pdfVisualText(std::string_view text, PdfTextDirection direction);

} // namespace pdf
