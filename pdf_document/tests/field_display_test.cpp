// Guards how field values are drawn through their format scripts: number reading and rounding,
// separators, negatives and currency, percentages, masks, and dates read strictly then leniently.
// The clock is fixed, so that dates lacking parts complete the same way on every run.
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "pdf_document/pdf_field_scripts.h"

namespace pdf {
namespace {

// The fields run year, month, day, hour, minute, second. Expectations below depend on them: "May"
// completes to 05/01/2026, and a bare 9:15 falls on 16 December.
constexpr PdfLocalDateTime kNow { 2026, 12, 16, 10, 0, 0 };
constexpr std::uint32_t kRed = 0xFF0000;

struct DisplayCase {
    std::string script;
    std::string value;
    std::string text;
    // Leaving it out still asserts something: the display must carry no color, since the
    // comparison covers color as well as text.
    std::optional<std::uint32_t> color = std::nullopt;
};

void expectDisplays(const std::vector<DisplayCase>& cases)
{
    for (const auto& c : cases) {
        // Text classified as anything but a format script casts to null and is caught by the next
        // check.
        const auto script = std::dynamic_pointer_cast<const PdfFormatScript>(parsePdfFieldScript(c.script, PdfFieldScriptTrigger::format));
        // A fatal assertion returns from this helper alone: later rows are skipped, but the
        // calling test goes on.
        ASSERT_TRUE(script) << c.script;
        EXPECT_EQ(script->format(c.value, kNow), PdfFieldDisplay(c.text, c.color)) << c.script << " on " << c.value;
    }
}

TEST(FieldDisplayTest, ReadingNumbers)
{
    // Where there is a dot, it is the decimal mark and the comma is dropped, so "1.234,56" reads
    // as 1.23456. A lone comma becomes the decimal mark, and two commas without a dot give no
    // number. Overflow is refused, while underflow becomes zero.
    const std::vector<std::pair<std::string, std::optional<double>>> cases {
        { "1,234.56", 1234.56 }, { "1234,56", 1234.56 }, { "1,234", 1.234 }, { "1.234,56", 1.23456 }, { " -.5e1\u00a0", -5.0 },
        { "1,234,567", std::nullopt }, { "$12", std::nullopt }, { "", std::nullopt }, { "1e999", std::nullopt }, { "1e-999", 0.0 },
        { "+7.", 7.0 },
    };
    for (const auto& [text, number] : cases) {
        EXPECT_EQ(pdfAfMakeNumber(text), number) << text;
    }
}

TEST(FieldDisplayTest, DecimalsRoundExactTiesAwayFromZero)
{
    EXPECT_EQ(pdfFormatDecimal(0, 0, 2.5), "3");
    // The double nearest to 1.005 lies slightly below it, so this is no tie.
    EXPECT_EQ(pdfFormatDecimal(2, 0, 1.005), "1.00");
    // 0.125 is exact in binary and so a true tie; half-to-even would give 0.12.
    EXPECT_EQ(pdfFormatDecimal(2, 0, 0.125), "0.13");
    // The sign is dropped here. The number formats tested below show it by a minus, parentheses or
    // color.
    EXPECT_EQ(pdfFormatDecimal(2, 0, -0.125), "0.13");
    EXPECT_EQ(pdfFormatDecimal(0, 0, 999999.5), "1,000,000");
    EXPECT_EQ(pdfFormatDecimal(2, 0, -0.0), "0.00");
    // Decimals are capped at 20, and the digits come from the stored double, not from its shortest
    // text.
    EXPECT_EQ(pdfFormatDecimal(25, 1, 0.1), "0.10000000000000000555");
    // 1e300 has 301 integer digits and takes 100 group separators.
    EXPECT_EQ(pdfFormatDecimal(0, 0, 1e300).size(), 401U);
    const std::vector<std::string> styles { "1,234,567.89", "1234567.89", "1.234.567,89", "1234567,89", "1'234'567.89" };
    for (int style = 0; style < 5; ++style) {
        EXPECT_EQ(pdfFormatDecimal(2, style, 1234567.891), styles[static_cast<std::size_t>(style)]);
    }
}

TEST(FieldDisplayTest, NumberPercentAndSpecialFormats)
{
    // The third argument of AFNumber_Format picks how a negative shows: 0 a minus, 1 red without a
    // sign, 2 parentheses, 3 red with parentheses. It looks at the rounded number, so -0.001 at
    // two decimals is a plain 0.00. Percent formats multiply by 100, and text that is no number
    // gives an empty display.
    expectDisplays({
        { "AFNumber_Format(2, 0, 0, 0, \"$\", true)", "1234.5", "$1,234.50" },
        { "AFNumber_Format(2, 0, 0, 0, \"$\", true)", "-1234.5", "-$1,234.50" },
        { "AFNumber_Format(2, 0, 0, 0, \"$\", true)", "abc", "" },
        { "AFNumber_Format(2, 2, 2, 0, \"\u20ac\", false)", "-1234.5", "(1.234,50\u20ac)" },
        { "AFNumber_Format(2, 2, 3, 0, \"\u20ac\", false)", "-1234.5", "(1.234,50\u20ac)", kRed },
        { "AFNumber_Format(2, 2, 1, 0, \"\u20ac\", false)", "-1234.5", "1.234,50\u20ac", kRed },
        { "AFNumber_Format(2, 0, 3)", "-0.001", "0.00" },
        { "AFNumber_Format(1, 0)", "1,5", "1.5" },
        { "AFNumber_Format(1, 0)", "1.234,5", "1.2" },
        { "AFNumber_Format(0, 0)", "1234.5", "1,235" },
        { "AFNumber_Format(0, 0)", "0.5", "1" },
        { "AFPercent_Format(1, 0)", "0.256", "25.6%" },
        { "AFPercent_Format(1, 0, true)", "-0.5", "%-50.0" },
        { "AFPercent_Format(1, 0)", "-0.0001", "0.0%" },
        { "AFPercent_Format(1, 0)", "x", "" },
        { "AFSpecial_Format(2)", "5551234567", "(555) 123-4567" },
        { "AFSpecial_Format(2)", "555-1234", "555-1234" },
        { "AFSpecial_Format(2)", "5551234", "555-1234" },
        { "AFSpecial_Format(2)", "555", "555" },
        { "AFSpecial_Format(0)", "12345-6789", "12345" },
        { "AFSpecial_Format(0)", "abc", "" },
        { "AFSpecial_Format(0)", "", "" },
        { "AFSpecial_Format(1)", "123456789", "12345-6789" },
        { "AFSpecial_Format(3)", "12345", "123-45" },
    });
    // No format script, or an unsupported one, shows the value unchanged.
    EXPECT_EQ(PdfFieldScripts::none()->display("-1", kNow), PdfFieldDisplay("-1"));
    // The format script is the second argument; x() parses to an unsupported script object, not to
    // null.
    const PdfFieldScripts unsupported(nullptr, parsePdfFieldScript("x()", PdfFieldScriptTrigger::format), nullptr, nullptr);
    EXPECT_EQ(unsupported.display("-1", kNow), PdfFieldDisplay("-1"));
}

TEST(FieldDisplayTest, Masks)
{
    // A takes a letter, 9 a digit, X either, ? one character and * the rest; >, < and = switch to
    // upper case, lower case and as typed. Characters that do not fit are skipped: in "ab1-234"
    // the third A finds no letter, so the result ends at "ab". Literals are not written once the
    // value is used up, so "(*)" leaves out its closing parenthesis.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases {
        { "AAA-999", "ab1-234", "ab" },
        { ">AAA<X=?", "abcDEF", "ABCdE" },
        { "\\9\\A99", "12", "9A12" },
        { "\\9", "", "" },
        { "9\\-9", "12", "1-2" },
        { "99\\-", "12", "12" },
        { "9-9", "1", "1" },
        { "(*)", "any thing", "(any thing" },
        { ">?", "\u00e9", "\u00c9" },
        { "X", "-_-", "" },
    };
    for (const auto& [mask, value, text] : cases) {
        EXPECT_EQ(pdfPrintMask(mask, value), text) << mask << " on " << value;
    }
}

TEST(FieldDisplayTest, DisplayValues)
{
    const PdfFieldDisplay plain("a");
    const PdfFieldDisplay red("a", kRed);
    EXPECT_NE(plain, red);
    EXPECT_EQ(red, PdfFieldDisplay("a", kRed));
    EXPECT_EQ(plain.toString(), "PdfFieldDisplay(a)");
    EXPECT_EQ(red.toString(), "PdfFieldDisplay(a, #ff0000)");
    EXPECT_EQ(PdfFieldDisplay("a", 0x00FF00).toString(), "PdfFieldDisplay(a, #ff00)");
    // The hash has to agree with equality: the second plain "a" collapses into the first.
    const std::unordered_set<PdfFieldDisplay> set { plain, red, PdfFieldDisplay("a") };
    EXPECT_EQ(set.size(), 2U);
}

TEST(FieldDisplayTest, DateFormats)
{
    // The format lands inside a script string, so its backslashes are escaped twice: four in the
    // C++ source reach the format as one.
    const auto date = [](const std::string& format) { return "AFDate_FormatEx(\"" + format + "\")"; };
    // Two-digit years turn at 50: 49 means 2049 and 50 means 1950. A value that yields no valid
    // date, such as 31/02/2024 or 13:00 pm, comes back as typed, not blank as with number formats.
    expectDisplays({
        { date("mm/dd/yyyy"), "3/7/2024", "03/07/2024" },
        { date("mm/dd/yyyy"), "2024-03-07", "03/07/2024" },
        { date("mm/dd/yyyy"), "7 March 2024", "03/07/2024" },
        { date("mm/dd/yyyy"), "May", "05/01/2026" },
        { date("m/d/yy"), "12/31/99", "12/31/99" },
        { date("mmmm d, yyyy"), "1/2/49", "January 2, 2049" },
        { date("mmmm d, yyyy"), "1/2/50", "January 2, 1950" },
        { date("dd/mm/yyyy"), "31/02/2024", "31/02/2024" },
        { date("dd/mm/yyyy"), "29/02/2024", "29/02/2024" },
        { date("dddd dd/mm/yyyy"), "x 29/02/2024", "Thursday 29/02/2024" },
        { date("dd/mm/yyyy"), "29/02/2023", "29/02/2023" },
        { date("h:MM tt"), "2:30 pm", "2:30 pm" },
        { date("h:MM tt"), "14:30", "2:30 pm" },
        { date("h:MM tt"), "13:00 pm", "13:00 pm" },
        { date("HH:MM"), "12:30 am", "00:30" },
        { date("mmm d, yyyy"), "march 5, 2024", "Mar 5, 2024" },
        { date("mmm d, yyyy"), "Mon, March 5 2024", "Mar 5, 2024" },
        { date("mmm d, yyyy"), "Mo 5 March 2024", "Mo 5 March 2024" },
        { date("yy-mm-dd"), "24-3-7", "24-03-07" },
        { date("\\\\d\\\\m d/m"), "7/3", "dm 7/3" },
        { date("mm/dd/yyyy"), "hello", "hello" },
        { date("mm/dd/yyyy"), "   ", "   " },
        { date("dd-mmm-yy HH:MM:ss t"), "5-sept-24 7:05:09 p.m.", "05-Sep-24 19:05:09 p" },
        { date("ddd d mmm yyyy"), "1 juli 2024", "1 juli 2024" },
        { date("ddd d mmm yyyy"), "1 mayo 2024", "Wed 1 May 2024" },
        { "AFTime_Format(3)", "23:59:59", "11:59:59 pm" },
        { date("yyyy"), "5", "2005" },
    });
}

TEST(FieldDisplayTest, DateParsingAndPrinting)
{
    // The outer parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(pdfParseDate("1/2/3", "m/d/yy", kNow), (PdfLocalDateTime { 2003, 1, 2, 0, 0, 0 }));
    // A leading long year means year, month, day whatever the format's order.
    EXPECT_EQ(pdfParseDate("2024 3 7", "dd/mm/yyyy", kNow), (PdfLocalDateTime { 2024, 3, 7, 0, 0, 0 }));
    // A time alone takes today's date.
    EXPECT_EQ(pdfParseDate("9:15", "HH:MM", kNow), (PdfLocalDateTime { 2026, 12, 16, 9, 15, 0 }));
    EXPECT_EQ(pdfParseDate("1 2 3 4", "mm/dd", kNow), std::nullopt);
    // Forty digits fit no built-in integer, so the number must be refused and not wrap.
    EXPECT_EQ(pdfParseDate("12/" + std::string(40, '9'), "mm/dd", kNow), std::nullopt);
    // Year 7 shows the zero padding of yyyy and yy; midnight prints as 0 under H but as 12 under
    // h.
    EXPECT_EQ(pdfPrintDate("yyyy yy m d H h t", { 7, 1, 2, 0, 5, 6 }), "0007 07 1 2 0 12 a");
    EXPECT_EQ(pdfPrintDate("dddd ddd mmmm mmm", { 2024, 9, 1, 0, 0, 0 }), "Sunday Sun September Sep");
}

} // namespace
} // namespace pdf
