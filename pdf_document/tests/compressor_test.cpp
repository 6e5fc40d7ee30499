/*
 * Exercises the PDF optimiser from option checks up to whole-file runs, mostly on small PDFs
 * assembled in memory with hand-picked object numbers. The lower tests call the pruning, merging
 * and image passes directly on an open document and then read the changed object graph back
 * through the helpers below. The upper tests go through the complete optimiser or the editor,
 * which hand back new bytes that must be reopened before they can be inspected. Tests that need
 * qpdf or poppler skip themselves when those tools are absent. Expected values depend on the
 * object numbers, so renumbering a test file means updating its references and its expectations
 * together.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "pdf_document/pdf_compressor.h"
#include "pdf_document/pdf_editor.h"
#include "cos_test_support.h"
#include "text_page_fixtures.h"

namespace pdf::testing {
namespace {

// The keys of one category of the first page's resources, in order.
std::vector<std::string> resourceKeys(PdfDocument& document, const char* category)
{
    // Stays empty both when the category is absent and when its value is not a dictionary; the
    // pruning test depends on the latter for /ProcSet, which is an array.
    std::vector<std::string> keys;
    const auto entries = cosCast<CosDictionary>(document.cos().resolve(document.page(0)->resources()->get(category)));
    if (entries) {
        for (const auto& entry : *entries) {
            keys.push_back(entry.key);
        }
    }
    return keys;
}

// Object numbers of the first page's XObject entries, by name.
std::string xobjectNumbers(PdfDocument& document)
{
    // Reads the stored references without resolving them, because two equal images are told apart
    // here only by object number. The page must have an XObject dictionary whose values are all
    // indirect. The result keeps a trailing space, as in "A=7 B=7 ".
    std::string text;
    const auto entries = cosCast<CosDictionary>(document.cos().resolve(document.page(0)->resources()->get("XObject")));
    for (const auto& entry : *entries) {
        text += entry.key + "=" + std::to_string(entry.value->to<CosReference>().objectNumber()) + " ";
    }
    return text;
}

// Image streams among the numbered objects.
int storedImageCount(PdfDocument& document)
{
    // Walks object numbers rather than page resources, so an image that no page refers to any more
    // is still counted. That lets a test tell a copy removed from the file from one merely
    // unlinked.
    int images = 0;
    for (std::int64_t number = 1; number < document.cos().declaredSize(); ++number) {
        const auto stream = cosCast<CosStream>(document.cos().getObject(number, 0));
        images += stream && stream->dictionary()->getAs<CosName>("Subtype") && stream->dictionary()->getAs<CosName>("Subtype")->value() == "Image";
    }
    return images;
}

// A 2 × 2 RGB image without a filter, in four colours.
std::string rgbImage(const std::string& extra = "")
{
    // The explicit length of 12 (2 × 2 pixels × 3 components) is needed because the samples
    // contain zero bytes; built from the bare literal, the string would end after the first byte.
    return streamBody(std::string("\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF\x80\x80\x80", 12),
        "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8 " + extra);
}

// Passed to pageFile as an extra object. Those are numbered from 5 in list order, which is why
// resources name the first one as 5 0 R and the second as 6 0 R.
const std::string kFont = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

TEST(CompressorOptionsTest, BadOptionsAreRefusedBeforeAnyWork)
{
    // The quality is checked even when no image would be touched.
    const auto document = openBuilt(pageFile("", "<< >>"));
    // Returns a callable instead of running the optimiser, so that the expectation helpers can
    // invoke it and catch what it throws. The document is captured by reference and must outlive
    // the callable.
    const auto optimise = [&](std::optional<double> dpi, int quality) {
        return [&document, dpi, quality] { (void)PdfCompressor::optimize(*document, { dpi, quality, nullptr }); };
    };
    // The nearest integers outside the inclusive range. No resolution is given, so the quality
    // alone must cause the refusal.
    for (const int quality : { 0, 101 }) {
        const auto failure = expectFailure<RangeError>(optimise(std::nullopt, quality), "Invalid value: Not in inclusive range 1..100");
        // Stops the test here if nothing suitable was thrown, since the next line dereferences the
        // result.
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->name(), "jpegQuality");
    }
    const double infinity = std::numeric_limits<double>::infinity();
    // NaN is listed because it compares false with everything: a check written as "dpi <= 0 or dpi
    // > 2400" would let it through. 2400.001 lies just above the inclusive upper limit, and 0.0 is
    // the excluded lower one.
    for (const double dpi : { 0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), infinity, -infinity, 2400.001 }) {
        const auto failure = expectFailure<ArgumentError>(optimise(dpi, 75), "must be in (0, 2400]");
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->name(), "targetDpi");
    }
    // The accepted edges: the largest resolution, a tiny positive one with the lowest quality, and
    // no resolution at all with the highest quality.
    for (const auto& [dpi, quality] : std::vector<std::pair<std::optional<double>, int>> { { 2400.0, 75 }, { 1e-9, 1 }, { std::nullopt, 100 } }) {
        EXPECT_NO_THROW(optimise(dpi, quality)());
    }
}

TEST(CompressorOptionsTest, EncryptedAndSignedDocumentsAreRefused)
{
    // Captures the shared pointer by value, so a document passed as a temporary stays alive until
    // the callable has run.
    const auto optimise = [](const std::shared_ptr<PdfDocument>& document) {
        return [document] { (void)PdfCompressor::optimize(*document, PdfCompressionOptions::normal()); };
    };
    expectFailure<ArgumentError>(optimise(PdfDocument::open(readFixture("engine/crypto/r4_aes128.pdf"))),
        "Cannot optimise an encrypted document. Decrypt a copy first.");

    // A single object serves as both signature field and widget, and its /V points at a signature
    // dictionary. /Contents holds just one zero byte, so the refusal has to come from the presence
    // of a signature and not from verifying one.
    TestPdfBuilder signedFile;
    signedFile.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] /SigFlags 3 >> >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Annots [4 0 R] >>")
        .object(4, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (s) /Rect [0 0 10 10] /P 3 0 R /V 5 0 R >>")
        .object(5, "<< /Type /Sig /Filter /Adobe.PPKLite /Contents <00> >>")
        .table("<< /Size 6 /Root 1 0 R >>");
    expectFailure<ArgumentError>(optimise(openBuilt(signedFile)),
        "Optimisation invalidates digital signatures. Set allowInvalidateSignatures to explicitly allow a rewritten copy.");
}

TEST(CompressorTest, OutputIsNeverLargerAndAnOptimisedFileComesBackUnchanged)
{
    // Too small for object streams to pay off: the caller gets the input back.
    const TestPdfBuilder tiny = pageFile("BT /F1 12 Tf (hi) Tj ET", "<< /Font << /F1 5 0 R >> >>", { kFont });
    const auto unchanged = PdfCompressor::optimize(*openBuilt(tiny), PdfCompressionOptions::normal());
    EXPECT_EQ(unchanged.bytes, tiny.bytes());
    EXPECT_EQ(unchanged.optimizedSize, unchanged.sourceSize);

    // A file with enough structure to gain from rewriting, unlike the tiny one above. Both
    // reported sizes are compared with real byte counts so that they cannot drift from the data
    // returned.
    const Bytes source = readFixture("engine/fop_pages.pdf");
    const auto first = PdfCompressor::optimize(*PdfDocument::open(source), PdfCompressionOptions::normal());
    EXPECT_LT(first.optimizedSize, first.sourceSize);
    EXPECT_EQ(first.sourceSize, static_cast<std::int64_t>(source.size()));
    EXPECT_EQ(first.optimizedSize, static_cast<std::int64_t>(first.bytes.size()));

    // Feeds the output back in. A second pass has nothing left to gain and must return its input
    // byte for byte, so repeated optimisation settles after one run.
    const auto second = PdfCompressor::optimize(*PdfDocument::open(first.bytes), PdfCompressionOptions::normal());
    EXPECT_EQ(second.bytes, first.bytes);
    EXPECT_EQ(second.optimizedSize, second.sourceSize);
}

TEST(CompressorTest, EditorCompressesWhatItWouldSave)
{
    // Pending edits are part of the result: the editor saves before the optimiser reopens.
    const auto document = openBuilt(flatTree(2));
    PdfEditor editor(document);
    // Page indexes start at 0, so this turns the second of the two pages, the same one that is
    // read back as page(1) below.
    editor.rotatePage(1, 90);
    const auto result = editor.compress(PdfCompressionOptions::normal());
    const auto optimised = PdfDocument::open(result.bytes);
    EXPECT_EQ(optimised->pageCount(), 2);
    EXPECT_EQ(optimised->page(1)->rotation(), 90);
    // Saving again after compress must give the same length as the source size in the result,
    // which ties that size to the edited file rather than to the one first opened.
    EXPECT_EQ(result.sourceSize, static_cast<std::int64_t>(editor.save().size()));

    // Without edits the input is the opened file as it is, so a copy kept when nothing helps is
    // that file byte for byte.
    const auto unchanged = PdfEditor(openBuilt(flatTree(2))).compress(PdfCompressionOptions::normal());
    EXPECT_EQ(unchanged.sourceSize, static_cast<std::int64_t>(openBuilt(flatTree(2))->cos().bytes().size()));
}

// The page uses F1 and Im1 in its content; the widget names FD in its default appearance and its
// appearance stream names FA; "Named" occurs as a name value elsewhere; DefaultRGB always stays.
TestPdfBuilder pruningFile(const std::string& extraCatalogEntries = "", const std::string& content = "BT /F1 12 Tf (x) Tj ET /Im1 Do")
{
    TestPdfBuilder file;
    // Every entry of a category points at the same object or an equal value, so what survives is
    // decided by the names in use and not by what they refer to.
    const std::string resources = "<< /ProcSet [/PDF] /Font << /F1 5 0 R /F2 5 0 R /FA 5 0 R /FD 5 0 R >> "
                                  "/XObject << /Im1 6 0 R /Im2 6 0 R >> /ExtGState << /Named << /CA 1 >> /GSx << /CA 1 >> >> "
                                  "/ColorSpace << /DefaultRGB /DeviceRGB /CS9 /DeviceGray >> >>";
    // /Marker /Named is the name value that keeps the ExtGState entry. Objects 9 and 10 are not
    // referenced by default; a test makes them reachable through the extra catalogue entries or by
    // changing the page.
    file.object(1, "<< /Type /Catalog /Pages 2 0 R /Marker /Named " + extraCatalogEntries + " >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources " + resources + " /Contents 4 0 R /Annots [7 0 R] >>")
        .object(4, streamBody(content, ""))
        .object(5, kFont)
        .object(6, rgbImage())
        .object(7, "<< /Type /Annot /Subtype /Widget /Rect [0 0 50 20] /DA (/FD 9 Tf 0 g) /AP << /N 8 0 R >> >>")
        .object(8, streamBody("BT /FA 9 Tf (a) Tj ET", "/Type /XObject /Subtype /Form /BBox [0 0 50 20] /Resources << /Font << /FA 5 0 R /Gone 5 0 R >> >>"))
        .object(9, streamBody("", "/Type /XObject /Subtype /PS"))
        .object(10, streamBody("garbage", "/Filter /DCTDecode"))
        .table("<< /Size 11 /Root 1 0 R >>");
    return file;
}

TEST(ResourcePruningTest, DropsOnlyNamesNothingUses)
{
    const auto document = openBuilt(pruningFile());
    // F2, Im2, GSx, CS9 from the page; Gone from the appearance's own resources.
    EXPECT_EQ(prunePdfResources(*document).removedCount, 5);
    // FA and FD do not occur in the page content. They stay because the annotation's appearance
    // stream and default appearance name them, and such names may be looked up in the page's
    // resources.
    EXPECT_EQ(resourceKeys(*document, "Font"), (std::vector<std::string> { "F1", "FA", "FD" }));
    EXPECT_EQ(resourceKeys(*document, "XObject"), (std::vector<std::string> { "Im1" }));
    EXPECT_EQ(resourceKeys(*document, "ExtGState"), (std::vector<std::string> { "Named" }));
    EXPECT_EQ(resourceKeys(*document, "ColorSpace"), (std::vector<std::string> { "DefaultRGB" }));
    // /ProcSet is an array, so the helper finds no keys in it; the following check shows that the
    // entry itself was left alone.
    EXPECT_EQ(resourceKeys(*document, "ProcSet"), (std::vector<std::string> {}));
    EXPECT_TRUE(document.get()->page(0)->resources()->containsKey("ProcSet"));
}

TEST(ResourcePruningTest, ContentItCannotReadOrAPostScriptXObjectPrunesNothing)
{
    struct Case {
        std::string catalogEntries;
        std::string content;
    };
    // Three separate reasons to give up: a PostScript XObject reachable from the catalogue, a
    // content stream whose filter cannot decode it, and a string whose missing bracket swallows
    // the rest of the content. In each one the names in use cannot be known for certain, so even
    // F2, which is removable in the test above, must stay.
    for (const Case& c : std::vector<Case> { { "/Legacy 9 0 R", "/Im1 Do" }, { "/Extra [1 2 (x) 10 0 R]", "" },
             { "", "BT /F1 12 Tf (unclosed Tj ET" } }) {
        const auto document = openBuilt(pruningFile(c.catalogEntries, c.content));
        // The reference to object 10 in the catalogue entries doubles as the mark of the second
        // case. The change is made on the open document, so pruning has to read the page's current
        // state.
        if (c.catalogEntries.find("10 0 R") != std::string::npos) {
            // An undecodable content stream on the page itself.
            document->page(0)->dictionary()->set("Contents", std::make_shared<CosReference>(10, 0));
        }
        EXPECT_EQ(prunePdfResources(*document).removedCount, 0) << c.catalogEntries << c.content;
        EXPECT_EQ(resourceKeys(*document, "Font").size(), 4U);
    }
}

TEST(ResourceMergingTest, IdenticalImagesPointAtTheFirstCopyMet)
{
    // Walked last key first, so C is met first among the three copies; D differs in its filter
    // only and E carries optional content.
    TestPdfBuilder file;
    // A, B and C hold the same samples in objects 5, 6 and 7. Objects 8 and 9 repeat those bytes,
    // but a differing dictionary entry changes how they are read or shown, so merging them would
    // alter the page.
    file.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R "
                   "/Resources << /XObject << /A 5 0 R /B 6 0 R /C 7 0 R /D 8 0 R /E 9 0 R >> >> >>")
        .object(4, streamBody("/A Do /B Do /C Do /D Do /E Do", ""))
        .object(5, rgbImage())
        .object(6, "<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Length 11 0 R >>\n"
                   "stream\n" + std::string("\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF\x80\x80\x80", 12) + "\nendstream")
        .object(7, rgbImage())
        .object(8, rgbImage("/Filter /ASCIIHexDecode"))
        .object(9, rgbImage("/OC << /Type /OCG /Name (x) >>"))
        .object(11, "12")
        .table("<< /Size 12 /Root 1 0 R >>");
    // Object 6 states its length by reference: /Length takes no part in the comparison.
    const auto document = openBuilt(file);
    // Counts the copies given up, not the groups: A and B move to object 7, which makes 2.
    EXPECT_EQ(deduplicatePdfResources(*document), 2);
    EXPECT_EQ(xobjectNumbers(*document), "A=7 B=7 C=7 D=8 E=9 ");
    // A second run finds A, B and C already on one object and reports nothing, so the pass can be
    // repeated without effect.
    EXPECT_EQ(deduplicatePdfResources(*document), 0);
}

TEST(ResourceMergingTest, IdenticalFontProgramsAndColourProfilesAreMergedToo)
{
    // Two equal pairs, objects 6 and 7 for the font program and 8 and 9 for the profile. One copy
    // of each pair goes, which gives the expected count of 2.
    const std::string program = streamBody("font program bytes", "/Length1 18");
    const std::string profile = streamBody("icc profile bytes", "/N 3");
    TestPdfBuilder file;
    file.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources << /Font << /A 4 0 R /B 5 0 R >> "
                   "/ColorSpace << /P [/ICCBased 8 0 R] /Q [/ICCBased 9 0 R] >> >> >>")
        .object(4, "<< /Type /Font /Subtype /TrueType /BaseFont /X /FontDescriptor << /Type /FontDescriptor /FontFile2 6 0 R >> >>")
        .object(5, "<< /Type /Font /Subtype /TrueType /BaseFont /X /FontDescriptor << /Type /FontDescriptor /FontFile2 7 0 R >> >>")
        .object(6, program)
        .object(7, program)
        .object(8, profile)
        .object(9, profile)
        .table("<< /Size 10 /Root 1 0 R >>");
    const auto document = openBuilt(file);
    EXPECT_EQ(deduplicatePdfResources(*document), 2);
    // Returns the object number stored in the font's descriptor without following it, so that
    // equality means one shared stream and not two streams with equal content.
    const auto referenced = [&](std::int64_t font, const char* path) {
        const auto dictionary = cosCast<CosDictionary>(document->cos().getObject(font, 0));
        return dictionary->getAs<CosDictionary>("FontDescriptor")->get(path)->to<CosReference>().objectNumber();
    };
    EXPECT_EQ(referenced(4, "FontFile2"), referenced(5, "FontFile2"));
    const auto spaces = cosCast<CosDictionary>(document->page(0)->resources()->get("ColorSpace"));
    // Element 1 is the profile stream that follows the /ICCBased name. As with the fonts, the test
    // leaves open which copy is kept and asks only that both spaces agree.
    EXPECT_EQ(spaces->getAs<CosArray>("P")->at(1)->to<CosReference>().objectNumber(),
        spaces->getAs<CosArray>("Q")->at(1)->to<CosReference>().objectNumber());
}

TEST(ResourceMergingTest, ADocumentMergedWithItselfKeepsOneCopyOfItsImage)
{
    const TestPdfBuilder source = pageFile("q 100 0 0 100 10 10 cm /Im1 Do Q BT /F1 24 Tf 20 150 Td (Twice) Tj ET",
        "<< /Font << /F1 5 0 R >> /XObject << /Im1 6 0 R >> >>", { kFont, rgbImage() });
    const auto document = openBuilt(source);
    PdfEditor editor(document);
    // The same file is opened a second time, so the appended page brings its own copies of the
    // font and image.
    editor.appendPagesFrom(*openBuilt(source));
    const Bytes merged = editor.save();
    // Confirms that the duplicate really exists before optimising; without this, the single image
    // expected at the end would prove nothing.
    ASSERT_EQ(storedImageCount(*PdfDocument::open(merged)), 2);

    const auto result = PdfCompressor::optimize(*PdfDocument::open(merged), PdfCompressionOptions::normal());
    const auto optimised = PdfDocument::open(result.bytes);
    EXPECT_EQ(optimised->pageCount(), 2);
    // Because stored objects are counted, the spare image must be absent from the output and not
    // just unreferenced.
    EXPECT_EQ(storedImageCount(*optimised), 1);

    ScratchFolder folder;
    const std::string before = folder.write("merged.pdf", merged);
    const std::string after = folder.write("optimised.pdf", result.bytes);
    // Placed after the structural checks, so those still run on a machine without the tools; only
    // validation and rendering are skipped.
    if (!haveTool("qpdf") || !haveTool("pdftoppm")) {
        GTEST_SKIP() << "qpdf or poppler-utils missing";
    }
    EXPECT_TRUE(qpdfCheckClean(after));
    EXPECT_EQ(renderPages(before), renderPages(after));
}

// Lossless optimisation of real files of several producers: a valid, never larger file that
// poppler reads to the same text and the same pixels.
TEST(CompressorRealFilesTest, LosslessOutputReadsAndRendersLikeTheInput)
{
    if (!haveTool("qpdf") || !haveTool("pdftoppm") || !haveTool("pdftotext")) {
        GTEST_SKIP() << "qpdf or poppler-utils missing";
    }
    ScratchFolder folder;
    std::vector<std::string> missing;
    int shrunk = 0;
    for (const auto& file : realFilesWithManuals(missing)) {
        SCOPED_TRACE(file.name);
        const auto result = PdfCompressor::optimize(*PdfDocument::open(file.bytes), PdfCompressionOptions::normal());
        // Ends the whole test at the first file that grew, and the trace above names it.
        ASSERT_LE(result.bytes.size(), file.bytes.size());
        shrunk += result.bytes.size() < file.bytes.size();
        const std::string before = folder.write("before.pdf", file.bytes);
        const std::string after = folder.write("after.pdf", result.bytes);
        // Real files may already fail qpdf's check. The output is held to it only when its input
        // passed, so existing damage is not blamed on the optimiser.
        if (qpdfCheckClean(before)) {
            EXPECT_TRUE(qpdfCheckClean(after));
        }
        EXPECT_EQ(pdfinfoPages(after), pdfinfoPages(before));
        EXPECT_EQ(runPeerTool({ "pdftotext", "-layout", before, "-" }), runPeerTool({ "pdftotext", "-layout", after, "-" }));
        // Pixel equality is demanded because these options are lossless. Comparing inside
        // EXPECT_TRUE keeps a mismatch from printing the page data of both files.
        EXPECT_TRUE(renderPages(before) == renderPages(after));
    }
    // Guards against an optimiser that just returns its input, which would satisfy every check in
    // the loop. At least six files must become smaller.
    EXPECT_GT(shrunk, 5);
}

// A grey Flate image: deterministic noise (which no reduction can hide) or a smooth ramp.
std::string greyImage(int width, int height, bool noise, const std::string& extra = "")
{
    std::string samples(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), '\0');
    // A fixed seed gives the same bytes on every run, so the size comparisons made by the
    // optimiser are repeatable.
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Relies on unsigned 32-bit arithmetic wrapping around, which is well defined in C++; a
        // signed type would overflow here.
        state = state * 1103515245U + 12345U;
        const auto x = static_cast<int>(i % static_cast<std::size_t>(width));
        const auto y = static_cast<int>(i / static_cast<std::size_t>(width));
        // Noise uses the top byte because the low bits of such a generator repeat after short
        // periods. The ramp averages a horizontal and a vertical gradient and stays within a byte:
        // a 2 × 2 image gets 0, 63, 63 and 127, and the last sample at 1200 × 1200 is (254 + 254)
        // / 2 = 254.
        samples[i] = static_cast<char>(noise ? state >> 24 : (x * 255 / width + y * 255 / height) / 2);
    }
    // Starts as the worst-case output size and is overwritten by compress2 with the length
    // actually used, hence the resize afterwards. Without it the stream would carry padding after
    // the compressed data.
    uLongf size = compressBound(static_cast<uLong>(samples.size()));
    std::string packed(size, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(samples.data()),
        static_cast<uLong>(samples.size()), 9);
    packed.resize(size);
    return streamBody(packed, "/Type /XObject /Subtype /Image /Width " + std::to_string(width) + " /Height " + std::to_string(height)
            + " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode " + extra);
}

TEST(ImageRecompressionTest, ImagesShrinkToTheirLargestPlacementAtTheTargetResolution)
{
    // The expected value is either the new size as "width x height" or "kept" for an image that
    // must not be replaced.
    struct Case {
        std::string content;
        int width;
        int height;
        std::string pageEntries;
        std::string imageEntries;
        std::string expected;
    };
    // With the default user unit of 1/72 inch, this draws the image one inch square.
    const std::string inch = "q 72 0 0 72 0 0 cm /Im1 Do Q ";
    // An annotation whose appearance lists the same image under another name. This use lies
    // outside the page content, so the size measured there cannot be taken as the largest.
    const std::string stamp = "/Annots [<< /Type /Annot /Subtype /Stamp /Rect [0 0 9 9] /AP << /N << /Type /XObject "
                              "/Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /I 5 0 R >> >> /Length 0 >> >> >>]";
    // At 150 dpi, 72 units are one inch and give 150 pixels. A second placement of 144 units
    // raises that to 300, as does /UserUnit 2, which doubles the inch. A placement of zero size
    // still leaves one pixel each way. The 720-unit case would need 1500 pixels and has 1000, so
    // it is not enlarged. The last four are kept for an unbalanced q, a use in an annotation, a
    // /Decode array and a soft mask.
    for (const Case& c : std::vector<Case> {
             { inch, 600, 600, "", "", "150x150" },
             { inch + "q 144 0 0 144 0 0 cm /Im1 Do Q", 600, 600, "", "", "300x300" },
             { inch, 600, 600, "/UserUnit 2", "", "300x300" },
             { "q 0 0 0 0 0 0 cm /Im1 Do Q", 600, 600, "", "", "1x1" },
             // Wide enough already: re-encoded at the same size and not shorter, so kept.
             { "q 720 0 0 72 0 0 cm /Im1 Do Q", 1000, 100, "", "", "kept" },
             { "q 72 0 0 72 0 0 cm /Im1 Do", 600, 600, "", "", "kept" },
             { inch, 600, 600, stamp, "", "kept" },
             { inch, 600, 600, "", "/Decode [1 0]", "kept" },
             { inch, 600, 600, "", "/SMask 6 0 R", "kept" },
         }) {
        SCOPED_TRACE(c.content + c.pageEntries + c.imageEntries);
        // The image under test becomes object 5 and the tiny grey one object 6, which only the
        // /SMask case refers to.
        const auto document = openBuilt(pageFile(c.content, "<< /XObject << /Im1 5 0 R >> >>",
            { greyImage(c.width, c.height, true, c.imageEntries), greyImage(2, 2, false) }, c.pageEntries));
        // Quality comes before resolution here, the reverse of the order in PdfCompressionOptions.
        const auto stats = optimizePdfImages(*document, 75, 150.0);
        // Fetched after the pass, so a replacement must be stored under the original number for
        // the page's reference to reach it.
        const auto image = cosCast<CosStream>(document->cos().getObject(5, 0));
        const std::string size = std::to_string(image->dictionary()->getAs<CosInteger>("Width")->value()) + "x"
            + std::to_string(image->dictionary()->getAs<CosInteger>("Height")->value());
        EXPECT_EQ(stats.replacedCount == 0 ? "kept" : size, c.expected);
        if (stats.replacedCount == 0) {
            // A report of no replacement is checked against the object itself, whose dimensions
            // must be the original ones.
            EXPECT_EQ(size, std::to_string(c.width) + "x" + std::to_string(c.height));
        }
    }
}

TEST(ImageRecompressionTest, TooLargeAGraphOutsideThePagesLeavesEveryImage)
{
    // More than 100,000 objects reachable from the catalogue outside the page tree.
    std::string many = "[";
    // One element past 100,000. The dictionaries are empty and direct, so the limit has to count
    // values nested in an array, not just numbered objects.
    for (int i = 0; i < 100'001; ++i) {
        many += "<<>>";
    }
    many += "]";
    const auto document = openBuilt(pageFile("q 72 0 0 72 0 0 cm /Im1 Do Q", "<< /XObject << /Im1 5 0 R >> >>", { greyImage(600, 600, true) }));
    // The array is parsed by a separate document and then attached to this catalogue, which puts
    // it outside the page tree while the page itself stays ordinary.
    document->catalog()->set("Many", PdfDocument::open(pageFile("", "<< >>", { many }).bytes())->cos().getObject(5, 0));
    EXPECT_EQ(optimizePdfImages(*document, 75, 150.0).replacedCount, 0);
    // Taking the array away and running again on the same document shows that the size of the
    // graph, and nothing about the image, held back the first run.
    document->catalog()->remove("Many");
    EXPECT_EQ(optimizePdfImages(*document, 75, 150.0).replacedCount, 1);
}

TEST(ImageRecompressionTest, ReducedFileRendersCloseToTheInput)
{
    if (!haveTool("qpdf") || !haveTool("pdftoppm")) {
        GTEST_SKIP() << "qpdf or poppler-utils missing";
    }
    // 144 units are two inches, so 150 dpi calls for 300 × 300 samples, a sixteenth of the
    // original 1200 × 1200. The smooth ramp has no fine detail to lose, which makes a close match
    // a fair demand.
    const TestPdfBuilder file = pageFile("q 144 0 0 144 20 20 cm /Im1 Do Q", "<< /XObject << /Im1 5 0 R >> >>", { greyImage(1200, 1200, false) });
    const auto result = PdfCompressor::optimize(*openBuilt(file), { 150.0, 75, nullptr });
    // Requires the output to be under half the input's size, so an image left untouched cannot
    // pass the comparison below.
    EXPECT_LT(result.optimizedSize * 2, result.sourceSize);
    ScratchFolder folder;
    const std::string before = folder.write("before.pdf", file.bytes());
    const std::string after = folder.write("after.pdf", result.bytes);
    EXPECT_TRUE(qpdfCheckClean(after));
    const auto original = renderPage(before, 1, 72);
    const auto reduced = renderPage(after, 1, 72);
    ASSERT_TRUE(original && reduced);
    // Resampling and JPEG coding change pixels, so likeness is measured instead of equality. For
    // 8-bit samples, 35 dB corresponds to a root-mean-square error of about 4.5 levels out of 255.
    EXPECT_GE(psnr(*original, *reduced), 35.0);
}

} // namespace
} // namespace pdf::testing
