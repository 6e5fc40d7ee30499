// Guards the editor: rotation written into the page itself, saving as one appended section, and
// rotated real files that independent readers accept.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <string>
#include <vector>

#include "document_test_support.h"
#include "pdf_cos/cos_exceptions.h"
#include "pdf_document/pdf_editor.h"

namespace pdf {
namespace {

using testing::fileOf;

// Two pages (objects 3 and 4) under a Pages node that gives them `inherited`; the first has `own`.
Bytes twoPages(const std::string& inherited, const std::string& own)
{
    // The place in the list sets the object number: the first body is object 2, so the pages land
    // on 3 and 4, as /Kids and /Parent expect.
    return fileOf({ "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 200 100] " + inherited + " >>",
                      "<< /Type /Page /Parent 2 0 R " + own + " >>", "<< /Type /Page /Parent 2 0 R >>" })
        .bytes();
}

// Each case is checked twice: on the open document right after the edit, and on the saved bytes
// opened again.
TEST(PdfEditorTest, RotationIsWrittenIntoThePageItself)
{
    struct Case {
        std::string inherited;
        std::string own;
        std::int64_t degrees;
        std::int64_t written;
    };
    // The written value is the page's effective rotation plus the turn, brought into 0..359: 270 +
    // 90 gives 0, and -90 gives 270. An own /Rotate of 45 is no quarter turn and counts as 0. A
    // full turn still writes a 0. The last turn lies near the bottom of the 64-bit range and is a
    // multiple of 360, so 90 stays 90.
    const std::vector<Case> cases = {
        { "/Rotate 270", "", 90, 0 },
        { "", "", -90, 270 },
        { "", "/Rotate 90", 180, 270 },
        { "", "/Rotate 45", 90, 90 },
        { "", "", 360, 0 },
        { "", "/Rotate 90", -9223372036854775800, 90 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inherited + " | " + c.own + " | " + std::to_string(c.degrees));
        const Bytes opened = twoPages(c.inherited, c.own);
        auto document = PdfDocument::open(opened);
        PdfEditor editor(document);
        editor.rotatePage(0, c.degrees);
        const auto page = document->page(0);
        EXPECT_EQ(page->rotation(), c.written);
        EXPECT_TRUE(editor.hasChanges());

        const Bytes saved = editor.save();
        // This must stop the test on a short result, because the comparison below reads
        // opened.size() bytes from `saved`.
        ASSERT_GT(saved.size(), opened.size());
        EXPECT_TRUE(std::equal(opened.begin(), opened.end(), saved.begin()));
        auto reopened = PdfDocument::open(saved);
        // The raw entry is read instead of rotation(), which would also accept an inherited value.
        const auto rotate = reopened->page(0)->dictionary()->getAs<CosInteger>("Rotate");
        ASSERT_TRUE(rotate);
        EXPECT_EQ(rotate->value(), c.written);
        // The second page gains no entry, so the turn went neither to it nor, by way of a shared
        // node, to both.
        EXPECT_FALSE(reopened->page(1)->dictionary()->containsKey("Rotate"));
    }
}

TEST(PdfEditorTest, RefusedTurnsChangeNothing)
{
    auto document = PdfDocument::open(twoPages("", ""));
    PdfEditor editor(document);
    try {
        editor.rotatePage(0, 45);
        ADD_FAILURE() << "no exception";
    } catch (const ArgumentError& e) {
        EXPECT_EQ(std::string(e.what()), "Invalid argument (degrees): must be a multiple of 90: 45");
    }
    // Index 2 is one past the last of the two pages.
    EXPECT_THROW(editor.rotatePage(2, 90), RangeError);
    EXPECT_FALSE(editor.hasChanges());
    EXPECT_FALSE(document->page(0)->dictionary()->containsKey("Rotate"));

    // A page dictionary written straight into /Kids has no object of its own to record.
    auto direct = PdfDocument::open(fileOf({ "<< /Type /Pages /Kids [<< /Type /Page >>] /Count 1 >>" }).bytes());
    PdfEditor directEditor(direct);
    try {
        // The index and the angle are both valid here, so only the missing object number can cause
        // the refusal.
        directEditor.rotatePage(0, 90);
        ADD_FAILURE() << "no exception";
    } catch (const ArgumentError& e) {
        EXPECT_EQ(e.message(), "object was not loaded from this document; use addObject");
    }
}

TEST(PdfEditorTest, SavingWithoutEditsStillAppendsASection)
{
    const Bytes opened = twoPages("", "");
    PdfEditor editor(PdfDocument::open(opened));
    EXPECT_FALSE(editor.hasChanges());
    const Bytes saved = editor.save();
    ASSERT_GT(saved.size(), opened.size());
    EXPECT_TRUE(std::equal(opened.begin(), opened.end(), saved.begin()));
    EXPECT_EQ(PdfDocument::open(saved)->pageCount(), 2);
    // The tail is exactly what save() adds after the opened bytes. It is asked for after save(),
    // so the two calls must also agree with each other.
    EXPECT_EQ(testing::joined(opened, editor.saveTail()), saved);
}

// The first page's rotation as pdfinfo reports it ("Page rot:"), or -1.
int firstPageRotation(const std::string& file)
{
    const auto output = testing::runPeerTool({ "pdfinfo", file });
    const std::size_t label = output ? output->find("Page rot:") : std::string::npos;
    // The label is 9 characters long; stoi skips the blanks after it and stops at the end of the
    // number.
    return label == std::string::npos ? -1 : std::stoi(output->substr(label + 9));
}

// The pixel width and height of the first page as pdftoppm renders it at 18 dpi.
std::pair<int, int> firstPagePixels(const std::string& file)
{
    // 18 dpi is a quarter of a point per pixel, so a 612 x 792 page gives about 153 x 198 pixels
    // and renders quickly.
    const auto ppm = testing::runPeerTool({ "pdftoppm", "-r", "18", "-f", "1", "-l", "1", file });
    int width = -1;
    int height = -1;
    // A binary PPM starts with "P6", then width and height as text. Without such output both stay
    // -1.
    if (ppm && ppm->starts_with("P6")) {
        std::sscanf(ppm->c_str() + 2, "%d %d", &width, &height);
    }
    return { width, height };
}

TEST(PdfEditorTest, RealFilesRotatedAndSavedStayCleanAndReportTheTurnedSize)
{
    if (!testing::haveTool("qpdf") || !testing::haveTool("pdfinfo") || !testing::haveTool("pdftoppm")) {
        GTEST_SKIP() << "qpdf, pdfinfo and pdftoppm are needed (scripts/install-deps installs them)";
    }
    std::vector<std::string> missing;
    const auto files = testing::realFilesWithManuals(missing);
    const testing::ScratchFolder folder;
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        auto document = PdfDocument::open(file.bytes);
        // Read before the edit, since the editor works on this same document.
        const int before = document->page(0)->rotation();
        PdfEditor editor(document);
        editor.rotatePage(0, 90);
        const Bytes saved = editor.save();
        ASSERT_TRUE(std::equal(file.bytes.begin(), file.bytes.end(), saved.begin()));

        const std::string original = folder.write("original.pdf", file.bytes);
        const std::string rotated = folder.write("rotated.pdf", saved);
        EXPECT_TRUE(testing::qpdfCheckClean(rotated));
        EXPECT_EQ(firstPageRotation(original), before);
        EXPECT_EQ(firstPageRotation(rotated), (before + 90) % 360);
        // The page is shown turned: its width and height swap.
        const auto [width, height] = firstPagePixels(original);
        // Two failed renderings would both give -1, -1 and pass the swap check below.
        ASSERT_GT(width, 0);
        EXPECT_EQ(firstPagePixels(rotated), std::make_pair(height, width));
        EXPECT_EQ(testing::pdfinfoPages(rotated), testing::pdfinfoPages(original));
    }
    // Reported only after the loop, so the files that are present are still checked.
    if (!missing.empty()) {
        GTEST_SKIP() << "documentation manuals missing (scripts/install-deps installs them): " << missing.front();
    }
}

} // namespace
} // namespace pdf
