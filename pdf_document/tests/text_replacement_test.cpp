// Guards replacing the text of one element in a page's content: matches on glyph boundaries, the
// kerning that keeps the following text in place, the string forms kept, the in-line show
// operators, restyling in standard faces with resources copied rather than shared, composite
// fonts drawn with their own glyphs, and the refusals that leave the editor unchanged.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "document_test_support.h"
#include "page_document_support.h"
#include "pdf_cos/cos_exceptions.h"
#include "pdf_document/content_elements.h"
#include "pdf_document/content_writer.h"
#include "pdf_document/pdf_editor.h"
#include "pdf_document/pdf_embedded_font.h"
#include "pdf_document/pdf_page.h"
#include "pdf_document/type0_font.h"

namespace pdf {
namespace {

using testing::fileOf;
using testing::latin1;

// /F1 Helvetica in WinAnsi; /F2 Helvetica whose code of "a" is the ligature fi.
constexpr const char* kSimpleFonts = "/F1 5 0 R /F2 6 0 R";

// One page drawing `content`; `pageFonts` is written inside its /Font dictionary; `extra` are
// further objects numbered from 7.
Bytes textPageFile(const std::string& content, const std::string& pageFonts = kSimpleFonts, const std::vector<std::string>& extra = {})
{
    std::vector<std::string> bodies = {
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << " + pageFonts + " >> >> /Contents 4 0 R >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /BaseEncoding /WinAnsiEncoding /Differences [97 /fi] >> >>",
    };
    bodies.insert(bodies.end(), extra.begin(), extra.end());
    return fileOf(bodies).bytes();
}

const PdfContentElement& textElement(const PdfPageElements& elements, std::size_t nth = 0)
{
    for (const PdfContentElement& element : elements.elements()) {
        if (element.kind == PdfElementKind::text && nth-- == 0) {
            return element;
        }
    }
    throw std::runtime_error("no such text element");
}

// The serialized content after the first line that selects a font: the shown operations.
std::string shownPart(const PdfPageElements& elements)
{
    const std::string content = latin1(elements.serialize());
    const std::size_t at = content.find(" Tf\n");
    return at == std::string::npos ? content : content.substr(at + 4);
}

// The rewriting of one run in the element's own simple font. Widths are Helvetica's: H 722,
// e 556, l 222, o 556, i 222, a 556, b 556, c 500.
TEST(TextReplacement, RewritesOneRunOnGlyphBoundariesAndKeepsFollowingTextInPlace)
{
    struct Case {
        const char* label;
        const char* shown;
        const char* find;
        const char* replacement;
        std::int64_t count;
        const char* expected;
    };
    const Case cases[] = {
        // The kern inside the span is dropped (its 20 are part of the matched width); nothing
        // follows, so no kern is added and the one string left becomes a Tj.
        { "kern inside the span", "[(Hel) -20 (lo)] TJ", "Hello", "Help", 1, "(Help) Tj\n" },
        // The kern before the span stays; the following glyphs move back by 1556 - 222.
        { "kern before the span", "[(H) -30 (ello world)] TJ", "ello", "i", 1, "[(H) -30 (i) -1334 ( world)] TJ\n" },
        { "hex Tj stays hex", "<48656C6C6F> Tj", "Hello", "Hi", 1, "<4869> Tj\n" },
        { "literal Tj stays literal", "(Hello) Tj", "Hello", "Hallo", 1, "(Hallo) Tj\n" },
        // Two places, each with its own compensation; the last one has nothing after it.
        { "two matches", "(a b a) Tj", "a", "c", 2, "[(c) -56 ( b c)] TJ\n" },
        // An empty replacement removes the span and moves what follows back by its width.
        { "empty replacement", "(abc) Tj", "b", "", 1, "[(a) -556 (c)] TJ\n" },
        { "not found", "(Hello) Tj", "World", "Earth", 0, "(Hello) Tj\n" },
        // A character the font cannot spell leaves the run alone.
        { "replacement not encodable", "(Hello) Tj", "Hello", "\xE4\xB8\xAD", 0, "(Hello) Tj\n" },
        // ' and " are replaced byte for byte, every occurrence, without compensation.
        { "quote operator", "(say Hello Hello) '", "Hello", "Hi", 2, "(say Hi Hi) '\n" },
        { "double quote operator", "1 2 (Hello) \"", "Hello", "Hi", 1, "1 2 (Hi) \"\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto document = PdfDocument::open(textPageFile(std::string("BT\n/F1 10 Tf\n") + c.shown + "\nET"));
        PdfEditor editor(document);
        PdfPageElements elements = PdfPageElements::of(*document, 0);
        EXPECT_EQ(editor.replaceElementText(elements, textElement(elements), c.find, c.replacement), c.count);
        EXPECT_EQ(shownPart(elements), std::string(c.expected) + "ET\n");
        EXPECT_EQ(editor.hasChanges(), c.count > 0);
        if (c.count > 0) {
            // The saved update shows the new text from one new content stream.
            const auto saved = PdfDocument::open(editor.save());
            const auto contents = saved->page(0)->dictionary()->get("Contents");
            ASSERT_TRUE(contents && contents->is<CosReference>());
            EXPECT_EQ(latin1(saved->page(0)->contentBytes()), latin1(elements.serialize()));
        }
    }
}

TEST(TextReplacement, FindsNothingInsideALigatureGlyph)
{
    const auto document = PdfDocument::open(textPageFile("BT\n/F2 10 Tf\n(xa) Tj\nET"));
    PdfEditor editor(document);
    PdfPageElements elements = PdfPageElements::of(*document, 0);
    ASSERT_EQ(textElement(elements).text, "x\xEF\xAC\x81");
    EXPECT_EQ(editor.replaceElementText(elements, textElement(elements), "f", "g"), 0);
    EXPECT_EQ(editor.replaceElementText(elements, textElement(elements), "\xEF\xAC\x81", "x"), 1);
}

TEST(TextReplacement, RefusesElementsOfOtherSnapshotsAndAnEmptyFind)
{
    const auto document = PdfDocument::open(textPageFile("0 0 10 10 re f\nBT\n/F1 10 Tf\n(Hello) Tj\nET"));
    PdfEditor editor(document);
    PdfPageElements elements = PdfPageElements::of(*document, 0);
    PdfPageElements other = PdfPageElements::of(*document, 0);
    ASSERT_EQ(elements.elements()[0].kind, PdfElementKind::path);
    const auto attempt = [&](const PdfContentElement& element, const char* find) {
        return testing::argumentErrorText([&] { (void)editor.replaceElementText(elements, element, find, "x"); });
    };
    EXPECT_EQ(attempt(elements.elements()[0], "Hello"), "Invalid argument (element): is not a text element in this snapshot");
    EXPECT_EQ(attempt(textElement(other), "Hello"), "Invalid argument (element): is not a text element in this snapshot");
    EXPECT_EQ(attempt(textElement(elements), ""), "Invalid argument (find): is empty");
    EXPECT_FALSE(editor.hasChanges());
}

TEST(TextReplacement, ReadsThePageAfreshWhenTheSnapshotIsStale)
{
    const auto document = PdfDocument::open(textPageFile("BT\n/F1 10 Tf\n(Hello) Tj\nET"));
    PdfEditor editor(document);
    PdfPageElements first = PdfPageElements::of(*document, 0);
    PdfPageElements second = PdfPageElements::of(*document, 0);
    ASSERT_EQ(editor.replaceElementText(first, textElement(first), "Hello", "Howdy"), 1);
    // The second snapshot still shows "Hello"; the page now says "Howdy".
    EXPECT_EQ(editor.replaceElementText(second, textElement(second), "Hello", "Hi"), 0);
    EXPECT_EQ(editor.replaceElementText(second, textElement(second), "Howdy", "Hi"), 1);
    const auto saved = PdfDocument::open(editor.save());
    EXPECT_EQ(textElement(PdfPageElements::of(*saved, 0)).text, "Hi");
}

// Restyling a run of "Hello world" in /F1 (Helvetica, size 12). Helvetica widths: Hello 2278,
// Howdy 3056, Grüße 2834.
TEST(TextReplacement, StylesChangeTheSizeOrTheStandardFace)
{
    struct Case {
        const char* label;
        const char* replacement;
        PdfTextStyle style;
        std::int64_t count;
        const char* expected;
    };
    const Case cases[] = {
        // The element's own font at the new size; the rest of the run moves back by the width
        // at the new size (3056 × 20 / 12) less the old one.
        { "size only", "Howdy", { 20.0, std::nullopt, std::nullopt }, 1, "/F1 20 Tf\n(Howdy) Tj\n/F1 12 Tf\n[2815.333 ( world)] TJ\n" },
        // The face the element already uses keeps its resource: no switch, Latin-1 bytes.
        { "same face", "Gr\xC3\xBC\xC3\x9F" "e", { std::nullopt, PdfStandardFontFamily::sans, false }, 1,
            "(Gr\xFC\xDF" "e) Tj\n[556 ( world)] TJ\n" },
        { "bold asked", "Howdy", { std::nullopt, std::nullopt, true }, 1, "/StF1 12 Tf\n(Howdy) Tj\n/F1 12 Tf\n" },
        // Restyled text goes through Latin-1: the euro sign and typographic quotes are refused.
        { "euro sign", "5 \xE2\x82\xAC", { std::nullopt, PdfStandardFontFamily::serif, std::nullopt }, 0, "(Hello world) Tj\n" },
        { "quotation mark", "\xE2\x80\x99", { std::nullopt, std::nullopt, true }, 0, "(Hello world) Tj\n" },
        // An empty style is no style.
        { "empty style", "Howdy", {}, 1, "[(Howdy) 778 ( world)] TJ\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto document = PdfDocument::open(textPageFile("BT\n/F1 12 Tf\n(Hello world) Tj\nET"));
        PdfEditor editor(document);
        PdfPageElements elements = PdfPageElements::of(*document, 0);
        EXPECT_EQ(editor.replaceElementText(elements, textElement(elements), "Hello", c.replacement, c.style), c.count);
        EXPECT_EQ(shownPart(elements).substr(0, std::string(c.expected).size()), c.expected);
        EXPECT_EQ(editor.hasChanges(), c.count > 0);
        if (c.count > 0) {
            const auto saved = PdfDocument::open(editor.save());
            std::string text;
            const PdfPageElements page = PdfPageElements::of(*saved, 0);
            for (const PdfContentElement& element : page.elements()) {
                text += element.text.value_or("");
            }
            EXPECT_EQ(text, std::string(c.replacement) + " world");
        }
    }
}

TEST(TextReplacement, StandardFacesAreFoundOrAddedInAPagesOwnCopyOfSharedResources)
{
    // Both pages use resources object 5, whose fonts already hold StF1 (Courier), StF2 (a
    // Helvetica-Bold without WinAnsi) and TB (Times-Bold in WinAnsi).
    const std::string content = "BT\n/F1 12 Tf\n(Hello) Tj\n(world) Tj\nET";
    const auto document = PdfDocument::open(fileOf({
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources 5 0 R /Contents 6 0 R >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources 5 0 R /Contents 6 0 R >>",
        "<< /Font << /F1 7 0 R /StF1 8 0 R /StF2 9 0 R /TB 10 0 R >> >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Bold /Encoding /WinAnsiEncoding >>",
    }).bytes());
    PdfEditor editor(document);
    PdfPageElements elements = PdfPageElements::of(*document, 0);
    ASSERT_EQ(editor.replaceElementText(elements, textElement(elements, 0), "Hello", "Howdy",
                  PdfTextStyle { std::nullopt, PdfStandardFontFamily::serif, true }),
        1);
    // A second edit reads the page afresh; Helvetica-Bold in WinAnsi is not there yet.
    PdfPageElements fresh = PdfPageElements::of(*document, 0);
    ASSERT_EQ(editor.replaceElementText(fresh, textElement(fresh, 1), "world", "earth", PdfTextStyle { std::nullopt, std::nullopt, true }), 1);
    const auto saved = PdfDocument::open(editor.save());
    const std::string shown = latin1(saved->page(0)->contentBytes());
    EXPECT_NE(shown.find("/TB 12 Tf\n(Howdy) Tj\n/F1 12 Tf\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("/StF3 12 Tf\n(earth) Tj\n/F1 12 Tf\n"), std::string::npos) << shown;

    const auto fontsOf = [&](std::int64_t page) {
        return cosCast<CosDictionary>(saved->cos().resolve(saved->page(page)->resources()->get("Font")));
    };
    const auto added = cosCast<CosDictionary>(saved->cos().resolve(fontsOf(0)->get("StF3")));
    ASSERT_TRUE(added);
    EXPECT_EQ(added->getAs<CosName>("BaseFont")->value(), "Helvetica-Bold");
    EXPECT_EQ(added->getAs<CosName>("Encoding")->value(), "WinAnsiEncoding");
    // The other page keeps the shared dictionary as it was.
    EXPECT_TRUE(saved->page(1)->dictionary()->get("Resources")->is<CosReference>());
    EXPECT_FALSE(fontsOf(1)->containsKey("StF3"));
    EXPECT_EQ(fontsOf(1)->size(), 4u);
    EXPECT_EQ(textElement(PdfPageElements::of(*saved, 1)).text, "Hello");
}

} // namespace
} // namespace pdf
