/*
 * Builds a PDF content stream as text in one buffer, with operands written before their operator,
 * and puts right-to-left text into the order in which it is drawn. The drawing methods append to
 * the buffer in call order, so a path has to be built before it is clipped or painted. Text is
 * narrowed to one byte per character on the way in; a character that does not fit in names or raw
 * text sets a flag, and taking the bytes then fails. The direction functions at the end are
 * independent of the buffer and work on UTF-8.
 */
#include "pdf_document/content_writer.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "pdf_cos/cos_exceptions.h"
#include "pdf_cos/cos_serializer.h"
#include "utf8_text.h"

namespace pdf {
namespace {

// The control distance of a quarter circle drawn as one cubic Bézier curve, per unit of radius.
constexpr double kQuarterCircle = 0.5522847498307936;
constexpr double kCornerRadius = 2;

} // namespace

std::string ContentWriter::fmt(double value)
{
    // PDF has no notation for infinity or NaN, so such a value is written as zero to keep the
    // stream parseable.
    if (!std::isfinite(value)) {
        return "0";
    }
    std::string text = CosSerializer::formatReal(value, 3);
    // The serializer marks integral reals with ".0"; content operands are plain integers.
    if (text.ends_with(".0")) {
        text.resize(text.size() - 2);
    }
    return text;
}

// Takes red from bits 16 to 23, green from 8 to 15 and blue from 0 to 7, and ignores higher bits:
// 0xFF8000 gives 1, about 0.502, and 0.
std::array<double, 3> ContentWriter::rgbComponents(std::uint32_t rgb)
{
    return { ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0 };
}

void ContentWriter::op(std::string_view name, std::initializer_list<double> operands)
{
    op(name, std::span<const double>(operands.begin(), operands.size()));
}

void ContentWriter::op(std::string_view name, std::span<const double> operands)
{
    appendOperands(operands);
    appendText(name);
    buffer_ += '\n';
}

void ContentWriter::raw(std::string_view text)
{
    appendText(text);
    buffer_ += '\n';
}

void ContentWriter::fillColor(std::uint32_t rgb)
{
    const auto components = rgbComponents(rgb);
    op("rg", components);
}

void ContentWriter::strokeColor(std::uint32_t rgb)
{
    const auto components = rgbComponents(rgb);
    op("RG", components);
}

// Selects round caps (J) and round joins (j) for the strokes that follow, until the graphics state
// changes again.
void ContentWriter::roundLines()
{
    op("J", { 1 });
    op("j", { 1 });
}

// Only builds the path; painting or clipping it is left to the caller. It starts right of the
// lower left corner and runs counter-clockwise in PDF's upward y axis.
void ContentWriter::roundedRect(double x, double y, double width, double height)
{
    if (width < 0 || height < 0) {
        throw ArgumentError(width < 0 ? "width" : "height", "must not be negative");
    }
    // Limiting the radius to half of each side keeps opposite corners from overlapping: a width of
    // 3 and a height of 10 give 1.5, and the horizontal edges shrink to nothing.
    const double r = std::min({ kCornerRadius, width / 2, height / 2 });
    const double k = kQuarterCircle * r;
    const double right = x + width;
    const double top = y + height;
    moveTo(x + r, y);
    lineTo(right - r, y);
    curveTo(right - r + k, y, right, y + r - k, right, y + r);
    lineTo(right, top - r);
    curveTo(right, top - r + k, right - r + k, top, right - r, top);
    lineTo(x + r, top);
    curveTo(x + r - k, top, x, top - r + k, x, top - r);
    lineTo(x, y + r);
    curveTo(x, y + r - k, x + r - k, y, x + r, y);
    closePath();
}

// W only marks the current path as the clip, which takes effect with the next path-painting
// operator; n is that operator and paints nothing.
void ContentWriter::clip()
{
    op("W");
    op("n");
}

void ContentWriter::font(std::string_view resourceName, double size)
{
    buffer_ += '/';
    appendText(resourceName);
    buffer_ += ' ';
    buffer_ += fmt(size);
    buffer_ += " Tf\n";
}

// Writes a literal string, so parentheses and backslashes are escaped to keep it from ending
// early, and line breaks are escaped because a reader would turn a raw carriage return into a line
// feed.
void ContentWriter::showText(std::string_view text)
{
    buffer_ += '(';
    detail::forEachUtf16Unit(text, [this](char16_t unit) {
        switch (unit) {
        case u'\n':
            buffer_ += "\\n";
            return;
        case u'\r':
            buffer_ += "\\r";
            return;
        case u'(':
        case u')':
        case u'\\':
            buffer_ += '\\';
            buffer_ += static_cast<char>(unit);
            return;
        default:
            // A unit above 0xFF becomes a space and does not set beyondLatin1_, unlike in
            // appendText. A character stored as a surrogate pair yields two spaces.
            buffer_ += unit > 0xFF ? ' ' : static_cast<char>(unit);
        }
    });
    buffer_ += ") Tj\n";
}

// The digits are copied without a check, so the caller must pass valid hex codes of the width the
// current font expects.
void ContentWriter::showGlyphHex(std::string_view hexDigits)
{
    buffer_ += '<';
    appendText(hexDigits);
    buffer_ += "> Tj\n";
}

void ContentWriter::drawXObject(std::string_view resourceName)
{
    buffer_ += '/';
    appendText(resourceName);
    buffer_ += " Do\n";
}

// Copies the buffer and leaves the writer as it is. A character that did not fit is reported here
// rather than at the call that wrote it.
Bytes ContentWriter::takeBytes() const
{
    if (beyondLatin1_) {
        throw ArgumentError("text", "content holds a character above U+00FF");
    }
    return Bytes(buffer_.begin(), buffer_.end());
}

void ContentWriter::appendText(std::string_view text)
{
    // Operator names, resource names and hex digits are ASCII in practice: copy them whole.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        buffer_ += text;
        return;
    }
    std::size_t position = 0;
    while (position < text.size()) {
        // Decodes UTF-8 so that each character up to U+00FF becomes a single byte: 0xC3 0xA9 is
        // written as 0xE9.
        const char32_t codePoint = detail::nextCodePoint(text, position);
        if (codePoint > 0xFF) {
            beyondLatin1_ = true;
            buffer_ += '?';
        } else {
            buffer_ += static_cast<char>(codePoint);
        }
    }
}

void ContentWriter::appendOperands(std::span<const double> operands)
{
    for (const double operand : operands) {
        buffer_ += fmt(operand);
        buffer_ += ' ';
    }
}

// ---- Visual order of right-to-left text ----

namespace {

enum class BidiKind { ltr, rtl, neutral };

// A longest stretch of characters of one kind; neighbouring runs differ in kind.
struct BidiRun {
    BidiKind kind;
    std::vector<char32_t> text;
};

// Tests whole ranges: Hebrew, Arabic and neighbouring scripts, their presentation forms, and
// right-to-left areas of the supplementary plane. Detecting the direction and splitting into runs
// both depend on it.
bool isStrongRtl(char32_t c)
{
    return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF)
        || (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EDFF);
}

// Latin (basic and extended), Greek and Cyrillic letters.
bool isStrongLtrLetter(char32_t c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0x00C0 && c <= 0x02AF)
        || (c >= 0x0370 && c <= 0x03FF) || (c >= 0x0400 && c <= 0x052F);
}

// Digits do not decide the direction of a text, but they read left to right inside it.
BidiKind visualKind(char32_t c)
{
    if (isStrongRtl(c)) {
        return BidiKind::rtl;
    }
    return isStrongLtrLetter(c) || (c >= '0' && c <= '9') ? BidiKind::ltr : BidiKind::neutral;
}

} // namespace

PdfTextDirection resolve(PdfTextDirection direction, std::string_view text)
{
    if (direction != PdfTextDirection::automatic) {
        return direction;
    }
    return pdfTextLooksRtl(text) ? PdfTextDirection::rtl : PdfTextDirection::ltr;
}

// The first strong letter decides, and digits, spaces and punctuation are skipped: "12" followed
// by a Hebrew word is right-to-left. Text without a strong letter, or empty text, gives false,
// which resolve turns into left-to-right.
bool pdfTextLooksRtl(std::string_view text)
{
    std::size_t position = 0;
    while (position < text.size()) {
        const char32_t c = detail::nextCodePoint(text, position);
        if (isStrongRtl(c)) {
            return true;
        }
        if (isStrongLtrLetter(c)) {
            return false;
        }
    }
    return false;
}

std::string pdfVisualText(std::string_view text, PdfTextDirection direction)
{
    if (resolve(direction, text) == PdfTextDirection::ltr) {
        return std::string(text);
    }
    std::vector<BidiRun> runs;
    std::size_t position = 0;
    while (position < text.size()) {
        const char32_t c = detail::nextCodePoint(text, position);
        const BidiKind kind = visualKind(c);
        if (runs.empty() || runs.back().kind != kind) {
            runs.push_back({ kind, {} });
        }
        runs.back().text.push_back(c);
    }
    std::string out;
    out.reserve(text.size());
    // Runs are taken last to first, and only right-to-left runs are also reversed inside. With
    // capitals standing for Hebrew letters, "ABC 12" has the runs "ABC", " " and "12" and comes
    // out as "12 CBA", the number still readable.
    for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
        if (run->kind == BidiKind::rtl) {
            std::reverse(run->text.begin(), run->text.end());
        }
        for (const char32_t c : run->text) {
            detail::appendUtf8(out, c);
        }
    }
    return out;
}

} // namespace pdf
