// Guards vector snapshots: what a capture takes (content, the annotations over the region, the
// rotation's matrix), that copies are detached and shared objects copied once, and pasting.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "document_test_support.h"
#include "pdf_cos/cos_document_builder.h"
#include "pdf_cos/stream_filters.h"
#include "pdf_document/pdf_annotation.h"
#include "pdf_document/pdf_blank_document.h"
#include "pdf_document/pdf_editor.h"
#include "pdf_document/pdf_vector_snapshot.h"

namespace pdf {
namespace {

using testing::fileOf;

// Builds small PDF files as text, captures a region of a page as a vector snapshot, and checks it
// before and after it is pasted into another document. A snapshot carries content, resources, a
// matrix and a displayed size; pasting stores it as a form and shows it through a stamp
// annotation. The helpers assemble the source objects and search a copy for anything that still
// ties it to its source. Two tests also flatten and save the target so that outside tools can
// judge the written file.
std::string snapshotStreamBody(const std::string& dictionary, const std::string& data)
{
    return "<< " + dictionary + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

std::string text(const Bytes& bytes) { return { bytes.begin(), bytes.end() }; }

// Page 3 (with `pageExtra`) drawing stream 4 with resources 5, and the annotations from object 10;
// stream 6 is an appearance form whose resources reach the page through /P.
Bytes snapshotPage(const std::vector<std::string>& annotations, const std::string& pageExtra = "")
{
    // Index i becomes object i + 2, as the references show: the page tree at index 0 is 2 0 R and
    // the page at index 1 is 3 0 R. Eight slots cover objects 2 to 9, which puts the first
    // annotation at 10; another count would break the /Annots and /IRT references.
    std::vector<std::string> bodies(8, "null");
    std::string annots;
    for (std::size_t i = 0; i < annotations.size(); ++i) {
        annots += std::to_string(10 + i) + " 0 R ";
    }
    bodies[0] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    bodies[1] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources 5 0 R /Annots [" + annots + "] "
        + pageExtra + " >>";
    bodies[2] = snapshotStreamBody("", "1 0 0 rg 100 100 50 50 re f");
    bodies[3] = "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>";
    bodies[4] = snapshotStreamBody("/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << /Extra << /P 3 0 R >> >>", "0 0 10 10 re f");
    for (const auto& annotation : annotations) {
        bodies.push_back(annotation);
    }
    return fileOf(bodies).bytes();
}

// True when a reference or a Page dictionary occurs anywhere inside.
bool attached(const CosObjectPtr& value)
{
    if (!value) {
        return false;
    }
    // A reference ends the search at once and is not followed, so the walk stays within direct
    // objects.
    if (value->is<CosReference>()) {
        return true;
    }
    if (const auto* dictionary = value->as<CosDictionary>()) {
        for (const auto& entry : *dictionary) {
            if (attached(entry.value)) {
                return true;
            }
        }
        return dictionary->typeName() == "Page";
    }
    if (const auto* array = value->as<CosArray>()) {
        for (const auto& item : *array) {
            if (attached(item)) {
                return true;
            }
        }
    }
    if (const auto* stream = value->as<CosStream>()) {
        return attached(stream->dictionary());
    }
    return false;
}

TEST(VectorSnapshotTest, WithoutAnnotationsTheContentIsTheGivenPage)
{
    PdfEditor editor(PdfDocument::open(snapshotPage({})));
    // The region is left, bottom, right, top: 310 - 10 = 300 wide and 420 - 20 = 400 high. The
    // matrix moves its lower-left corner to the origin. With no annotation to add, the content
    // comes without a q/Q wrapper.
    const PdfVectorSnapshot snapshot = editor.captureVectorSnapshot(0, { 10, 20, 310, 420 });
    EXPECT_EQ(text(snapshot.content), "1 0 0 rg 100 100 50 50 re f");
    EXPECT_EQ(snapshot.width, 300);
    EXPECT_EQ(snapshot.height, 400);
    EXPECT_EQ(snapshot.matrix, PdfMatrix(1, 0, 0, 1, -10, -20));
    EXPECT_FALSE(attached(std::const_pointer_cast<CosDictionary>(snapshot.resources)));
    EXPECT_TRUE(snapshot.resources->getAs<CosDictionary>("Font")->containsKey("F1"));
}

TEST(VectorSnapshotTest, RotationDecidesTheMatrixAndTheDisplayedSize)
{
    struct Case {
        int rotate;
        PdfMatrix matrix;
        double width, height;
    };
    // At 90 degrees a point maps to (y, 612 - x), so the user origin lands at the displayed top
    // left, (0, 612), and width and height swap. 180 gives (612 - x, 792 - y) and keeps the size;
    // 270 gives (792 - y, x).
    const std::vector<Case> cases = {
        { 90, PdfMatrix(0, -1, 1, 0, 0, 612), 792, 612 },
        { 180, PdfMatrix(-1, 0, 0, -1, 612, 792), 612, 792 },
        { 270, PdfMatrix(0, 1, -1, 0, 792, 0), 792, 612 },
    };
    for (const Case& c : cases) {
        PdfEditor editor(PdfDocument::open(snapshotPage({}, "/Rotate " + std::to_string(c.rotate))));
        const PdfVectorSnapshot snapshot = editor.captureVectorSnapshot(0, { 0, 0, 612, 792 });
        EXPECT_EQ(snapshot.matrix, c.matrix) << c.rotate;
        EXPECT_EQ(snapshot.width, c.width);
        EXPECT_EQ(snapshot.height, c.height);
    }
}

TEST(VectorSnapshotTest, OnlyVisibleOverlappingAnnotationsAreTaken)
{
    const std::string ap = "/AP << /N 6 0 R >>";
    // The annotations become objects 10 to 15 in list order, so /IRT 10 0 R points at the first.
    // Only the first and fourth are taken: /RT /Group makes the fourth a group member instead of a
    // reply. The fifth drops out for its state model and the sixth for flag value 2, Hidden.
    PdfEditor editor(PdfDocument::open(snapshotPage({
        "<< /Subtype /Square /Rect [100 100 120 120] " + ap + " >>",
        "<< /Subtype /Square /Rect [300 100 320 120] " + ap + " >>", // touches the region's right edge only
        "<< /Subtype /Text /Rect [100 100 120 120] /IRT 10 0 R " + ap + " >>", // a reply
        "<< /Subtype /Text /Rect [100 100 120 120] /IRT 10 0 R /RT /Group " + ap + " >>",
        "<< /Subtype /Text /Rect [100 100 120 120] /StateModel (Review) " + ap + " >>",
        "<< /Subtype /Square /Rect [100 100 120 120] /F 2 " + ap + " >>",
    })));
    const PdfVectorSnapshot snapshot = editor.captureVectorSnapshot(0, { 0, 0, 300, 300 });
    // Fitting the 10 by 10 BBox to the 20 by 20 rectangle at (100, 100) gives scale 2 and offset
    // 100. The page content gets its own q/Q pair so that its red fill does not reach the
    // appearances. Names count the annotations taken, so the fourth in the list becomes
    // SnapAnnot1.
    EXPECT_EQ(text(snapshot.content),
        "q\n1 0 0 rg 100 100 50 50 re f\nQ\nq\n2 0 0 2 100 100 cm\n/SnapAnnot0 Do\nQ\nq\n2 0 0 2 100 100 cm\n/SnapAnnot1 Do\nQ\n");
    const auto xobjects = snapshot.resources->getAs<CosDictionary>("XObject");
    ASSERT_TRUE(xobjects);
    EXPECT_EQ(xobjects->size(), 2U);
    // The appearance's resources reached the page through /P: the copy holds null there.
    const auto copied = xobjects->getAs<CosStream>("SnapAnnot0");
    ASSERT_TRUE(copied);
    EXPECT_TRUE(copied->dictionary()->getAs<CosDictionary>("Resources")->getAs<CosDictionary>("Extra")->get("P")->is<CosNull>());
    EXPECT_FALSE(attached(std::const_pointer_cast<CosDictionary>(snapshot.resources)));
    // One appearance reached twice is copied once.
    EXPECT_EQ(copied, xobjects->getAs<CosStream>("SnapAnnot1"));
}

TEST(VectorSnapshotTest, PastingWritesAFormAndAStamp)
{
    PdfEditor source(PdfDocument::open(snapshotPage({ "<< /Subtype /Square /Rect [100 100 120 120] /AP << /N 6 0 R >> >>" })));
    PdfVectorSnapshot snapshot = source.captureVectorSnapshot(0, { 0.5, 0, 612.5, 792 });
    // These values test how numbers are written: 612.0 has to come out as 612, and 0.0000001
    // without an exponent, which PDF syntax does not allow.
    snapshot.matrix = PdfMatrix(0.5, 0, 0, 1, 612.0, 0.0000001);
    auto target = PdfDocument::open(PdfBlankDocument::create(PdfPageSize::a4));
    PdfEditor editor(target);
    // A target rectangle without width and a snapshot without width are both refused with -1, and
    // hasChanges shows that neither attempt left anything in the document.
    EXPECT_EQ(editor.pasteVectorSnapshot(0, { 10, 10, 10, 100 }, snapshot), -1);
    PdfVectorSnapshot empty = snapshot;
    empty.width = 0;
    EXPECT_EQ(editor.pasteVectorSnapshot(0, { 10, 10, 100, 100 }, empty), -1);
    EXPECT_FALSE(editor.hasChanges());

    // The target is 306 by 396, half of the 612 by 792 snapshot, which gives the factor 0.5 in the
    // stamp's appearance below.
    const std::int64_t first = editor.pasteVectorSnapshot(0, { 50, 50, 356, 446 }, snapshot);
    const std::int64_t second = editor.pasteVectorSnapshot(0, { 50, 450, 356, 846 }, snapshot);
    ASSERT_GT(first, 0);
    const auto form = cosCast<CosStream>(target->cos().getObject(first, 0));
    ASSERT_TRUE(form);
    // The matrix is written into the form's content as a leading cm, so a Matrix entry as well
    // would apply it twice. The second q expected below is the wrapper from the capture, present
    // because an annotation was taken.
    EXPECT_FALSE(form->dictionary()->containsKey("Matrix"));
    EXPECT_EQ(pdfRectFrom(target->cos(), form->dictionary()->get("BBox")), (PdfRect { 0, 0, 612, 792 }));
    EXPECT_TRUE(text(form->data().toVector()).starts_with("q 0.5 0 0 1 612 0.0000001 cm\nq\n1 0 0 rg"));
    // Each paste hoists its own copy of the appearance stream.
    const auto hoisted = [&](std::int64_t number) {
        const auto xobjects = cosCast<CosStream>(target->cos().getObject(number, 0))->dictionary()->getAs<CosDictionary>("Resources")->getAs<CosDictionary>("XObject");
        return xobjects->getAs<CosReference>("SnapAnnot0")->objectNumber();
    };
    EXPECT_NE(hoisted(first), hoisted(second));
    EXPECT_LT(hoisted(first), first);

    const auto stamp = target->page(0)->annotations()->front();
    EXPECT_EQ(stamp->subtype(), "Stamp");
    EXPECT_TRUE(stamp->dictionary()->getAs<CosBoolean>("OstrelPdfVectorSnapshot")->value());
    const Bytes appearance = target->cos().decodeStreamData(stamp->normalAppearance()).toVector();
    EXPECT_EQ(text(appearance), "q\n0.5 0 0 0.5 50 50 cm\n/Cap Do\nQ\n");
}

// Each form draws the next one twice: copied once per object, the snapshot stays the size of the
// source instead of doubling at every level.
TEST(VectorSnapshotTest, SharedNestedFormsAreCopiedOnce)
{
    if (!testing::haveTool("qpdf")) {
        GTEST_SKIP() << "qpdf is needed (scripts/install-deps installs it)";
    }
    // Level i can be reached along 2^i paths, so a copy per use would mean 2^40 copies of the
    // innermost form, against 41 copies in total when each object is copied once.
    constexpr int kLevels = 40;
    std::vector<std::string> bodies = { "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /XObject << /X 10 0 R >> >> /Contents 4 0 R >>",
        snapshotStreamBody("", "/X Do") };
    // Padding to eight entries puts the first level at object 10, so level i is object 10 + i and
    // names object 11 + i twice. The last level, i = 39, names the innermost form, object 50.
    bodies.resize(8, "null");
    for (int i = 0; i < kLevels; ++i) {
        const std::string next = std::to_string(11 + i) + " 0 R";
        bodies.push_back(snapshotStreamBody("/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << /XObject << /A " + next + " /B " + next + " >> >>",
            i + 1 < kLevels ? "/A Do /B Do" : ""));
    }
    bodies.push_back(snapshotStreamBody("/Type /XObject /Subtype /Form /BBox [0 0 10 10]", "0 0 1 1 re f"));
    PdfEditor source(PdfDocument::open(fileOf(bodies).bytes()));
    const PdfVectorSnapshot snapshot = source.captureVectorSnapshot(0, { 0, 0, 200, 200 });

    auto target = PdfDocument::open(PdfBlankDocument::create(PdfPageSize::a4));
    PdfEditor editor(target);
    // Read before the paste, this is the first number it hands out: the 41 copies take before to
    // before + 40, and the snapshot's own form gets before + 41.
    const std::int64_t before = editor.updater().nextObjectNumber();
    const std::int64_t form = editor.pasteVectorSnapshot(0, { 0, 0, 200, 200 }, snapshot);
    // The 41 forms, then the snapshot's own form.
    EXPECT_EQ(form - before, kLevels + 1);
    editor.flattenAnnotations(0);
    const testing::ScratchFolder folder;
    EXPECT_TRUE(testing::qpdfCheckClean(folder.write("dag.pdf", editor.save())));
}

TEST(VectorSnapshotTest, StreamsOfAnEncryptedSourceComeOutDecryptedButStillEncoded)
{
    if (!testing::haveTool("qpdf")) {
        GTEST_SKIP() << "qpdf is needed (scripts/install-deps installs it)";
    }
    const std::string drawing = "0 0 1 rg 0 0 10 10 re f";
    const Bytes compressed = testing::zlibCompressed(testing::bytesOf(drawing));
    const std::string form = "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Filter /FlateDecode /Length "
        + std::to_string(compressed.size()) + " >>\nstream\n" + std::string(compressed.begin(), compressed.end()) + "\nendstream";
    const Bytes plain = fileOf({ "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources << /XObject << /X 4 0 R >> >> >>", form })
                            .bytes();
    const testing::ScratchFolder folder;
    const std::string in = folder.write("plain.pdf", plain);
    const std::string out = folder.write("encrypted.pdf", {});
    // Starting at -1 keeps a run that never sets the status from passing as success.
    int status = -1;
    testing::runPeerTool({ "qpdf", "--encrypt", "", "owner", "256", "--", in, out }, &status);
    ASSERT_EQ(status, 0);
    std::ifstream encryptedFile(out, std::ios::binary);
    const Bytes encrypted { std::istreambuf_iterator<char>(encryptedFile), std::istreambuf_iterator<char>() };

    const auto document = PdfDocument::open(encrypted);
    ASSERT_TRUE(document->cos().securityHandler());
    PdfEditor editor(document);
    const PdfVectorSnapshot snapshot = editor.captureVectorSnapshot(0, { 0, 0, 100, 100 });
    const auto copied = snapshot.resources->getAs<CosDictionary>("XObject")->getAs<CosStream>("X");
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->dictionary()->getAs<CosName>("Filter")->value(), "FlateDecode");
    // The 256-bit encryption is AES, which lengthens a stream by an initialization vector and
    // padding. The source's Length would therefore be too large for the decrypted bytes and has to
    // be set anew.
    EXPECT_EQ(copied->dictionary()->getAs<CosInteger>("Length")->value(), static_cast<std::int64_t>(copied->data().size()));
    // Inflating yields the drawing only if the bytes were decrypted and the Filter entry still
    // describes them.
    EXPECT_EQ(text(decodeStream(*copied).toVector()), drawing);
}

TEST(VectorSnapshotTest, ARotatedPagePastedAndFlattenedRendersAsTheScaledRegion)
{
    if (!testing::haveTool("pdftoppm") || !testing::haveTool("qpdf")) {
        GTEST_SKIP() << "qpdf and pdftoppm are needed (scripts/install-deps installs them)";
    }
    // The source page is shown turned clockwise; its red square at user (100..150, 100..150)
    // appears in the displayed page's top-left part: x 100..150 from the left, y 100..150 from top.
    PdfEditor source(PdfDocument::open(snapshotPage({}, "/Rotate 90")));
    const PdfVectorSnapshot snapshot = source.captureVectorSnapshot(0, { 0, 0, 612, 792 });
    auto target = PdfDocument::open(PdfBlankDocument::create({ 396, 306 }));
    PdfEditor editor(target);
    // Half size: the displayed 792 × 612 page onto the whole 396 × 306 target.
    ASSERT_GT(editor.pasteVectorSnapshot(0, { 0, 0, 396, 306 }, snapshot), 0);
    editor.flattenAnnotations(0);
    const testing::ScratchFolder folder;
    const std::string file = folder.write("pasted.pdf", editor.save());
    EXPECT_TRUE(testing::qpdfCheckClean(file));
    const auto page = testing::renderPage(file, 1, 72);
    ASSERT_TRUE(page);
    // At half size the square covers 50 to 75 in both directions, and at 72 dpi one pixel is one
    // point, so (62, 62) lies inside it and the two probes with a coordinate of 100 lie outside. A
    // turn the other way would put the square near the bottom right and leave (62, 62) white.
    EXPECT_EQ(page->at(62, 62), (std::array<int, 3> { 255, 0, 0 }));
    EXPECT_EQ(page->at(62, 100), (std::array<int, 3> { 255, 255, 255 }));
    EXPECT_EQ(page->at(100, 62), (std::array<int, 3> { 255, 255, 255 }));
}

} // namespace
} // namespace pdf
