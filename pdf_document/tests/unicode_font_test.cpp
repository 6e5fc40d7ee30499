// Guards the Unicode variant of a standard face: codes and widths recorded in first-use order, the
// W array and sorted ToUnicode map, and text that an extractor reads back from a page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "page_document_support.h"
#include "pdf_document/content_writer.h"
#include "pdf_document/pdf_unicode_font.h"

namespace pdf {
namespace {

// Follows a font from encoding text to finished objects: encodeHex turns UTF-8 into hex codes and
// records the characters it meets, and buildResource turns that record into the descriptor,
// descendant font and ToUnicode stream. Encoding therefore comes before building, in the tests and
// in the page helper alike. Two tests read the stored objects directly, one of them with this
// helper flattening the nested W array into plain numbers. The last test sends finished pages
// through qpdf and pdftotext.
std::vector<std::int64_t> flatIntegers(const CosArray& array)
{
    std::vector<std::int64_t> out;
    for (const auto& item : array) {
        if (const auto number = cosCast<CosInteger>(item)) {
            out.push_back(number->value());
        } else if (const auto inner = cosCast<CosArray>(item)) {
            const auto nested = flatIntegers(*inner);
            // A nested array becomes minus its count followed by its members, so [122 [444]] gives
            // 122, -1, 444 and a width cannot pass for a character code. Items that are neither
            // integers nor arrays are dropped without notice.
            out.push_back(-static_cast<std::int64_t>(nested.size())); // marks where a width array stood
            out.insert(out.end(), nested.begin(), nested.end());
        }
    }
    return out;
}

TEST(UnicodeFontTest, CodesWidthsAndMeasure)
{
    PdfUnicodeFont font(PdfStandardFont::helvetica);
    EXPECT_EQ(font.resourceName(), "F1");
    EXPECT_EQ(font.ascent(), 718);
    EXPECT_EQ(font.encodeHex("A\xC3\xB1"), "004100f1");
    ASSERT_EQ(font.usedCharacters().size(), 2u);
    EXPECT_EQ(font.usedCharacters()[0].codePoint, U'A');
    EXPECT_EQ(font.usedCharacters()[0].width, 667);
    EXPECT_EQ(font.usedCharacters()[1].codePoint, U'\u00F1');
    EXPECT_EQ(font.usedCharacters()[1].width, 500); // above 126: the default width, not the table's
    // Widths are thousandths of the font size, so at size 1000 the result is the plain sum 667 +
    // 500.
    EXPECT_DOUBLE_EQ(font.measure("A\xC3\xB1", 1000), 1167);
    EXPECT_EQ(font.encodeHex("\xD7\x90"), "05d0");
    PdfUnicodeFont courier(PdfStandardFont::courier);
    EXPECT_EQ(courier.encodeHex("i"), "0069");
    EXPECT_EQ(courier.usedCharacters()[0].width, 600);
}

TEST(UnicodeFontTest, WidthArrayInFirstUseOrderAndToUnicodeSorted)
{
    // Five distinct characters are met in the order z, b, é, a, space; the repeated b and z must
    // not be recorded again. The second literal is split after é because its hex escape would
    // otherwise swallow the following a.
    PdfUnicodeFont font(PdfStandardFont::times);
    (void)font.encodeHex("zb");
    (void)font.encodeHex("b\xC3\xA9" "a z");
    testing::StoredObjects stored;
    const auto resource = font.buildResource(stored.add());
    // The order of storing fixes the object numbers that the references below expect: descriptor
    // 1, descendant 2, ToUnicode stream 3.
    ASSERT_EQ(stored.objects.size(), 3u);
    const auto descriptor = cosCast<CosDictionary>(stored.objects[0]);
    const auto descendant = cosCast<CosDictionary>(stored.objects[1]);
    const auto toUnicode = cosCast<CosStream>(stored.objects[2]);
    ASSERT_TRUE(descriptor && descendant && toUnicode);
    EXPECT_EQ(descriptor->getAs<CosName>("FontName")->value(), "Times-Roman");
    EXPECT_EQ(descriptor->getAs<CosInteger>("Ascent")->value(), 683);
    EXPECT_EQ(descendant->getAs<CosName>("Subtype")->value(), "CIDFontType2");
    EXPECT_EQ(descendant->getAs<CosInteger>("DW")->value(), 500);
    EXPECT_EQ(descendant->getAs<CosReference>("FontDescriptor")->objectNumber(), 1);
    // z 444, b 500 (the default, left out), é (default), a 444, space 250: first use first.
    EXPECT_EQ(flatIntegers(*descendant->getAs<CosArray>("W")), (std::vector<std::int64_t> { 'z', -1, 444, 'a', -1, 444, ' ', -1, 250 }));
    const std::string cmap(toUnicode->data().asStringView());
    const std::size_t block = cmap.find("5 beginbfchar\n");
    ASSERT_NE(block, std::string::npos) << cmap;
    EXPECT_EQ(cmap.substr(block), "5 beginbfchar\n<0020> <0020>\n<0061> <0061>\n<0062> <0062>\n<007a> <007a>\n"
                                  "<00e9> <00e9>\nendbfchar\nendcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n");
    EXPECT_EQ(toUnicode->dictionary()->size(), 1u);
    const auto type0 = resource->getAs<CosDictionary>("F1");
    ASSERT_TRUE(type0);
    EXPECT_EQ(resource->size(), 1u);
    EXPECT_EQ(type0->getAs<CosName>("Encoding")->value(), "Identity-H");
    EXPECT_EQ(type0->getAs<CosName>("BaseFont")->value(), "Times-Roman");
    EXPECT_EQ(type0->getAs<CosReference>("ToUnicode")->objectNumber(), 3);
}

TEST(UnicodeFontTest, ManyCharactersSplitTheToUnicodeMapIntoBlocks)
{
    PdfUnicodeFont font(PdfStandardFont::helvetica);
    std::string text;
    // Code points 0x0400 to 0x04E5 take two bytes in UTF-8, the upper bits in the first and the
    // lower six in the second, so 0x0400 becomes D0 80. This formula holds only from 0x80 to
    // 0x7FF.
    for (char32_t c = 0x0400; c < 0x0400 + 230; ++c) {
        text += static_cast<char>(0xC0 | (c >> 6));
        text += static_cast<char>(0x80 | (c & 0x3F));
    }
    (void)font.encodeHex(text);
    testing::StoredObjects stored;
    (void)font.buildResource(stored.add());
    const std::string cmap(cosCast<CosStream>(stored.objects[2])->data().asStringView());
    // A bfchar block may hold at most 100 entries, so 230 split into 100, 100 and 30, starting at
    // 0x0400, 0x0400 + 100 = 0x0464 and 0x0400 + 200 = 0x04C8.
    EXPECT_NE(cmap.find("100 beginbfchar\n<0400> <0400>\n"), std::string::npos);
    EXPECT_NE(cmap.find("100 beginbfchar\n<0464> <0464>\n"), std::string::npos);
    EXPECT_NE(cmap.find("30 beginbfchar\n<04c8> <04c8>\n"), std::string::npos);
}

// A page showing the text in the font, through the project's writer and builder.
Bytes pageShowing(PdfUnicodeFont& font, const std::string& text)
{
    ContentWriter writer;
    writer.beginText();
    writer.font(font.resourceName(), 24);
    writer.op("Td", { 72, 700 });
    // Encoding records the characters, so it must stay ahead of buildResource below, or the widths
    // and the ToUnicode map would miss them.
    writer.showGlyphHex(font.encodeHex(text));
    writer.endText();
    CosDocumentBuilder builder;
    const auto fonts = font.buildResource([&builder](CosObjectPtr object) { return builder.add(std::move(object)); });
    auto resources = std::make_shared<CosDictionary>();
    resources->set("Font", fonts);
    return testing::onePageDocument(builder, writer.takeBytes(), resources);
}

TEST(UnicodeFontTest, TextComesBackThroughPdftotext)
{
    if (!testing::runPeerTool({ "pdftotext", "-v" })) {
        GTEST_SKIP() << "pdftotext is needed (Debian package poppler-utils)";
    }
    const testing::ScratchFolder folder;
    const std::vector<std::pair<std::string, std::string>> cases = {
        { "\xC3\xB1 \xD7\x90", "latin_hebrew.pdf" },                       // ñ א
        { "x\xF0\x9F\x98\x80y\xF0\x90\xA4\x80", "supplementary.pdf" },     // beyond U+FFFF
    };
    for (const auto& [text, name] : cases) {
        PdfUnicodeFont font(PdfStandardFont::helvetica);
        const std::string file = folder.write(name, pageShowing(font, text));
        EXPECT_TRUE(testing::qpdfCheckClean(file));
        // In content order; pdftotext wraps right-to-left runs in embedding marks (U+202A to
        // U+202E), which are its own and not part of the text.
        const auto extracted = testing::runPeerTool({ "pdftotext", "-raw", "-enc", "UTF-8", file, "-" });
        ASSERT_TRUE(extracted);
        std::string plain = *extracted;
        // After an erase the search resumes at the same index, so two marks in a row are both
        // removed. Other characters with the E2 80 prefix, such as the en dash E2 80 93, are
        // stepped over and kept.
        for (std::size_t mark = plain.find("\xE2\x80"); mark != std::string::npos; mark = plain.find("\xE2\x80", mark)) {
            // Where char is signed, the byte AA would be negative and fail the range test without
            // this cast.
            const auto third = static_cast<unsigned char>(plain[mark + 2]);
            if (third >= 0xAA && third <= 0xAE) {
                plain.erase(mark, 3);
            } else {
                mark += 3;
            }
        }
        EXPECT_NE(plain.find(text), std::string::npos) << *extracted;
    }
}

} // namespace
} // namespace pdf
