// Guards complete-file output: numbering, table and stream layouts, object-stream groups, /ID.
#include <gtest/gtest.h>

#include <string>

#include "cos_test_support.h"
#include "engine_write_support.h"
#include "pdf_cos/cos_document.h"
#include "pdf_cos/cos_document_builder.h"
#include "pdf_cos/md5.h"
#include "pdf_cos/cos_serializer.h"
#include "pdf_cos/stream_filters.h"
#include "test_pdf_builder.h"

namespace pdf {
namespace {


// Takes the entries by value and moves them on, so a braced list at the call site becomes a shared
// dictionary.
std::shared_ptr<CosDictionary> dictionary(std::vector<CosDictionaryEntry> entries)
{
    return std::make_shared<CosDictionary>(std::move(entries));
}

// Chooses the layout of one build: true gives object streams with a cross-reference stream, false
// the classic table and trailer. An info left out means no reference is passed for /Info.
CosBuildOptions buildOptions(bool objectStreams, std::string version = "1.7", std::optional<CosReference> info = {})
{
    CosBuildOptions options;
    options.objectStreams = objectStreams;
    options.version = std::move(version);
    options.info = info;
    return options;
}

CosObjectPtr ref(const CosReference& reference) { return std::make_shared<CosReference>(reference); }

// A one-page document in an empty builder: catalogue 1, pages 2, page 3, content stream 4.
CosReference addPage(CosDocumentBuilder& builder, const std::string& content = "0 0 m 100 100 l S")
{
    const auto integer = [](std::int64_t value) { return std::make_shared<CosInteger>(value); };
    // add() numbers objects from 1 in call order, so 2 0 R, 3 0 R and 4 0 R name objects that are
    // only added further down. Reordering these calls, or calling this on a builder that already
    // holds something, would point them at the wrong objects.
    const CosReference catalog = builder.add(
        dictionary({ { "Type", std::make_shared<CosName>("Catalog") }, { "Pages", ref(CosReference(2, 0)) } }));
    builder.add(dictionary({ { "Type", std::make_shared<CosName>("Pages") },
        { "Kids", std::make_shared<CosArray>(std::vector<CosObjectPtr> { ref(CosReference(3, 0)) }) },
        { "Count", integer(1) } }));
    builder.add(dictionary({ { "Type", std::make_shared<CosName>("Page") }, { "Parent", ref(CosReference(2, 0)) },
        { "MediaBox",
            std::make_shared<CosArray>(std::vector<CosObjectPtr> {
                integer(0), integer(0), std::make_shared<CosReal>(200.5), integer(200) }) },
        { "Contents", ref(CosReference(4, 0)) } }));
    // /Length is taken from the content, so a caller can pass a string of another size; the
    // default gives 17.
    builder.add(std::make_shared<CosStream>(
        dictionary({ { "Length", integer(static_cast<std::int64_t>(content.size())) } }), testing::bytesOf(content)));
    return catalog;
}

TEST(CosDocumentBuilderTest, ClassicLayout)
{
    const std::string header = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    // Nothing was added, so 1 0 R names no object here. build() still writes it as /Root, and the
    // table holds only the free entry of object 0.
    const Bytes empty = CosDocumentBuilder().build(CosReference(1, 0));
    const std::string emptyText = text(empty);
    // The 29 bytes are that whole table: 5 for the keyword line, 4 for "0 1" with its line end,
    // and 20 for the single row.
    EXPECT_EQ(emptyText.substr(0, header.size() + 29), header + "xref\n0 1\n0000000000 65535 f \n");
    // The match stops where /ID opens, because the digest depends on the bytes before it; the next
    // test covers the value.
    EXPECT_NE(emptyText.find("trailer\n<< /Size 1 /Root 1 0 R /ID [<"), std::string::npos);

    CosDocumentBuilder builder;
    builder.add(std::make_shared<CosInteger>(7));
    builder.add(std::make_shared<CosReal>(0.5));
    builder.add(dictionary({}));
    // Object 3 serves as both /Root and /Info although it is an empty dictionary: the references
    // are written as given, without a check of what they name.
    const std::string three = text(builder.build(CosReference(3, 0), buildOptions(false, "1.4", CosReference(3, 0))));
    EXPECT_EQ(three.substr(0, header.size()), "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
    const std::size_t first = header.size();
    // The objects start at 15, 32 and 51: the header takes 15 bytes, object 1 takes 8 + 2 + 7 =
    // 17, and object 2 takes 19 because "0.5" is two characters longer. The expected tail is cut
    // from the output itself, so this comparison proves nothing about the trailer, which is
    // matched separately below.
    EXPECT_EQ(three.substr(first), "1 0 obj\n7\nendobj\n2 0 obj\n0.5\nendobj\n3 0 obj\n<< >>\nendobj\n" + [&] {
        std::string table = "xref\n0 4\n0000000000 65535 f \n";
        for (const std::size_t offset : { first, first + 17, first + 36 }) {
            table += testing::TestPdfBuilder::row(static_cast<std::int64_t>(offset)) + " 00000 n \n";
        }
        return table;
    }() + three.substr(three.find("trailer\n")));
    EXPECT_NE(three.find("trailer\n<< /Size 4 /Root 3 0 R /Info 3 0 R /ID [<"), std::string::npos);
}

TEST(CosDocumentBuilderTest, IdentifierIsTheDigestOfWhatPrecedesTheTrailer)
{
    for (const bool objectStreams : { false, true }) {
        SCOPED_TRACE(objectStreams);
        const auto build = [&](const std::string& content) {
            CosDocumentBuilder builder;
            const CosReference catalog = addPage(builder, content);
            return builder.build(catalog, buildOptions(objectStreams));
        };
        // Both contents have the same length and differ in one digit, so every offset stays the
        // same. The identifiers can then differ only because the digest covers the object data.
        const Bytes first = build("0 0 m 1 1 l S");
        const Bytes second = build("0 0 m 1 2 l S");
        // Equal input must give equal bytes, which rules out a time or a random value in the
        // identifier.
        EXPECT_EQ(first, build("0 0 m 1 1 l S"));

        const auto document = CosDocument::open(Bytes(first));
        const auto id = cosCast<CosArray>(document->trailer()->get("ID"));
        ASSERT_TRUE(id && id->size() == 2);
        const auto& digest = id->at(0)->to<CosString>();
        EXPECT_TRUE(digest.isHex());
        EXPECT_EQ(digest.bytes(), id->at(1)->to<CosString>().bytes());
        const std::string all = text(first);
        // With object streams, /ID sits in the cross-reference stream's own dictionary, so the
        // digest has to stop before that object. The search lands just behind its object number,
        // and the next line steps back to the start of that line. In the classic form the table
        // comes before the trailer and is digested too.
        const std::size_t end = objectStreams ? all.rfind(" 0 obj\n<< /Type /XRef") : all.rfind("trailer\n");
        const std::size_t digested = objectStreams ? all.rfind('\n', end) + 1 : end;
        const auto expected = Md5::of(ByteView(first.data(), digested));
        EXPECT_EQ(digest.bytes(), Bytes(expected.begin(), expected.end()));
        const auto other = cosCast<CosArray>(CosDocument::open(Bytes(second))->trailer()->get("ID"));
        EXPECT_NE(other->at(0)->to<CosString>().bytes(), digest.bytes());
    }
}

// The streamed file must be the built one byte for byte: offsets and the identifier count every
// byte handed on in earlier pieces. Streams of 200 KB make the classic form leave in several pieces.
TEST(CosDocumentBuilderTest, StreamedBuildIsTheBuiltFileInPieces)
{
    for (const bool objectStreams : { false, true }) {
        SCOPED_TRACE(objectStreams);
        CosDocumentBuilder builder;
        const CosReference catalog = addPage(builder);
        for (int i = 0; i < 6; ++i) {
            // Each stream repeats its own letter, 'a' to 'f', so a piece that is lost, doubled or
            // out of order shows up in the comparison.
            const Bytes data(200 * 1024, static_cast<std::uint8_t>('a' + i));
            builder.add(std::make_shared<CosStream>(
                dictionary({ { "Length", std::make_shared<CosInteger>(static_cast<std::int64_t>(data.size())) } }), data));
        }
        const CosBuildOptions options = buildOptions(objectStreams, "1.7", CosReference(3, 0));
        Bytes streamed;
        int pieces = 0;
        // The callback receives a view, so the bytes are copied out while it runs.
        builder.buildTo(catalog, options, [&](ByteView piece) {
            ++pieces;
            streamed.insert(streamed.end(), piece.begin(), piece.end());
        });
        // The classic form has about 1.2 MB to hand on and must split it at least four ways; with
        // object streams a single piece is accepted.
        EXPECT_GE(pieces, objectStreams ? 1 : 4);
        // Building again from the same builder also requires that buildTo() left its objects in
        // place.
        ASSERT_EQ(streamed, builder.build(catalog, options));
    }
}

TEST(CosDocumentBuilderTest, ObjectStreamsHoldGroupsOf128)
{
    CosDocumentBuilder builder;
    // The stream at 150 sits among the dictionaries, so from there on an object's number no longer
    // gives its place in a group directly. The fraction 0.125 is exact in binary, which lets
    // 77.125 be compared for equality below.
    for (int i = 1; i <= 300; ++i) {
        builder.add(i == 150 ? CosObjectPtr(std::make_shared<CosStream>(
                                   dictionary({ { "Length", std::make_shared<CosInteger>(3) } }), testing::bytesOf("abc")))
                             : CosObjectPtr(dictionary({ { "N", std::make_shared<CosReal>(i + 0.125) } })));
    }
    builder.add(std::make_shared<CosStream>(dictionary({ { "Length", std::make_shared<CosInteger>(0) } }), Bytes {}));
    builder.add(std::make_shared<CosString>(testing::bytesOf("last")));
    // 302 objects: 300 non-streams (299 dictionaries and the string), 2 streams.
    const Bytes built = builder.build(CosReference(1, 0), buildOptions(true, "1.4"));
    EXPECT_EQ(text(built).substr(0, 9), "%PDF-1.5\n");

    const auto document = CosDocument::open(Bytes(built));
    EXPECT_NE(document->startxref(), 0);
    // Numbers 303 to 305 go to the object streams and 306 to the cross-reference stream; object 0
    // counts as well, which makes 307.
    EXPECT_EQ(document->trailer()->getAs<CosInteger>("Size")->value(), 307);
    EXPECT_EQ(CosSerializer::serialize(*document->trailer()->get("Index")), testing::bytesOf("[0 307]"));
    const std::vector<std::pair<int, std::int64_t>> groups = { { 303, 128 }, { 304, 128 }, { 305, 44 } };
    for (const auto& [number, members] : groups) {
        const auto stream = cosCast<CosStream>(document->getObject(number, 0));
        ASSERT_TRUE(stream);
        EXPECT_EQ(stream->dictionary()->getAs<CosInteger>("N")->value(), members);
        const CosBytes data = decodeStream(*stream);
        const std::string plain(data.asStringView());
        const auto firstOffset = stream->dictionary()->getAs<CosInteger>("First")->value();
        // The decoded data opens with pairs of object number and offset, and /First tells where
        // the objects begin. Those pairs are digits and spaces, so the first "<<" has to be
        // exactly at /First, right after a space.
        EXPECT_EQ(plain[static_cast<std::size_t>(firstOffset) - 1], ' ');
        EXPECT_EQ(plain.find("<<"), static_cast<std::size_t>(firstOffset));
    }
    EXPECT_EQ(document->xrefEntry(150)->type, CosXrefEntryType::inUse);
    EXPECT_EQ(document->xrefEntry(301)->type, CosXrefEntryType::inUse);
    // The second value is the place within the group, from 0. Group 304 holds 129 to 149 and 151
    // to 257, which is 21 + 107 = 128 members. Group 305 holds 258 to 300 at places 0 to 42, so
    // object 302 lands at 43.
    EXPECT_EQ(*document->xrefEntry(302), CosXrefEntry::compressed(305, 43));
    EXPECT_EQ(*document->xrefEntry(128), CosXrefEntry::compressed(303, 127));
    EXPECT_EQ(*document->xrefEntry(129), CosXrefEntry::compressed(304, 0));
    EXPECT_EQ(document->getObject(302, 0)->to<CosString>().byteText(), "last");
    EXPECT_EQ(document->getObject(77, 0)->to<CosDictionary>().getAs<CosReal>("N")->value(), 77.125);
    // File order is not number order: the last object stream is written before the first plain
    // stream, although its number is higher.
    EXPECT_LT(document->xrefEntry(305)->offset, document->xrefEntry(150)->offset);
    EXPECT_LT(document->xrefEntry(150)->offset, document->xrefEntry(301)->offset);
    // Rows against the rows above pack smaller once there are enough of them to pay for saying so.
    EXPECT_EQ(CosSerializer::serialize(*document->trailer()->get("DecodeParms")), testing::bytesOf("<< /Columns 4 /Predictor 12 >>"));
    // Each field as wide as its largest value needs: two bytes of offset here, three past 64 KiB.
    EXPECT_EQ(CosSerializer::serialize(*document->trailer()->get("W")), testing::bytesOf("[1 2 1]"));
    // A handful of rows is too few for the predictor. The 70,000 bytes are written as they are, so
    // what follows them starts past 65,535 and its offset needs a third byte.
    CosDocumentBuilder few;
    const CosReference catalog = addPage(few);
    few.add(std::make_shared<CosStream>(dictionary({ { "Length", std::make_shared<CosInteger>(70000) } }), Bytes(70000, 'x')));
    const auto wide = CosDocument::open(few.build(catalog, buildOptions(true)));
    EXPECT_FALSE(wide->trailer()->containsKey("DecodeParms"));
    EXPECT_EQ(CosSerializer::serialize(*wide->trailer()->get("W")), testing::bytesOf("[1 3 1]"));
    // The highest number is the cross-reference stream's own, and it has to list itself.
    EXPECT_EQ(wide->xrefEntry(wide->trailer()->getAs<CosInteger>("Size")->value() - 1)->type, CosXrefEntryType::inUse);
}

TEST(CosDocumentBuilderTest, CompressedFormVersionIsAtLeast15)
{
    // Major and minor are compared as numbers, major first: 1.10 stays because 10 is above 5, 2.0
    // stays despite its minor of 0, and 0.9 is raised despite its minor of 9. Text that is not
    // digits, a dot and digits becomes 1.7 instead of 1.5.
    const std::vector<std::pair<std::string, std::string>> cases = { { "1.4", "1.5" }, { "1.0", "1.5" },
        { "1.5", "1.5" }, { "1.6", "1.6" }, { "2.0", "2.0" }, { "1.10", "1.10" }, { "abc", "1.7" },
        { "1.", "1.7" }, { "1.4a", "1.7" }, { "0.9", "1.5" } };
    for (const auto& [given, written] : cases) {
        EXPECT_EQ(CosDocumentBuilder::atLeast15(given), written) << given;
    }
}

TEST(CosDocumentBuilderTest, BothFormsPassQpdfCheck)
{
    if (!testing::haveTool("qpdf") || !testing::haveTool("pdfinfo")) {
        GTEST_SKIP() << "qpdf and pdfinfo are needed (Debian packages qpdf, poppler-utils)";
    }
    testing::ScratchFolder scratch;
    for (const bool objectStreams : { false, true }) {
        CosDocumentBuilder builder;
        const CosReference catalog = addPage(builder);
        // addPage() used numbers 1 to 4, so this dictionary is object 5, the one passed as /Info
        // on the next line.
        builder.add(dictionary({ { "Title", std::make_shared<CosString>(testing::bytesOf("built")) } }));
        const Bytes built = builder.build(catalog, buildOptions(objectStreams, "1.7", CosReference(5, 0)));
        const std::string file = scratch.write(objectStreams ? "compressed.pdf" : "classic.pdf", built);
        EXPECT_TRUE(testing::qpdfCheckClean(file));
        EXPECT_EQ(testing::pdfinfoPages(file), 1);
    }
}

} // namespace
} // namespace pdf
