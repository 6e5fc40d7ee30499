// Guards: cross-reference sections merged out of order, /Prev loops, hostile /W or counts, offsets losing 64 bits.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "cos_test_support.h"
#include "pdf_cos/cos_exceptions.h"
#include "pdf_cos/cos_xref_reader.h"
#include "test_pdf_builder.h"

namespace pdf {
namespace {

using testing::field;
using testing::TestPdfBuilder;

CosXrefChain readChain(const std::string& text, std::int64_t headerOffset = 0)
{
    return CosXrefReader(CosBytes(Bytes(text.begin(), text.end())), headerOffset).read();
}

std::string xrefStream(const std::string& dictionary, const std::string& data)
{
    return "%PDF-1.7\n1 0 obj\n<< /Type /XRef " + dictionary + " /Length " + std::to_string(data.size())
        + " >>\nstream\n" + data + "\nendstream\nendobj\nstartxref\n9\n%%EOF\n";
}

void expectFailure(const std::function<void()>& run, const std::string& message)
{
    testing::expectFailure<CosParseException>(run, message);
}

std::string zlib(const std::string& data)
{
    std::string packed(compressBound(static_cast<uLong>(data.size())), '\0');
    uLongf packedSize = static_cast<uLongf>(packed.size());
    compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(data.data()),
        static_cast<uLong>(data.size()), 9);
    packed.resize(packedSize);
    return packed;
}

// `sections` cross-reference streams of one-byte rows (/W [1 0 0]) of the type given for every
// object number a file may hold, each chained to the one before by /Prev: a few kilobytes of Flate
// data.
std::string flateRowSections(int sections, char type = '\x02')
{
    const std::string rows = zlib(std::string(static_cast<std::size_t>(kMaxObjectNumber), type));
    std::string text = "%PDF-1.7\n";
    std::size_t previous = 0;
    for (int k = 0; k < sections; ++k) {
        const std::size_t offset = text.size();
        // Appended piece by piece: GCC 12 at -O2 warns falsely (array-bounds) on a chain of
        // concatenations that starts with a temporary.
        text += std::to_string(k + 1);
        text += " 0 obj\n<< /Type /XRef /W [1 0 0] /Size 8388608 /Index [1 8388607]";
        if (k > 0) {
            text += " /Prev ";
            text += std::to_string(previous);
        }
        text += " /Filter /FlateDecode /Length ";
        text += std::to_string(rows.size());
        text += " >>\nstream\n";
        text += rows;
        text += "\nendstream\nendobj\n";
        previous = offset;
    }
    return text + "startxref\n" + std::to_string(previous) + "\n%%EOF\n";
}

TEST(XrefReader, NewerSectionsWinAndLoopsEnd)
{
    TestPdfBuilder pdf;
    pdf.object(1, "(old one)").object(2, "(two)").object(3, "(three)").table("<< /Size 4 >>");
    const std::int64_t older = std::stoll(pdf.text().substr(pdf.text().rfind("startxref") + 10));
    pdf.object(1, "(new one)");
    const std::int64_t newer = pdf.size();
    // Object 1 replaced, object 3 freed; /Prev leads to the older table.
    pdf.raw("xref\n1 1\n" + TestPdfBuilder::row(pdf.offsetOf(1)) + " 00000 n \n3 1\n0000000000 00001 f \n"
        + "trailer\n<< /Size 4 /Prev " + std::to_string(older) + " >>\nstartxref\n" + std::to_string(newer)
        + "\n%%EOF\n");
    const CosXrefChain chain = readChain(pdf.text());
    EXPECT_EQ(chain.startxref, newer);
    EXPECT_EQ(chain.entries.find(1)->offset, pdf.offsetOf(1));
    EXPECT_EQ(chain.entries.find(2)->type, CosXrefEntryType::inUse);
    EXPECT_EQ(chain.entries.find(3)->type, CosXrefEntryType::free);
    EXPECT_TRUE(chain.trailer->containsKey("Prev"));

    // A /Prev pointing back at its own section ends the walk.
    TestPdfBuilder loop;
    loop.object(1, "(x)");
    const std::int64_t self = loop.size();
    loop.raw("xref\n0 2\n0000000000 65535 f \n" + TestPdfBuilder::row(loop.offsetOf(1))
        + " 00000 n \ntrailer\n<< /Size 2 /Prev " + std::to_string(self) + " >>\nstartxref\n" + std::to_string(self)
        + "\n%%EOF\n");
    EXPECT_EQ(readChain(loop.text()).entries.size(), 2u);
}

TEST(XrefReader, StartxrefWindowHeaderOffsetAndRowTypes)
{
    // "startxref" must begin within the last 2048 bytes.
    TestPdfBuilder pdf("JUNK!!\n%PDF-1.7\n");
    pdf.object(1, "(x)").table("<< /Size 2 >>");
    const std::string tail = pdf.text().substr(pdf.text().rfind("startxref"));
    const std::string body = pdf.text().substr(0, pdf.text().rfind("startxref"));
    EXPECT_EQ(
        readChain(body + tail + std::string(2048 - tail.size(), ' '), 7).entries.find(1)->offset, pdf.offsetOf(1));
    expectFailure([&] { readChain(body + tail + std::string(2049 - tail.size(), ' '), 7); }, "missing startxref");
    expectFailure([&] { readChain(body + tail + std::string(3000, ' '), 7); }, "missing startxref");
    // Without the header offset every stated position is seven bytes early.
    testing::expectFailure<CosParseException>([&] { (void)readChain(pdf.text(), 0); }, "expected integer, found CosToken(keyword endobj @28)");

    expectFailure([] { readChain("%PDF-1.7\nxref\n0 1\n0000000000 65535 x \ntrailer << >>\nstartxref\n9\n"); },
        "invalid xref entry type");
    expectFailure([] { readChain("%PDF-1.7\nxref\n0 1\n0000000000 65535 f \ntrailer [ ]\nstartxref\n9\n"); },
        "trailer is not a dictionary");
    expectFailure([] { readChain("%PDF-1.7\nstartxref\n999999\n"); }, "cross-reference offset out of range");
}

TEST(XrefReader, StreamFieldsWidthsAndIndex)
{
    // /W [0 2 0]: every entry in use, generation 0.
    const auto zeroType = readChain(xrefStream("/W [0 2 0] /Size 2", field(100, 2) + field(200, 2)));
    EXPECT_EQ(*zeroType.entries.find(1), CosXrefEntry::inUse(200, 0));

    // /Index [10 2 20]: the odd last element is ignored.
    const auto indexed = readChain(xrefStream("/W [1 2 1] /Size 30 /Index [10 2 20]",
        field(1, 1) + field(5, 2) + field(0, 1) + field(2, 1) + field(9, 2) + field(3, 1)));
    EXPECT_EQ(indexed.entries.size(), 2u);
    EXPECT_EQ(*indexed.entries.find(11), CosXrefEntry::compressed(9, 3));

    // A partial last entry stops every later subsection too.
    const auto partial = readChain(xrefStream("/W [1 2 1] /Size 30 /Index [0 2 10 2]",
        field(0, 1) + field(0, 2) + field(0, 1) + field(1, 1) + field(7, 2) + field(0, 1) + "\x01\x00"));
    EXPECT_EQ(partial.entries.size(), 2u);
    EXPECT_FALSE(partial.entries.contains(10));

    // 64-bit offsets survive; a field beyond the signed range stays unusable rather than wrapping.
    // Offsets beyond the reach of any file stay unusable rather than wrapping to a plausible one.
    const auto wide = readChain(xrefStream("/W [1 8 1] /Size 3",
        field(1, 1) + field(std::uint64_t { 1 } << 32, 8) + field(0, 1) + field(1, 1) + field(~std::uint64_t { 0 }, 8)
            + field(0, 1) + field(1, 1) + field(std::uint64_t { 1 } << 40, 8) + field(0, 1)));
    EXPECT_EQ(wide.entries.find(0)->offset, std::int64_t { 1 } << 32);
    EXPECT_EQ(wide.entries.find(1)->offset, -1);
    EXPECT_EQ(wide.entries.find(2)->offset, -1);

    // Types other than 0, 1 and 2 give no entry; a type-0 row is the shared free entry.
    const auto types = readChain(xrefStream(
        "/W [1 1 1] /Size 2", field(7, 1) + field(1, 1) + field(1, 1) + field(0, 1) + field(5, 1) + field(5, 1)));
    EXPECT_FALSE(types.entries.contains(0));
    EXPECT_EQ(*types.entries.find(1), CosXrefEntry {});
}

TEST(XrefReader, RefusesHostileStreamLayouts)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        { "/W [1 2] /Size 1", "invalid /W or /Size in cross-reference stream" },
        { "/W [1 2 1] /Size 1.0", "invalid /W or /Size in cross-reference stream" },
        { "/W [1 /A 1] /Size 1", "invalid /W entry" },
        { "/W [1 9 1] /Size 1", "invalid /W entry" },
        { "/W [1 -1 1] /Size 1", "invalid /W entry" },
        { "/W [1 2 1] /Size 1 /Index [0 /A]", "invalid /Index entry" },
        { "/W [1 2 1] /Size 1 /Index [0 -5]", "invalid /Index entry" },
        { "/W [1 2 1] /Size 1 /Index [9223372036854775807 2]", "invalid /Index entry" },
        // No data behind any entry: a few bytes must not declare millions of objects.
        { "/W [0 0 0] /Size 100000000", "cross-reference stream declares too many entries" },
        { "/W [0 0 0] /Size 1 /Index [0 60000 70000 60000]", "cross-reference stream declares too many entries" },
    };
    for (const auto& [dictionary, message] : cases) {
        SCOPED_TRACE(dictionary);
        expectFailure([&] { readChain(xrefStream(dictionary, "")); }, message);
    }
    // Within the bound, data-less entries are in use at offset 0.
    EXPECT_EQ(readChain(xrefStream("/W [0 0 0] /Size 3", "")).entries.size(), 3u);

    // A few kilobytes of Flate data holding one-byte entries for more objects than a file may have.
    const std::string packed = zlib(std::string(static_cast<std::size_t>(kMaxXrefEntries) + 1, '\x01'));
    expectFailure([&] { readChain(xrefStream("/W [1 0 0] /Size 9999999 /Filter /FlateDecode", packed)); },
        "cross-reference stream declares too many entries");
}

// An 8 KB file declaring every object number a file may hold took 17 s and 1.5 GB; three of its
// sections chained by /Prev took longer still.
TEST(XrefReader, RowsForEveryObjectNumberStayDenseAndChainsStopAtTheirDataCap)
{
    const std::string one = flateRowSections(1);
    ASSERT_LT(one.size(), 12000U);
    const CosXrefChain chain = readChain(one);
    EXPECT_EQ(chain.entries.size(), static_cast<std::size_t>(kMaxObjectNumber));
    EXPECT_EQ(*chain.entries.find(kMaxObjectNumber), CosXrefEntry::compressed(0, 0));
    EXPECT_LE(chain.entries.storageBytes(), std::size_t { 8 } * static_cast<std::size_t>(kMaxObjectNumber + 4096) + 65536);
    // Rows in use each need an object header of their own: a 12 KB file holds no million of them.
    expectFailure([&] { (void)readChain(flateRowSections(1, '\x01')); }, "cross-reference stream lists more objects than the file holds");

    // Two sections decode to 16 MiB - 2 bytes, within the cap; the third goes beyond it.
    EXPECT_EQ(readChain(flateRowSections(2)).entries.size(), static_cast<std::size_t>(kMaxObjectNumber));
    expectFailure([&] { (void)readChain(flateRowSections(3)); }, "decoded stream too large");
}

TEST(XrefReader, ObjectNumbersAndSizesBeyondWhatAFileMayHold)
{
    // Rows for numbers past the limit are not kept; a /Size past it is damage.
    const auto beyond = readChain("%PDF-1.7\nxref\n8388606 3\n0000000009 00000 n \n0000000009 00000 n \n"
                                  "0000000009 00000 n \ntrailer << /Size 8388608 >>\nstartxref\n9\n");
    EXPECT_EQ(beyond.entries.size(), 2u);
    EXPECT_EQ(beyond.entries.highestObjectNumber(), kMaxObjectNumber);
    for (const std::string size : { "9223372036854775807", "8388609", "-1" }) {
        expectFailure(
            [&] { (void)readChain("%PDF-1.7\nxref\n0 1\n0000000000 65535 f \ntrailer << /Size " + size + " >>\nstartxref\n9\n"); },
            "trailer /Size " + size + " out of range");
    }
}

} // namespace
} // namespace pdf
