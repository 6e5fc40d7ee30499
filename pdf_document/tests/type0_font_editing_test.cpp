// Guards making composite fonts editable and extending them: which fonts qualify, glyph lookups
// in their own program, and that a commit adds the missing widths and texts while every width
// and text the file already has stays as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <string>
#include <vector>

#include "document_test_support.h"
#include "page_document_support.h"
#include "pdf_cos/cos_document.h"
#include "pdf_cos/cos_incremental_updater.h"
#include "pdf_document/content_elements.h"
#include "pdf_document/content_writer.h"
#include "pdf_document/pdf_editor.h"
#include "pdf_document/pdf_embedded_font.h"
#include "pdf_document/type0_font.h"

namespace pdf {
namespace {

// Read from the system's fonts at run time; the tests that use it skip when it cannot be opened.
constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Reads the whole program in binary mode and parses it under the name F0, which is also the name
// helloPage selects in its content and pageFont looks up. A file that cannot be opened gives
// nullopt, which each caller turns into a skip.
std::optional<PdfEmbeddedFont> dejaVu()
{
    std::ifstream in(kDejaVu, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return PdfEmbeddedFont::parse(Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "F0");
}

// A page showing "Hello" in DejaVu Sans written as a Type0 font of its own number; `adjust`
// changes the Type0 dictionary and its descendant before they are stored.
Bytes helloPage(PdfEmbeddedFont& font, const std::function<void(CosDictionary&, CosDictionary&, CosDocumentBuilder&)>& adjust = {})
{
    ContentWriter writer;
    writer.beginText();
    writer.font("F0", 20);
    writer.op("Td", { 72, 700 });
    // The letters are encoded before buildResource runs, so the font's widths and text map cover
    // just those of "Hello". Tests that add a letter such as "p" depend on its being absent from
    // both.
    writer.showGlyphHex(font.encodeHex("Hello"));
    writer.endText();
    CosDocumentBuilder builder;
    std::vector<CosObjectPtr> parts;
    // The callback keeps a pointer to each part as well as storing it in the builder, so `adjust`
    // can still change a part afterwards; the file is only put together in onePageDocument.
    const auto resource = font.buildResource([&](CosObjectPtr object) {
        parts.push_back(object);
        return builder.add(std::move(object));
    });
    const auto type0 = cosCast<CosDictionary>(resource->get("F0"));
    // Relies on the order in which buildResource hands over its parts: the descendant font is the
    // third. If that order changes, this index must follow, or `adjust` receives the wrong object.
    const auto descendant = cosCast<CosDictionary>(parts[2]);
    if (adjust) {
        adjust(*type0, *descendant, builder);
    }
    auto fonts = std::make_shared<CosDictionary>();
    // The Type0 dictionary is stored only now, after `adjust` has run, and the page refers to it
    // as an object of its own number.
    fonts->set("F0", testing::cosRef(builder.add(type0)));
    auto resources = std::make_shared<CosDictionary>();
    resources->set("Font", fonts);
    return testing::onePageDocument(builder, writer.takeBytes(), resources);
}

// Walks from the catalog to the first page's F0, resolving each entry on the way, so it works on
// the built file and on a saved update alike. The result belongs to `cos`, so pass that same
// document to Type0Font with it.
std::shared_ptr<CosDictionary> pageFont(CosDocument& cos)
{
    const auto pages = cosCast<CosDictionary>(cos.resolve(cos.catalog()->get("Pages")));
    const auto page = cosCast<CosDictionary>(cos.resolve(pages->getAs<CosArray>("Kids")->at(0)));
    const auto resources = cosCast<CosDictionary>(cos.resolve(page->get("Resources")));
    const auto fonts = cosCast<CosDictionary>(cos.resolve(resources->get("Font")));
    return cosCast<CosDictionary>(cos.resolve(fonts->get("F0")));
}

TEST(Type0FontEditingTest, OnlyIdentityTrueTypeFontsWithTextMapsAreEditable)
{
    auto font = dejaVu();
    if (!font) {
        GTEST_SKIP() << kDejaVu << " is needed (fonts-dejavu-core)";
    }
    using Adjust = std::function<void(CosDictionary&, CosDictionary&, CosDocumentBuilder&)>;
    // Each adjustment changes a single entry of a file that otherwise qualifies, so a refusal
    // points to that entry. The last value says whether forEditing should accept the font; the
    // empty function of the first case makes helloPage skip the adjustment.
    const std::vector<std::tuple<const char*, Adjust, bool>> cases = {
        { "as written", {}, true },
        { "CIDToGIDMap absent", [](CosDictionary&, CosDictionary& d, CosDocumentBuilder&) { d.remove("CIDToGIDMap"); }, true },
        { "Identity-V", [](CosDictionary& t, CosDictionary&, CosDocumentBuilder&) { t.set("Encoding", testing::cosName("Identity-V")); }, false },
        { "CIDFontType0", [](CosDictionary&, CosDictionary& d, CosDocumentBuilder&) { d.set("Subtype", testing::cosName("CIDFontType0")); }, false },
        { "CIDToGIDMap stream",
            [](CosDictionary&, CosDictionary& d, CosDocumentBuilder& b) {
                // The map has two bytes per CID, so the bytes 0, 1 send CID 0 to glyph 1. With
                // such a stream a code is no longer the glyph number itself, which is what the
                // identity mapping promises.
                auto map = std::make_shared<CosDictionary>();
                map->set("Length", testing::cosInteger(2));
                d.set("CIDToGIDMap", testing::cosRef(b.add(std::make_shared<CosStream>(map, Bytes { 0, 1 }))));
            },
            false },
        { "no ToUnicode", [](CosDictionary& t, CosDictionary&, CosDocumentBuilder&) { t.remove("ToUnicode"); }, false },
        { "empty ToUnicode",
            [](CosDictionary& t, CosDictionary&, CosDocumentBuilder& b) {
                // The entry is present here but its stream has no bytes, so it gives no glyph a
                // text. This must be refused just like an absent entry.
                auto map = std::make_shared<CosDictionary>();
                map->set("Length", testing::cosInteger(0));
                t.set("ToUnicode", testing::cosRef(b.add(std::make_shared<CosStream>(map, Bytes {}))));
            },
            false },
    };
    for (const auto& [what, adjust, editable] : cases) {
        // One font object serves all the cases, so its record of used letters is cleared before
        // each file is built.
        font->resetUsage();
        const auto cos = CosDocument::open(helloPage(*font, adjust));
        const auto editing = Type0Font::forEditing(*cos, pageFont(*cos));
        EXPECT_EQ(editing.has_value(), editable) << what;
        if (editing) {
            EXPECT_EQ(editing->glyphForRune(U'H'), font->glyphForRune(U'H'));
            // "W" is not among the letters of the page, so its advance has to come from the
            // embedded program and not from the widths the file lists.
            EXPECT_EQ(editing->advanceForGlyph(font->glyphForRune(U'W')), font->advanceForGlyph(font->glyphForRune(U'W')));
        }
    }
}

TEST(Type0FontEditingTest, ACommitAddsWhatIsMissingAndKeepsWhatOtherTextUses)
{
    auto font = dejaVu();
    if (!font) {
        GTEST_SKIP() << kDejaVu << " is needed (fonts-dejavu-core)";
    }
    const std::uint32_t e = font->glyphForRune(U'e');
    const std::uint32_t o = font->glyphForRune(U'o');
    const std::uint32_t zhe = font->glyphForRune(U'\u0416');
    // The file's W gives "e" 999 (not the program's advance) and its ToUnicode reads glyph "o" as "0".
    const Bytes file = helloPage(*font, [&](CosDictionary& type0, CosDictionary& descendant, CosDocumentBuilder& builder) {
        // Builds the array `e [999]`, which gives a width to glyph "e" alone. It replaces the
        // whole W, so the other letters of "Hello" fall back to the default width.
        auto widths = std::make_shared<CosArray>();
        widths->add(testing::cosInteger(e));
        widths->add(std::make_shared<CosArray>(std::vector<CosObjectPtr> { testing::cosInteger(999) }));
        descendant.set("W", widths);
        // Two entries: glyph "H" reads U+0048 and glyph "o" reads U+0030, the digit zero. "e" and
        // "l" are left out on purpose, so "e" has a width but no text.
        const std::string cmap = "1 begincodespacerange <0000> <FFFF> endcodespacerange 2 beginbfchar <" + font->encodeHex("H") + "> <0048> <"
            + font->encodeHex("o") + "> <0030> endbfchar";
        auto dictionary = std::make_shared<CosDictionary>();
        dictionary->set("Length", testing::cosInteger(static_cast<std::int64_t>(cmap.size())));
        type0.set("ToUnicode", testing::cosRef(builder.add(std::make_shared<CosStream>(dictionary, Bytes(cmap.begin(), cmap.end())))));
    });
    auto cos = CosDocument::open(file);
    auto editing = Type0Font::forEditing(*cos, pageFont(*cos));
    ASSERT_TRUE(editing);
    // "H" passes because its glyph already reads as "H"; Ж passes because the program has a glyph
    // for it and the file gives that glyph no text yet.
    EXPECT_TRUE(editing->canDraw(U'H'));
    EXPECT_TRUE(editing->canDraw(U'\u0416'));
    EXPECT_FALSE(editing->canDraw(U'o')); // its glyph already reads as "0"
    EXPECT_FALSE(editing->canDraw(U'\u4E00')); // no glyph (CJK)

    // "H" has no W entry (its width is the default); "e" has no text; Ж has neither.
    EXPECT_DOUBLE_EQ(editing->recordGlyph(e, U'e'), 999);
    // recordGlyph returns the width the saved file will have. For "e" that is the file's own 999;
    // Ж has no W entry, so it gets the program's advance.
    EXPECT_DOUBLE_EQ(editing->recordGlyph(zhe, U'\u0416'), font->advanceForGlyph(zhe));
    EXPECT_EQ(editing->recordedGlyphs().size(), 2u);
    ASSERT_TRUE(editing->isDirty());
    // The commit hands its changes to the updater and clears the dirty state; the new bytes are
    // made by updater.save().
    CosIncrementalUpdater updater(cos);
    editing->commitFontDict(*cos, updater);
    EXPECT_FALSE(editing->isDirty());

    const auto reopened = CosDocument::open(updater.save());
    // decode reads the font from the saved bytes, so the checks below see what was written and not
    // what `editing` holds in memory.
    const Type0Font after = Type0Font::decode(*reopened, pageFont(*reopened));
    EXPECT_DOUBLE_EQ(after.widthOf(e), 999);
    EXPECT_DOUBLE_EQ(after.widthOf(zhe), font->advanceForGlyph(zhe));
    EXPECT_EQ(after.textFor(zhe), "\xD0\x96");
    EXPECT_EQ(after.textFor(e), "e");
    EXPECT_EQ(after.textFor(o), "0");
    EXPECT_EQ(after.textFor(font->glyphForRune(U'H')), "H");
    // The old W entry first and unchanged, then the new glyph.
    const auto widths = cosCast<CosArray>(reopened->resolve(after.descendantFont()->get("W")));
    ASSERT_TRUE(widths);
    // Two pairs of a first glyph and its width array: `e [999]`, then Ж with its advance. The
    // glyph numbers are therefore at 0 and 2.
    ASSERT_EQ(widths->size(), 4u);
    EXPECT_EQ(cosCast<CosInteger>(widths->at(0))->value(), e);
    EXPECT_EQ(cosCast<CosInteger>(widths->at(2))->value(), zhe);

    // Nothing recorded, nothing written.
    auto untouched = Type0Font::forEditing(*reopened, pageFont(*reopened));
    ASSERT_TRUE(untouched);
    // Ж now has both its width and its text in the file, so recording it again adds nothing and
    // the font stays clean.
    EXPECT_DOUBLE_EQ(untouched->recordGlyph(zhe, U'\u0416'), font->advanceForGlyph(zhe));
    EXPECT_FALSE(untouched->isDirty());
    CosIncrementalUpdater idle(reopened);
    untouched->commitFontDict(*reopened, idle);
    EXPECT_FALSE(idle.hasChanges());

    // GTEST_SKIP leaves the test at once, so this stands last: the checks above have run even
    // where qpdf is absent.
    if (!testing::haveTool("qpdf")) {
        GTEST_SKIP() << "qpdf is needed (scripts/install-deps)";
    }
    const testing::ScratchFolder folder;
    EXPECT_TRUE(testing::qpdfCheckClean(folder.write("edited_font.pdf", updater.save())));
}

// A file whose ToUnicode maps the glyphs of the listed characters to the given texts.
std::function<void(CosDictionary&, CosDictionary&, CosDocumentBuilder&)> readsAs(PdfEmbeddedFont& font, const std::vector<std::pair<std::string, std::string>>& texts)
{
    // `texts` is copied but `font` is held by reference, so the font must outlive the returned
    // function. helloPage calls it after buildResource, so a letter named only here, such as "p",
    // gets a text but no width.
    return [&font, texts](CosDictionary& type0, CosDictionary&, CosDocumentBuilder& builder) {
        // The number before beginbfchar must equal the entries that follow. Each text is UTF-16 in
        // hex, so { "p", "0071" } makes glyph "p" read as "q".
        std::string cmap = "1 begincodespacerange <0000> <FFFF> endcodespacerange " + std::to_string(texts.size()) + " beginbfchar";
        for (const auto& [character, text] : texts) {
            cmap += " <" + font.encodeHex(character) + "> <" + text + ">";
        }
        cmap += " endbfchar";
        auto dictionary = std::make_shared<CosDictionary>();
        dictionary->set("Length", testing::cosInteger(static_cast<std::int64_t>(cmap.size())));
        type0.set("ToUnicode", testing::cosRef(builder.add(std::make_shared<CosStream>(dictionary, Bytes(cmap.begin(), cmap.end())))));
    };
}

TEST(Type0FontEditingTest, ReplacedTextIsDrawnWithTheFontsOwnGlyphsOrNotAtAll)
{
    auto font = dejaVu();
    if (!font) {
        GTEST_SKIP() << kDejaVu << " is needed (fonts-dejavu-core)";
    }
    // Encodes byte by byte, so it suits ASCII only; the replacement with a CJK character is
    // refused and never gets here. The digits are put in upper case to match the serialized
    // content.
    const auto glyphsOf = [&](const std::string& text) {
        std::string hex;
        for (const char c : text) {
            hex += font->encodeHex(std::string(1, c));
        }
        std::transform(hex.begin(), hex.end(), hex.begin(), [](char h) { return static_cast<char>(std::toupper(static_cast<unsigned char>(h))); });
        return hex;
    };
    // Asks for another face, so a style that was obeyed would show up as an added standard font in
    // the content.
    const PdfTextStyle serifBold { 20.0, PdfStandardFontFamily::serif, true };
    const std::uint32_t p = font->glyphForRune(U'p');
    struct Case {
        const char* label;
        const char* replacement;
        std::optional<PdfTextStyle> style;
        bool pReadsAsQ;
        std::int64_t count;
    };
    const Case cases[] = {
        // "p" is neither in W nor in ToUnicode: both gain it.
        { "a new letter", "Help", std::nullopt, false, 1 },
        // Only letters the font already measures and reads: the font is not written again.
        { "known letters only", "Hole", std::nullopt, false, 1 },
        // A style has no say over a composite font.
        { "style ignored", "Help", serifBold, false, 1 },
        { "a letter the program lacks", "H\xE4\xB8\xAD", std::nullopt, false, 0 },
        // Other text of the file already reads glyph "p" as "q": it is not taken over.
        { "a glyph read as other text", "Help", std::nullopt, true, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // glyphsOf encodes the replacement with this same font, so after a "Help" case "p" counts
        // as used. Without the reset the next file would already measure and read it, and the case
        // would prove nothing.
        font->resetUsage();
        // readsAs replaces the whole text map, so it has to list the four letters of "Hello" as
        // well as "p"; otherwise the element would not read "Hello" at the start.
        const Bytes file = c.pReadsAsQ ? helloPage(*font,
                                             readsAs(*font,
                                                 { { "H", "0048" }, { "e", "0065" }, { "l", "006c" }, { "o", "006f" }, { "p", "0071" } }))
                                       : helloPage(*font);
        const auto document = PdfDocument::open(file);
        PdfEditor editor(document);
        PdfPageElements elements = PdfPageElements::of(*document, 0);
        const PdfContentElement& element = elements.elements().at(0);
        ASSERT_EQ(element.text, "Hello");
        ASSERT_EQ(editor.replaceElementText(elements, element, "Hello", c.replacement, c.style), c.count);
        EXPECT_EQ(editor.hasChanges(), c.count > 0);
        // A refused replacement ends here, since the checks below suppose edited content and a
        // saved update.
        if (c.count == 0) {
            continue;
        }
        const std::string content = testing::latin1(elements.serialize());
        // One Tj replaced whole stays one hex Tj in the font and size it had.
        EXPECT_NE(content.find("/F0 20 Tf"), std::string::npos) << content;
        EXPECT_NE(content.find("<" + glyphsOf(c.replacement) + "> Tj"), std::string::npos) << content;
        // Standard faces added by a restyle get names starting with StF, so none may appear, not
        // even when a style was given.
        EXPECT_EQ(content.find("StF"), std::string::npos) << content;

        const Bytes saved = editor.save();
        const auto reopened = PdfDocument::open(saved);
        EXPECT_EQ(PdfPageElements::of(*reopened, 0).elements().at(0).text, c.replacement);
        const Type0Font after = Type0Font::decode(reopened->cos(), pageFont(reopened->cos()));
        // "Help" brings "p" into the font with its text and the program's advance. "Hole" does not
        // use it, so it still has no text and the default width.
        EXPECT_EQ(after.textFor(p), std::string(c.replacement) == "Help" ? "p" : "");
        EXPECT_DOUBLE_EQ(after.widthOf(p), std::string(c.replacement) == "Help" ? font->advanceForGlyph(p) : after.defaultWidth());
        if (std::string(c.replacement) == "Hole") {
            // Neither the descendant nor the Type0 dictionary was written again.
            const std::string tail = testing::latin1(Bytes(saved.begin() + static_cast<std::ptrdiff_t>(file.size()), saved.end()));
            // The update is appended to the original bytes, so only the part after them is
            // searched; the original itself contains these keys. The space after /W keeps longer
            // names such as /Widths from matching.
            EXPECT_EQ(tail.find("/ToUnicode"), std::string::npos);
            EXPECT_EQ(tail.find("/W "), std::string::npos);
        }
        if (testing::haveTool("qpdf")) {
            const testing::ScratchFolder folder;
            const std::string path = folder.write("replaced.pdf", saved);
            EXPECT_TRUE(testing::qpdfCheckClean(path));
            // The replacements that reach this point are four ASCII letters long, so the first
            // four characters are compared and the line and page breaks pdftotext adds are left
            // out.
            EXPECT_EQ(testing::runPeerTool({ "pdftotext", path, "-" }).value_or("").substr(0, 4), std::string(c.replacement));
        }
    }
}

} // namespace
} // namespace pdf
