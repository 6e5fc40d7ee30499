// Guards the content operator writer: the number form every operand takes, the line of each
// operator, string escaping, the Latin-1 limit of the bytes, and the visual order of RTL text.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "page_document_support.h"
#include "pdf_cos/cos_exceptions.h"
#include "pdf_document/content_writer.h"

namespace pdf {
namespace {

using testing::latin1;

std::string written(const ContentWriter& writer) { return latin1(writer.takeBytes()); }

TEST(ContentWriterTest, NumberForm)
{
    const std::vector<std::pair<double, std::string>> cases = {
        { 0, "0" },
        { -0.0, "0" },
        { 240, "240" },
        { -12, "-12" },
        { 12.0, "12" },
        { 0.5, "0.5" },
        { 2.5, "2.5" },
        { 1.0 / 3.0, "0.333" },
        { 2.0 / 3.0, "0.667" },
        { 0.12156, "0.122" },
        { 595.28, "595.28" },
        { 0.0625, "0.063" },    // an exact tie: away from zero, where printf gives 0.062
        { -0.0625, "-0.063" },
        { 0.0004, "0" },
        { -0.0004, "-0" },      // rounds to zero but keeps its sign
        { 10.25, "10.25" },
        { 128 / 255.0, "0.502" },
        { 1e9, "1000000000" },
        { 2e9, "2000000000" },
        { 1e9 + 0.25, "1000000000.25" },
        { 999999999.9996, "1000000000" },
        { std::numeric_limits<double>::quiet_NaN(), "0" },
        { std::numeric_limits<double>::infinity(), "0" },
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(ContentWriter::fmt(value), expected) << value;
    }
}

TEST(ContentWriterTest, OperatorLines)
{
    ContentWriter writer;
    writer.rect(10, 20, 30.5, 40);
    writer.save();
    writer.restore();
    writer.fillColor(0x1F3760);
    writer.strokeColor(0);
    writer.fillColor(0x808080);
    writer.font("Helv", 12);
    writer.font("Helv", 10.25);
    writer.clip();
    writer.roundLines();
    writer.lineWidth(1);
    writer.extGState();
    writer.concatMatrix(1, 0, 0, 1, 72.5, -3);
    writer.showGlyphHex("004100f1");
    writer.drawXObject("Im1");
    writer.op("Td", { 1, 2 });
    writer.charSpacing();
    writer.horizontalScale();
    writer.leading(14.4);
    writer.raw("BT");
    EXPECT_EQ(written(writer),
        "10 20 30.5 40 re\nq\nQ\n0.122 0.216 0.376 rg\n0 0 0 RG\n0.502 0.502 0.502 rg\n/Helv 12 Tf\n"
        "/Helv 10.25 Tf\nW\nn\n1 J\n1 j\n1 w\n/GS0 gs\n1 0 0 1 72.5 -3 cm\n<004100f1> Tj\n/Im1 Do\n1 2 Td\n"
        "0 Tc\n100 Tz\n14.4 TL\nBT\n");
    // The buffer is kept: a second call returns the same bytes plus what came after.
    writer.fill();
    EXPECT_TRUE(written(writer).ends_with("BT\nf\n"));
}

TEST(ContentWriterTest, ShowTextEscapesAndNarrowsToLatin1)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        { "a(b)\\c", "(a\\(b\\)\\\\c) Tj\n" },
        { "one\ntwo\rthree\tend", "(one\\ntwo\\rthree\tend) Tj\n" },
        { "\xC3\xB1" "a\xC3\xA9", "(\xF1" "a\xE9) Tj\n" },             // ñaé stay single bytes
        { "\xCE\xB1\xD0\x96", "(  ) Tj\n" },                           // Greek alpha, Cyrillic Zhe
        { "x\xF0\x9F\x98\x80y", "(x  y) Tj\n" },                        // a surrogate pair: two spaces
        { "bad\xFF", "(bad ) Tj\n" },                                   // malformed UTF-8: U+FFFD
    };
    for (const auto& [text, expected] : cases) {
        ContentWriter writer;
        writer.showText(text);
        EXPECT_EQ(written(writer), expected) << text;
    }
}

TEST(ContentWriterTest, TakeBytesRefusesCharactersBeyondLatin1WrittenRaw)
{
    for (const auto write : { +[](ContentWriter& w) { w.raw("/\xD7\x90 gs"); }, +[](ContentWriter& w) { w.font("F\xE2\x82\xAC", 9); },
             +[](ContentWriter& w) { w.drawXObject("\xCE\xB1"); }, +[](ContentWriter& w) { w.op("\xE2\x82\xAC"); },
             +[](ContentWriter& w) { w.showGlyphHex("\xCE\xB1"); } }) {
        ContentWriter writer;
        write(writer);
        EXPECT_THROW((void)writer.takeBytes(), ArgumentError);
    }
    ContentWriter latin;
    latin.raw("% caf\xC3\xA9");
    EXPECT_EQ(written(latin), "% caf\xE9\n");
}

TEST(ContentWriterTest, RoundedRectangleRadius)
{
    ContentWriter narrow;
    narrow.roundedRect(0, 0, 3, 10);
    const std::string narrowText = written(narrow);
    EXPECT_TRUE(narrowText.starts_with("1.5 0 m\n1.5 0 l\n")) << narrowText; // radius 1.5: half the width
    ContentWriter square;
    square.roundedRect(10, 20, 18, 18); // radius 2; corners at x 10/28 and y 20/38
    const auto f = [](double v) { return ContentWriter::fmt(v); };
    const double k = 0.5522847498307936 * 2;
    EXPECT_EQ(written(square),
        "12 20 m\n26 20 l\n" + f(26 + k) + " 20 28 " + f(22 - k) + " 28 22 c\n28 36 l\n28 " + f(36 + k) + " " + f(26 + k)
            + " 38 26 38 c\n12 38 l\n" + f(12 - k) + " 38 10 " + f(36 + k) + " 10 36 c\n10 22 l\n10 " + f(22 - k) + " "
            + f(12 - k) + " 20 12 20 c\nh\n");
    ContentWriter negative;
    EXPECT_THROW(negative.roundedRect(0, 0, -1, 5), ArgumentError);
}

// Hebrew alef, bet, gimel; U+10900 is Phoenician alf, outside the Basic Multilingual Plane.
const std::string kAlef = "\xD7\x90";
const std::string kBet = "\xD7\x91";
const std::string kGimel = "\xD7\x92";
const std::string kPhoenician = "\xF0\x90\xA4\x80";

TEST(TextDirectionTest, FirstStrongCharacterDecides)
{
    EXPECT_TRUE(pdfTextLooksRtl("12 " + kAlef + kBet));    // digits are not strong
    EXPECT_FALSE(pdfTextLooksRtl("ab " + kAlef));
    EXPECT_FALSE(pdfTextLooksRtl("123"));
    EXPECT_FALSE(pdfTextLooksRtl(""));
    EXPECT_FALSE(pdfTextLooksRtl("\xCE\xB1" + kAlef));     // Greek decides before the Hebrew
    EXPECT_TRUE(pdfTextLooksRtl("- " + kPhoenician));
    EXPECT_EQ(resolve(PdfTextDirection::automatic, kAlef), PdfTextDirection::rtl);
    EXPECT_EQ(resolve(PdfTextDirection::automatic, "abc"), PdfTextDirection::ltr);
    EXPECT_EQ(resolve(PdfTextDirection::ltr, kAlef), PdfTextDirection::ltr);
}

TEST(TextDirectionTest, VisualOrder)
{
    const auto rtl = PdfTextDirection::rtl;
    EXPECT_EQ(pdfVisualText("Hello", rtl), "Hello");
    EXPECT_EQ(pdfVisualText("ABC 123", rtl), "123 ABC");
    EXPECT_EQ(pdfVisualText("one two", rtl), "two one");
    EXPECT_EQ(pdfVisualText(kAlef + kBet + kGimel, PdfTextDirection::automatic), kGimel + kBet + kAlef);
    EXPECT_EQ(pdfVisualText(kAlef + kBet + " 12", PdfTextDirection::automatic), "12 " + kBet + kAlef);
    // Words of one right-to-left line come out as the whole line reversed.
    EXPECT_EQ(pdfVisualText(kAlef + kBet + " " + kGimel, rtl), kGimel + " " + kBet + kAlef);
    EXPECT_EQ(pdfVisualText(kPhoenician + kAlef, rtl), kAlef + kPhoenician);
    EXPECT_EQ(pdfVisualText(kAlef + " abc", PdfTextDirection::ltr), kAlef + " abc");
    EXPECT_EQ(pdfVisualText("", rtl), "");
}

} // namespace
} // namespace pdf
