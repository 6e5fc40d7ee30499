// Guards font decoding: glyph names through the full glyph list, the real MacRoman table, ToUnicode
// CMaps read by hand (ranges, arrays, hostile sizes), W arrays kept as ranges, and simple fonts
// from encodings, Differences, ToUnicode and widths, Type3 widths through FontMatrix.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "document_test_support.h"
#include "pdf_cos/cos_exceptions.h"
#include "pdf_cos/cos_parser.h"
#include "pdf_document/font_encodings.h"
#include "pdf_document/simple_font.h"
#include "pdf_document/type0_font.h"

namespace pdf {
namespace {

// A document whose object 2 is the given body and whose further objects follow from 3.
struct FontFixture {
    std::shared_ptr<PdfDocument> document;
    std::shared_ptr<CosDictionary> font;

    // The page tree root is put in front of the bodies, so the first body is read back as object 3
    // and becomes `font`. Later bodies follow on from it, which is why the tests write 4 0 R for a
    // second body and 5 0 R for a third.
    explicit FontFixture(const std::vector<std::string>& bodies)
    {
        std::vector<std::string> all = { "<< /Type /Pages /Kids [] /Count 0 >>" };
        all.insert(all.end(), bodies.begin(), bodies.end());
        document = testing::openBuilt(testing::fileOf(all));
        font = cosCast<CosDictionary>(document->cos().getObject(3, 0));
    }
    SimpleFont simple() const { return SimpleFont::decode(document->cos(), font); }
};

// Length is counted from `data` alone, without the line breaks around it. `extra` lands inside the
// dictionary, so a test can name a filter without the data being encoded by it.
std::string stream(const std::string& data, const std::string& extra = "")
{
    return "<< /Length " + std::to_string(data.size()) + extra + " >>\nstream\n" + data + "\nendstream";
}

ToUnicodeMap cmap(const std::string& text) { return parseToUnicodeCmap(byteView(text)); }

TEST(FontEncodingsTest, GlyphNames)
{
    // The last two rows cover names built from parts: uni00410042 is read in groups of four
    // digits, 0041 and 0042, a suffix from the dot on is dropped, and underscores join components,
    // so f_f_i gives three letters.
    const std::vector<std::pair<std::string, std::string>> cases = {
        { "A", "A" }, { "z", "z" }, { "hyphen", "-" }, { "at", "@" },          // the plain Latin names
        { "Delta", "\xCE\x94" }, { "Omega", "\xCE\xA9" },                      // Symbol's own: Greek, not math
        { "registersans", "\xC2\xAE" }, { "parenlefttp", "\xE2\x8E\x9B" },
        { "mu", "\xC2\xB5" }, { "fi", "\xEF\xAC\x81" }, { "Euro", "\xE2\x82\xAC" },
        { "afii10017", "\xD0\x90" },                                           // from the full glyph list
        { "uni0041", "A" }, { "uni00410042", "AB" }, { "u1F600", "\xF0\x9F\x98\x80" }, { "u00E9", "\xC3\xA9" },
        { "a.sc", "a" }, { "f_f_i", "ffi" }, { "uni0066_uni0069.liga", "fi" },
    };
    for (const auto& [name, text] : cases) {
        EXPECT_EQ(glyphNameText(name).value_or("(none)"), text) << name;
    }
    // Near misses must give no text rather than a guess: a surrogate, too few digits, a trailing
    // letter, a value above 10FFFF, lower-case hex. The empty name is refused as well.
    for (const char* unknown : { "uniD800", "uni004", "uni0041x", "u12", "u110000", "uni00e9", "g123", ".notdef", "" }) {
        EXPECT_FALSE(glyphNameText(unknown)) << unknown;
    }
}

TEST(FontEncodingsTest, EncodingTables)
{
    EXPECT_EQ(winAnsiGlyphName(128).value_or(""), "Euro");
    EXPECT_FALSE(winAnsiGlyphName(129));
    EXPECT_EQ(winAnsiGlyphName(160).value_or(""), "space");
    EXPECT_FALSE(standardGlyphName(65)) << "only the upper half of StandardEncoding";
    EXPECT_EQ(standardGlyphName(174).value_or(""), "fi");
    EXPECT_EQ(standardGlyphName(200).value_or(""), "dieresis");
    // MacRoman is its own table, not StandardEncoding's upper half.
    EXPECT_EQ(macRomanGlyphName(174).value_or(""), "AE");
    EXPECT_EQ(macRomanGlyphName(200).value_or(""), "guillemotright");
    EXPECT_EQ(macRomanGlyphName(0xDB).value_or(""), "currency");
    EXPECT_EQ(macRomanGlyphName(0xCA).value_or(""), "space");
    EXPECT_FALSE(macRomanGlyphName(0xF0)) << "no Apple logo";
    EXPECT_FALSE(macRomanGlyphName(0xAD)) << "no not-equal sign";
    // The Symbol and Dingbats lookups give code points directly, not glyph names. The 0 used for a
    // missing entry can't equal an expected character, so a gap fails the check.
    EXPECT_EQ(symbolUnicode(68).value_or(0), U'\u0394');
    EXPECT_FALSE(symbolUnicode(240));
    EXPECT_EQ(zapfDingbatsUnicode(33).value_or(0), U'\u2701');
    EXPECT_EQ(zapfDingbatsUnicode(108).value_or(0), U'\u25CF');
    EXPECT_EQ(zapfDingbatsUnicode(254).value_or(0), U'\u27BE');
    EXPECT_FALSE(zapfDingbatsUnicode(32));
}

TEST(ToUnicodeCmapTest, CharactersRangesAndArrays)
{
    // The entry counts before the operators are present in some blocks and left out in others, and
    // both forms must parse. The later blocks overlap the earlier ones on purpose: code 5 is set
    // twice, and the range 30 to 2F runs backwards.
    const ToUnicodeMap map = cmap("2 beginbfchar <03> <0041> <04> <00660069> endbfchar\n"
                                  "1 beginbfchar <05> <41> endbfchar\n"
                                  "beginbfrange <10> <12> <0041> <0005> <0006> [<0061> <0062> <0063>] endbfrange\n"
                                  "beginbfrange <20> <20> <D83DDE00> <30> <2F> <0041> endbfrange");
    EXPECT_EQ(map.find(3).value_or("?"), "A");
    // Eight hex digits are two UTF-16 units, 0066 and 0069, so one code can read as two letters.
    EXPECT_EQ(map.find(4).value_or("?"), "fi");
    EXPECT_EQ(map.find(0x10).value_or("?"), "A");
    // The text's last unit grows with the code: 0x12 is two past the low code 0x10, so 0041
    // becomes 0043.
    EXPECT_EQ(map.find(0x12).value_or("?"), "C");
    // The array overrides the bfchar entry of 5 and runs past the high code.
    EXPECT_EQ(map.find(5).value_or("?"), "a");
    EXPECT_EQ(map.find(7).value_or("?"), "c");
    // D83D and DE00 are a surrogate pair that must be joined before the UTF-8 is written: 0x10000
    // + (0x3D << 10) + 0x200 is 0x1F600.
    EXPECT_EQ(map.find(0x20).value_or("?"), "\xF0\x9F\x98\x80");
    EXPECT_FALSE(map.find(0x30)) << "a reversed range maps nothing";
    EXPECT_FALSE(map.find(0x13));
    // The entry exists but its text is empty. The "?" fallback keeps that apart from a code with
    // no entry.
    EXPECT_EQ(cmap("beginbfchar <05> <41> endbfchar").find(5).value_or("?"), "") << "fewer than four digits";
    // The value counts, not the number of digits. This code is too large and throws, while the
    // longer one below is mostly leading zeros, comes to 0x41 and is accepted.
    EXPECT_THROW((void)cmap("beginbfchar <10000000000000000> <0041> endbfchar"), CosParseException);
    EXPECT_EQ(cmap("beginbfchar <0000000000000000041> <0042> endbfchar").find(0x41).value_or("?"), "B");
}

TEST(ToUnicodeCmapTest, HostileRangesStayBounded)
{
    // A range beyond 65,536 codes stops there, and is held as one range.
    const ToUnicodeMap wide = cmap("beginbfrange <00000000> <FFFFFFFF> <0041> endbfrange");
    EXPECT_EQ(wide.segmentCount(), 1u);
    EXPECT_TRUE(wide.find(65535));
    EXPECT_FALSE(wide.find(65536));
    // Thousands of full-size ranges and overlapping ones: ranges, not codes, are stored.
    std::string many = "beginbfrange\n";
    // The decimal digits are read as hex, so the low codes run from 0x1000 to 0x20999 and each
    // range reaches far past the 65,536 limit. Stored code by code, 20,000 such ranges would mean
    // over a billion writes.
    for (int i = 0; i < 20000; ++i) {
        many += "<" + std::to_string(1000 + i) + "> <FFFFFF> <0041>\n";
    }
    many += "endbfrange";
    const auto start = std::chrono::steady_clock::now();
    const ToUnicodeMap overlapping = cmap(many);
    // The limit is loose so that slow machines pass; it catches work that grows with the codes
    // covered instead of the ranges given.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    // Laying a range over the held ones adds at most two pieces, since it can split one range
    // around itself. That gives 2 * 20000 + 1 as the ceiling.
    EXPECT_LE(overlapping.segmentCount(), 40001u);
    // Deep unbalanced text and stray brackets are passed over.
    EXPECT_TRUE(cmap(std::string(100000, '[') + "beginbfrange ] ] <01> endbfrange").empty());
}

TEST(CidWidthsTest, ArraysRangesAndHostileRanges)
{
    // W mixes two forms: a first CID with an array of widths, and a first CID, last CID and one
    // shared width. The entry 20 10 99 is reversed, and the closing 7.5 40 has no width to
    // complete it.
    FontFixture fixture({ "<< /W [1 [500 600] 10 20 250 20 10 99 30 [/x 700] 7.5 40] /DW 900 >>" });
    const auto& cos = fixture.document->cos();
    (void)cos;
    const CidWidths widths = parseCidWidths(fixture.document->cos(), *fixture.font);
    EXPECT_EQ(widths.find(1).value_or(-1), 500);
    EXPECT_EQ(widths.find(2).value_or(-1), 600);
    EXPECT_EQ(widths.find(10).value_or(-1), 250);
    // This would be 99 if the reversed entry 20 10 99 were applied to its first CID.
    EXPECT_EQ(widths.find(20).value_or(-1), 250);
    EXPECT_EQ(widths.find(30).value_or(-1), 0) << "a non-number in the array is 0";
    // The name /x still takes up a place in the array, so 700 belongs to CID 31 and not 30.
    EXPECT_EQ(widths.find(31).value_or(-1), 700);
    EXPECT_FALSE(widths.find(21)) << "the reversed range 20 10 sets nothing";
    EXPECT_EQ(cidDefaultWidth(fixture.document->cos(), *fixture.font), 900);

    // A 30-byte array covering four billion CIDs is one range.
    FontFixture hostile({ "<< /W [0 4294967295 500 7 [250]] >>" });
    const CidWidths huge = parseCidWidths(hostile.document->cos(), *hostile.font);
    // Setting CID 7 cuts the one range into 0 to 6, 7 alone, and 8 to 4294967295.
    EXPECT_EQ(huge.segmentCount(), 3u);
    EXPECT_EQ(huge.find(4294967295).value_or(-1), 500);
    EXPECT_EQ(huge.find(7).value_or(-1), 250) << "a later entry replaces an earlier one";
    EXPECT_EQ(huge.find(8).value_or(-1), 500);
    // Without DW the default width is 1000.
    EXPECT_EQ(cidDefaultWidth(hostile.document->cos(), *hostile.font), 1000);
}

TEST(Type0FontTest, DecodeReadsTheFirstDescendant)
{
    const std::string toUnicode = "beginbfchar <0003> <0048> endbfchar";
    // The font is object 3, its descendant object 4 and the ToUnicode stream object 5. The widths
    // come from the descendant, the text from the Type0 font itself.
    FontFixture fixture({ "<< /Type /Font /Subtype /Type0 /DescendantFonts [4 0 R] /ToUnicode 5 0 R >>",
        "<< /Type /Font /Subtype /CIDFontType2 /W [3 [722]] /DW 500 >>", stream(toUnicode) });
    const Type0Font font = Type0Font::decode(fixture.document->cos(), fixture.font);
    EXPECT_EQ(font.textFor(3), "H");
    // A composite font makes no Latin-1 guess: a code missing from ToUnicode has empty text,
    // unlike in SimpleFont.
    EXPECT_EQ(font.textFor(4), "");
    EXPECT_EQ(font.widthOf(3), 722);
    EXPECT_EQ(font.widthOf(4), 500);
    FontFixture bare({ "<< /Type /Font /Subtype /Type0 >>" });
    const Type0Font plain = Type0Font::decode(bare.document->cos(), bare.font);
    EXPECT_EQ(plain.widthOf(1), 1000);
    // With no DescendantFonts the font stands in as its own descendant, so callers get a
    // dictionary to read and the width falls to the default.
    EXPECT_EQ(plain.descendantFont(), bare.font);
}

TEST(SimpleFontTest, WithoutADictionaryLatin1AndHelvetica)
{
    FontFixture fixture({ "<< >>" });
    // The fixture only supplies a document here; the null font is what is being tested.
    const SimpleFont font = SimpleFont::decode(fixture.document->cos(), nullptr);
    EXPECT_EQ(font.textFor(65), "A");
    EXPECT_EQ(font.textFor(233), "\xC3\xA9");
    EXPECT_EQ(font.textFor(10), "");
    EXPECT_EQ(font.widthOf(65), 667);
    // A code beyond one byte still gets a width instead of an error.
    EXPECT_EQ(font.widthOf(300), 556);
    EXPECT_EQ(font.encode("A\xC3\xA9").value_or(Bytes {}), (Bytes { 65, 233 }));
}

TEST(SimpleFontTest, Encodings)
{
    FontFixture win({ "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>" });
    const SimpleFont winAnsi = win.simple();
    EXPECT_EQ(winAnsi.textFor(128), "\xE2\x82\xAC");
    EXPECT_EQ(winAnsi.textFor(146), "\xE2\x80\x99");
    EXPECT_EQ(winAnsi.textFor(129), "\xC2\x81");
    // Reading is more lenient than writing: code 129 falls back to its Latin-1 character in
    // textFor, but encode may use declared codes only.
    EXPECT_FALSE(winAnsi.encode("\xC2\x81")) << "code 129 is not declared";

    FontFixture mac({ "<< /Type /Font /Subtype /TrueType /Encoding /MacRomanEncoding >>" });
    const SimpleFont macRoman = mac.simple();
    EXPECT_EQ(macRoman.textFor(39), "'");
    EXPECT_EQ(macRoman.textFor(174), "\xC3\x86");                  // AE
    EXPECT_EQ(macRoman.textFor(0x8E), "\xC3\xA9");                 // é
    EXPECT_EQ(macRoman.encode("\xC3\xA9").value_or(Bytes {}), (Bytes { 0x8E }));

    FontFixture standard({ "<< /Type /Font /Subtype /Type1 /Encoding /StandardEncoding >>" });
    EXPECT_EQ(standard.simple().textFor(174), "\xEF\xAC\x81");
    // The table lookup for StandardEncoding has only the upper half, so a low code such as 96
    // reads as its ASCII character.
    EXPECT_EQ(standard.simple().textFor(96), "`");

    // Differences: the plain letter names now read as letters.
    FontFixture differences({ "<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+CMR10 /Encoding << /Type /Encoding "
                              "/Differences [200 /A /quoteright 12 /fi /uni00E9] >> >>" });
    // A number in Differences sets the code and each name after it takes the next one: 200 is A,
    // 201 quoteright, then 12 is fi and 13 é.
    const SimpleFont tex = differences.simple();
    EXPECT_EQ(tex.textFor(200), "A");
    EXPECT_EQ(tex.textFor(201), "\xE2\x80\x99");
    EXPECT_EQ(tex.textFor(12), "\xEF\xAC\x81");
    EXPECT_EQ(tex.textFor(13), "\xC3\xA9");
    // Without a BaseEncoding only the named codes are declared: A is spelt with 200, not 65.
    EXPECT_EQ(tex.encode("A").value_or(Bytes {}), (Bytes { 200 }));

    FontFixture dingbats({ "<< /Type /Font /Subtype /Type1 /BaseFont /XYZABC+ZapfDingbats >>" });
    // The subset prefix before the plus sign must not hide the font's name, or the built-in
    // Dingbats table would not be chosen.
    EXPECT_EQ(dingbats.simple().textFor(33), "\xE2\x9C\x81");
    // The Dingbats table has no entry for 32, so the space comes from the Latin-1 fallback.
    EXPECT_EQ(dingbats.simple().textFor(32), " ");
}

TEST(SimpleFontTest, UnicodeMappingTellsNamedCodesFromLatin1Guesses)
{
    const std::string map = "1 beginbfchar <05> <0041> endbfchar";
    FontFixture fixture({ "<< /Type /Font /Subtype /Type1 /Encoding << /Differences [200 /A 201 /g123] >> "
                          "/ToUnicode 4 0 R >>",
        stream(map) });
    const SimpleFont font = fixture.simple();
    struct Case {
        std::int64_t code;
        bool mapped;
    };
    // Code 5 is known only through ToUnicode and 200 only through Differences. Code 201 is named,
    // but g123 has no known text; 65 would read as A, yet only by guess. The codes 300 and -1 lie
    // outside a byte and must simply answer false.
    for (const Case c : { Case { 200, true }, Case { 5, true }, Case { 201, false }, Case { 65, false }, Case { 300, false },
             Case { -1, false } }) {
        EXPECT_EQ(font.hasUnicodeMapping(c.code), c.mapped) << c.code;
    }
    FontFixture win({ "<< /Type /Font /Subtype /Type1 /Encoding /WinAnsiEncoding >>" });
    EXPECT_TRUE(win.simple().hasUnicodeMapping(65));
    EXPECT_FALSE(win.simple().hasUnicodeMapping(129)) << "a code the encoding leaves undefined";
    FontFixture symbol({ "<< /Type /Font /Subtype /Type1 /BaseFont /Symbol >>" });
    // A font with no Encoding entry still counts as mapped when its own built-in table covers the
    // code.
    EXPECT_TRUE(symbol.simple().hasUnicodeMapping(0x44));
}

TEST(SimpleFontTest, ToUnicodeAndLongestMatch)
{
    const std::string map = "2 beginbfchar <41> <00660069> <42> <> endbfchar";
    FontFixture fixture({ "<< /Type /Font /Subtype /Type1 /Encoding /WinAnsiEncoding /ToUnicode 4 0 R >>", stream(map) });
    const SimpleFont font = fixture.simple();
    EXPECT_EQ(font.textFor(65), "fi");
    EXPECT_EQ(font.textFor(66), "B") << "an empty ToUnicode text keeps the encoding's";
    // The longest text wins: code 65 spells both letters of "fi", and the remaining f is written
    // with its own WinAnsi code.
    EXPECT_EQ(font.encode("fif").value_or(Bytes {}), (Bytes { 65, 'f' }));
    // Length is counted in characters, not UTF-8 bytes: the Euro sign at 128 takes three bytes,
    // yet the longest text is still the two letters of "fi".
    EXPECT_EQ(font.maxTextLength(), 2u);
    // One character without a code makes the whole encode fail, so no partial result comes back.
    EXPECT_FALSE(font.encode("\xE4\xB8\x80"));
    // A ToUnicode that cannot be decoded is ignored.
    FontFixture broken({ "<< /Type /Font /Subtype /Type1 /ToUnicode 4 0 R >>", stream("xx", " /Filter /FlateDecode") });
    // "xx" is no valid Flate data. The font still decodes and 65 gets its Latin-1 reading.
    EXPECT_EQ(broken.simple().textFor(65), "A");
}

TEST(SimpleFontTest, Widths)
{
    FontFixture fixture({ "<< /Type /Font /Subtype /TrueType /FirstChar 32 /Widths [250 333 408] "
                          "/FontDescriptor << /MissingWidth 111 >> >>" });
    const SimpleFont font = fixture.simple();
    // Widths is indexed from FirstChar: 34 - 32 is 2, the third entry. Codes 31 and 35 fall just
    // outside on either side and take MissingWidth.
    EXPECT_EQ(font.widthOf(34), 408);
    EXPECT_EQ(font.widthOf(35), 111);
    EXPECT_EQ(font.widthOf(31), 111);
    FontFixture times({ "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Bold >>" });
    // With no Widths array, the metrics are picked by the BaseFont name.
    EXPECT_EQ(times.simple().widthOf('H'), 778);
    FontFixture courier({ "<< /Type /Font /Subtype /Type1 /BaseFont /CourierNewPSMT >>" });
    // CourierNewPSMT is matched to the Courier metrics, whose single width also holds for a code
    // outside a byte.
    EXPECT_EQ(courier.simple().widthOf(300), 600);
    // Type3 glyph space is brought to text space by the font matrix: 0.01 scales 50 to 500.
    FontFixture type3({ "<< /Type /Font /Subtype /Type3 /FontMatrix [0.01 0 0 0.01 0 0] /FirstChar 65 /Widths [50] >>" });
    // The comparison allows for rounding, as 0.01 has no exact binary form.
    EXPECT_DOUBLE_EQ(type3.simple().widthOf(65), 500);
}

} // namespace
} // namespace pdf
