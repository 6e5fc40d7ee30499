// Guards the redrawing of form widgets when their page turns: the widget rotation, the content of
// text, comb, password, list and button appearances, the automatic font size, and that every
// changed dictionary reaches the saved file.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "document_test_support.h"
#include "pdf_cos/cos_serializer.h"
#include "pdf_document/pdf_acro_form.h"
#include "pdf_document/pdf_editor.h"
#include "pdf_document/pdf_embedded_font.h"

namespace pdf {
namespace {

// Object 1 the catalogue with /AcroForm 5 0 R, 2 the Pages node over pages 3 and 4 (200 × 100),
// page 3 listing the annotations `annots`; the caller gives the form (5) and the fields.
struct FillFixture {
    // Members are destroyed in reverse order, so the editor goes first, then this handle on the
    // document, and the bytes it was opened from go last. Keep the three in this order.
    Bytes opened;
    std::shared_ptr<PdfDocument> document;
    std::unique_ptr<PdfEditor> editor;

    // The two readers below dereference this result without a test, so `number` has to name a
    // dictionary in the fixture's file.
    [[nodiscard]] std::shared_ptr<CosDictionary> object(std::int64_t number) const
    {
        return cosCast<CosDictionary>(document->cos().getObject(number, 0));
    }
    // The content of the normal appearance (of `state` for buttons) of the dictionary `number`.
    [[nodiscard]] std::string appearance(std::int64_t number, const std::string& state = "") const
    {
        // Each missing link of /AP, /N and the state yields "(none)" instead of a crash, so a
        // failed check prints something useful. The stream data is read as stored, without
        // decoding, which is why the tests can search it for operators.
        CosDocument& cos = document->cos();
        const auto appearances = cosCast<CosDictionary>(cos.resolve(object(number)->get("AP")));
        CosObjectPtr normal = appearances ? cos.resolve(appearances->get("N")) : nullptr;
        // Text and list widgets hold the stream directly under /N, while buttons hold a dictionary
        // with one stream per state. An empty `state` therefore stops one level earlier.
        if (!state.empty() && normal) {
            const auto states = cosCast<CosDictionary>(normal);
            normal = states ? cos.resolve(states->get(state)) : nullptr;
        }
        const auto stream = cosCast<CosStream>(normal);
        return stream ? std::string(stream->data().asStringView()) : "(none)";
    }
    [[nodiscard]] std::optional<std::int64_t> widgetRotation(std::int64_t number) const
    {
        // A widget without /MK and one whose /MK lacks an integer /R both give nullopt. A test
        // that cares about the difference has to look for /MK itself.
        CosDocument& cos = document->cos();
        const auto characteristics = cosCast<CosDictionary>(cos.resolve(object(number)->get("MK")));
        const auto* rotation = characteristics ? cos.resolve(characteristics->get("R"))->as<CosInteger>() : nullptr;
        return rotation ? std::optional(rotation->value()) : std::nullopt;
    }
};

FillFixture fillFixture(std::map<int, std::string> objects, const std::string& annots)
{
    // emplace leaves an existing key alone, so a caller that passes its own object 1 to 4 replaces
    // the standard one.
    objects.emplace(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 5 0 R >>");
    // The /MediaBox stands only here and both pages inherit it.
    objects.emplace(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 200 100] >>");
    objects.emplace(3, "<< /Type /Page /Parent 2 0 R /Annots [" + annots + "] >>");
    objects.emplace(4, "<< /Type /Page /Parent 2 0 R >>");
    testing::TestPdfBuilder file;
    int highest = 0;
    // The map runs in ascending number order and may have gaps. With objects 1 to 5 and 10,
    // `highest` ends at 10 and /Size becomes 11, one more than the largest number, as the PDF
    // trailer requires.
    for (const auto& [number, body] : objects) {
        file.object(number, body);
        highest = std::max(highest, number);
    }
    file.table("<< /Size " + std::to_string(highest + 1) + " /Root 1 0 R >>");
    // The bytes move into the fixture before the document is opened, so the document is opened
    // from the copy that the fixture keeps.
    FillFixture fixture { file.bytes(), nullptr, nullptr };
    fixture.document = PdfDocument::open(fixture.opened);
    fixture.editor = std::make_unique<PdfEditor>(fixture.document);
    return fixture;
}

// One text field (object 10, its own widget on page 3) with the given entries.
FillFixture textField(const std::string& entries, const std::string& form = "<< /Fields [10 0 R] /DA (/Helv 0 Tf 0 g) >>")
{
    // The rectangle is 100 wide and 20 high. The expected font sizes, comb positions and line
    // breaks of the tests that use this helper are all worked out from those two numbers.
    return fillFixture({ { 5, form }, { 10, "<< /T (t) /FT /Tx /Subtype /Widget /Rect [10 10 110 30] " + entries + " >>" } }, "10 0 R");
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(FormFillingTest, WidgetsTakeThePageRotationAndComeBackUpright)
{
    if (!testing::haveTool("qpdf")) {
        GTEST_SKIP() << "qpdf is needed (scripts/install-deps installs it)";
    }
    // Object 10 is field and widget in one, while field 11 has two separate widgets. Widget 12 is
    // listed on the first page; widget 13 is in no /Annots array and is tied to the second page
    // only by its /P.
    auto fixture = fillFixture({ { 5, "<< /Fields [10 0 R 11 0 R] /DA (/Helv 0 Tf 0 g) >>" },
                                   { 10, "<< /T (t) /FT /Tx /V (Hi) /Subtype /Widget /Rect [10 10 110 30] /MK << /BC [0] >> >>" },
                                   // A widget on the other page that declares its own turn.
                                   { 11, "<< /T (u) /FT /Tx /V (x) /Kids [12 0 R 13 0 R] >>" },
                                   { 12, "<< /Parent 11 0 R /Subtype /Widget /Rect [0 0 50 20] >>" },
                                   { 13, "<< /Parent 11 0 R /Subtype /Widget /Rect [0 0 50 20] /P 4 0 R /MK << /R 180 >> >>" } },
        "10 0 R 12 0 R");
    // Page indexes start at 0, so this turns object 3. Widget 13 keeps its own 180 because its
    // page did not turn, yet it is expected to have a drawn appearance below: redrawing a field
    // covers its widgets on other pages too.
    fixture.editor->rotatePage(0, 90);
    EXPECT_EQ(fixture.widgetRotation(10), 90);
    EXPECT_EQ(fixture.widgetRotation(12), 90);
    EXPECT_EQ(fixture.widgetRotation(13), 180);
    const std::string text = fixture.appearance(10);
    // Counter-rotated about the widget's centre, the box 20 wide and 100 high.
    EXPECT_TRUE(contains(text, "/Tx BMC\nq\n")) << text;
    // The matrix sends (x, y) to (60 - y, x - 40), which leaves the centre (50, 10) where it is. A
    // box 20 wide and 100 high around that centre spans 40 to 60 by -40 to 60, and lands exactly
    // on the widget's 0 to 100 by 0 to 20.
    EXPECT_TRUE(contains(text, "0 1 -1 0 60 -40 cm\nq\n")) << text;
    EXPECT_TRUE(contains(text, "(Hi) Tj")) << text;
    EXPECT_TRUE(contains(text, "EMC")) << text;
    // A half turn of the 50 × 20 box sends the origin to (50, 20), so the shift equals the width
    // and height.
    EXPECT_TRUE(contains(fixture.appearance(13), "-1 0 0 -1 50 20 cm")) << fixture.appearance(13);

    // Reading the saved bytes back shows that the changed widget was written out, and that the
    // redraw left the field's value as it was.
    const Bytes saved = fixture.editor->save();
    auto reopened = PdfDocument::open(saved);
    const auto widget = cosCast<CosDictionary>(reopened->cos().getObject(10, 0));
    ASSERT_TRUE(widget);
    EXPECT_TRUE(widget->containsKey("MK"));
    const auto form = PdfAcroForm::of(*reopened);
    EXPECT_EQ(form->fields().at(0)->value(), "Hi");
    const testing::ScratchFolder folder;
    EXPECT_TRUE(testing::qpdfCheckClean(folder.write("rotated.pdf", saved)));

    // Turning back removes /R, and /MK when /R was all it held.
    fixture.editor->rotatePage(0, -90);
    // Widget 10 still has its border colour /BC, so its /MK stays. Widget 12 had no /MK before the
    // first turn and must end without one. The editor goes on working on the same document after
    // the save.
    EXPECT_EQ(fixture.widgetRotation(10), std::nullopt);
    EXPECT_TRUE(fixture.object(10)->containsKey("MK"));
    EXPECT_FALSE(fixture.object(12)->containsKey("MK"));
}

TEST(FormFillingTest, AutomaticSizeDefaultAppearanceAndPasswords)
{
    // `entries` is added to the field dictionary, and each of `parts` must occur somewhere in the
    // drawn content, in no particular order.
    struct Case {
        std::string entries;
        std::vector<std::string> parts;
    };
    // The field's own /DA beats the form's, and its operators other than Tf come out together: "1
    // 0 0 rg" and "0 Tc" stood on either side of it. Flag 8192 marks a password, drawn as one
    // asterisk per character, or as eight when the value is marked as withheld. /MaxLen 3 cuts
    // "abcdef" to "abc", and the euro sign (20AC) turns into a space. The number format gives two
    // decimals and grouped thousands, and its third argument 1 shows -1 in red without the minus
    // sign.
    const std::vector<Case> cases {
        // (20 − 4) / 1.15 when the text fits 96 points.
        { "/V (Hi)", { "/Helv 13.913 Tf", "0 g" } },
        { "/V (Hi) /DA (1 0 0 rg /F1 9 Tf 0 Tc)", { "/F1 9 Tf", "1 0 0 rg 0 Tc" } },
        { "/V (abc) /Ff 8192", { "(***) Tj" } },
        { "/Ff 8192 /OstrelPdfPasswordWithheld true", { "(********) Tj" } },
        { "/V (abcdef) /MaxLen 3", { "(abc) Tj" } },
        { "/V <FEFF006120AC0062>", { "(a b) Tj" } },
        { "/V (1234.5) /AA << /F << /S /JavaScript /JS (AFNumber_Format\\(2, 0, 1\\)) >> >>", { "(1,234.50) Tj" } },
        { "/V (-1) /AA << /F << /S /JavaScript /JS (AFNumber_Format\\(2, 0, 1\\)) >> >>", { "1 0 0 rg", "(1.00) Tj" } },
    };
    for (const auto& c : cases) {
        auto fixture = textField(c.entries);
        // A half turn keeps the box as wide as the widget.
        fixture.editor->rotatePage(0, 180);
        const std::string content = fixture.appearance(10);
        for (const auto& part : c.parts) {
            EXPECT_TRUE(contains(content, part)) << c.entries << " lacks " << part << ":\n" << content;
        }
    }
    // Text wider than the box shrinks in proportion, never below 4.
    auto wide = textField("/V (" + std::string(200, 'W') + ")");
    // A capital W in Helvetica is 0.944 of the font size wide, so 200 of them would fit the 96
    // points only at about 0.51. The lower limit of 4 takes over and the text overflows.
    wide.editor->rotatePage(0, 180);
    EXPECT_TRUE(contains(wide.appearance(10), "/Helv 4 Tf")) << wide.appearance(10);
}

TEST(FormFillingTest, CombCellsAndMultilineSizes)
{
    // Five cells 20 wide; right-aligned "12" fills the last two.
    auto comb = textField("/V (12) /MaxLen 5 /Ff 16777216 /Q 2");
    comb.editor->rotatePage(0, 180);
    const std::string cells = comb.appearance(10);
    // Right-aligned in five cells, the "1" sits in the fourth, which runs from 60 to 80 with its
    // centre at 70. It starts half its own width to the left of that centre. The size 13.913 is
    // the automatic one for a box 20 high.
    const double oneWidth = measureHelvetica("1", 13.913);
    // The number goes through the same formatter as the content, so the rounding agrees. The space
    // after it stops a match on the beginning of a longer number.
    EXPECT_TRUE(contains(cells, ContentWriter::fmt(70 - oneWidth / 2) + " ")) << cells;
    EXPECT_TRUE(contains(cells, "(1) Tj")) << cells;
    EXPECT_TRUE(contains(cells, "(2) Tj")) << cells;

    auto spaced = textField("/V (1 2) /MaxLen 5 /Ff 16777216 /Q 1");
    spaced.editor->rotatePage(0, 180);
    // A space takes up its cell but draws nothing.
    EXPECT_FALSE(contains(spaced.appearance(10), "( ) Tj"));

    // Multiline text that does not fit at 12 shrinks in steps of 0.5; a lot of it stops at 4.
    std::string words;
    // Each word is four letters x of 500 units, hence the 2000 units named below.
    for (int i = 0; i < 10; ++i) {
        words += "xxxx ";
    }
    // At 7 points, six words with their spaces are about 93.7 wide and fit the 96, so the ten
    // words need two lines. With the factor 1.15 of the single-line case these take 2 × 7 × 1.15 =
    // 16.1 points, just over the 16 available. At 6.5 they take 14.95.
    auto multiline = textField("/V (" + words + ") /Ff 4096");
    multiline.editor->rotatePage(0, 180);
    const std::string lines = multiline.appearance(10);
    // The unbroken run of 400 letters is 800 points wide even at size 4, so no size in the range
    // fits and the search ends at its lower limit.
    auto crowded = textField("/V (" + std::string(400, 'x') + std::string(" ") + words + words + words + ") /Ff 4096");
    crowded.editor->rotatePage(0, 180);
    EXPECT_TRUE(contains(crowded.appearance(10), "/Helv 4 Tf")) << crowded.appearance(10);
    // Ten words of 2000 units: two lines of six at most fit 16 points of height from 6.5 down.
    EXPECT_TRUE(contains(lines, "/Helv 6.5 Tf")) << lines;
}

TEST(FormFillingTest, ListBoxesAndButtons)
{
    auto fixture = fillFixture(
        {
            { 5, "<< /Fields [10 0 R 11 0 R 12 0 R] /DA (/Helv 0 Tf 0 g) >>" },
            { 10, "<< /T (list) /FT /Ch /Subtype /Widget /Rect [0 0 100 60] /Opt [(a) (b) (c)] /V (c) /TI 5 >>" },
            { 11, "<< /T (check) /FT /Btn /V /On /AS /On /Subtype /Widget /Rect [0 0 20 20] /AP << /N << /On 20 0 R /Off 20 0 R >> "
                  "/D << /On 20 0 R >> >> >>" },
            { 12, "<< /T (bare) /FT /Btn /Subtype /Widget /Rect [0 0 20 20] /MK << /BG [0 0 0 1] >> >>" },
            { 20, "<< /Length 0 >>\nstream\n\nendstream" },
        },
        "10 0 R 11 0 R 12 0 R");
    // Stream 20 is empty and the button "bare" has no /AP, so whatever the checks below find was
    // drawn by this turn. The list's /TI of 5 lies past its three options and has to be brought
    // back to the last one, "c".
    fixture.editor->rotatePage(0, 90);
    const std::string list = fixture.appearance(10);
    // The first shown entry is the last one; it is selected.
    EXPECT_TRUE(contains(list, "0.6 0.757 0.855 rg")) << list;
    EXPECT_TRUE(contains(list, "(c) Tj")) << list;
    EXPECT_FALSE(contains(list, "(a) Tj")) << list;
    // A list box with font size 0 uses 12 and does not derive a size from its height of 60.
    EXPECT_TRUE(contains(list, "/Helv 12 Tf")) << list;

    // The "On" state contains a stroked line, the mark, while "Off" must not stroke anything.
    EXPECT_TRUE(contains(fixture.appearance(11, "On"), " l\nS")) << fixture.appearance(11, "On");
    EXPECT_FALSE(contains(fixture.appearance(11, "Off"), "S\n")) << fixture.appearance(11, "Off");
    const auto appearances = cosCast<CosDictionary>(fixture.document->cos().resolve(fixture.object(11)->get("AP")));
    // A redrawn button loses its pressed look /D. A text field keeps its /D, as the test after
    // this one expects.
    EXPECT_FALSE(appearances->containsKey("D"));
    // Nothing in this button names an "on" state, so the new one is called "Yes". Its background
    // has four components, which means CMYK; pure black ink becomes "0 0 0 rg".
    EXPECT_TRUE(contains(fixture.appearance(12, "Yes"), "0 0 0 rg")) << fixture.appearance(12, "Yes");
    EXPECT_NE(fixture.appearance(12, "Off"), "(none)");
}

TEST(FormFillingTest, AnAppearanceDictionaryOfItsOwnIsSaved)
{
    auto fixture = fillFixture({ { 5, "<< /Fields [10 0 R] >>" },
                                   { 10, "<< /T (t) /FT /Tx /V (kept) /Subtype /Widget /Rect [0 0 100 20] /AP 11 0 R >>" },
                                   { 11, "<< /N 20 0 R /D 20 0 R >>" }, { 20, "<< /Length 0 >>\nstream\n\nendstream" } },
        "10 0 R");
    // Here /AP is a reference, so the redraw changes object 11 and not the widget that points to
    // it. Object 11 is read straight from the reopened file, because marking only the widget as
    // changed would lose the new /N. The form has no /DA either, and the text must still be drawn.
    fixture.editor->rotatePage(0, 90);
    auto reopened = PdfDocument::open(fixture.editor->save());
    CosDocument& cos = reopened->cos();
    const auto appearances = cosCast<CosDictionary>(cos.getObject(11, 0));
    ASSERT_TRUE(appearances);
    const auto normal = cosCast<CosStream>(cos.resolve(appearances->get("N")));
    ASSERT_TRUE(normal);
    EXPECT_TRUE(contains(std::string(normal->data().asStringView()), "(kept) Tj"));
    EXPECT_TRUE(appearances->containsKey("D"));
}

constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::optional<PdfEmbeddedFont> dejaVuSans(const std::string& resourceName)
{
    // A missing font file gives nullopt, which the caller turns into a skipped test instead of a
    // failure.
    std::ifstream in(kDejaVuSans, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return PdfEmbeddedFont::parse(Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), resourceName);
}

std::string objectText(const CosObject& object)
{
    // The fixture takes its objects as text, so a built font part has to be written out first. The
    // string is made from the byte range, which keeps zero bytes inside a font program.
    const Bytes bytes = CosSerializer::serialize(object);
    return { bytes.begin(), bytes.end() };
}

// The bfchar lines of the ToUnicode map of the appearance's font `name`.
std::string appearanceToUnicode(CosDocument& cos, const CosDictionary& widget, const std::string& name)
{
    // Any missing link from the widget down to /ToUnicode ends in "(none)". A map without a bfchar
    // section gives an empty string, so the two cases can be told apart in a failure message.
    const auto appearances = cosCast<CosDictionary>(cos.resolve(widget.get("AP")));
    const auto normal = appearances ? cosCast<CosStream>(cos.resolve(appearances->get("N"))) : nullptr;
    const auto resources = normal ? cosCast<CosDictionary>(cos.resolve(normal->dictionary()->get("Resources"))) : nullptr;
    const auto fonts = resources ? cosCast<CosDictionary>(cos.resolve(resources->get("Font"))) : nullptr;
    const auto font = fonts ? cosCast<CosDictionary>(cos.resolve(fonts->get(name))) : nullptr;
    const auto toUnicode = font ? cosCast<CosStream>(cos.resolve(font->get("ToUnicode"))) : nullptr;
    if (!toUnicode) {
        return "(none)";
    }
    // Unlike the appearance content, this stream is decoded first, so the search also works when
    // the map is stored compressed.
    const std::string text(cos.decodeStreamData(toUnicode).asStringView());
    const std::size_t start = text.find("beginbfchar\n");
    // 12 is the length of "beginbfchar" with its line break. Only the first such section is
    // returned.
    return start == std::string::npos ? "" : text.substr(start + 12, text.find("endbfchar") - start - 12);
}

TEST(FormFillingTest, AnEmbeddedFieldFontDrawsEveryCharacter)
{
    auto font = dejaVuSans("DejaVu");
    if (!font) {
        GTEST_SKIP() << kDejaVuSans << " is needed (fonts-dejavu-core)";
    }
    // The form's font DejaVu is DejaVu Sans embedded as a Type0 font (object 19, parts from 30).
    std::map<int, std::string> objects;
    int next = 30;
    // The callback stores each part under the next free number and returns a reference with that
    // same number. The increment must come after the store, or the references would point one
    // object too far.
    const auto resource = font->buildResource([&](CosObjectPtr object) {
        objects[next] = objectText(*object);
        return CosReference(next++, 0);
    });
    objects[19] = objectText(*resource->get("DejaVu"));
    // The font name in /DA is looked up in the /DR of the form, so the two names must be the same.
    objects[5] = "<< /Fields [10 0 R 11 0 R 12 0 R] /DA (/DejaVu 0 Tf 0 g) /DR << /Font << /DejaVu 19 0 R >> >> >>";
    // Живи ж, a comb of four cells holding "Жж", and a list box with the option "Ωмега".
    objects[10] = "<< /T (t) /FT /Tx /V <FEFF041604380432043800200436> /Subtype /Widget /Rect [10 10 110 30] >>";
    objects[11] = "<< /T (c) /FT /Tx /V <FEFF04160436> /MaxLen 4 /Ff 16777216 /Subtype /Widget /Rect [10 40 110 60] >>";
    // The value ends in a space (0020) and so does the option; they have to be equal for the
    // option to count as selected.
    objects[12] = "<< /T (l) /FT /Ch /V <FEFF03A9043C0435043304300020> /Opt [<FEFF03A9043C0435043304300020>] /Subtype /Widget "
                  "/Rect [120 10 190 90] >>";
    auto fixture = fillFixture(objects, "10 0 R 11 0 R 12 0 R");
    fixture.editor->rotatePage(0, 180);

    const std::vector<std::pair<std::int64_t, std::string>> shown = { { 10, "\xD0\x96\xD0\xB8\xD0\xB2\xD0\xB8 \xD0\xB6" },
        { 12, "\xCE\xA9\xD0\xBC\xD0\xB5\xD0\xB3\xD0\xB0 " } };
    for (const auto& [number, text] : shown) {
        // The expected codes come from the test's own font object, while the editor works from the
        // font embedded in the file. Both must produce the same hex string.
        font->resetUsage();
        const std::string content = fixture.appearance(number);
        EXPECT_TRUE(contains(content, "<" + font->encodeHex(text) + "> Tj")) << content;
        // A literal string before Tj would mean that some of the text was drawn with a simple font
        // instead of the embedded one.
        EXPECT_FALSE(contains(content, ") Tj")) << content;
    }
    font->resetUsage();
    const std::string comb = fixture.appearance(11);
    // Comb characters are placed cell by cell, so each has a Tj of its own.
    EXPECT_TRUE(contains(comb, "<" + font->encodeHex("\xD0\x96") + "> Tj")) << comb;
    EXPECT_TRUE(contains(comb, "<" + font->encodeHex("\xD0\xB6") + "> Tj")) << comb;
    // Each widget's resource maps only the glyphs it drew.
    CosDocument& cos = fixture.document->cos();
    // Keyed by glyph number, because the lines of the map are expected in ascending glyph order
    // and the test does not assume which letter comes first.
    std::map<std::uint32_t, std::string> byGlyph = { { font->glyphForRune(U'\u0416'), "<0416>" }, { font->glyphForRune(U'\u0436'), "<0436>" } };
    std::string lines;
    for (const auto& [glyph, unicode] : byGlyph) {
        lines += "<" + font->encodeHex(glyph == font->glyphForRune(U'\u0416') ? "\xD0\x96" : "\xD0\xB6") + "> " + unicode + "\n";
    }
    // The comparison is exact, so a glyph used only by one of the other two widgets would make it
    // fail.
    EXPECT_EQ(appearanceToUnicode(cos, *fixture.object(11), "DejaVu"), lines);

    // The checks above have already run; without the tools only the reading by other programs is
    // left out.
    if (!testing::haveTool("qpdf") || !testing::haveTool("pdftotext")) {
        GTEST_SKIP() << "qpdf and pdftotext are needed (scripts/install-deps)";
    }
    const testing::ScratchFolder folder;
    const std::string file = folder.write("embedded_field_font.pdf", fixture.editor->save());
    EXPECT_TRUE(testing::qpdfCheckClean(file));
    const auto text = testing::runPeerTool({ "pdftotext", "-f", "1", "-l", "1", "-enc", "UTF-8", file, "-" });
    ASSERT_TRUE(text);
    for (const auto& [number, expected] : shown) {
        // Only the part before the first space is looked for: "Живи" of the first text, and
        // "Ωмега" without its trailing space.
        EXPECT_TRUE(contains(*text, expected.substr(0, expected.find(' ')))) << *text;
    }
}

// The words pdftotext -bbox finds on the first page, with their boxes.
struct BoxedWord {
    std::string text;
    // pdftotext measures from the top left corner with y growing downwards, so yMax is the lower
    // edge of a word.
    double xMin, yMin, xMax, yMax;
};

std::vector<BoxedWord> boxedWords(const std::string& file)
{
    std::vector<BoxedWord> words;
    const auto html = testing::runPeerTool({ "pdftotext", "-bbox", "-f", "1", "-l", "1", file, "-" });
    if (!html) {
        // A failed run gives an empty list, which the caller's check on the number of words
        // reports.
        return words;
    }
    for (std::size_t at = html->find("<word "); at != std::string::npos; at = html->find("<word ", at + 1)) {
        BoxedWord word {};
        int consumed = 0;
        // %n stores how many characters were read but does not count towards the result, so a full
        // match returns 4. The word's text starts right after those characters.
        if (std::sscanf(html->c_str() + at, "<word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\">%n", &word.xMin, &word.yMin,
                &word.xMax, &word.yMax, &consumed)
            == 4) {
            const std::size_t start = at + static_cast<std::size_t>(consumed);
            word.text = html->substr(start, html->find("</word>", start) - start);
            words.push_back(word);
        }
    }
    return words;
}

TEST(FormFillingTest, ARotatedFormPageShowsItsTextUpright)
{
    if (!testing::haveTool("pdftotext") || !testing::haveTool("pdftoppm")) {
        GTEST_SKIP() << "pdftotext and pdftoppm are needed (poppler-utils)";
    }
    // A widget 20 wide and 90 high on the 200 × 100 page: once the page turns by 90 it lies across
    // the shown page, 90 wide.
    auto fixture = fillFixture({ { 5, "<< /Fields [10 0 R] /DA (/Helv 0 Tf 0 g) >>" },
                                   { 10, "<< /T (t) /FT /Tx /V (Upright words) /Subtype /Widget /Rect [160 5 180 95] >>" } },
        "10 0 R");
    // Turned, the box offers 90 - 4 = 86 points of width. "Upright words" measures about 85.8 in
    // Helvetica at 13.913, so it just fits at full size.
    fixture.editor->rotatePage(0, 90);
    EXPECT_EQ(fixture.widgetRotation(10), 90);
    const testing::ScratchFolder folder;
    const std::string file = folder.write("rotated_form.pdf", fixture.editor->save());

    const auto words = boxedWords(file);
    // This stops the test before the two entries are indexed below.
    ASSERT_EQ(words.size(), 2u) << "pdftotext -bbox found " << words.size() << " words";
    EXPECT_EQ(words[0].text, "Upright");
    EXPECT_EQ(words[1].text, "words");
    for (const BoxedWord& word : words) {
        // Upright: a word is wider than it is high, and the two share a line, left to right.
        EXPECT_GT(word.xMax - word.xMin, 1.5 * (word.yMax - word.yMin)) << word.text;
    }
    // Together with the shared lower edge this puts the words side by side on one line. Text
    // running the wrong way, or stacked, would fail here.
    EXPECT_GT(words[1].xMin, words[0].xMax);
    EXPECT_NEAR(words[0].yMax, words[1].yMax, 0.5);

    // The ink of the rendered page: a band far wider than high, inside the shown page 100 × 200.
    const auto page = testing::renderPage(file, 1, 72);
    ASSERT_TRUE(page);
    // At 72 dpi one point is one pixel, so the 200 × 100 page comes out as 100 × 200 after the
    // quarter turn.
    EXPECT_EQ(page->width, 100);
    EXPECT_EQ(page->height, 200);
    // The bounds start inverted. If no dark pixel is found, `right` stays at -1, below `left` at
    // 100, and the check after the loop reports an empty page.
    int left = page->width, right = -1, top = page->height, bottom = -1;
    for (int y = 0; y < page->height; ++y) {
        for (int x = 0; x < page->width; ++x) {
            // The first channel is enough, since black text on white paper has equal channels.
            if (page->at(x, y)[0] < 128) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    ASSERT_GE(right, left) << "nothing drawn";
    EXPECT_GT(right - left, 4 * (bottom - top)) << left << "," << top << " - " << right << "," << bottom;
}

TEST(FormFillingTest, FieldTextHelpers)
{
    EXPECT_EQ(PdfEditor::truncateToMaxLength("abcdef", 3), "abc");
    EXPECT_EQ(PdfEditor::truncateToMaxLength("abc", std::nullopt), "abc");
    // The limit counts code points: each emoji takes four bytes, or two UTF-16 units, yet both fit
    // into a limit of 2. In the next line the third character is cut.
    EXPECT_EQ(PdfEditor::truncateToMaxLength("\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 2), "\xF0\x9F\x98\x80\xF0\x9F\x98\x80");
    EXPECT_EQ(PdfEditor::truncateToMaxLength("\xF0\x9F\x98\x80\xF0\x9F\x98\x80x", 2), "\xF0\x9F\x98\x80\xF0\x9F\x98\x80");
    // One asterisk per code point: three characters of one, two and four bytes give three.
    EXPECT_EQ(PdfEditor::maskedPasswordText("a\xC3\xA9\xF0\x9F\x98\x80"), "***");
    // The é (U+00E9) passes unchanged, while the euro sign (U+20AC) is replaced by a single space,
    // not by one per byte.
    EXPECT_EQ(PdfEditor::sanitizeFieldText("a\xC3\xA9\xE2\x82\xAC"), "a\xC3\xA9 ");
}

} // namespace
} // namespace pdf
