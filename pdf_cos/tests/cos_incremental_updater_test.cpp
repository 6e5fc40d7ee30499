// Guards the appended update: opened bytes kept, offsets, generations, xref forms and chaining.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "cos_test_support.h"
#include "engine_write_support.h"
#include "pdf_cos/cos_document.h"
#include "pdf_cos/cos_exceptions.h"
#include "pdf_cos/cos_incremental_updater.h"
#include "pdf_cos/cos_parser.h"
#include "pdf_cos/cos_serializer.h"
#include "cos_xref_table_writer.h"
#include "pdf_cos/stream_filters.h"
#include "test_pdf_builder.h"

namespace pdf {
namespace {

using testing::TestPdfBuilder;


// Three objects and a classic table; `prefix` may put junk before the header.
TestPdfBuilder smallFile(std::string prefix = "%PDF-1.7\n")
{
    // The trailer's /Size 4 makes 4 the next free number, which many of the tests below expect for
    // an added object.
    TestPdfBuilder file(std::move(prefix));
    file.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>")
        .table("<< /Size 4 /Root 1 0 R /ID [<0102> <0304>] >>");
    // The builder is returned, not just its bytes, so that tests can ask it for offsets and sizes.
    return file;
}

// The cross-reference stream of a saved tail: its dictionary and raw rows.
struct TailXrefStream {
    // Both fields stay valid after the parser and document they came from are gone: the dictionary
    // is shared and the rows are a copy.
    std::shared_ptr<CosDictionary> dictionary;
    Bytes rows;
};

// Finds the section the way a reader does, from the last startxref. The saved bytes must end in a
// section of the stream form. The rows are taken as stored, without decoding, which works because
// the updater writes them with no filter.
TailXrefStream lastXrefStream(const Bytes& saved)
{
    const std::string all = text(saved);
    const std::size_t startxref = all.rfind("startxref\n");
    // Ten is the length of "startxref" and its line feed, so the number starts right there.
    const auto offset = std::stoll(all.substr(startxref + 10));
    auto document = CosDocument::open(Bytes(saved));
    // Offsets in the file count from the header, while the parser wants a position in the bytes,
    // so anything before the header has to be added. The document is opened only to learn that
    // distance.
    const auto position = static_cast<std::size_t>(offset + document->headerOffset());
    CosParser parser(CosBytes(Bytes(saved)), position);
    const auto stream = cosCast<CosStream>(parser.parseIndirectObject().object);
    return { stream->dictionary(), stream->data().toVector() };
}

TEST(CosIncrementalUpdaterTest, SectionLayoutOfSmallFiles)
{
    const TestPdfBuilder file = smallFile();
    auto document = CosDocument::open(file.bytes());
    CosIncrementalUpdater updater(document);
    auto catalog = document->catalog();
    catalog->set("PageMode", std::make_shared<CosName>("UseOutlines"));
    // An object loaded from the file keeps its number and generation when it is marked as changed.
    EXPECT_EQ(updater.markChanged(catalog), CosReference(1, 0));
    const CosReference added = updater.addObject(std::make_shared<CosDictionary>());
    EXPECT_EQ(added, CosReference(4, 0));
    // An added object can be reached through the document at once, before any save, and both ways
    // of looking it up give the same instance.
    EXPECT_EQ(document->getObject(4, 0).get(), document->resolve(std::make_shared<CosReference>(added)).get());

    const Bytes saved = updater.save();
    const std::string tail = text(saved).substr(file.text().size());
    const std::int64_t firstOffset = file.size();
    // The expected offsets are built from the lengths of the expected texts: object 1 begins where
    // the opened file ends, object 4 right after object 1, and the table after both.
    const std::int64_t secondOffset = firstOffset + static_cast<std::int64_t>(std::string_view(
                                                        "1 0 obj\n<< /Type /Catalog /Pages 2 0 R /PageMode /UseOutlines >>\nendobj\n")
                                                        .size());
    const std::int64_t xrefOffset = secondOffset + static_cast<std::int64_t>(std::string_view("4 0 obj\n<< >>\nendobj\n").size());
    // Numbers 1 and 4 are not neighbours, so each gets a subsection of its own. Unchanged objects
    // 2 and 3 are left out and found through /Prev, while /Root and /ID are carried over from the
    // old trailer.
    EXPECT_EQ(tail,
        "1 0 obj\n<< /Type /Catalog /Pages 2 0 R /PageMode /UseOutlines >>\nendobj\n"
        "4 0 obj\n<< >>\nendobj\n"
        "xref\n1 1\n"
            + TestPdfBuilder::row(firstOffset) + " 00000 n \n4 1\n" + TestPdfBuilder::row(secondOffset)
            + " 00000 n \ntrailer\n<< /Size 5 /Prev " + std::to_string(document->startxref())
            + " /Root 1 0 R /ID [<0102> <0304>] >>\nstartxref\n" + std::to_string(xrefOffset) + "\n%%EOF\n");
    // Saving again repeats the same section after the same opened bytes.
    EXPECT_EQ(updater.save(), saved);

    const auto reopened = CosDocument::open(Bytes(saved));
    EXPECT_NE(reopened->startxref(), 0) << "the chain must be readable without recovery";
    EXPECT_EQ(reopened->catalog()->getAs<CosName>("PageMode")->value(), "UseOutlines");
}

TEST(CosIncrementalUpdaterTest, RealsKeepTheirExactValueOnlyWhenAskedTo)
{
    for (const bool exact : { false, true }) {
        auto document = CosDocument::open(smallFile().bytes());
        CosIncrementalUpdater updater(document);
        // Without this setting a real is rounded to six decimals, so 0.123456789 becomes 0.123457.
        updater.setPreserveRealPrecision(exact);
        updater.addObject(std::make_shared<CosReal>(0.123456789));
        const std::string tail = text(updater.saveTail());
        EXPECT_NE(tail.find(exact ? "4 0 obj\n0.123456789\n" : "4 0 obj\n0.123457\n"), std::string::npos) << tail;
    }
}

TEST(CosIncrementalUpdaterTest, LineFeedOnlyWhenTheFileDoesNotEndInALineBreak)
{
    const std::string base = smallFile().text();
    // The file ends in "%%EOF" and a line feed; cutting one byte leaves it without a line break.
    const std::string withoutBreak = base.substr(0, base.size() - 1);
    // A lone carriage return counts as a line break too. Where there is none, the added line feed
    // keeps the new section from running into the old end marker.
    for (const auto& [opened, expectedFirst] : std::vector<std::pair<std::string, std::string>> {
             { base, "xref" }, { withoutBreak, "\nxref" }, { withoutBreak + "\r", "xref" } }) {
        auto document = CosDocument::open(testing::bytesOf(opened));
        // Nothing was changed, yet a section is still written, so the appended part begins
        // directly with xref.
        const Bytes saved = CosIncrementalUpdater(document).save();
        ASSERT_EQ(text(saved).substr(0, opened.size()), opened);
        EXPECT_EQ(text(saved).substr(opened.size(), expectedFirst.size()), expectedFirst);
    }
}

TEST(CosIncrementalUpdaterTest, RunsGenerationsAndHeaderOffset)
{
    // A hundred spaces before the header make positions in the file and offsets in the table
    // differ by 100.
    TestPdfBuilder file(std::string(100, ' ') + "%PDF-1.4\n");
    file.object(1, "<< /Type /Catalog /Pages 2 0 R >>").object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    for (int number = 12; number <= 20; ++number) {
        file.object(number, "(object " + std::to_string(number) + ")", number == 13 ? 2 : 0);
    }
    file.table("<< /Size 21 /Root 1 0 R >>");
    std::string opened = file.text();
    // The test patches the table row of object 13 to state generation 2, matching its header. The
    // new text is as long as the old, so no offset moves.
    const std::string row13 = TestPdfBuilder::row(file.offsetOf(13)) + " 00000 n";
    opened.replace(opened.find(row13), row13.size(), TestPdfBuilder::row(file.offsetOf(13)) + " 00002 n");
    auto document = CosDocument::open(testing::bytesOf(opened));
    ASSERT_EQ(document->headerOffset(), 100);
    CosIncrementalUpdater updater(document);
    // The order is mixed on purpose: the section must come out sorted, with 12 to 14 as one run
    // and 20 as another.
    for (const int number : { 20, 12, 13, 14 }) {
        updater.replaceObject(number, std::make_shared<CosInteger>(number));
    }
    const Bytes saved = updater.save();
    const std::string tail = text(saved).substr(file.text().size());
    // A replaced object keeps the generation stated in the table; written as 0, it would no longer
    // match references to 13 2.
    EXPECT_NE(tail.find("13 2 obj\n13\nendobj\n"), std::string::npos);
    EXPECT_NE(tail.find("12 0 obj\n12\nendobj\n"), std::string::npos);

    // Offsets count from the header, 100 bytes in.
    const std::int64_t position12 = static_cast<std::int64_t>(file.text().size()) - 100;
    const std::size_t xref = tail.find("xref\n");
    // Thirty characters are the xref line with 5, the subsection line "12 3" with 5 and one full
    // row of 20.
    EXPECT_EQ(tail.substr(xref, 30), "xref\n12 3\n" + TestPdfBuilder::row(position12) + " 00000 n \n");
    EXPECT_NE(tail.find(" 00002 n \n", xref), std::string::npos);
    EXPECT_NE(tail.find("\n20 1\n", xref), std::string::npos);
    // The table's position inside the tail is added to the offset of object 12, because the tail
    // begins with that object.
    EXPECT_NE(tail.find("startxref\n" + std::to_string(position12 + static_cast<std::int64_t>(xref)) + "\n"),
        std::string::npos);

    const auto reopened = CosDocument::open(Bytes(saved));
    EXPECT_NE(reopened->startxref(), 0);
    EXPECT_EQ(reopened->getObject(13, 2)->to<CosInteger>().value(), 13);
    // Object 15 was not replaced, so it must still be found through the previous table.
    EXPECT_EQ(reopened->getObject(15, 0)->to<CosString>().byteText(), "object 15");
}

// A hostile /Size of INT64_MAX overflowed the next number and wrote an object numbered INT64_MAX;
// a number replaced beyond /Size left /Size too small for it.
TEST(CosIncrementalUpdaterTest, SizeCoversEveryWrittenNumberAndStaysInRange)
{
    std::string hostile = smallFile().text();
    // The size stands behind the table in the file, so the longer number shifts none of the
    // offsets in it.
    hostile.replace(hostile.find("/Size 4"), 7, "/Size 9223372036854775807");
    auto recovered = CosDocument::open(testing::bytesOf(hostile));
    // The reader refuses such a /Size and recovers the file instead. The next number then follows
    // from the highest object found, 3, and is 4.
    EXPECT_EQ(recovered->startxref(), 0);
    CosIncrementalUpdater fromRecovery(recovered);
    EXPECT_EQ(fromRecovery.addObject(std::make_shared<CosInteger>(7)), CosReference(4, 0));

    // Through a reference the reader cannot check it: the updater refuses before writing anything.
    TestPdfBuilder indirect;
    indirect.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .object(2, "<< /Type /Pages /Kids [] /Count 0 >>")
        .object(3, "9223372036854775807")
        .table("<< /Size 3 0 R /Root 1 0 R >>");
    auto opened = CosDocument::open(indirect.bytes());
    // The chain itself is sound, so the document opens without recovery and the bad value gets as
    // far as the updater.
    ASSERT_NE(opened->startxref(), 0);
    // The constructor already throws, so there is never an updater that could hand out a number
    // from this size.
    testing::expectFailure<StateError>([&] { CosIncrementalUpdater updater(opened); },
        "the document's /Size 9223372036854775807 exceeds the numbers a file can hold");

    auto document = CosDocument::open(smallFile().bytes());
    CosIncrementalUpdater updater(document);
    // Number 9 lies beyond /Size 4. The next added object must go after it and get 10, not 4, and
    // the new /Size must be 11.
    updater.replaceObject(9, std::make_shared<CosInteger>(9));
    // Both ends of the range are tried, one above the highest number and 0, which is reserved for
    // the head of the free list.
    testing::expectFailure<RangeError>([&] { (void)updater.replaceObject(kMaxObjectNumber + 1, CosNull::instance()); }, "Invalid value: Not in inclusive range 1..8388607");
    testing::expectFailure<RangeError>([&] { (void)updater.replaceObject(0, CosNull::instance()); }, "Invalid value: Not in inclusive range 1..8388607");
    EXPECT_EQ(updater.addObject(std::make_shared<CosInteger>(10)), CosReference(10, 0));
    const Bytes saved = updater.save();
    const auto reopened = CosDocument::open(Bytes(saved));
    EXPECT_NE(reopened->startxref(), 0);
    EXPECT_EQ(reopened->trailer()->getAs<CosInteger>("Size")->value(), 11);
    EXPECT_EQ(reopened->getObject(9, 0)->to<CosInteger>().value(), 9);
}

TEST(CosIncrementalUpdaterTest, RowsThatCannotHoldTheirValuesAreRefusedNotCut)
{
    // A hostile table may state any generation; a row must never be written cut to 20 bytes or
    // a stream field cut to its low bits, which would pass for a whole file.
    const TestPdfBuilder file = smallFile();
    std::string opened = file.text();
    const std::string row3 = TestPdfBuilder::row(file.offsetOf(3)) + " 00000 n";
    // The sixth digit makes the row one byte longer than the usual 20, but the table still starts
    // at the same place, and the document keeps the stated generation.
    opened.replace(opened.find(row3), row3.size(), TestPdfBuilder::row(file.offsetOf(3)) + " 654321 n");
    auto document = CosDocument::open(testing::bytesOf(opened));
    CosIncrementalUpdater updater(document);
    updater.replaceObject(3, std::make_shared<CosInteger>(3));
    // The number is accepted when the object is replaced; the refusal comes at save, when the row
    // has to be written.
    testing::expectFailure<StateError>([&] { (void)updater.save(); }, "cross-reference generation 654321 does not fit its field");

    Bytes rows;
    // These are the first values too large for their fields: 4294967296 needs a fifth byte and
    // 65536 a third.
    testing::expectFailure<StateError>([&] { (void)CosXrefTableWriter::appendStreamRow(rows, CosXrefEntry::inUse(std::int64_t { 1 } << 32, 0)); }, "cross-reference field 4294967296 does not fit its field");
    testing::expectFailure<StateError>([&] { (void)CosXrefTableWriter::appendStreamRow(rows, CosXrefEntry::inUse(10, 65536)); }, "cross-reference field 65536 does not fit its field");
    CosXrefTableWriter::appendStreamRow(rows, CosXrefEntry::inUse(0xFFFFFFFF, 65535));
    // The largest values that fit give seven bytes: type 1, four for the offset and two for the
    // generation. That nothing else is in the buffer shows that the refused rows left no partial
    // bytes behind.
    EXPECT_EQ(rows, Bytes({ 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF }));
}

TEST(CosIncrementalUpdaterTest, CrossReferenceStreamListsItselfAndCountsItsNumber)
{
    auto document = CosDocument::open(testing::readFixture("engine/open/qpdf_objstm.pdf"));
    // The type of the trailer tells which form the file was opened with, and the updater follows
    // it. The rest of the test needs the stream form.
    ASSERT_EQ(document->trailer()->typeName(), "XRef");
    CosIncrementalUpdater updater(document);
    // The cross-reference stream is an object itself and takes the next free number, so /Size has
    // to be one more than that.
    const std::int64_t own = updater.nextObjectNumber();

    // Nothing recorded: a stream listing only itself.
    const TailXrefStream empty = lastXrefStream(updater.save());
    EXPECT_EQ(empty.dictionary->getAs<CosInteger>("Size")->value(), own + 1);
    EXPECT_EQ(CosSerializer::serialize(*empty.dictionary->get("Index")), testing::bytesOf("[" + std::to_string(own) + " 1]"));
    // One row of seven bytes, the entry of the stream itself.
    EXPECT_EQ(empty.rows.size(), 7U);
    EXPECT_FALSE(empty.dictionary->containsKey("Filter"));

    // A member of an object stream, changed, is written at top level with generation 0.
    const auto catalog = document->catalog();
    const CosReference catalogReference = *document->referenceTo(*catalog);
    // This precondition makes the case worth testing: in the opened file the catalog has no header
    // of its own but sits in an object stream.
    ASSERT_EQ(document->xrefEntry(catalogReference.objectNumber())->type, CosXrefEntryType::compressed);
    catalog->set("Lang", std::make_shared<CosString>(testing::bytesOf("es")));
    updater.markChanged(catalog);
    const Bytes saved = updater.save();
    EXPECT_NE(text(saved).find(std::to_string(catalogReference.objectNumber()) + " 0 obj\n<<"), std::string::npos);
    const TailXrefStream changed = lastXrefStream(saved);
    // The earlier save did not use up the number, so the stream gets the same one again and /Size
    // does not grow.
    EXPECT_EQ(changed.dictionary->getAs<CosInteger>("Size")->value(), own + 1);
    // Two rows of seven bytes, one for the catalog and one for the stream.
    EXPECT_EQ(changed.rows.size(), 14U);
    // Without this link a reader would lose all the objects that the new section does not list.
    EXPECT_EQ(changed.dictionary->getAs<CosInteger>("Prev")->value(), document->startxref());
    EXPECT_EQ(changed.dictionary->get("Root")->to<CosReference>(), document->trailer()->get("Root")->to<CosReference>());
    EXPECT_TRUE(changed.dictionary->get("ID")->is<CosArray>());
    EXPECT_EQ(updater.save(), saved);
    EXPECT_EQ(CosDocument::open(Bytes(saved))->catalog()->getAs<CosString>("Lang")->byteText(), "es");
}

TEST(CosIncrementalUpdaterTest, MarkChangedRefusesObjectsTheDocumentDoesNotKnow)
{
    auto document = CosDocument::open(smallFile().bytes());
    CosIncrementalUpdater updater(document);
    try {
        updater.markChanged(std::make_shared<CosDictionary>());
        FAIL() << "no exception";
    } catch (const ArgumentError& e) {
        EXPECT_EQ(e.message(), "object was not loaded from this document; use addObject");
    }
    // A refused call records nothing, and the next number is still 4 afterwards.
    EXPECT_FALSE(updater.hasChanges());
    EXPECT_EQ(updater.addObject(std::make_shared<CosDictionary>()), CosReference(4, 0));
    EXPECT_TRUE(updater.hasChanges());
}

TEST(CosIncrementalUpdaterTest, WriteTransformSkipsNothingButTheCrossReferenceStream)
{
    auto document = CosDocument::open(testing::readFixture("engine/open/qpdf_objstm.pdf"));
    CosIncrementalUpdater updater(document);
    const auto added = updater.addObject(std::make_shared<CosString>(testing::bytesOf("plain")));
    std::vector<CosReference> seen;
    // The transform receives each object as it is about to be written, with its reference, and
    // what it returns is written in its place.
    updater.setWriteTransform([&](const CosObjectPtr&, const CosReference& reference) -> CosObjectPtr {
        seen.push_back(reference);
        return std::make_shared<CosString>(testing::bytesOf("sealed"));
    });
    const Bytes saved = updater.save();
    // The cross-reference stream is written in the same save but never reaches the transform; if
    // it were replaced, a reader could not find anything.
    EXPECT_EQ(seen, std::vector<CosReference> { added });
    EXPECT_EQ(CosDocument::open(Bytes(saved))->getObject(added.objectNumber(), 0)->to<CosString>().byteText(), "sealed");
    // The transform affects only the written bytes, so the object in memory keeps its value and a
    // later save starts from the plain text again.
    EXPECT_EQ(document->getObject(added.objectNumber(), 0)->to<CosString>().byteText(), "plain");
}

// One change to every real file: the opened bytes stay a prefix, qpdf finds nothing to complain
// about, the page count holds, and the section has the form of the one the file was opened through.
// A streamed save hands on pieces as it goes; the offsets of its objects and of its table must
// still count every byte handed on before them. Both section forms, with a few pieces each.
TEST(CosIncrementalUpdaterTest, StreamedSaveIsTheSavedFileInPieces)
{
    if (!testing::haveTool("qpdf")) {
        GTEST_SKIP() << "qpdf is needed (scripts/install-deps installs it)";
    }
    for (const bool streamForm : { false, true }) {
        SCOPED_TRACE(streamForm ? "cross-reference stream" : "table");
        auto document = streamForm ? CosDocument::open(testing::readFixture("engine/open/qpdf_objstm.pdf"))
                                   : CosDocument::open(smallFile().bytes());
        // Makes sure that each pass really covers the form it is named after.
        ASSERT_EQ(document->trailer()->typeName() == "XRef", streamForm);
        CosIncrementalUpdater updater(document);
        std::vector<CosReference> added;
        for (int i = 0; i < 5; ++i) {
            auto dictionary = std::make_shared<CosDictionary>();
            dictionary->set("Length", std::make_shared<CosInteger>(700 * 1024));
            // Five streams of 700 KiB come to about 3.4 MiB, enough for the save to hand on
            // several pieces. Each one has its own letter, so a wrong offset would show in the
            // contents.
            added.push_back(updater.addObject(std::make_shared<CosStream>(dictionary, Bytes(700 * 1024, static_cast<std::uint8_t>('a' + i)))));
        }
        Bytes streamed;
        int pieces = 0;
        updater.saveTo([&](ByteView piece) {
            ++pieces;
            // A piece is only a view, so its bytes are copied before the callback returns.
            streamed.insert(streamed.end(), piece.begin(), piece.end());
        });
        EXPECT_GE(pieces, 4);
        // Streaming changes how the bytes are delivered, not what they are.
        ASSERT_EQ(streamed, updater.save());
        const auto reopened = CosDocument::open(Bytes(streamed));
        EXPECT_NE(reopened->startxref(), 0);
        const auto last = cosCast<CosStream>(reopened->getObject(added.back().objectNumber(), 0));
        ASSERT_TRUE(last);
        // The last stream is the one with the most bytes before it, so its offset is the first to
        // go wrong if earlier pieces are not counted. Its letter is 'a' + 4, which is 'e'.
        EXPECT_EQ(reopened->decodeStreamData(last).asStringView(), std::string(700 * 1024, 'e'));
        testing::ScratchFolder scratch;
        EXPECT_TRUE(testing::qpdfCheckClean(scratch.write("streamed.pdf", streamed)));
    }
}

TEST(CosIncrementalUpdaterTest, RealFilesStayValidAfterOneChange)
{
    const bool checkers = testing::haveTool("qpdf") && testing::haveTool("pdfinfo");
    if (!checkers) {
        GTEST_SKIP() << "qpdf and pdfinfo are needed (Debian packages qpdf, poppler-utils)";
    }
    testing::ScratchFolder scratch;
    auto files = testing::realFiles();
    for (auto& damaged : testing::damagedFiles()) {
        files.push_back(std::move(damaged));
    }
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        auto document = CosDocument::open(Bytes(file.bytes));
        // Read before the update, this decides what the new section should look like and which
        // file the page count is compared with.
        const bool recovered = document->startxref() == 0;
        const bool streamForm = document->trailer()->typeName() == "XRef";
        CosIncrementalUpdater updater(document);
        const auto catalog = document->catalog();
        catalog->set("PageLayout", std::make_shared<CosName>("OneColumn"));
        updater.markChanged(catalog);
        const Bytes saved = updater.save();
        ASSERT_TRUE(std::equal(file.bytes.begin(), file.bytes.end(), saved.begin()));

        const std::string tail = text(saved).substr(file.bytes.size());
        // The section normally takes the form of the trailer. A recovered file may have lost its
        // XRef trailer, but if it holds object streams the update must still use the stream form,
        // as a classic table has no rows for compressed members.
        EXPECT_EQ(tail.find("/Type /XRef") != std::string::npos,
            streamForm || (recovered && file.name.find("objstm") != std::string::npos));
        // A recovered document has no usable older section to point to, so /Prev appears exactly
        // when the chain was read.
        EXPECT_EQ(tail.find("/Prev") == std::string::npos, recovered);

        const std::string original = scratch.write("original.pdf", file.bytes);
        // Other readers may refuse a damaged file; its undamaged source has the same pages.
        const std::string undamaged = testing::fixturePath(
            file.name.find("objstm") != std::string::npos ? "engine/open/qpdf_objstm.pdf" : "engine/open/qpdf_plain.pdf");
        const std::string updated = scratch.write("updated.pdf", saved);
        EXPECT_TRUE(testing::qpdfCheckClean(updated));
        EXPECT_EQ(testing::pdfinfoPages(updated), testing::pdfinfoPages(recovered ? undamaged : original));
        const auto reopened = CosDocument::open(Bytes(saved));
        // Even a file that had to be recovered can be opened through its chain after the update.
        EXPECT_NE(reopened->startxref(), 0);
        EXPECT_EQ(reopened->catalog()->getAs<CosName>("PageLayout")->value(), "OneColumn");
    }
}

} // namespace
} // namespace pdf
