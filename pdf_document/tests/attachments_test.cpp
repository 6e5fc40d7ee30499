// Guards the embedded-file read model: name-tree order and loops, file entries without a
// stream, files that only annotations carry, PDF dates, and a file whose attachments qpdf wrote.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "document_test_support.h"
#include "fixture_files.h"
#include "pdf_document/pdf_attachments.h"

namespace pdf {
namespace {

using testing::TestPdfBuilder;

// Three of these tests hand PDF bytes to PdfDocument::open and pass the opened document to
// PdfAttachments::of, whose result keeps two separate lists: files() for the catalog's name tree
// and annotationFiles() for page annotations. The date test calls parseDate directly on strings.
// Expected times are built as whole UTC seconds, so a date with a zone offset is compared after
// conversion. The tests share no state, and the last one also compares its result with an outside
// tool when that is installed.
std::chrono::sys_seconds utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    return std::chrono::sys_days { std::chrono::year { year } / month / day } + std::chrono::hours { hour } + std::chrono::minutes { minute }
        + std::chrono::seconds { second };
}

// Names stay optional, so an entry without one shows up as nullopt in the comparison, which checks
// order and count as well.
std::vector<std::optional<std::string>> namesOf(const std::vector<PdfEmbeddedFile>& files)
{
    std::vector<std::optional<std::string>> names;
    for (const auto& file : files) {
        names.push_back(file.name);
    }
    return names;
}

TEST(AttachmentsTest, NameTreeAndAnnotationFiles)
{
    TestPdfBuilder file;
    // Objects 5 and 6 both list 5 as a kid, so a reader that followed every reference would never
    // finish. Among the pairs, 7 is not a string key, (odd) has no value and 5 is not a
    // dictionary, so none of those gives an entry.
    file.object(1, "<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles 5 0 R >> >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .object(3, "<< /Type /Page /Parent 2 0 R /Annots [20 0 R 21 0 R 22 0 R] >>")
        // The root's own pairs come before its kids'; a kid refers back to the root.
        .object(5, "<< /Names [(root) 10 0 R 7 (skipped key) (odd)] /Kids [6 0 R 5 0 R] >>")
        .object(6, "<< /Names [(kid) 11 0 R (not a dictionary) 5 (no stream) << /F (bare.txt) >>] /Kids [5 0 R] >>")
        .object(10, "<< /Type /Filespec /F (old.txt) /UF (new.txt) /Desc (Notes) /EF << /F 12 0 R /UF 13 0 R >> >>")
        .object(11, "<< /Type /Filespec /F (kid.bin) /UF 5 /EF << /F 12 0 R /UF (no stream) >> >>")
        .object(12, "<< /Length 1 >>\nstream\nx\nendstream")
        .object(13, "<< /Length 1 /Type /EmbeddedFile /Subtype /text#2Fplain /Params << /Size 1 /CheckSum <00ff> "
                    "/CreationDate (D:20240131120000+02'00) /ModDate 14 0 R >> >>\nstream\ny\nendstream")
        .object(14, "(D:2024)")
        .object(20, "<< /Subtype /FileAttachment /FS << /UF (attached.txt) >> >>")
        .object(21, "<< /Subtype /FileAttachment /FS 99 0 R >>")
        .object(22, "<< /Subtype /Link /FS << /UF (link.txt) >> >>")
        .table("<< /Size 23 /Root 1 0 R >>");
    const auto document = PdfDocument::open(file.bytes());
    const auto attachments = PdfAttachments::of(*document);
    using Names = std::vector<std::optional<std::string>>;
    ASSERT_EQ(namesOf(attachments.files()), (Names { "root", "kid", "no stream" }));
    const PdfEmbeddedFile& root = attachments.files()[0];
    // /UF wins over /F when both are strings.
    EXPECT_EQ(root.fileName, "new.txt");
    EXPECT_EQ(root.description, "Notes");
    ASSERT_TRUE(root.stream);
    // The same preference applies inside /EF: /UF points to object 13, /F to object 12.
    EXPECT_EQ(testing::objectNumberOf(*document, *root.stream), 13);
    EXPECT_EQ(root.subtype, "text/plain");
    EXPECT_EQ(root.size, 1);
    EXPECT_EQ(root.checkSum, (Bytes { 0x00, 0xFF }));
    // 12:00 at +02'00 is 10:00 UTC.
    EXPECT_EQ(root.creationDate, utc(2024, 1, 31, 10));
    // /ModDate is a reference to object 14, which holds only a year; month and day then count as
    // 1.
    EXPECT_EQ(root.modificationDate, utc(2024, 1, 1));
    const PdfEmbeddedFile& kid = attachments.files()[1];
    // Here /UF is the number 5, so the name falls back to /F.
    EXPECT_EQ(kid.fileName, "kid.bin");
    // The /UF entry of /EF is a string and not a stream, so the stream also falls back to /F,
    // object 12.
    EXPECT_EQ(testing::objectNumberOf(*document, *kid.stream), 12);
    EXPECT_FALSE(kid.subtype);
    // A file specification without /EF is still listed, just with no stream.
    EXPECT_FALSE(attachments.files()[2].stream);
    // Only the annotation with a /Filespec dictionary gives an entry, without a name.
    ASSERT_EQ(attachments.annotationFiles().size(), 1U);
    EXPECT_EQ(attachments.annotationFiles()[0].fileName, "attached.txt");
    EXPECT_FALSE(attachments.annotationFiles()[0].name);
}

TEST(AttachmentsTest, AnnotationFilesAloneLeaveTheFileListEmpty)
{
    TestPdfBuilder file;
    // This catalog has no /Names at all, so the single annotation file must appear in its own list
    // and not leak into files().
    file.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .object(3, "<< /Type /Page /Parent 2 0 R /Annots [4 0 R] >>")
        .object(4, "<< /Subtype /FileAttachment /FS << /F (a.txt) >> >>")
        .table("<< /Size 5 /Root 1 0 R >>");
    const auto attachments = PdfAttachments::of(*PdfDocument::open(file.bytes()));
    EXPECT_TRUE(attachments.files().empty());
    EXPECT_EQ(attachments.annotationFiles().size(), 1U);
}

TEST(AttachmentsTest, PdfDates)
{
    struct Case {
        std::string text;
        std::optional<std::chrono::sys_seconds> time;
    };
    // The D: prefix is optional, but "D:20" lacks a full year and gives nothing. An offset of
    // -05'30' moves 12:00 to 17:30 UTC. An unreadable month counts as 1 while the day after it is
    // still read, month 13 rolls over into January 2025, and a cut-off offset such as +0 is
    // ignored.
    const std::vector<Case> cases {
        { "D:20240131", utc(2024, 1, 31) },
        { "D:20240131120000+02'00", utc(2024, 1, 31, 10) },
        { "D:20240131120000-05'30'", utc(2024, 1, 31, 17, 30) },
        { "20240131235959Z", utc(2024, 1, 31, 23, 59, 59) },
        { "D:2024", utc(2024, 1, 1) },
        { "D:20", std::nullopt },
        { "D:2024xx31", utc(2024, 1, 31) },
        { "D:20241301", utc(2025, 1, 1) },
        { "D:20240131120000+0", utc(2024, 1, 31, 12) },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PdfAttachments::parseDate(c.text), c.time) << c.text;
    }
}

TEST(AttachmentsTest, FilesThatQpdfEmbeddedMatchPdfdetach)
{
    const auto bytes = testing::readFixture("engine/forms/attachments.pdf");
    const auto attachments = PdfAttachments::of(*PdfDocument::open(bytes));
    ASSERT_EQ(attachments.files().size(), 2U);
    EXPECT_EQ(attachments.files()[1].description, "Plain notes");
    EXPECT_EQ(attachments.files()[1].subtype, "text/plain");
    EXPECT_EQ(attachments.files()[1].size, 11);
    EXPECT_EQ(attachments.files()[1].creationDate, utc(2024, 1, 31, 10));
    // The checks above need no tool, so a machine without pdfdetach skips only the comparison of
    // listings.
    if (!testing::haveTool("pdfdetach")) {
        GTEST_SKIP() << "pdfdetach is not installed";
    }
    const auto listing = testing::runPeerTool({ "pdfdetach", "-list", "-enc", "UTF-8", testing::fixturePath("engine/forms/attachments.pdf") });
    ASSERT_TRUE(listing);
    std::ostringstream ours;
    // Rebuilds the expected listing as text: a count line, then one line per file numbered from 1,
    // so index 0 is printed as "1: ".
    ours << attachments.files().size() << " embedded files\n";
    for (std::size_t i = 0; i < attachments.files().size(); ++i) {
        ours << i + 1 << ": " << attachments.files()[i].fileName.value_or("") << "\n";
    }
    EXPECT_EQ(*listing, ours.str());
}

} // namespace
} // namespace pdf
