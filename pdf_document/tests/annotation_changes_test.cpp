// Guards changes to existing annotations: moved geometry, removal with pop-ups, contents, and
// flattening into the page content (resources, names, matrices, content order, /Annots).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document_test_support.h"
#include "pdf_document/pdf_annotation.h"
#include "pdf_document/pdf_editor.h"

namespace pdf {
namespace {

using testing::fileOf;

// The length is taken from the data itself, so the two cannot disagree. The line break before
// endstream is not part of it: "0 0 m 10 10 l S" gives /Length 15.
std::string annotationStreamBody(const std::string& dictionary, const std::string& data)
{
    return "<< " + dictionary + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// Page 3 under Pages 2 (which gives the resources 20) with the annotations 10…; the appearance
// stream 21 draws a box, 22 is the same turned by a quarter.
struct Fixture {
    // Declared before the editor because members are initialised in declaration order and the
    // editor is built from this pointer.
    std::shared_ptr<PdfDocument> document;
    PdfEditor editor;
    explicit Fixture(const Bytes& bytes) : document(PdfDocument::open(bytes)), editor(document) { }
    // Reads the page's list anew on each call, so after an edit it gives the annotation as it now
    // stands. The index counts the current list and shifts once something is removed.
    [[nodiscard]] std::shared_ptr<const PdfAnnotation> annotation(std::size_t i) const { return (*document->page(0)->annotations())[i]; }
};

// fileOf numbers the bodies from 2, so bodies[i] becomes object i + 2: bodies[0] is the Pages node
// 2 and bodies[8] the first annotation, 10. The 18 prepared entries end at object 19, so the three
// bodies pushed last become 20, 21 and 22, and at most ten annotations fit before them. pageExtra
// goes into the page dictionary as given, for example a /Resources that takes the place of the
// inherited one.
Bytes annotatedPage(const std::vector<std::string>& annotations, const std::string& pageExtra = "")
{
    // Unused entries stay null and hold their object numbers, so the fixed numbers 20 to 22 do not
    // depend on how many annotations there are.
    std::vector<std::string> bodies(18, "null");
    bodies[0] = "<< /Type /Pages /Kids [3 0 R] /Count 1 /Resources 20 0 R /MediaBox [0 0 612 792] >>";
    std::string annots;
    for (std::size_t i = 0; i < annotations.size(); ++i) {
        annots += std::to_string(10 + i) + " 0 R ";
    }
    bodies[1] = "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Annots [" + annots + "] " + pageExtra + " >>";
    bodies[2] = annotationStreamBody("", "0 0 m 10 10 l S");
    for (std::size_t i = 0; i < annotations.size(); ++i) {
        bodies[8 + i] = annotations[i];
    }
    bodies.push_back("<< /Font << >> >>");
    bodies.push_back(annotationStreamBody("/Type /XObject /Subtype /Form /BBox [0 0 20 10]", "0 0 20 10 re f"));
    bodies.push_back(annotationStreamBody("/Type /XObject /Subtype /Form /BBox [0 0 20 10] /Matrix [0 1 -1 0 0 0]", "0 0 20 10 re f"));
    return fileOf(bodies).bytes();
}

std::vector<double> numbers(const CosObjectPtr& value)
{
    // An item that is not a CosReal becomes -999, so it shows as a mismatch in the compared list
    // instead of failing in the conversion.
    std::vector<double> out;
    for (const auto& item : value->to<CosArray>()) {
        out.push_back(item->is<CosReal>() ? item->to<CosReal>().value() : -999);
    }
    return out;
}

TEST(AnnotationChangesTest, MovingShiftsRectAndPointArrays)
{
    Fixture f(annotatedPage({ "<< /Subtype /Ink /Rect [0 0 100 100] /InkList [[1 2 3 4] [5 6] /x] /AP << /N 21 0 R >> >>",
        "<< /Subtype /Highlight /Rect [0 0 10 10] /QuadPoints [0 10 10 10 0 0 10 0] /Vertices [1 2 3 4 5 6 7] >>",
        "<< /Subtype /Highlight /Rect [0 0 10 10] /QuadPoints [0 10 /x 10 0 0 10 0] >>" }));
    // The offsets alternate along each array: with 10 and -5 the stroke [1 2 3 4] becomes [11 -3
    // 13 -1].
    f.editor.moveAnnotation(0, *f.annotation(0), 10, -5);
    f.editor.moveAnnotation(0, *f.annotation(1), 1, 1);
    f.editor.moveAnnotation(0, *f.annotation(2), 1, 1);
    const auto ink = f.annotation(0)->dictionary();
    EXPECT_EQ(numbers(ink->get("Rect")), (std::vector<double> { 10, -5, 110, 95 }));
    const auto& strokes = ink->getAs<CosArray>("InkList")->items();
    EXPECT_EQ(numbers(strokes[0]), (std::vector<double> { 11, -3, 13, -1 }));
    EXPECT_EQ(numbers(strokes[1]), (std::vector<double> { 15, 1 }));
    // A stroke that is not an array is kept in its place, so the number of strokes does not
    // change.
    EXPECT_TRUE(strokes[2]->is<CosName>());
    // The appearance stays the same object. A viewer fits it to /Rect when drawing, so moving
    // /Rect is enough to move the picture.
    EXPECT_EQ(ink->getAs<CosDictionary>("AP")->get("N")->to<CosReference>().objectNumber(), 21);
    EXPECT_EQ(numbers(f.annotation(1)->dictionary()->get("QuadPoints")), (std::vector<double> { 1, 11, 11, 11, 1, 1, 11, 1 }));
    // Seven numbers make three points and one value without a partner. The points are shifted by 1
    // and the leftover is dropped, so six numbers remain.
    EXPECT_EQ(numbers(f.annotation(1)->dictionary()->get("Vertices")), (std::vector<double> { 2, 3, 4, 5, 6, 7 }));
    EXPECT_TRUE(f.annotation(2)->dictionary()->getAs<CosArray>("QuadPoints")->at(2)->is<CosName>());

    // The checks above read the document in memory; this one shows that the moved rectangle is
    // also written to the file.
    const auto reopened = PdfDocument::open(f.editor.save());
    EXPECT_EQ((*reopened->page(0)->annotations())[0]->rect(), (PdfRect { 10, -5, 110, 95 }));
}

TEST(AnnotationChangesTest, RemovingTakesPopupsAndKeepsAnEmptyAnnots)
{
    Fixture f(annotatedPage({ "<< /Subtype /Text /Rect [0 0 20 20] /Popup 11 0 R >>", "<< /Subtype /Popup /Parent 10 0 R >>",
        "<< /Subtype /Square /Rect [0 0 5 5] >>" }));
    // Both are fetched before the first removal because indices shift afterwards: once the note
    // and its pop-up are gone, the square moves from 2 to 0.
    const auto note = f.annotation(0);
    const auto square = f.annotation(2);
    f.editor.removeAnnotation(0, *note);
    ASSERT_EQ(f.document->page(0)->annotations()->size(), 1U);
    // The note has already left the page, so removing it again has to pass without an error and
    // without touching the square.
    f.editor.removeAnnotation(0, *note);
    EXPECT_EQ(f.document->page(0)->annotations()->size(), 1U);
    f.editor.removeAnnotations(0, std::vector<std::shared_ptr<const PdfAnnotation>> { square });
    const auto reopened = PdfDocument::open(f.editor.save());
    // Removing the last annotation leaves /Annots in the page as an empty array, whereas
    // flattening the last one drops the key.
    const auto annots = reopened->page(0)->dictionary()->getAs<CosArray>("Annots");
    ASSERT_TRUE(annots);
    EXPECT_TRUE(annots->empty());
}

TEST(AnnotationChangesTest, ContentsAreSetOrRemoved)
{
    Fixture f(annotatedPage({ "<< /Subtype /Text /Rect [0 0 20 20] /Contents (old) >>" }));
    // The literal is split because a hex escape takes in as many hex digits as follow: without the
    // break, the e of "evo" would become part of \xBA.
    f.editor.setAnnotationContents(0, *f.annotation(0), "n\xC3\xBA" "evo");
    EXPECT_EQ(f.annotation(0)->dictionary()->getAs<CosString>("Contents")->text(), "n\xC3\xBA" "evo");
    // Empty contents remove the key rather than store an empty string.
    f.editor.setAnnotationContents(0, *f.annotation(0), "");
    EXPECT_FALSE(f.annotation(0)->dictionary()->containsKey("Contents"));
    EXPECT_FALSE((*PdfDocument::open(f.editor.save())->page(0)->annotations())[0]->dictionary()->containsKey("Contents"));
}

TEST(AnnotationChangesTest, FlatteningNothingWritesNothing)
{
    // The first page has no annotations. On the second each one has its own reason to be passed
    // over: the Hidden flag (2), the NoView flag (32), being a pop-up, a rectangle of zero width,
    // and having no appearance to draw.
    for (const auto& annotations : std::vector<std::vector<std::string>> { {},
             { "<< /Subtype /Square /Rect [0 0 20 10] /F 2 /AP << /N 21 0 R >> >>",
                 "<< /Subtype /Square /Rect [0 0 20 10] /F 32 /AP << /N 21 0 R >> >>",
                 "<< /Subtype /Popup /Rect [0 0 20 10] /AP << /N 21 0 R >> >>",
                 "<< /Subtype /Square /Rect [0 0 0 10] /AP << /N 21 0 R >> >>", "<< /Subtype /Square /Rect [0 0 20 10] >>" } }) {
        Fixture f(annotatedPage(annotations));
        f.editor.flattenAnnotations(0);
        EXPECT_FALSE(f.editor.hasChanges());
    }
}

TEST(AnnotationChangesTest, FlatteningDrawsAppearancesAfterTheWrappedContent)
{
    // The page inherits resources 20 from its Pages node; a pop-up stays behind.
    Fixture f(annotatedPage({ "<< /Subtype /Square /Rect [100 100 140 120] /AP << /N 21 0 R >> /Popup 11 0 R >>",
        "<< /Subtype /Popup /Rect [0 0 10 10] /Parent 10 0 R >>", "<< /Subtype /Square /Rect [200 200 220 240] /AP << /N 22 0 R >> >>" }));
    // The first box, 20 by 10, is scaled by 2 to fill 40 by 20 at (100, 100). The matrix of the
    // second sends (x, y) to (-y, x), so its box covers x from -10 to 0 and y from 0 to 20. Scaled
    // by 2 its left edge lies at -20, so reaching 200 takes the x offset 220 found in the expected
    // content.
    f.editor.flattenAnnotations(0);
    const auto reopened = PdfDocument::open(f.editor.save());
    const auto page = reopened->page(0);
    CosDocument& cos = reopened->cos();
    // The Pages node keeps its resources; the page has its own copy with the new names.
    EXPECT_TRUE(cosCast<CosDictionary>(cos.getObject(20, 0))->containsKey("Font"));
    const auto resources = page->dictionary()->getAs<CosDictionary>("Resources");
    ASSERT_TRUE(resources);
    const auto xobjects = resources->getAs<CosDictionary>("XObject");
    // Numbers go to the annotations that are drawn, so the pop-up between the two squares uses
    // none. The names point at the existing appearance objects, not at copies.
    EXPECT_EQ(xobjects->getAs<CosReference>("FlatAnnot0")->objectNumber(), 21);
    EXPECT_EQ(xobjects->getAs<CosReference>("FlatAnnot1")->objectNumber(), 22);
    // Object 20 is inherited through the Pages node, so names added there would show up in the
    // resources of any page below it.
    EXPECT_FALSE(cosCast<CosDictionary>(cos.getObject(20, 0))->containsKey("XObject"));

    const auto contents = page->dictionary()->getAs<CosArray>("Contents");
    // The single content reference becomes an array of three with the original stream in the
    // middle. The q before it and the Q after it restore the graphics state, so a matrix or colour
    // left behind by the page does not reach the appearances.
    ASSERT_EQ(contents->size(), 3U);
    EXPECT_EQ(contents->at(1)->to<CosReference>().objectNumber(), 4);
    const auto part = [&](std::size_t i) {
        return std::string(cos.decodeStreamData(cosCast<CosStream>(cos.resolve(contents->at(i)))).asStringView());
    };
    EXPECT_EQ(part(0), "q\n");
    // The quarter-turned box is fitted by its turned bounds: 10 × 20 onto 20 × 40.
    EXPECT_EQ(part(2), "Q\nq\n2 0 0 2 100 100 cm\n/FlatAnnot0 Do\nQ\nq\n2 0 0 2 220 200 cm\n/FlatAnnot1 Do\nQ\n");
    // The pop-up stays and keeps /Annots alive.
    EXPECT_EQ(page->annotations()->size(), 1U);
    EXPECT_EQ(page->annotations()->front()->subtype(), "Popup");
}

TEST(AnnotationChangesTest, FlatteningPicksFreeNamesAndDropsAnEmptyAnnots)
{
    Fixture f(annotatedPage({ "<< /Subtype /Square /Rect [0 0 20 10] /AP << /N 21 0 R >> >>",
                                "<< /Subtype /Square /Rect [0 0 20 10] /AP << /N 21 0 R >> >>" },
        "/Resources << /XObject << /FlatAnnot0 21 0 R >> >>"));
    // This filter accepts both squares, so the result has to be the same as without a filter.
    f.editor.flattenAnnotations(0, [](const PdfAnnotation& annotation) { return annotation.dictionary() != nullptr; });
    const auto page = PdfDocument::open(f.editor.save())->page(0);
    const auto xobjects = page->dictionary()->getAs<CosDictionary>("Resources")->getAs<CosDictionary>("XObject");
    // FlatAnnot0 is taken by the page's own resources, so counting goes on at 1. The two squares
    // share appearance 21, yet each gets its own name.
    EXPECT_TRUE(xobjects->containsKey("FlatAnnot1"));
    EXPECT_TRUE(xobjects->containsKey("FlatAnnot2"));
    EXPECT_FALSE(page->dictionary()->containsKey("Annots"));
}

TEST(AnnotationChangesTest, RejectedByTheFilterStaysOnThePage)
{
    Fixture f(annotatedPage({ "<< /Subtype /Square /Rect [0 0 20 10] /AP << /N 21 0 R >> >>",
        "<< /Subtype /Circle /Rect [0 0 20 10] /AP << /N 21 0 R >> >>" }));
    // True means flatten. Both annotations could be drawn, so only the filter keeps the square on
    // the page.
    f.editor.flattenAnnotations(0, [](const PdfAnnotation& annotation) { return annotation.subtype() == "Circle"; });
    const auto remaining = f.document->page(0)->annotations();
    ASSERT_EQ(remaining->size(), 1U);
    EXPECT_EQ(remaining->front()->subtype(), "Square");
}

// The share of pixels of two renders of the same size that differ by more than a small amount.
double differingShare(const testing::RenderedPage& a, const testing::RenderedPage& b)
{
    // Both renders must have the same size, because b is read at the offsets of a, and they need
    // at least one pixel for the final division.
    std::size_t differing = 0;
    for (std::size_t i = 0; i < a.rgb.size(); i += 3) {
        for (std::size_t c = 0; c < 3; ++c) {
            // One channel more than 48 apart is enough, and the break then counts the pixel once.
            // The cast through std::uint8_t keeps a byte such as 0xFF at 255 even where the stored
            // type is signed.
            if (std::abs(static_cast<int>(static_cast<std::uint8_t>(a.rgb[i + c])) - static_cast<std::uint8_t>(b.rgb[i + c])) > 48) {
                ++differing;
                break;
            }
        }
    }
    return static_cast<double>(differing) / static_cast<double>(a.rgb.size() / 3);
}

TEST(AnnotationChangesTest, AFlattenedPageRendersAsItDidWithItsAnnotations)
{
    if (!testing::haveTool("qpdf") || !testing::haveTool("pdftoppm")) {
        GTEST_SKIP() << "qpdf and pdftoppm are needed (scripts/install-deps installs them)";
    }
    PdfEditor editor(PdfDocument::open(annotatedPage({})));
    const std::vector<PdfRect> lines = { { 100, 600, 400, 620 } };
    editor.addHighlight(0, lines);
    editor.addNote(0, "note", 450, 700);
    editor.addInk(0, { { { 100, 300 }, { 250, 450 }, { 400, 300 } } });
    editor.addFreeText(0, { 100, 100, 500, 200 }, "Flattened text stays where it was", 0x1F3760, 1.2, 18, { .borderColor = 0xC03030 });
    // The annotated file is saved and opened again, so flattening starts from written annotations
    // and both renders come from finished files.
    const Bytes annotated = editor.save();
    PdfEditor flattening(PdfDocument::open(annotated));
    flattening.flattenAnnotations(0);
    const Bytes flattened = flattening.save();
    EXPECT_FALSE(PdfDocument::open(flattened)->page(0)->dictionary()->containsKey("Annots"));

    const testing::ScratchFolder folder;
    const std::string before = folder.write("before.pdf", annotated);
    const std::string after = folder.write("after.pdf", flattened);
    EXPECT_TRUE(testing::qpdfCheckClean(after));
    const auto a = testing::renderPage(before, 1, 50);
    const auto b = testing::renderPage(after, 1, 50);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->rgb.size(), b->rgb.size());
    // At 50 dots per inch the page is 425 by 550 pixels, so 0.002 allows about 467 differing
    // pixels, which leaves room for small changes along edges.
    EXPECT_LT(differingShare(*a, *b), 0.002);
    // And the annotations did draw something: a blank page differs.
    const auto blank = testing::renderPage(folder.write("blank.pdf", annotatedPage({})), 1, 50);
    // Without this lower bound the comparison would also pass if neither file showed any
    // annotation.
    EXPECT_GT(differingShare(*a, *blank), 0.01);
}

} // namespace
} // namespace pdf
