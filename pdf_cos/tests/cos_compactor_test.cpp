// Guards the compacted copy: what is kept, how it is numbered, which streams change, and that real
// files keep their pages and pixels.
#include <gtest/gtest.h>

#include <zlib.h>

#include <string>

#include "cos_test_support.h"
#include "engine_write_support.h"
#include "pdf_cos/cos_compactor.h"
#include "pdf_cos/cos_document.h"
#include "pdf_cos/cos_exceptions.h"
#include "pdf_cos/cos_serializer.h"
#include "test_pdf_builder.h"

namespace pdf {
namespace {

using testing::TestPdfBuilder;


std::string serialized(const CosObjectPtr& object) { return text(CosSerializer::serialize(*object)); }

// Adds no /Length: the caller must put it into the dictionary, counting only data and not the
// newline before endstream.
std::string streamObject(const std::string& dictionary, const std::string& data)
{
    return dictionary + "\nstream\n" + data + "\nendstream";
}

// compressBound gives room for the worst case, and compress2 then sets size to the bytes really
// written, hence the resize. Level 0 stores the data unpacked, which makes the result larger than
// the input.
std::string zlibText(const std::string& data, int level)
{
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
        static_cast<uLong>(data.size()), level);
    out.resize(size);
    return out;
}

// Opens a copy of the bytes, so the caller can go on using its own.
CosCompactionResult compact(const Bytes& bytes, bool recompress = false)
{
    return CosCompactor(CosDocument::open(Bytes(bytes)), 9, recompress).run();
}

TEST(CosCompactorTest, CopiesWhatIsReachablePackedObjectsFirstEachInPreOrder)
{
    TestPdfBuilder file("%PDF-1.4\n");
    // The graph holds one of each special case: object 12 is referenced but does not exist, 9
    // exists but is not referenced, and 10, 11 and 13 are plain values reached through references.
    file.object(1, "<< /Type /Catalog /Pages 2 0 R /Gone 12 0 R >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 11 0 R >>")
        .object(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /MediaBox [0 0 10 10] >>")
        .object(4, streamObject("<< /Length 10 0 R >>", "0 0 m S"))
        .object(5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Label 13 0 R >>")
        .object(8, "<< /Title (compact) /Pages 2 0 R >>")
        .object(9, "<< /Unreferenced true >>")
        .object(10, "7")
        .object(11, "2")
        .object(13, "(label)")
        .table("<< /Size 14 /Root 1 0 R /Info 8 0 R /ID [<01> <01>] >>");
    const CosCompactionResult result = compact(file.bytes());
    // 14 is the source's /Size, not the ten objects it defines. The six copies are the catalogue,
    // the page tree node, two pages, the content stream and /Info; the plain values are written
    // where they were referenced.
    EXPECT_EQ(result.sourceObjectCount, 14U);
    EXPECT_EQ(result.copiedObjectCount, 6U);
    EXPECT_EQ(text(result.bytes).substr(0, 9), "%PDF-1.7\n");

    const auto copy = CosDocument::open(Bytes(result.bytes));
    // /Size is one more than the highest number, 8. The copies take 1 to 6, which leaves 7 and 8
    // for what the writer adds itself.
    EXPECT_EQ(copy->trailer()->getAs<CosInteger>("Size")->value(), 9);
    // A reference to an object that does not exist is written as null, so the key stays.
    EXPECT_EQ(serialized(copy->getObject(1, 0)), "<< /Type /Catalog /Pages 2 0 R /Gone null >>");
    // What goes into object streams is numbered first and the streams after it, so that each kind's
    // cross-reference rows form one run.
    EXPECT_EQ(serialized(copy->getObject(2, 0)), "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
    // The content stream was object 4 and is now 6, behind the five packed objects.
    EXPECT_EQ(serialized(copy->getObject(3, 0)), "<< /Type /Page /Parent 2 0 R /Contents 6 0 R /MediaBox [0 0 10 10] >>");
    EXPECT_EQ(serialized(copy->getObject(4, 0)), "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Label (label) >>");
    EXPECT_EQ(serialized(copy->getObject(6, 0)), "<< /Length 7 >>\nstream\n0 0 m S\nendstream");
    // /Info comes after the catalogue's objects; what it shares with them keeps its number.
    EXPECT_EQ(serialized(copy->trailer()->get("Info")), "5 0 R");
    EXPECT_EQ(serialized(copy->getObject(5, 0)), "<< /Title (compact) /Pages 2 0 R >>");
    // The objects handed back are the ones written, under the same numbers.
    ASSERT_EQ(result.objects.size(), 6U);
    // The list has no entry for object 0, so object n is found at index n - 1.
    EXPECT_EQ(serialized(result.objects[2]), serialized(copy->getObject(3, 0)));
    EXPECT_TRUE(result.objects[5]->is<CosStream>());
    const auto id = cosCast<CosArray>(copy->trailer()->get("ID"));
    ASSERT_TRUE(id);
    // The source's identifiers were one byte long, so a length of 16 shows that the first one was
    // not carried over.
    EXPECT_EQ(id->at(0)->to<CosString>().bytes().size(), 16U);
}

TEST(CosCompactorTest, StreamsChangeOnlyWhenASmallerFlateEncodingIsSafe)
{
    const std::string content(10000, 'x');
    // Stored at level 0, this is a valid Flate stream larger than its 10000 bytes of content, so
    // packing it again is sure to gain.
    const std::string once = zlibText(content, 0);
    const std::string shortFlate = zlibText("", 9);
    // 5004 bytes are stored unpacked and the result is cut at 300, so the stream ends in the
    // middle of its data.
    const std::string cutShort = zlibText(std::string(5000, 'y') + "tail", 0).substr(0, 300);
    // expectedDictionary is compared only for changed streams, and only as a prefix, because the
    // packed length that follows depends on zlib.
    struct Case {
        std::string name;
        std::string dictionary;
        std::string data;
        bool recompressed;
        std::string expectedDictionary;
    };
    // Only the first and third cases may change. Five bytes cannot shrink, and streams with a
    // filter chain or a JPEG filter are left alone. The last two do not decode to everything their
    // data holds, so packing the decoded part again would lose the rest.
    const std::vector<Case> cases = {
        { "plain text", "<< /DecodeParms << /Predictor 1 >> >>", content, true, "<< /Filter /FlateDecode /Length " },
        { "five bytes", "<< >>", "hello", false, "<< /Length 5 >>" },
        { "stored flate", "<< /Filter [/Fl] /DecodeParms [null] >>", once, true, "<< /Filter [/Fl] /DecodeParms [null] /Length " },
        { "flate chain", "<< /Filter [/FlateDecode /ASCII85Decode] >>", content, false, "<< /Filter [/FlateDecode /ASCII85Decode] /Length 10000 >>" },
        { "jpeg", "<< /Filter /DCTDecode >>", content, false, "<< /Filter /DCTDecode /Length 10000 >>" },
        { "cut short", "<< /Filter /FlateDecode >>", cutShort, false, "<< /Filter /FlateDecode /Length 300 >>" },
        { "inflates to nothing", "<< /Filter /FlateDecode >>", shortFlate + std::string(20, ' '), false,
            "<< /Filter /FlateDecode /Length " + std::to_string(shortFlate.size() + 20) + " >>" },
    };
    // Each case also runs without recompression, where no stream may change.
    for (const bool recompress : { false, true }) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name + (recompress ? " recompressed" : " kept"));
            TestPdfBuilder file;
            // The closing >> of the case's dictionary is cut off so that /Length can be added
            // before it is closed again.
            file.object(1, "<< /Type /Catalog /Pages 2 0 R /Data 3 0 R >>")
                .object(2, "<< /Type /Pages /Kids [] /Count 0 >>")
                .object(3, streamObject(c.dictionary.substr(0, c.dictionary.size() - 2) + "/Length "
                                   + std::to_string(c.data.size()) + " >>",
                        c.data))
                .table("<< /Size 4 /Root 1 0 R >>");
            const CosCompactionResult result = compact(file.bytes(), recompress);
            const bool changed = recompress && c.recompressed;
            EXPECT_EQ(result.recompressedStreamCount, changed ? 1U : 0U);
            // The stream is still object 3 in the copy: the catalogue and the page tree node are
            // packed objects and take 1 and 2.
            const auto stream = cosCast<CosStream>(CosDocument::open(Bytes(result.bytes))->getObject(3, 0));
            ASSERT_TRUE(stream);
            const std::string written = serialized(stream->dictionary());
            if (changed) {
                EXPECT_EQ(written.substr(0, c.expectedDictionary.size()), c.expectedDictionary);
                // The dictionary alone would not prove a gain; the data must really have become
                // smaller.
                EXPECT_LT(stream->data().size(), c.data.size());
            } else {
                EXPECT_EQ(stream->data().asStringView(), c.data);
                if (!recompress || !c.recompressed) {
                    EXPECT_EQ(written.find("/Length " + std::to_string(c.data.size()) + " >>") != std::string::npos, true);
                }
            }
        }
    }
}

// Predicted rows of noise pack worse than the noise itself (one tag byte more per row), so the
// samples replace them and the parameters go, but only where every reader decodes the rows alike.
TEST(CosCompactorTest, PlainPredictorsAreDroppedWhenTheSamplesPackSmaller)
{
    const std::size_t columns = 40;
    const std::size_t rows = 60;
    std::string samples;
    std::uint32_t seed = 12345;
    for (std::size_t i = 0; i < columns * rows; ++i) {
        // A generator with a fixed seed gives the same noise on each run. The product wraps in 32
        // bits, which is defined for unsigned numbers, and the top byte of each state becomes the
        // sample.
        seed = seed * 1103515245U + 12345U;
        samples.push_back(static_cast<char>(seed >> 24));
    }
    std::string predicted;
    for (std::size_t r = 0; r < rows; ++r) {
        // Tag 0 stores a row as it is, so 60 rows of 41 bytes hold the same 2400 samples plus 60
        // tags.
        predicted += '\0' + samples.substr(r * columns, columns);
    }
    // dropped says whether the copy must have lost its predictor parameters.
    struct Case {
        std::string name;
        std::string dictionary;
        std::string data;
        bool dropped;
        // This reader leaves references inside /DecodeParms unread; others follow them.
        bool readHere = true;
    };
    const std::string parms = "<< /Predictor 12 /Columns 40 >>";
    // The first three cases state the same parameters directly, in one-item arrays and through a
    // reference, and all must lose them. The others must keep them: three bytes beyond the last
    // whole row, a column count behind a reference, and a predictor number outside the known
    // schemes.
    const std::vector<Case> cases = {
        { "PNG predictor", "/Filter /FlateDecode /DecodeParms " + parms, predicted, true },
        { "one-item arrays", "/Filter [/Fl] /DP [" + parms + "]", predicted, true },
        { "parameters by reference", "/Filter /FlateDecode /DecodeParms 4 0 R", predicted, true },
        { "partial last row", "/Filter /FlateDecode /DecodeParms " + parms, predicted + "\x01\x02\x03", false },
        { "columns by reference", "/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 5 0 R >>", predicted, false, false },
        { "unknown predictor", "/Filter /FlateDecode /DecodeParms << /Predictor 5 /Columns 40 >>", predicted, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string stored = zlibText(c.data, 1);
        TestPdfBuilder file;
        file.object(1, "<< /Type /Catalog /Pages 2 0 R /Data 3 0 R >>")
            .object(2, "<< /Type /Pages /Kids [] /Count 0 >>")
            .object(3, streamObject("<< " + c.dictionary + " /Length " + std::to_string(stored.size()) + " >>", stored))
            .object(4, parms)
            .object(5, "40")
            .table("<< /Size 6 /Root 1 0 R >>");
        // The source document stays open so that its decoded stream can be compared with the
        // copy's.
        const auto source = CosDocument::open(file.bytes());
        const CosCompactionResult result = CosCompactor(source, 9, true).run();
        const auto copy = CosDocument::open(Bytes(result.bytes));
        // The stream is found through the catalogue, since the copy numbers packed objects first
        // and its number can differ from the source.
        const auto stream = cosCast<CosStream>(copy->resolve(copy->catalog()->get("Data")));
        ASSERT_TRUE(stream);
        const std::string written = serialized(stream->dictionary());
        EXPECT_EQ(written.find("/DecodeParms") == std::string::npos && written.find("/DP") == std::string::npos, c.dropped)
            << written;
        const auto original = cosCast<CosStream>(source->getObject(3, 0));
        // This reader does not follow the reference to the column count, so decoding here would
        // prove nothing; that the parameters were kept is already checked.
        if (!c.readHere) {
            continue;
        }
        // Must hold whether or not the predictor was dropped: the decoded bytes may not change.
        EXPECT_EQ(copy->decodeStreamData(stream).asStringView(), source->decodeStreamData(original).asStringView());
        if (c.dropped) {
            EXPECT_EQ(copy->decodeStreamData(stream).asStringView(), samples);
            // The prefix also shows that the case with the array [/Fl] now has a single filter
            // name.
            EXPECT_EQ(written.substr(0, 23), "<< /Filter /FlateDecode");
        }
    }

    // Rows one byte wider than the image's (as a writer that states the wrong depth in
    // /DecodeParms makes them): the last row is cut short, yet holds the image's last samples.
    std::string wide;
    // Steps of 41 through 2400 samples give 58 full rows and a last one of 22 samples behind its
    // tag.
    for (std::size_t at = 0; at < samples.size(); at += columns + 1) {
        wide += '\0' + samples.substr(at, columns + 1);
    }
    // A height of 60 needs 60 * 40 = 2400 bytes, exactly what the rows hold once the short one is
    // counted, so the predictor can go. A height of 61 needs 2440, which the data does not cover,
    // so the parameters must stay.
    for (const std::size_t height : { rows, rows + 1 }) {
        SCOPED_TRACE(height);
        const std::string stored = zlibText(wide, 1);
        TestPdfBuilder file;
        // /N 1 in the colour profile's dictionary makes this a one-component image, so at 8 bits a
        // row takes 40 bytes, one less than the 41 stated in /Columns.
        file.object(1, "<< /Type /Catalog /Pages 2 0 R /Data 3 0 R >>")
            .object(2, "<< /Type /Pages /Kids [] /Count 0 >>")
            .object(3, streamObject("<< /Type /XObject /Subtype /Image /Width 40 /Height " + std::to_string(height)
                               + " /ColorSpace [/ICCBased 4 0 R] /BitsPerComponent 8 /Filter /FlateDecode"
                               + " /DecodeParms << /Predictor 15 /Columns 41 >> /Length " + std::to_string(stored.size()) + " >>",
                    stored))
            .object(4, streamObject("<< /N 1 /Length 0 >>", ""))
            .table("<< /Size 5 /Root 1 0 R >>");
        const CosCompactionResult result = CosCompactor(CosDocument::open(file.bytes()), 9, true).run();
        const auto copy = CosDocument::open(Bytes(result.bytes));
        const auto stream = cosCast<CosStream>(copy->resolve(copy->catalog()->get("Data")));
        ASSERT_TRUE(stream);
        const bool covered = height == rows;
        EXPECT_EQ(serialized(stream->dictionary()).find("/DecodeParms") == std::string::npos, covered);
        if (covered) {
            // The 22 samples of the short last row must be among them, or the text would end at
            // 2378 bytes.
            EXPECT_EQ(copy->decodeStreamData(stream).asStringView(), samples);
        }
    }
}

TEST(CosCompactorTest, VersionAndRefusals)
{
    // An older version is raised to 1.7, while 1.7 and 2.0 stay as they are.
    for (const auto& [header, written] : std::vector<std::pair<std::string, std::string>> {
             { "%PDF-1.4\n", "%PDF-1.7\n" }, { "%PDF-2.0\n", "%PDF-2.0\n" }, { "%PDF-1.7\n", "%PDF-1.7\n" } }) {
        TestPdfBuilder file(header);
        file.object(1, "<< /Type /Catalog >>").table("<< /Size 2 /Root 1 0 R >>");
        EXPECT_EQ(text(compact(file.bytes()).bytes).substr(0, 9), written);
    }

    // The catalogue sits directly in the trailer here. Object 1 looks like one too, but nothing
    // refers to it, so it must not be taken instead.
    TestPdfBuilder direct;
    direct.object(1, "<< /Type /Catalog >>").table("<< /Size 2 /Root << /Type /Catalog >> >>");
    testing::expectFailure<StateError>([&] { (void)compact(direct.bytes()); }, "document has no indirect /Root catalog to compact");

    try {
        (void)compact(testing::readFixture("engine/crypto/r4_aes128.pdf"));
        FAIL() << "no exception";
    } catch (const ArgumentError& e) {
        EXPECT_EQ(e.message(), "cannot compact an encrypted document; decrypt it first");
    }

    TestPdfBuilder partial;
    partial.object(1, "<< /Type /Catalog >>").table("<< /Size 2 /Root 1 0 R >>");
    CosDocumentOptions options;
    // The range spans the whole file, so the refusal comes from the document being opened with
    // ranges, not from bytes that are absent.
    options.populatedRanges = std::vector<std::int64_t> { 0, static_cast<std::int64_t>(partial.text().size()) };
    try {
        (void)CosCompactor(CosDocument::open(partial.bytes(), options)).run();
        FAIL() << "no exception";
    } catch (const ArgumentError& e) {
        EXPECT_EQ(e.message(), "cannot compact an incomplete, progressively loaded document; load the complete file first");
    }
}

// Compaction turned the unreadable members of a cut-short object stream into null and wrote a file
// that passed every check: an annotation was lost without a word.
TEST(CosCompactorTest, DamagedObjectStreamMembersAreRefusedUnlessDropped)
{
    // The long text makes object 5 far larger than object 4, so a cut through the packed data
    // falls inside object 5 and leaves the start of the stream readable.
    std::string contents;
    for (int i = 0; i < 3000; ++i) {
        contents += static_cast<char>('a' + (i * 7919) % 26);
    }
    // Pairs of object number and offset: object 4 starts at 0 and object 5 at 40, counted from
    // /First.
    const std::string pairs = "4 0 5 40 ";
    std::string bodies = "<< /Type /Annot /Subtype /Text >>";
    // The first body is 33 characters long, and seven spaces bring the second to offset 40, as the
    // pairs state.
    bodies += std::string(40 - bodies.size(), ' ') + "<< /Type /Annot /Subtype /Text /Contents (" + contents + ") >>";
    const std::string packed = zlibText(pairs + bodies, 9);
    const std::string cut = packed.substr(0, packed.size() * 2 / 3);
    // The file has no cross-reference table, so its objects must be found by scanning. /Length
    // states the cut size, which leaves the damage inside the packed data alone.
    const std::string file = "%PDF-1.7\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                             "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
                             "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Annots [4 0 R 5 0 R] >> endobj\n"
                             "10 0 obj << /Type /ObjStm /N 2 /First "
        + std::to_string(pairs.size()) + " /Filter /FlateDecode /Length " + std::to_string(cut.size()) + " >>\nstream\n"
        + cut + "\nendstream\nendobj\ntrailer << /Root 1 0 R >>\n%%EOF\n";
    const Bytes bytes = testing::bytesOf(file);
    // A startxref of 0 confirms that the file was opened without a cross-reference table.
    ASSERT_EQ(CosDocument::open(Bytes(bytes))->startxref(), 0);

    // The message names object 4, the first member reached, although the run below can still keep
    // its dictionary: by default damage to the object stream is enough to refuse.
    testing::expectFailure<StateError>([&] { (void)compact(bytes); },
        "object 4 cannot be read whole; compact with damage dropped to write the file without it");
    const auto document = CosDocument::open(Bytes(bytes));
    // The last argument allows damaged objects to be dropped. The document is held in a variable
    // because it is asked about object 5 after the run has read it.
    const CosCompactionResult dropped = CosCompactor(document, 9, false, true).run();
    EXPECT_TRUE(document->isDamaged(5));
    const auto copy = CosDocument::open(Bytes(dropped.bytes));
    const auto pages = cosCast<CosDictionary>(copy->resolve(copy->catalog()->get("Pages")));
    const auto page = cosCast<CosDictionary>(copy->resolve(pages->getAs<CosArray>("Kids")->at(0)));
    const auto annotations = page->getAs<CosArray>("Annots");
    // The array keeps its length: the lost annotation becomes null in its place, and the one
    // before it survives.
    ASSERT_EQ(annotations->size(), 2U);
    EXPECT_TRUE(copy->resolve(annotations->at(0))->is<CosDictionary>());
    EXPECT_TRUE(annotations->at(1)->is<CosNull>());
}

// A long chain of outline items linked by /Next must not be copied by recursion.
TEST(CosCompactorTest, LongReferenceChainsDoNotExhaustTheStack)
{
    // Deep enough that one or more stack frames for each item would be likely to exhaust a usual
    // stack.
    constexpr int kItems = 50000;
    TestPdfBuilder file;
    file.object(1, "<< /Type /Catalog /Outlines << /First 3 0 R >> /Pages 2 0 R >>")
        .object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    for (int i = 0; i < kItems; ++i) {
        const int number = 3 + i;
        // The last item gets no /Next, which ends the chain.
        file.object(number, "<< /Title (item) " + (i + 1 < kItems ? "/Next " + std::to_string(number + 1) + " 0 R" : "") + " >>");
    }
    file.table("<< /Size " + std::to_string(3 + kItems) + " /Root 1 0 R >>");
    const CosCompactionResult result = compact(file.bytes());
    // The two others are the catalogue and the page tree node; /Outlines is a direct dictionary
    // inside the catalogue and is not counted.
    EXPECT_EQ(result.copiedObjectCount, static_cast<std::size_t>(2 + kItems));
    const auto copy = CosDocument::open(Bytes(result.bytes));
    // The chain is numbered first (2 onwards), the page tree after it.
    EXPECT_EQ(serialized(copy->getObject(kItems, 0)), "<< /Title (item) /Next " + std::to_string(kItems + 1) + " 0 R >>");
    EXPECT_EQ(serialized(copy->getObject(kItems + 2, 0)), "<< /Type /Pages /Kids [] /Count 0 >>");
}

// Real files: same pages, not larger, qpdf finds nothing, and every page renders the same.
TEST(CosCompactorTest, RealFilesKeepPagesAndPixels)
{
    if (!testing::haveTool("qpdf") || !testing::haveTool("pdfinfo") || !testing::haveTool("pdftoppm")) {
        GTEST_SKIP() << "qpdf, pdfinfo and pdftoppm are needed (Debian packages qpdf, poppler-utils)";
    }
    testing::ScratchFolder scratch;
    for (const auto& file : testing::realFiles()) {
        for (const bool recompress : { false, true }) {
            SCOPED_TRACE(file.name + (recompress ? " recompressed" : ""));
            const CosCompactionResult result = compact(file.bytes, recompress);
            // Required without recompression too, so the new layout alone must not make a file
            // grow.
            EXPECT_LE(result.bytes.size(), file.bytes.size());
            const std::string original = scratch.write("original.pdf", file.bytes);
            const std::string compacted = scratch.write("compacted.pdf", result.bytes);
            EXPECT_TRUE(testing::qpdfCheckClean(compacted));
            EXPECT_EQ(testing::pdfinfoPages(compacted), testing::pdfinfoPages(original));
            const auto before = testing::renderPages(original);
            // Without this check two failed or empty renderings would compare as equal and the
            // test would pass.
            ASSERT_TRUE(before && !before->empty());
            // Comparing inside EXPECT_TRUE makes a failure print the message and not the rendered
            // pages.
            EXPECT_TRUE(before == testing::renderPages(compacted)) << "pages render differently";
        }
    }
}

} // namespace
} // namespace pdf
