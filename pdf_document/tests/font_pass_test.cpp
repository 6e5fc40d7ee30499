/*
 * Builds one-page PDFs around font programs installed on the machine, runs font subsetting on them
 * and reads the result back. A FontDocument describes the page, buildFontDocument turns it into
 * bytes, and fontNames and programOf follow the reopened document from a font resource to its
 * names and program. The first test goes through the whole compressor and compares rendered
 * pixels; the second calls the subsetting step directly and expects programs to stay whole. Both
 * must check that the fonts were found before building anything, since the helpers parse the
 * program bytes.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "document_test_support.h"
#include "page_document_support.h"
#include "pdf_cos/cos_document.h"
#include "pdf_cos/sha2.h"
#include "pdf_document/pdf_compressor.h"
#include "pdf_document/pdf_document.h"
#include "pdf_document/pdf_embedded_font.h"
#include "pdf_document/pdf_page.h"

namespace pdf::testing {
namespace {

const char* const kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const kNimbus = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";

Bytes readFont(const char* path)
{
    // A file that can't be opened gives empty bytes rather than an error; the tests take an empty
    // program as the sign to skip.
    std::ifstream in(path, std::ios::binary);
    return in ? Bytes(std::istreambuf_iterator<char>(in), {}) : Bytes();
}

const Bytes& dejaVuProgram()
{
    // Read once on first use and shared by reference for the rest of the run, so callers that
    // change bytes must work on a copy.
    static const Bytes program = readFont(kDejaVu);
    return program;
}

// An OpenType program with name-keyed CFF outlines.
const Bytes& nimbusProgram()
{
    static const Bytes program = readFont(kNimbus);
    return program;
}

// The program with fsType 0x0100 (no subsetting) set in its OS/2 table.
Bytes noSubsettingProgram()
{
    // Works on a copy, as the cached program is shared by the other cases. The program must not be
    // empty, because its header is read without a size check.
    Bytes program = dejaVuProgram();
    // The number of tables is a big-endian 16-bit value at byte 4. The directory follows the
    // 12-byte header in records of 16 bytes, so the third record starts at 44.
    const std::size_t count = (std::size_t { program[4] } << 8) | program[5];
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t record = 12 + 16 * i;
        if (std::string(program.begin() + static_cast<std::ptrdiff_t>(record), program.begin() + static_cast<std::ptrdiff_t>(record) + 4) == "OS/2") {
            // Bytes 8 to 11 of a record hold the table's position from the start of the file, high
            // byte first.
            const std::size_t offset = (std::size_t { program[record + 8] } << 24) | (std::size_t { program[record + 9] } << 16)
                | (std::size_t { program[record + 10] } << 8) | program[record + 11];
            // fsType is the 16-bit field at byte 8 of OS/2. Its high byte comes first, so setting
            // bit 0 there gives 0x0100 and leaves the other bits alone.
            program[offset + 8] |= 0x01;
        }
    }
    return program;
}

// Hex of the glyph ids of `text` in the program (codes are glyph ids under an identity map).
std::string glyphHex(const std::u32string& text, const Bytes& program = dejaVuProgram())
{
    // The program must be the one the document embeds, because glyph ids differ between fonts; the
    // CFF case therefore passes its own.
    const PdfEmbeddedFont font = PdfEmbeddedFont::parse(program, "F0");
    std::string hex = "<";
    // Four hex digits and the terminating null. Every glyph takes exactly four digits, as the text
    // is read back as two-byte codes: glyph 43 is written 002B.
    char buffer[5];
    for (const char32_t c : text) {
        std::snprintf(buffer, sizeof buffer, "%04X", font.glyphForRune(c));
        hex += buffer;
    }
    return hex + ">";
}

std::shared_ptr<CosStream> streamOf(const std::string& text)
{
    Bytes data(text.begin(), text.end());
    auto dictionary = std::make_shared<CosDictionary>();
    // The length has to be taken before the data is moved into the stream below.
    dictionary->set("Length", cosInteger(static_cast<std::int64_t>(data.size())));
    return std::make_shared<CosStream>(dictionary, std::move(data));
}

// The defaults describe the plain document that can be subset; a case names only what it changes.
// Designated initialisers must follow the order of these fields, so moving one breaks the cases
// that set several.
struct FontDocument {
    // One entry becomes a single content stream, several become an array of streams that are read
    // as one.
    std::vector<std::string> contents {};
    std::string baseFont = "DejaVuSans";
    Bytes program = dejaVuProgram();
    // A second Type0 font "F1" on its own descriptor over the same program.
    bool secondType0 = false;
    // A simple TrueType font "F2" over the same program.
    bool simpleFontToo = false;
    // The interactive form's default resources name the font.
    bool formField = false;
    // The CIDFont's CIDToGIDMap as a stream of these bytes.
    std::optional<Bytes> cidToGidMap {};
    // A PostScript XObject among the page's resources.
    bool postScript = false;
    // The program is OpenType with CFF outlines: FontFile3 under a CIDFontType0.
    bool cff = false;
};

// Objects are added from the bottom up, as each needs the reference of what it points to: the
// program first, then descriptors, fonts, content streams, pages and the catalog. The program is
// added only once, however many fonts use it.
Bytes buildFontDocument(const FontDocument& wanted)
{
    CosDocumentBuilder builder;
    auto programDictionary = std::make_shared<CosDictionary>();
    if (wanted.cff) {
        programDictionary->set("Subtype", cosName("OpenType"));
    } else {
        programDictionary->set("Length1", cosInteger(static_cast<std::int64_t>(wanted.program.size())));
    }
    const CosReference program = builder.add(std::make_shared<CosStream>(programDictionary, wanted.program));
    // Each call adds a new descriptor, so fonts share the program object but not the descriptor.
    // The pass has to see the sharing through the program's reference.
    const auto descriptor = [&] {
        auto dictionary = std::make_shared<CosDictionary>();
        dictionary->set("Type", cosName("FontDescriptor"));
        dictionary->set("FontName", cosName(wanted.baseFont));
        dictionary->set("Flags", cosInteger(32));
        dictionary->set("FontBBox", std::make_shared<CosArray>(std::vector<CosObjectPtr> { cosInteger(-1021), cosInteger(-463), cosInteger(1793), cosInteger(1232) }));
        dictionary->set("ItalicAngle", cosInteger(0));
        dictionary->set("Ascent", cosInteger(928));
        dictionary->set("Descent", cosInteger(-236));
        dictionary->set("CapHeight", cosInteger(729));
        dictionary->set("StemV", cosInteger(80));
        dictionary->set(wanted.cff ? "FontFile3" : "FontFile2", cosRef(program));
        return builder.add(dictionary);
    };
    // Adds a descriptor, a CIDFont and the Type0 font on top, and returns the reference of the
    // last. Calling it twice gives two separate fonts over one program.
    const auto type0 = [&] {
        auto cidFont = std::make_shared<CosDictionary>();
        cidFont->set("Type", cosName("Font"));
        cidFont->set("Subtype", cosName(wanted.cff ? "CIDFontType0" : "CIDFontType2"));
        cidFont->set("BaseFont", cosName(wanted.baseFont));
        auto systemInfo = std::make_shared<CosDictionary>();
        systemInfo->set("Registry", std::make_shared<CosString>(Bytes { 'A', 'd', 'o', 'b', 'e' }));
        systemInfo->set("Ordering", std::make_shared<CosString>(Bytes { 'I', 'd', 'e', 'n', 't', 'i', 't', 'y' }));
        systemInfo->set("Supplement", cosInteger(0));
        cidFont->set("CIDSystemInfo", systemInfo);
        cidFont->set("FontDescriptor", cosRef(descriptor()));
        // There is no W array, so each glyph advances by 600 whatever its own width, and the text
        // keeps its spacing through subsetting.
        cidFont->set("DW", cosInteger(600));
        if (wanted.cidToGidMap) {
            // The map holds two bytes per CID, high byte first, so the codes in the page text are
            // no longer glyph ids.
            cidFont->set("CIDToGIDMap", cosRef(builder.add(std::make_shared<CosStream>(std::make_shared<CosDictionary>(), *wanted.cidToGidMap))));
        } else {
            cidFont->set("CIDToGIDMap", cosName("Identity"));
        }
        auto font = std::make_shared<CosDictionary>();
        font->set("Type", cosName("Font"));
        font->set("Subtype", cosName("Type0"));
        font->set("BaseFont", cosName(wanted.baseFont));
        // Codes are two bytes and become CIDs unchanged. Together with an identity CIDToGIDMap,
        // the hex from glyphHex names glyphs directly.
        font->set("Encoding", cosName("Identity-H"));
        font->set("DescendantFonts", std::make_shared<CosArray>(std::vector<CosObjectPtr> { cosRef(builder.add(cidFont)) }));
        return builder.add(font);
    };
    auto fonts = std::make_shared<CosDictionary>();
    // Kept so that the form's resources can point to this same font object and not to a copy of
    // it.
    const CosReference first = type0();
    fonts->set("F0", cosRef(first));
    if (wanted.secondType0) {
        fonts->set("F1", cosRef(type0()));
    }
    // This font has no Type0 wrapper, so its codes reach the shared program without passing
    // through CIDs.
    if (wanted.simpleFontToo) {
        auto simple = std::make_shared<CosDictionary>();
        simple->set("Type", cosName("Font"));
        simple->set("Subtype", cosName("TrueType"));
        simple->set("BaseFont", cosName(wanted.baseFont));
        simple->set("FontDescriptor", cosRef(descriptor()));
        fonts->set("F2", cosRef(builder.add(simple)));
    }
    auto resources = std::make_shared<CosDictionary>();
    resources->set("Font", fonts);
    if (wanted.postScript) {
        auto dictionary = std::make_shared<CosDictionary>();
        dictionary->set("Type", cosName("XObject"));
        dictionary->set("Subtype", cosName("PS"));
        auto xobjects = std::make_shared<CosDictionary>();
        // The stream holds nothing but a comment sign, and no page content draws it. Its presence
        // in the document is all the case needs.
        xobjects->set("P0", cosRef(builder.add(std::make_shared<CosStream>(dictionary, Bytes { '%' }))));
        resources->set("XObject", xobjects);
    }
    std::vector<CosObjectPtr> contentRefs;
    for (const std::string& content : wanted.contents) {
        contentRefs.push_back(cosRef(builder.add(streamOf(content))));
    }
    auto pages = std::make_shared<CosDictionary>();
    // The page needs its parent's reference and the parent needs the page's, so the page tree node
    // is added empty and filled in below. This relies on the builder holding the same dictionary
    // until build is called.
    const CosReference pagesRef = builder.add(pages);
    auto page = std::make_shared<CosDictionary>();
    page->set("Type", cosName("Page"));
    page->set("Parent", cosRef(pagesRef));
    page->set("MediaBox", std::make_shared<CosArray>(std::vector<CosObjectPtr> { cosInteger(0), cosInteger(0), cosInteger(300), cosInteger(200) }));
    page->set("Resources", resources);
    // A lone stream is referenced directly; any other number goes into an array, which covers both
    // shapes that Contents can take.
    page->set("Contents", contentRefs.size() == 1 ? contentRefs[0] : std::make_shared<CosArray>(contentRefs));
    const CosReference pageRef = builder.add(page);
    pages->set("Type", cosName("Pages"));
    pages->set("Kids", std::make_shared<CosArray>(std::vector<CosObjectPtr> { cosRef(pageRef) }));
    pages->set("Count", cosInteger(1));
    auto catalog = std::make_shared<CosDictionary>();
    catalog->set("Type", cosName("Catalog"));
    catalog->set("Pages", cosRef(pagesRef));
    if (wanted.formField) {
        auto formFonts = std::make_shared<CosDictionary>();
        formFonts->set("F0", cosRef(first));
        auto defaults = std::make_shared<CosDictionary>();
        defaults->set("Font", formFonts);
        auto form = std::make_shared<CosDictionary>();
        // The form has no fields at all. Naming the font in the default resources is enough to
        // make it a form font.
        form->set("Fields", std::make_shared<CosArray>());
        form->set("DR", defaults);
        catalog->set("AcroForm", form);
    }
    return builder.build(builder.add(catalog));
}

// Uses glyph ids of DejaVu Sans, so it suits only documents that embed that program with an
// identity map. The closing line break lets several lines be joined into one stream.
std::string textLine(const std::string& font, const std::u32string& text, int y)
{
    return "BT /" + font + " 18 Tf 10 " + std::to_string(y) + " Td " + glyphHex(text) + " Tj ET\n";
}

// The names a font's dictionaries carry: Type0 BaseFont, CIDFont BaseFont, descriptor FontName.
std::vector<std::string> fontNames(PdfDocument& document, const std::string& resource)
{
    // Expects a Type0 resource with a descendant and a descriptor, so F0 or F1 but not the simple
    // font F2. Each link is resolved, since it may be a reference.
    CosDocument& cos = document.cos();
    const auto fonts = cosCast<CosDictionary>(cos.resolve(document.page(0)->resources()->get("Font")));
    const auto type0 = cosCast<CosDictionary>(cos.resolve(fonts->get(resource)));
    const auto cidFont = cosCast<CosDictionary>(cos.resolve(type0->getAs<CosArray>("DescendantFonts")->at(0)));
    const auto descriptor = cosCast<CosDictionary>(cos.resolve(cidFont->get("FontDescriptor")));
    return { cosCast<CosName>(cos.resolve(type0->get("BaseFont")))->value(), cosCast<CosName>(cos.resolve(cidFont->get("BaseFont")))->value(),
        cosCast<CosName>(cos.resolve(descriptor->get("FontName")))->value() };
}

Bytes programOf(PdfDocument& document, const std::string& resource)
{
    CosDocument& cos = document.cos();
    const auto fonts = cosCast<CosDictionary>(cos.resolve(document.page(0)->resources()->get("Font")));
    const auto type0 = cosCast<CosDictionary>(cos.resolve(fonts->get(resource)));
    const auto cidFont = cosCast<CosDictionary>(cos.resolve(type0->getAs<CosArray>("DescendantFonts")->at(0)));
    const auto descriptor = cosCast<CosDictionary>(cos.resolve(cidFont->get("FontDescriptor")));
    // TrueType programs sit under FontFile2 and CFF ones under FontFile3, so one helper serves
    // both kinds of case.
    auto program = cosCast<CosStream>(cos.resolve(descriptor->get("FontFile2")));
    if (!program) {
        program = cosCast<CosStream>(cos.resolve(descriptor->get("FontFile3")));
    }
    // The bytes are decoded first, so comparisons and hashes concern the font program and not how
    // the stream was compressed.
    return cos.decodeStreamData(program).toVector();
}

std::string expectedTag(const Bytes& program)
{
    // Each of the first six digest bytes gives a capital letter by its remainder: a byte of 200
    // leaves 18 and gives S. Equal programs therefore get equal tags, and a rerun gives the same
    // names.
    const auto digest = Sha256::of(program);
    std::string tag;
    for (int i = 0; i < 6; ++i) {
        tag.push_back(static_cast<char>('A' + digest[static_cast<std::size_t>(i)] % 26));
    }
    return tag;
}

TEST(FontPassTest, SubsetProgramsRenderAlikeUnderOneFreshTag)
{
    // The compressor case needs both fonts and both tools. This has to come before the map and the
    // case table, which already parse the programs.
    if (dejaVuProgram().empty() || nimbusProgram().empty() || !haveTool("pdftoppm") || !haveTool("qpdf")) {
        GTEST_SKIP() << kDejaVu << ", " << kNimbus << ", pdftoppm and qpdf are needed (scripts/install-deps)";
    }
    // CIDs 1..3 drawing the glyphs of Å, é and ǻ (composites) through a map stream.
    Bytes map(8, 0);
    // The map covers CIDs 0 to 3 at two bytes each; CID 0 stays at glyph 0.
    const std::string mapped = glyphHex(U"Åéǻ");
    for (std::size_t i = 0; i < 3; ++i) {
        // One character is skipped for the opening bracket, then four per glyph. For i = 1 the
        // digits start at 5 and the value goes to bytes 4 and 5, the entry of CID 2.
        const auto glyph = std::stoul(mapped.substr(1 + 4 * i, 4), nullptr, 16);
        map[2 + 2 * i] = static_cast<std::uint8_t>(glyph >> 8);
        map[3 + 2 * i] = static_cast<std::uint8_t>(glyph);
    }
    // The cases differ in how glyph use has to be found: across a stream boundary, over two fonts,
    // through a map, or in CFF outlines. The accented letters may be built from other glyphs,
    // which must be kept although no text names them. The first case starts with an old tag, which
    // must be replaced and not stacked.
    const struct {
        const char* name;
        FontDocument document;
    } cases[] = {
        { "one stream, old tag replaced", { .contents = { textLine("F0", U"Hello, Ŵörld ÅǺǻ", 150) }, .baseFont = "QWERTY+DejaVuSans" } },
        // The text operation's operand ends the first stream, its operator begins the second.
        { "operation split across the content array",
            { .contents = { "BT /F0 18 Tf 10 150 Td " + glyphHex(U"Split ÅX"), "Tj ET\n" + textLine("F0", U"x", 100) } } },
        { "two Type0 fonts share one program",
            { .contents = { textLine("F0", U"Hello", 150) + textLine("F1", U"Wörld", 100) }, .secondType0 = true } },
        { "CIDToGIDMap stream", { .contents = { "BT /F0 24 Tf 10 150 Td <000100020003> Tj ET" }, .cidToGidMap = map } },
        { "OpenType with CFF outlines",
            { .contents = { "BT /F0 18 Tf 10 150 Td " + glyphHex(U"Hello, Wörld Å", nimbusProgram()) + " Tj ET" },
                .baseFont = "NimbusSans-Regular", .program = nimbusProgram(), .cff = true } },
    };
    const ScratchFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes source = buildFontDocument(c.document);
        const auto opened = PdfDocument::open(source);
        const auto result = PdfCompressor::optimize(*opened, PdfCompressionOptions::normal());
        // Stops the test here if the program did not shrink, as the pixel comparison would prove
        // nothing about an untouched font.
        ASSERT_LT(result.optimizedSize, static_cast<std::int64_t>(source.size() / 2));

        // The names are the same for each case, so both files must be rendered before the next
        // round overwrites them.
        const std::string before = folder.write("before.pdf", source);
        const std::string after = folder.write("after.pdf", result.bytes);
        EXPECT_TRUE(qpdfCheckClean(after));
        const auto renderedBefore = renderPage(before, 1, 100);
        const auto renderedAfter = renderPage(after, 1, 100);
        ASSERT_TRUE(renderedBefore && renderedAfter);
        // Compared inside EXPECT_TRUE so that a mismatch does not print the whole pixel buffers.
        EXPECT_TRUE(renderedBefore->rgb == renderedAfter->rgb) << "pixels differ";

        const auto optimised = PdfDocument::open(result.bytes);
        const Bytes program = programOf(*optimised, "F0");
        // The tag is computed from the program found in the output, so it has to be a hash of the
        // finished subset and not of the source font.
        const std::string tag = expectedTag(program) + "+" + (c.document.cff ? "NimbusSans-Regular" : "DejaVuSans");
        // All three names must agree: the Type0 font's, the CIDFont's and the descriptor's.
        EXPECT_EQ(fontNames(*optimised, "F0"), std::vector<std::string>(3, tag));
        if (c.document.secondType0) {
            // F1 has its own descriptor but the same program, so its names must carry the same
            // tag. The subset must hold the glyphs of both lines, which the pixel comparison has
            // already checked.
            EXPECT_EQ(fontNames(*optimised, "F1"), std::vector<std::string>(3, tag));
        }
    }
}

TEST(FontPassTest, ProgramsThatMustOrCannotBeSubsetStayWhole)
{
    // Nothing is rendered or built from CFF here, so only DejaVu Sans is needed.
    if (dejaVuProgram().empty()) {
        GTEST_SKIP() << kDejaVu << " is needed (scripts/install-deps)";
    }
    const std::string text = textLine("F0", U"Hello", 150);
    // Each case adds one thing to the plain document. A form may later show other characters, a
    // simple font picks glyphs by a different route, and PostScript may draw text that the page
    // content does not show. The three-byte map is one whole entry and half of another, so it
    // can't be read in pairs.
    const struct {
        const char* name;
        FontDocument document;
    } cases[] = {
        { "also a form field's font", { .contents = { text }, .formField = true } },
        { "also a simple font's program", { .contents = { text }, .simpleFontToo = true } },
        { "odd-length CIDToGIDMap", { .contents = { text }, .cidToGidMap = Bytes { 0, 1, 0 } } },
        { "PostScript XObject in the document", { .contents = { text }, .postScript = true } },
        { "embedding rights forbid subsetting", { .contents = { text }, .program = noSubsettingProgram() } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto document = PdfDocument::open(buildFontDocument(c.document));
        // The step is called directly and changes the open document, so the checks below read that
        // same object with no saving in between.
        EXPECT_EQ(subsetPdfFonts(*document).subsetCount, 0);
        // Byte for byte the same program, not just one of equal size.
        EXPECT_TRUE(programOf(*document, "F0") == c.document.program);
        // An untouched font must not get a tag either, as the tag marks a subset.
        EXPECT_EQ(fontNames(*document, "F0"), std::vector<std::string>(3, "DejaVuSans"));
    }
    // The plain document does subset, so the cases above are kept by their one difference.
    const auto plain = PdfDocument::open(buildFontDocument({ .contents = { text } }));
    EXPECT_EQ(subsetPdfFonts(*plain).subsetCount, 1);
    // Five letters need few glyphs, so under a third of the full size leaves ample room while
    // still ruling out a program kept whole.
    EXPECT_LT(programOf(*plain, "F0").size(), dejaVuProgram().size() / 3);
    // The whole name has to match: six capitals, a plus sign and the original name. The tag's
    // exact letters are checked in the test above.
    EXPECT_TRUE(std::regex_match(fontNames(*plain, "F0")[0], std::regex("[A-Z]{6}\\+DejaVuSans")));
}

} // namespace
} // namespace pdf::testing
