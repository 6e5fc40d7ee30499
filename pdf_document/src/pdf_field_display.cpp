// Number, percent and mask formats of form field values.
#include "pdf_document/pdf_field_display.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <ctime>

#include "pdf_document/pdf_field_scripts.h"
#include "script_text.h"

namespace pdf {

namespace {

constexpr std::uint32_t kNegativeRed = 0xFF0000;

struct SeparatorMarks {
    std::string_view grouping;
    std::string_view decimal;
};

// Indexed by separator style; 1234.56 reads, from 0 to 4, as 1,234.56, 1234.56, 1.234,56, 1234,56
// and 1'234.56.
constexpr std::array<SeparatorMarks, 5> kSeparatorStyles { { { ",", "." }, { "", "." }, { ".", "," }, { "", "," }, { "'", "." } } };

// Tells whether formatted digits still show a value after rounding. Separators may stay in the
// text, since none of them is a digit.
bool hasNonZeroDigit(const std::string& text)
{
    return std::any_of(text.begin(), text.end(), [](char c) { return c >= '1' && c <= '9'; });
}

// Case changes of a mask reach ASCII and Latin-1 letters; other characters pass unchanged.
char16_t maskUpper(char16_t unit)
{
    // Latin-1 keeps its cases 0x20 apart. 0xF7 is the division sign, not a letter, and 0xFF stays
    // out because its capital lies outside Latin-1.
    if ((unit >= u'a' && unit <= u'z') || (unit >= 0xE0 && unit <= 0xFE && unit != 0xF7)) {
        return static_cast<char16_t>(unit - 0x20);
    }
    return unit;
}

char16_t maskLower(char16_t unit)
{
    // 0xD7 is the multiplication sign, and 0xDF, the sharp s, is already lower case.
    if ((unit >= u'A' && unit <= u'Z') || (unit >= 0xC0 && unit <= 0xDE && unit != 0xD7)) {
        return static_cast<char16_t>(unit + 0x20);
    }
    return unit;
}

} // namespace

std::string PdfFieldDisplay::toString() const
{
    if (!color_) {
        return "PdfFieldDisplay(" + text_ + ")";
    }
    std::array<char, 16> hex {};
    const auto end = std::to_chars(hex.data(), hex.data() + hex.size(), *color_, 16).ptr;
    // The number conversion writes no terminating null, so the text is bounded by the returned
    // end. Red comes out as #ff0000.
    return "PdfFieldDisplay(" + text_ + ", #" + std::string(hex.data(), end) + ")";
}

PdfLocalDateTime PdfLocalDateTime::now()
{
    const std::time_t seconds = std::time(nullptr);
    std::tm local {};
    localtime_r(&seconds, &local);
    // The C calendar counts years from 1900 and months from 0, and may report second 60 in a leap
    // second, which is held to 59 here.
    return { local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, std::min(local.tm_sec, 59) };
}

std::optional<double> pdfAfMakeNumber(const std::string& text)
{
    std::u16string number(detail::trimScriptWhiteSpace(detail::utf16Of(text)));
    // With both marks present the commas count as grouping, so "1,234.5" is 1234.5. A comma
    // without a point is the decimal mark, so "1,5" is 1.5 and "1,234" is 1.234.
    if (number.find(u'.') != std::u16string::npos && number.find(u',') != std::u16string::npos) {
        std::erase(number, u',');
    }
    if (const std::size_t comma = number.find(u','); comma != std::u16string::npos) {
        number[comma] = u'.';
    }
    const auto value = detail::decimalNumberOf(number);
    return value && std::isfinite(*value) ? value : std::nullopt;
}

// Gives the digits of the magnitude only; callers add the sign. Decimals and style outside their
// ranges are clamped, and a number that is not finite is formatted as zero.
std::string pdfFormatDecimal(int decimals, int separatorStyle, double number)
{
    const auto places = static_cast<std::size_t>(std::clamp(decimals, 0, 20));
    const SeparatorMarks& marks = kSeparatorStyles[static_cast<std::size_t>(std::clamp(separatorStyle, 0, 4))];
    const double magnitude = std::isfinite(number) ? std::fabs(number) : 0.0;
    // Every finite double has at most 1074 fraction digits, so this text is its exact value and the
    // first dropped digit decides the rounding, an exact tie going up.
    std::array<char, 1500> exact {};
    // The largest double has 309 whole digits, so with the point and 1074 decimals the text takes
    // at most 1384 characters and fits the buffer.
    const auto written = std::to_chars(exact.data(), exact.data() + exact.size(), magnitude, std::chars_format::fixed, 1074);
    std::string text(exact.data(), written.ptr);
    const std::size_t point = text.find('.');
    // The point is left out so that a carry can run from the decimals into the whole part.
    std::string digits = text.substr(0, point) + text.substr(point + 1, places);
    // At most 20 places are kept of 1074, so this digit is always there. 0.125 at two places gives
    // "012" and then 5, hence 0.13; 1.005 is stored slightly below its written value, so its next
    // digit is 4 and it gives 1.00.
    if (text[point + 1 + places] >= '5') {
        std::size_t i = digits.size();
        while (i > 0 && digits[i - 1] == '9') {
            digits[--i] = '0';
        }
        // All digits were nines: 9.996 at two places goes from "999" to "000" and then to "1000",
        // which is split below into 10.00.
        if (i == 0) {
            digits.insert(digits.begin(), '1');
        } else {
            ++digits[i - 1];
        }
    }
    // Measured from the end, because a carry may have lengthened the whole part by one digit.
    const std::string whole = digits.substr(0, digits.size() - places);
    std::string out;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        // A mark goes where a multiple of three digits remains: 1234567 is split before the 2 and
        // the 5. The test on i keeps 123 from starting with a mark.
        if (i > 0 && (whole.size() - i) % 3 == 0) {
            out += marks.grouping;
        }
        out += whole[i];
    }
    if (places > 0) {
        out += marks.decimal;
        out += digits.substr(whole.size());
    }
    return out;
}

// Walks the mask while a cursor moves through the value. Placeholders take value characters,
// literals are written without taking any, and the case symbols affect only copied characters.
// "(999) 999-9999" with 5551234567 gives (555) 123-4567.
std::string pdfPrintMask(const std::string& mask, const std::string& value)
{
    const std::u16string pattern = detail::utf16Of(mask);
    const std::u16string source = detail::utf16Of(value);
    std::u16string out;
    std::size_t cursor = 0;
    enum class Case { unchanged, upper, lower } mode = Case::unchanged;
    bool escaped = false;
    const auto copy = [&](char16_t unit) { out.push_back(mode == Case::upper ? maskUpper(unit) : mode == Case::lower ? maskLower(unit) : unit); };
    // Copies the next value character that the test accepts; false when the value runs out first.
    const auto copyNext = [&](auto accepts) {
        // Characters that do not fit are dropped, so punctuation already in the value does not
        // disturb the mask: 555-12 under "99999" gives 55512.
        while (cursor < source.size() && !accepts(source[cursor])) {
            ++cursor;
        }
        if (cursor == source.size()) {
            return false;
        }
        copy(source[cursor++]);
        return true;
    };
    for (const char16_t symbol : pattern) {
        // An escaped symbol is written as it stands, without its mask meaning or a case change.
        if (escaped) {
            out.push_back(symbol);
            escaped = false;
            continue;
        }
        // The mask ends with the value, so literals after the last copied character are left out:
        // "999-" with 555 gives 555.
        if (cursor >= source.size()) {
            break;
        }
        bool more = true;
        switch (symbol) {
        case u'?':
            copy(source[cursor++]);
            break;
        case u'X':
            more = copyNext([](char16_t c) { return detail::isAsciiLetter(c) || detail::isAsciiDigit(c); });
            break;
        case u'A':
            more = copyNext(detail::isAsciiLetter);
            break;
        case u'9':
            more = copyNext(detail::isAsciiDigit);
            break;
        case u'*':
            while (cursor < source.size()) {
                copy(source[cursor++]);
            }
            break;
        case u'\\':
            escaped = true;
            break;
        case u'>':
            mode = Case::upper;
            break;
        case u'<':
            mode = Case::lower;
            break;
        case u'=':
            mode = Case::unchanged;
            break;
        default:
            out.push_back(symbol);
        }
        if (!more) {
            break;
        }
    }
    return detail::utf8Of(out);
}

PdfFieldDisplay PdfNumberStyle::format(const std::string& value) const
{
    const auto number = pdfAfMakeNumber(value);
    // Text that is not a number is displayed as nothing, not as it was entered.
    if (!number) {
        return PdfFieldDisplay("");
    }
    const std::string digits = pdfFormatDecimal(decimals, separatorStyle, *number);
    // A negative value that rounds to zero at these decimals is shown as zero.
    const bool negative = *number < 0 && hasNonZeroDigit(digits);
    // Of the negative styles, 0 writes a minus, 1 uses red alone, 2 parentheses alone and 3 both.
    // In styles 1 to 3 no minus is written.
    const bool parentheses = negative && (negativeStyle == 2 || negativeStyle == 3);
    std::string text;
    if (negative && negativeStyle == 0) {
        text += "-";
    }
    if (parentheses) {
        text += "(";
    }
    // The sign or parentheses enclose the currency as well: -5 with a prepended "$" and two
    // decimals is -$5.00 or ($5.00).
    text += currencyPrepend ? currency + digits : digits + currency;
    if (parentheses) {
        text += ")";
    }
    const bool red = negative && (negativeStyle == 1 || negativeStyle == 3);
    return PdfFieldDisplay(std::move(text), red ? std::optional(kNegativeRed) : std::nullopt);
}

PdfFieldDisplay PdfNumberFormatScript::format(const std::string& value, const PdfLocalDateTime& /*now*/) const { return style_.format(value); }

PdfFieldDisplay PdfPercentFormatScript::format(const std::string& value, const PdfLocalDateTime& /*now*/) const
{
    const auto number = pdfAfMakeNumber(value);
    if (!number) {
        return PdfFieldDisplay("");
    }
    // Scaled before rounding, so the decimals apply to the percentage: 0.256 at one decimal is
    // 25.6%.
    const std::string digits = pdfFormatDecimal(decimals_, separatorStyle_, 100 * *number);
    // The sign is judged on the rounded digits: -0.001 without decimals becomes 0%, not -0%. A
    // leading percent sign comes before the minus.
    const std::string sign = *number < 0 && hasNonZeroDigit(digits) ? "-" : "";
    return PdfFieldDisplay(percentPrepend_ ? "%" + sign + digits : sign + digits + "%");
}

PdfFieldDisplay PdfSpecialFormatScript::format(const std::string& value, const PdfLocalDateTime& /*now*/) const
{
    if (value.empty()) {
        return PdfFieldDisplay(value);
    }
    // In order of kind, which is clamped to this range. Digits beyond the mask are dropped, so
    // 12345-6789 under kind 0 gives 12345.
    constexpr std::array<const char*, 4> kMasks { "99999", "99999-9999", "(999) 999-9999", "999-99-9999" };
    std::string mask = kMasks[static_cast<std::size_t>(std::clamp(kind_, 0, 3))];
    // Printing through ten digit placeholders counts the value's digits, up to ten, whatever its
    // punctuation. With fewer than ten the area code is left out, so 5551234 becomes 555-1234 and
    // not (555) 123-4.
    if (kind_ == 2 && detail::utf16Of(pdfPrintMask("9999999999", value)).size() < 10) {
        mask = "999-9999";
    }
    return PdfFieldDisplay(pdfPrintMask(mask, value));
}

} // namespace pdf
