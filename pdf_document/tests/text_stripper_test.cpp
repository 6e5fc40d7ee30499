// The text-free copy: exactly the text the text page reads goes (page content and the forms it
// draws), annotations sharing a form keep theirs, pattern cells and Type3 procedures stay, forms
// keep their exact numbers, and poppler finds no text in the copy and draws the artwork outside
// the text boxes pixel for pixel as in the original.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "document_test_support.h"
#include "page_document_support.h"
#include "pdf_document/pdf_page_objects.h"
#include "pdf_document/pdf_text_page.h"
#include "pdf_document/pdf_text_stripper.h"
#include "text_oracle_support.h"
#include "text_page_fixtures.h"

namespace pdf {
namespace {

using testing::pageFile;
using testing::streamBody;

std::string streamText(CosDocument& cos, const CosObjectPtr& object)
{
    const auto stream = cosCast<CosStream>(cos.resolve(object));
    return stream ? testing::latin1(cos.decodeStreamData(stream).toVector()) : std::string();
}

// One grey-scale PGM page as poppler draws it at `dpi`.
struct Raster {
    int width = 0;
    int height = 0;
    std::string pixels;
};

std::optional<Raster> rasterOf(const std::string& file, int dpi)
{
    const auto pgm = testing::runPeerTool({ "pdftoppm", "-gray", "-r", std::to_string(dpi), "-f", "1", "-l", "1", file });
    Raster raster;
    int max = 0;
    int consumed = 0;
    if (!pgm || std::sscanf(pgm->c_str(), "P5 %d %d %d%n", &raster.width, &raster.height, &max, &consumed) != 3) {
        return std::nullopt;
    }
    raster.pixels = pgm->substr(static_cast<std::size_t>(consumed) + 1);
    if (raster.pixels.size() != static_cast<std::size_t>(raster.width) * static_cast<std::size_t>(raster.height)) {
        return std::nullopt;
    }
    return raster;
}

struct PixelComparison {
    std::size_t differentOutside = 0;
    std::size_t differentInside = 0;
};

// Compares page 1 of both files pixel by pixel, apart from the character boxes of the original's
// text page, widened by `margin` times their height (glyphs reach past their cells: accents,
// italic overhang) and a pixel of anti-aliasing.
PixelComparison comparePixels(const std::string& original, const std::string& stripped, const PdfTextPage& text, const PdfRect& crop, int dpi, double margin)
{
    const auto before = rasterOf(original, dpi);
    const auto after = rasterOf(stripped, dpi);
    EXPECT_TRUE(before && after);
    if (!before || !after || before->width != after->width || before->height != after->height) {
        ADD_FAILURE() << "rasters differ in size";
        return {};
    }
    const double scale = dpi / 72.0;
    std::vector<bool> masked(before->pixels.size(), false);
    for (const PdfTextCharacter& c : text.characters()) {
        const double widen = margin * (c.box.top - c.box.bottom) + 1 / scale;
        const int x0 = std::max(0, static_cast<int>(std::floor((c.box.left - widen - crop.left) * scale)));
        const int x1 = std::min(before->width - 1, static_cast<int>(std::ceil((c.box.right + widen - crop.left) * scale)));
        const int y0 = std::max(0, static_cast<int>(std::floor((crop.top - c.box.top - widen) * scale)));
        const int y1 = std::min(before->height - 1, static_cast<int>(std::ceil((crop.top - c.box.bottom + widen) * scale)));
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                masked[static_cast<std::size_t>(y) * static_cast<std::size_t>(before->width) + static_cast<std::size_t>(x)] = true;
            }
        }
    }
    PixelComparison result;
    for (std::size_t i = 0; i < masked.size(); ++i) {
        if (before->pixels[i] != after->pixels[i]) {
            ++(masked[i] ? result.differentInside : result.differentOutside);
        }
    }
    return result;
}

TEST(TextStripperTest, RemovesExactlyTheTextTheTextPageReads)
{
    const Bytes source = testing::textSourcesFile().bytes();
    const PdfTextStripResult result = PdfTextStripper::strip(CosBytes(source));
    // "(Body ) Tj" and "(a) Tj" on the page, "(Logo) Tj" in the form it draws twice.
    EXPECT_EQ(result.removedOperations, 3u);
    EXPECT_EQ(result.clonedForms, 1u);
    ASSERT_TRUE(std::equal(source.begin(), source.end(), result.bytes.begin())) << "the source must be kept as written";

    const auto stripped = PdfDocument::open(result.bytes);
    EXPECT_EQ(PdfTextPage::of(*stripped, 0).text(), "");
    // The artwork is all there: the rectangle, the pattern fill, and the logo form with its rule, twice.
    const PdfPageObjects objects = PdfPageObjects::of(*stripped, 0);
    std::vector<PdfPageObjectKind> kinds;
    for (const PdfPageObject& object : objects.objects()) {
        kinds.push_back(object.kind);
    }
    using K = PdfPageObjectKind;
    EXPECT_EQ(kinds, (std::vector<K> { K::path, K::path, K::form, K::path, K::form, K::path }));

    // The stamp shares the logo form with the page and keeps its text; the free text's own
    // appearance, the pattern cell and the Type3 glyph procedure are as they were.
    CosDocument& cos = stripped->cos();
    const auto page = stripped->page(0)->dictionary();
    const auto annots = cosCast<CosArray>(cos.resolve(page->get("Annots")));
    ASSERT_TRUE(annots && annots->size() == 2);
    const auto appearanceOf = [&](std::size_t i) {
        const auto annotation = cosCast<CosDictionary>(cos.resolve(annots->at(i)));
        const auto ap = cosCast<CosDictionary>(cos.resolve(annotation->get("AP")));
        return streamText(cos, ap->get("N"));
    };
    EXPECT_NE(appearanceOf(0).find("(Logo) Tj"), std::string::npos);
    EXPECT_NE(appearanceOf(1).find("(Annot) Tj"), std::string::npos);
    const auto resources = cosCast<CosDictionary>(cos.resolve(page->get("Resources")));
    const auto patterns = cosCast<CosDictionary>(cos.resolve(resources->get("Pattern")));
    EXPECT_NE(streamText(cos, patterns->get("P1")).find("(Cell) Tj"), std::string::npos);
    const auto fonts = cosCast<CosDictionary>(cos.resolve(resources->get("Font")));
    const auto type3 = cosCast<CosDictionary>(cos.resolve(fonts->get("T3")));
    const auto procedures = cosCast<CosDictionary>(cos.resolve(type3->get("CharProcs")));
    EXPECT_NE(streamText(cos, procedures->get("a")).find("(Glyph) Tj"), std::string::npos);
    const auto xobjects = cosCast<CosDictionary>(cos.resolve(resources->get("XObject")));
    const std::string logo = streamText(cos, xobjects->get("Fm1"));
    EXPECT_EQ(logo.find("Tj"), std::string::npos);
    EXPECT_NE(logo.find("0 5 m 90 5 l S"), std::string::npos);
}

TEST(TextStripperTest, StrippedCopyHasNoTextAndTheSameArtworkForPoppler)
{
    if (!testing::haveTool("pdftotext") || !testing::haveTool("pdftoppm")) {
        GTEST_SKIP() << "pdftotext and pdftoppm are needed (Debian package poppler-utils)";
    }
    const testing::ScratchFolder folder;
    std::vector<testing::TextProducer> files = testing::textProducers();
    files.push_back({ "sources", testing::textSourcesFile().bytes(), 1 });
    for (const testing::TextProducer& producer : files) {
        SCOPED_TRACE(producer.label);
        const PdfTextStripResult result = PdfTextStripper::strip(CosBytes(producer.bytes));
        EXPECT_GT(result.removedOperations, 0u);
        const std::string original = folder.write("original.pdf", producer.bytes);
        const std::string stripped = folder.write("stripped.pdf", result.bytes);
        EXPECT_TRUE(testing::qpdfCheckClean(stripped));
        const auto document = PdfDocument::open(producer.bytes);
        if (producer.label == "sources") {
            // poppler draws the annotations' appearances, whose text stays.
            const auto words = testing::runPeerTool({ "pdftotext", stripped, "-" });
            EXPECT_EQ(testing::withoutWhiteSpace(words.value_or("?")), "AnnotLogo");
        } else {
            EXPECT_EQ(testing::withoutWhiteSpace(testing::runPeerTool({ "pdftotext", stripped, "-" }).value_or("?")), "");
        }
        const PdfTextPage text = PdfTextPage::of(*document, 0);
        const PixelComparison pixels = comparePixels(original, stripped, text, document->page(0)->cropBox(), 72, 0.25);
        EXPECT_EQ(pixels.differentOutside, 0u);
        EXPECT_GT(pixels.differentInside, 0u);
    }
}

TEST(TextStripperTest, FormsKeepExactNumbersAndRecursionEndsInAnEmptyCopy)
{
    // A form whose resources name itself: its copy names an empty copy, so the stripped page
    // reads (the original does not).
    const auto file = pageFile("/X Do", "<< /XObject << /X 5 0 R >> >>",
        { streamBody("BT /F1 10 Tf (x) Tj ET /X Do",
            "/Type /XObject /Subtype /Form /BBox [0.25 0 100.125 50] /Matrix [1 0 0 1 0.123456789 7.000001]"
            " /Resources << /XObject << /X 5 0 R >> /Font << /F1 6 0 R >> >>"),
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>" });
    EXPECT_THROW((void)PdfTextPage::of(*testing::openBuilt(file), 0), CosParseException);
    const PdfTextStripResult result = PdfTextStripper::strip(CosBytes(file.bytes()));
    EXPECT_EQ(result.removedOperations, 1u);
    EXPECT_EQ(result.clonedForms, 2u);
    const auto stripped = PdfDocument::open(result.bytes);
    EXPECT_EQ(PdfTextPage::of(*stripped, 0).text(), "");
    const PdfPageObjects objects = PdfPageObjects::of(*stripped, 0);
    ASSERT_EQ(objects.objects().size(), 2u);
    EXPECT_DOUBLE_EQ(objects.objects()[0].matrix.e(), 0.123456789);
    EXPECT_DOUBLE_EQ(objects.objects()[0].matrix.f(), 7.000001);
    EXPECT_DOUBLE_EQ(objects.objects()[0].bounds->right, 100.125 + 0.123456789);
}

TEST(TextStripperTest, DamagedContentKeepsItsCompleteOperationsOnly)
{
    const auto file = pageFile("0 0 10 10 re f BT /F1 10 Tf (x) Tj ET 5 5 m (unterminated",
        "<< /Font << /F1 5 0 R >> >>", { "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>" });
    const auto stripped = PdfDocument::open(PdfTextStripper::strip(CosBytes(file.bytes())).bytes);
    EXPECT_EQ(testing::latin1(stripped->page(0)->contentBytes()).find("unterminated"), std::string::npos);
    EXPECT_EQ(PdfTextPage::of(*stripped, 0).text(), "");
    EXPECT_EQ(PdfPageObjects::of(*stripped, 0).objects().size(), 1u);
}

} // namespace
} // namespace pdf
