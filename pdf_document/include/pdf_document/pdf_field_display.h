#pragma once

// How a form field's value is drawn when its format script is one of the form functions that
// authoring tools write: numbers with grouping, decimals, currency and negatives; percentages;
// dates; masks for zip codes, phone and social security numbers. Pure functions of their
// arguments, except that reading a date needs the current local time.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace pdf {

// What to draw: the text, and a colour 0xRRGGBB that replaces the default appearance's text
// colour, or none.
class PdfFieldDisplay {
public:
    explicit PdfFieldDisplay(std::string text, std::optional<std::uint32_t> color = std::nullopt)
        : text_(std::move(text)), color_(color)
    {
    }

    [[nodiscard]] const std::string& text() const { return text_; }
    [[nodiscard]] const std::optional<std::uint32_t>& color() const { return color_; }
    bool operator==(const PdfFieldDisplay&) const = default;
    // "PdfFieldDisplay(text)" or "PdfFieldDisplay(text, #ff0000)", for diagnostics.
    [[nodiscard]] std::string toString() const;

private:
    std::string text_;
    std::optional<std::uint32_t> color_;
};

// A calendar date and wall-clock time, without a zone; month and day from 1.
struct PdfLocalDateTime {
    int year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;

    bool operator==(const PdfLocalDateTime&) const = default;
    // The machine's local time now.
    [[nodiscard]] static PdfLocalDateTime now();
};

// The number in a field value: "," and "." read as grouping or decimal marks the way the form
// functions read them (1,234.56 and 1234,56 and 1.234,56 all read). None for other text.
[[nodiscard]] std::optional<double> pdfAfMakeNumber(const std::string& text);

// The magnitude of the number with exactly `decimals` (0 to 20) digits, an exact tie rounded away
// from zero, in the marks of the separator style (0 "1,234.5", 1 "1234.5", 2 "1.234,5",
// 3 "1234,5", 4 "1'234.5").
[[nodiscard]] std::string pdfFormatDecimal(int decimals, int separatorStyle, double number);

// The value laid out by a mask of the form functions ("9" digit, "A" letter, "X" either, "?" any,
// "*" the rest, "\" escape, ">" "<" "=" case); it stops where the value is used up.
[[nodiscard]] std::string pdfPrintMask(const std::string& mask, const std::string& value);

// The value read as a date in the format ("mm/dd/yyyy", "h:MM tt", …): strictly by the format
// first, then leniently by the numbers and words it holds. Missing parts come from `now`.
[[nodiscard]] std::optional<PdfLocalDateTime> pdfParseDate(const std::string& value, const std::string& format, const PdfLocalDateTime& now);
[[nodiscard]] std::string pdfPrintDate(const std::string& format, const PdfLocalDateTime& dateTime);

} // namespace pdf

template <> struct std::hash<pdf::PdfFieldDisplay> {
    std::size_t operator()(const pdf::PdfFieldDisplay& display) const noexcept
    {
        const std::size_t text = std::hash<std::string> {}(display.text());
        const std::size_t color = display.color() ? std::hash<std::uint32_t> {}(*display.color()) : 0x9e3779b9U;
        return text ^ (color + 0x9e3779b97f4a7c15ULL + (text << 6) + (text >> 2));
    }
};
