// Guards the markup writers: how new annotations reach /Annots, the dictionaries and their key
// order, fonts and opacity of free text, ink and highlight geometry, rotated pages, and what
// independent readers render and extract.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "document_test_support.h"
#include "text_oracle_support.h"
#include "pdf_cos/cos_exceptions.h"
#include "pdf_document/image.h"
#include "pdf_document/pdf_annotation.h"
#include "pdf_document/pdf_editor.h"

namespace pdf {
namespace {

using testing::fileOf;

// Page 0 (object 3) without /Annots, page 1 (object 4) with the indirect /Annots array 5, page 2
// (object 6) shown turned by 90 degrees.
Bytes threePages()
{
    // fileOf numbers the bodies from 2, so the fourth one, the bare array, is object 5 and the
    // turned page after it is object 6. A new body in the middle would shift the references
    // written by hand.
    return fileOf({ "<< /Type /Pages /Kids [3 0 R 4 0 R 6 0 R] /Count 3 /MediaBox [0 0 612 792] >>", "<< /Type /Page /Parent 2 0 R >>",
                      "<< /Type /Page /Parent 2 0 R /Annots 5 0 R >>", "[]", "<< /Type /Page /Parent 2 0 R /Rotate 90 >>" })
        .bytes();
}

std::vector<std::string> keysOf(const CosDictionary& dictionary)
{
    // The order is kept as stored, since the tests compare it and not just which keys exist.
    std::vector<std::string> keys;
    for (const auto& entry : dictionary) {
        keys.push_back(entry.key);
    }
    return keys;
}

// The newest annotation of a page and the text of its normal appearance.
struct Written {
    // The fields are copies or shared pointers, so a test can keep them while the editor goes on
    // adding annotations.
    std::shared_ptr<const PdfAnnotation> annotation;
    std::string content;
    std::shared_ptr<CosDictionary> resources;
};

Written newest(PdfDocument& document, std::int64_t pageIndex)
{
    // New annotations go to the end of /Annots, so the last one is the newest. The page must have
    // at least one, and its normal appearance must be a stream.
    const auto list = document.page(pageIndex)->annotations();
    Written written { list->back(), "", nullptr };
    const auto appearance = written.annotation->normalAppearance();
    written.content = std::string(document.cos().decodeStreamData(appearance).asStringView());
    written.resources = appearance->dictionary()->getAs<CosDictionary>("Resources");
    // Checked here for each writer whose result a test reads. With the box equal to /Rect and no
    // matrix, a viewer neither scales nor shifts the appearance, so the numbers in its content are
    // page coordinates. EXPECT is used because ASSERT cannot stand in a function that returns a
    // value.
    EXPECT_EQ(pdfRectFrom(document.cos(), appearance->dictionary()->get("BBox")), written.annotation->rect());
    EXPECT_FALSE(appearance->dictionary()->containsKey("Matrix"));
    return written;
}

// Checks the text form of a version 4 UUID. The groups have 8, 4, 4, 4 and 12 digits, so with the
// hyphens the third starts at position 14, where the version stands, and the fourth at 19, where
// the variant allows 8, 9, a or b.
void expectVersion4Name(const CosDictionary& annotation)
{
    const auto name = annotation.getAs<CosString>("NM");
    ASSERT_TRUE(name);
    const std::string text = name->text();
    ASSERT_EQ(text.size(), 36U);
    EXPECT_EQ(text[14], '4');
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef-"), std::string::npos) << text;
}

TEST(AnnotationWritersTest, NewAnnotationsReachAnnotsDirectlyOrThroughTheIndirectArray)
{
    const Bytes opened = threePages();
    auto document = PdfDocument::open(opened);
    PdfEditor editor(document);
    editor.addNote(0, "first", 100, 700);
    editor.addNote(1, "second", 100, 700);
    editor.addNote(1, "third", 120, 700);
    // The counts are read from the open document, so new annotations are visible before saving.
    EXPECT_EQ(document->page(0)->annotations()->size(), 1U);
    EXPECT_EQ(document->page(1)->annotations()->size(), 2U);

    const auto reopened = PdfDocument::open(editor.save());
    // A page that had no /Annots gets the array directly in its dictionary.
    EXPECT_TRUE(reopened->page(0)->dictionary()->get("Annots")->is<CosArray>());
    // The page with an indirect array keeps its dictionary: only the array object is rewritten.
    EXPECT_TRUE(reopened->page(1)->dictionary()->get("Annots")->is<CosReference>());
    // Both notes land in the existing object 5, so anything else that refers to this array sees
    // them too.
    EXPECT_EQ(cosCast<CosArray>(reopened->cos().getObject(5, 0))->size(), 2U);
    const auto notes = reopened->page(1)->annotations();
    ASSERT_EQ(notes->size(), 2U);
    EXPECT_EQ(notes->front()->dictionary()->getAs<CosString>("Contents")->text(), "second");
    expectVersion4Name(*notes->front()->dictionary());
    // The two notes differ in text and place, but the name has to be unique in its own right, so
    // it is compared as well.
    EXPECT_NE(notes->front()->dictionary()->getAs<CosString>("NM")->text(), notes->back()->dictionary()->getAs<CosString>("NM")->text());
}

TEST(AnnotationWritersTest, DictionariesKeepTheirKeyOrder)
{
    auto document = PdfDocument::open(threePages());
    PdfEditor editor(document);
    editor.addNote(0, "n", 10, 30);
    // The options given here decide which keys appear: the author gives /T, the underline
    // /TextUnderline and the border width 1.2 /BS.
    editor.addFreeText(0, { 10, 10, 200, 60 }, "text", 0x1F3760, 1.2, 12, { .author = "Ana", .borderColor = 0x000000, .underline = true });
    editor.addInk(0, { { { 10, 10 }, { 20, 30 } } });
    const std::vector<PdfRect> lines = { { 10, 10, 50, 20 } };
    editor.addHighlight(0, lines, "why");
    const auto list = document->page(0)->annotations();
    ASSERT_EQ(list->size(), 4U);
    using Keys = std::vector<std::string>;
    // Writing the keys in a fixed order keeps the output the same from one run to the next, apart
    // from the random /NM.
    EXPECT_EQ(keysOf(*(*list)[0]->dictionary()), (Keys { "Type", "Subtype", "Rect", "F", "C", "Contents", "Name", "NM", "AP" }));
    EXPECT_EQ(keysOf(*(*list)[1]->dictionary()),
        (Keys { "Type", "Subtype", "Rect", "F", "C", "Contents", "T", "DA", "Q", "TextUnderline", "BS", "NM", "AP" }));
    // Ink takes no text, so it has no /Contents, whereas the highlight below has one because it
    // was given "why".
    EXPECT_EQ(keysOf(*(*list)[2]->dictionary()), (Keys { "Type", "Subtype", "Rect", "F", "C", "BS", "InkList", "NM", "AP" }));
    EXPECT_EQ(keysOf(*(*list)[3]->dictionary()), (Keys { "Type", "Subtype", "Rect", "F", "C", "Contents", "QuadPoints", "NM", "AP" }));
    // Colour bytes are divided by 255 and rounded to three places: 0x1F is 31, and 31 / 255 gives
    // 0.122. The fill colour comes first, then the frame colour, then the font and its size.
    EXPECT_EQ((*list)[1]->dictionary()->getAs<CosString>("DA")->text(), "0.122 0.216 0.376 rg 0 0 0 RG /Helv 12 Tf");
    // The value 4 is the Print flag, without which viewers leave an annotation out on paper.
    EXPECT_EQ((*list)[0]->flags(), 4);
    // The point given for a note is its upper left corner: from (10, 30) the icon reaches 20 to
    // the right and 20 down.
    EXPECT_EQ((*list)[0]->rect(), (PdfRect { 10, 10, 30, 30 }));
}

TEST(AnnotationWritersTest, FreeTextFontsOpacityAlignmentAndFrame)
{
    auto document = PdfDocument::open(threePages());
    PdfEditor editor(document);
    const PdfRect box { 100, 100, 300, 160 };
    editor.addFreeText(0, box, "Hola", 0x1F3760, 0, 12);
    auto latin = newest(*document, 0);
    const auto helv = cosCast<CosDictionary>(latin.resources->getAs<CosDictionary>("Font")->get("Helv"));
    ASSERT_TRUE(helv);
    EXPECT_EQ(helv->getAs<CosName>("Subtype")->value(), "Type1");
    // There are 224 codes from 32 to 255.
    EXPECT_EQ(helv->getAs<CosArray>("Widths")->size(), 224U);
    // Full opacity needs no graphics state, so neither the resource nor the operator is written.
    EXPECT_FALSE(latin.resources->containsKey("ExtGState"));
    EXPECT_EQ(latin.content.find("gs"), std::string::npos);
    EXPECT_EQ(latin.annotation->dictionary()->getAs<CosInteger>("Q")->value(), 0);

    editor.addFreeText(0, box, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", 0x1F3760, 0, 12, { .opacity = 0.22 });
    auto cyrillic = newest(*document, 0);
    // Unlike /Helv, this font entry goes through resolve before the cast, so it may be an indirect
    // object.
    const auto f1 = cosCast<CosDictionary>(document->cos().resolve(cyrillic.resources->getAs<CosDictionary>("Font")->get("F1")));
    ASSERT_TRUE(f1);
    EXPECT_EQ(f1->getAs<CosName>("Subtype")->value(), "Type0");
    // The text is written as hex with two bytes for each character: 041f is the code point of the
    // first letter.
    EXPECT_NE(cyrillic.content.find("<041f"), std::string::npos) << cyrillic.content;
    // The state must be set before anything is drawn, or what comes earlier would be opaque.
    EXPECT_TRUE(cyrillic.content.starts_with("/GS0 gs\n")) << cyrillic.content;
    const auto state = cyrillic.resources->getAs<CosDictionary>("ExtGState")->getAs<CosDictionary>("GS0");
    // /CA holds for strokes and /ca for fills. Both are needed so that a frame and the text fade
    // alike.
    EXPECT_EQ(state->getAs<CosReal>("CA")->value(), 0.22);
    EXPECT_EQ(state->getAs<CosReal>("ca")->value(), 0.22);
    EXPECT_EQ(cyrillic.annotation->dictionary()->getAs<CosString>("DA")->text(), "0.122 0.216 0.376 rg /F1 12 Tf");

    const std::string hebrew = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D";
    editor.addFreeText(0, box, hebrew, 0, 0, 12);
    // Without a given alignment the direction of the text decides: Hebrew runs from right to left
    // and gets 2, right, while the Latin text above got 0, left.
    EXPECT_EQ(newest(*document, 0).annotation->dictionary()->getAs<CosInteger>("Q")->value(), 2);
    editor.addFreeText(0, box, hebrew, 0, 0, 12, { .align = PdfTextAlign::center });
    // An alignment given by the caller comes before the one derived from the text.
    EXPECT_EQ(newest(*document, 0).annotation->dictionary()->getAs<CosInteger>("Q")->value(), 1);

    // A frame colour with no width: no border drawn and no /BS, but the colour stands in /DA.
    editor.addFreeText(0, box, "x", 0xFF0000, 0, 10, { .borderColor = 0x00FF00 });
    const auto unframed = newest(*document, 0);
    EXPECT_FALSE(unframed.annotation->dictionary()->containsKey("BS"));
    // The colour operator must be missing from the drawn content, though the same colour does
    // appear in /DA.
    EXPECT_EQ(unframed.content.find(" RG"), std::string::npos);
    EXPECT_EQ(unframed.annotation->dictionary()->getAs<CosString>("DA")->text(), "1 0 0 rg 0 1 0 RG /Helv 10 Tf");
}

TEST(AnnotationWritersTest, InkAndHighlightGeometry)
{
    auto document = PdfDocument::open(threePages());
    PdfEditor editor(document);
    editor.addInk(0, { { { 50, 60 } } });
    const auto dot = newest(*document, 0);
    // The rectangle reaches 2.15 beyond the point on each side, which is half the line width of
    // 2.3 plus 1.
    EXPECT_EQ(dot.annotation->rect(), (PdfRect { 47.85, 57.85, 52.15, 62.15 }));
    // A single point is drawn as a line to itself. With round caps (1 J) this leaves a round dot,
    // whereas with butt caps nothing would be seen.
    EXPECT_EQ(dot.content, "0.122 0.216 0.376 RG\n2.3 w\n1 J\n1 j\n50 60 m\n50 60 l\nS\n");

    editor.addInk(0, { { { 0, 0 }, { 6, 12 } }, { { 100, 100 } } });
    const auto strokes = newest(*document, 0);
    // Strokes of two points or more are drawn as curves whose control points lie a sixth of the
    // way in from each end: from (0, 0) to (6, 12) that gives (1, 2) and (5, 10). Each stroke
    // starts its own path, so no line joins them.
    EXPECT_NE(strokes.content.find("0 0 m\n1 2 5 10 6 12 c\nS\n100 100 m\n100 100 l\nS\n"), std::string::npos) << strokes.content;
    EXPECT_EQ(strokes.annotation->dictionary()->getAs<CosArray>("InkList")->size(), 2U);

    const std::vector<PdfRect> lines = { { 10, 100, 200, 112 }, { 10, 86, 180, 98 }, { 10, 72, 120, 84 } };
    editor.addHighlight(0, lines);
    const auto highlight = newest(*document, 0);
    EXPECT_EQ(highlight.annotation->rect(), (PdfRect { 10, 72, 200, 112 }));
    const auto quads = highlight.annotation->dictionary()->getAs<CosArray>("QuadPoints");
    // Three lines with four corners of two numbers each make 24.
    ASSERT_EQ(quads->size(), 24U);
    // The upper corners come first and the lower ones last, so index 1 is the top of the first
    // line, 112, and index 7 its bottom, 100.
    EXPECT_EQ(quads->at(1)->to<CosReal>().value(), 112);
    EXPECT_EQ(quads->at(7)->to<CosReal>().value(), 100);
    // The first and last fill operator are the same one, so the three rectangles form one path.
    // Filled one by one with Multiply, places where lines overlap would come out darker.
    EXPECT_EQ(highlight.content.find("f\n"), highlight.content.rfind("f\n"));
    // The rectangle operator takes a corner, a width and a height: from x 10 to 200 is 190 and
    // from y 100 to 112 is 12.
    EXPECT_TRUE(highlight.content.starts_with("/GS0 gs\n0.91 0.773 0.278 rg\n10 100 190 12 re\n"));
    const auto state = highlight.resources->getAs<CosDictionary>("ExtGState")->getAs<CosDictionary>("GS0");
    EXPECT_EQ(state->getAs<CosName>("BM")->value(), "Multiply");
}

TEST(AnnotationWritersTest, EmptyInputIsRefusedBeforeAnythingIsAdded)
{
    PdfEditor editor(PdfDocument::open(threePages()));
    const auto text = [](auto&& action) { return testing::argumentErrorText(action); };
    EXPECT_EQ(text([&] { editor.addInk(0, {}); }), "Invalid argument (strokes): must be non-empty");
    // One empty stroke refuses the whole call, even next to a valid one, so no part of the drawing
    // is added.
    EXPECT_EQ(text([&] { editor.addInk(0, { { { 1, 1 } }, {} }); }), "Invalid argument (strokes): must be non-empty");
    EXPECT_EQ(text([&] { editor.addHighlight(0, std::vector<PdfRect> {}); }), "Invalid argument (quads): must be non-empty");
    EXPECT_THROW(editor.addNote(9, "x", 0, 0), RangeError);
    // The arguments and the page index have to be checked before the document is touched, so after
    // four failed calls there is nothing to save.
    EXPECT_FALSE(editor.hasChanges());
}

TEST(AnnotationWritersTest, OnARotatedPageTheAppearanceIsCounterRotated)
{
    auto document = PdfDocument::open(threePages());
    PdfEditor editor(document);
    const PdfRect rect { 100, 200, 300, 260 };
    // A quarter turn around the centre of the rectangle, (200, 230). The matrix sends (x, y) to
    // (430 - y, x + 30), with 430 = 200 + 230 and 30 = 230 - 200, so the centre stays where it is.
    const std::string turn = "q\n0 1 -1 0 430 30 cm\n";
    editor.addFreeText(2, rect, "upright", 0, 0, 12, { .opacity = 0.5 });
    const auto text = newest(*document, 2);
    // /Rect stays as the caller gave it; the turn happens inside the content.
    EXPECT_EQ(text.annotation->rect(), rect);
    EXPECT_TRUE(text.content.starts_with("/GS0 gs\n" + turn)) << text.content;
    editor.addNote(2, "n", 100, 220);
    // The same rule for the note: its rectangle is 100 to 120 by 200 to 220 with the centre (110,
    // 210), which gives 320 and 100.
    EXPECT_TRUE(newest(*document, 2).content.starts_with("q\n0 1 -1 0 320 100 cm\n"));
    editor.addImageStamp(2, rect, PdfEmbeddableImage::decode(testing::solidPng(2, 2, { 0, 0, 0 })));
    const auto stamp = newest(*document, 2);
    // Inside the turn, width and height change places: the image is 60 wide and 200 high around
    // the centre (200, 230), so its corner is (170, 130). Turned, it fills the rectangle from
    // (100, 200) to (300, 260) exactly.
    EXPECT_EQ(stamp.content, turn + "q\n60 0 0 200 170 130 cm\n/Img0 Do\nQ\nQ\n");
    EXPECT_TRUE(stamp.annotation->dictionary()->getAs<CosBoolean>("OstrelPdfImageStamp")->value());
    // Ink and highlights are drawn as they are.
    editor.addInk(2, { { { 10, 10 } } });
    // The content starts with the ink colour, so no turn comes before it. Points given in page
    // coordinates need none.
    EXPECT_TRUE(newest(*document, 2).content.starts_with("0.122"));
}

// Two colours, top half and bottom half, to tell upright from turned.
Bytes twoBandPng()
{
    // Colour type 2 is RGB without a palette, so each pixel adds three samples. Rows run from the
    // top down, which makes y below 2 the upper half.
    testing::PngSpec spec;
    spec.width = 4;
    spec.height = 4;
    spec.colorType = 2;
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            const std::array<std::uint16_t, 3> rgb = y < 2 ? std::array<std::uint16_t, 3> { 255, 0, 0 } : std::array<std::uint16_t, 3> { 0, 0, 255 };
            spec.samples.insert(spec.samples.end(), rgb.begin(), rgb.end());
        }
    }
    return testing::encodePng(spec);
}

using testing::WordBox;

// The words pdftotext finds on a page, with their boxes in displayed coordinates.
std::vector<WordBox> wordsOf(const std::string& file, int page)
{
    // pdftotext counts pages from 1, and equal -f and -l limit it to one page. If the tool gives
    // nothing the list is empty, so the checks on words fail instead of crashing.
    const auto html = testing::runPeerTool({ "pdftotext", "-bbox", "-f", std::to_string(page), "-l", std::to_string(page), file, "-" });
    return html ? testing::wordBoxes(*html) : std::vector<WordBox> {};
}

TEST(AnnotationWritersTest, IndependentReadersRenderAndExtractWhatWasWritten)
{
    if (!testing::haveTool("qpdf") || !testing::haveTool("pdftoppm") || !testing::haveTool("pdftotext")) {
        GTEST_SKIP() << "qpdf and poppler-utils are needed (scripts/install-deps installs them)";
    }
    PdfEditor editor(PdfDocument::open(threePages()));
    const std::vector<PdfRect> line = { { 100, 600, 300, 620 } };
    editor.addHighlight(0, line);
    editor.addNote(0, "note", 400, 700);
    editor.addInk(0, { { { 100, 400 }, { 300, 400 } } });
    editor.addFreeText(0, { 100, 200, 400, 240 }, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 Latin", 0x000000, 0, 14);
    editor.addImageStamp(2, { 100, 100, 300, 200 }, PdfEmbeddableImage::decode(twoBandPng()));
    editor.addFreeText(2, { 100, 300, 400, 340 }, "Upright", 0x000000, 0, 14);
    const testing::ScratchFolder folder;
    const std::string file = folder.write("annotated.pdf", editor.save());
    EXPECT_TRUE(testing::qpdfCheckClean(file));

    // At 72 dots per inch one pixel is one point, so page coordinates can be used as pixel
    // positions once y is turned over.
    const auto page = testing::renderPage(file, 1, 72);
    ASSERT_TRUE(page);
    // PDF counts y from the bottom and the image from the top, so 610 lands in row 182.
    const auto top = [](double y) { return static_cast<int>(792 - y); };
    // The point lies in the middle of the highlighted line. Multiplied with white paper, the
    // colour stays as it is.
    EXPECT_EQ(page->at(200, top(610)), (std::array<int, 3> { 0xE8, 0xC5, 0x47 })) << "highlight";
    // Five to the right of the note's upper left corner and three below it, so inside the icon.
    EXPECT_EQ(page->at(405, top(697)), (std::array<int, 3> { 0xE8, 0xC5, 0x47 })) << "note icon";
    EXPECT_EQ(page->at(200, top(400)), (std::array<int, 3> { 0x1F, 0x37, 0x60 })) << "ink";
    bool cyrillicFound = false;
    for (const WordBox& word : wordsOf(file, 1)) {
        // The word must come back as text and not only look right, which needs a font that maps
        // its codes back to characters.
        cyrillicFound = cyrillicFound || word.word == "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";
    }
    EXPECT_TRUE(cyrillicFound);

    // Page 3 is shown turned clockwise: user x runs down the display, user y to the right.
    const auto turned = testing::renderPage(file, 3, 72);
    ASSERT_TRUE(turned);
    EXPECT_EQ(turned->width, 792);
    // The stamp covers x 100 to 300 and y 100 to 200, so on the turned display it runs from 100 to
    // 200 across and from 100 to 300 down. The upper band ends at 200: row 130 is red and row 270
    // blue.
    EXPECT_EQ(turned->at(150, 130), (std::array<int, 3> { 255, 0, 0 })) << "the image's top band on top";
    EXPECT_EQ(turned->at(150, 270), (std::array<int, 3> { 0, 0, 255 }));
    const auto words = wordsOf(file, 3);
    ASSERT_EQ(words.size(), 1U);
    EXPECT_EQ(words[0].word, "Upright");
    // A word that had been turned along with the page would have a box higher than wide.
    EXPECT_GT(words[0].xMax - words[0].xMin, words[0].yMax - words[0].yMin) << "text reads across the displayed page";
}

} // namespace
} // namespace pdf
