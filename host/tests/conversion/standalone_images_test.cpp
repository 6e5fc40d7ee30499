// Standalone pictures of the Word conversion: which image drawings the content scan records (the
// eight operators it follows, the rectangular clip, the cap of fifty), which of them are carried
// (crop, header zone, covered lines, duplicates), and the PNG of a picture's rectangle.

#include "conversion/page_space.h"
#include "conversion/standalone_images.h"
#include "conversion/text_line.h"
#include "support/text_pdf_fixtures.h"

#include <palvex_pdf/core/memory_pdf_document.h>

#include <pdf_document/pdf_document.h>

#include <QByteArray>
#include <QImage>

#include <gtest/gtest.h>

#include <string>

namespace host {
namespace {

// Tests three steps of the picture handling separately, on PDFs built in memory or on bare
// rectangles. Content strings become a page through pictures(), and the drawings that
// imagePlacements records there are compared with the expected boxes. selectStandaloneImages gets
// boxes and text lines directly, without a PDF, and the PNG from renderImage is decoded and probed
// at single pixels. Rectangles are left, bottom, right, top in points, with y growing upwards. The
// tables use EXPECT with a label, so one failing row does not hide the others.
std::string describePlacements(const std::vector<ImagePlacement>& placements)
{
    std::string out;
    for (const ImagePlacement& p : placements) {
        out += p.bounds.toString() + " ";
    }
    return out;
}

// A Letter page drawing `content`, with the red picture "Im0", the blue "Im1" and the form "Fm0".
pdf::Bytes pictures(const std::string& content, int rotate = 0)
{
    testing::FixturePdfPage page{testing::rawContent(content), {}};
    page.rotate = rotate;
    // The form sits beside the two images so that the same Do operator can be tried on both kinds.
    // The images' 2 by 2 pixels do not affect the expected boxes, since a PDF image fills the unit
    // square and the matrix alone gives its size.
    page.xObjects = {testing::solidImage("Im0", 0xFF0000), testing::solidImage("Im1", 0x0000FF),
                     testing::FixtureXObject{"Fm0", 1, 1, "", {}, "Form"}};
    return testing::fixturePdf({page});
}

std::vector<ImagePlacement> imageDrawingsOf(const std::string& content)
{
    const auto document = pdf::PdfDocument::open(pictures(content));
    // The document is a local that stays open during the scan; the placements are returned by
    // value and outlive it.
    return imagePlacements(*document->page(0));
}

// The line has no pieces, only a box and its top as the anchor, which is enough for the selection
// cases.
TextLine lineAt(const pdf::PdfRect& bounds) { return TextLine{{}, bounds, bounds.top}; }

TEST(StandaloneImagesTest, TheScanRecordsImageDrawingsUnderTheCtmAndTheRectangularClip)
{
    struct Case {
        const char* label;
        std::string content;
        std::vector<pdf::PdfRect> expected;
    };
    std::string fiftyOne;
    for (int i = 0; i < 51; ++i) {
        // Picture i has its left edge at 10 + 11i, so each box is different and tells which
        // drawing it came from. The q and Q around each one keep the matrices from multiplying up.
        fiftyOne += "q 10 0 0 10 " + std::to_string(10 + i * 11) + " 20 cm /Im0 Do Q ";
    }
    // Each expected box is the unit square taken through the matrices, then cut by the clip. In
    // the first row the inner matrix puts y between 650 and 700, and the flip about 792 turns that
    // into 92 to 142. In the turned row x is 200 - 50v and y is 300 + 100u, which gives 150 to 200
    // and 300 to 400. The clip rows draw a picture from 0 to 200, so a clip that applies shows as
    // a smaller box and one that is ignored leaves the full 200.
    const Case cases[] = {
        {"a flip, then the picture's own matrix", "q 1 0 0 -1 0 792 cm q 100 0 0 -50 10 700 cm /Im0 Do Q Q", {{10, 92, 110, 142}}},
        {"7 points wide: not a picture; 8 by 8: one", "q 7 0 0 20 10 10 cm /Im0 Do Q q 8 0 0 8 30 30 cm /Im0 Do Q", {{30, 30, 38, 38}}},
        {"clipped by re W n", "q 50 50 100 100 re W n 200 0 0 200 0 0 cm /Im0 Do Q", {{50, 50, 150, 150}}},
        {"W* clips as W does", "q 50 50 100 100 re W* n 200 0 0 200 0 0 cm /Im0 Do Q", {{50, 50, 150, 150}}},
        {"clipped by a curve: the whole picture", "q 0 0 m 100 200 l 200 0 l h W n 200 0 0 200 0 0 cm /Im0 Do Q", {{0, 0, 200, 200}}},
        {"only the last rectangle of the path counts", "q 0 0 10 10 re 50 50 100 100 re W n 200 0 0 200 0 0 cm /Im0 Do Q",
         {{50, 50, 150, 150}}},
        {"a clip without n never applies", "q 50 50 100 100 re W 200 0 0 200 0 0 cm /Im0 Do Q", {{0, 0, 200, 200}}},
        {"q forgets a pending clip", "50 50 100 100 re W q n 200 0 0 200 0 0 cm /Im0 Do Q", {{0, 0, 200, 200}}},
        {"Q restores the clip", "q 50 50 100 100 re W n Q 200 0 0 200 0 0 cm /Im0 Do", {{0, 0, 200, 200}}},
        {"clips intersect", "q 0 0 100 100 re W n 50 50 100 100 re W n 200 0 0 200 0 0 cm /Im0 Do Q", {{50, 50, 100, 100}}},
        {"Q without q changes nothing", "Q Q 100 0 0 50 10 20 cm /Im0 Do", {{10, 20, 110, 70}}},
        {"a turned picture takes its bounds", "q 0 100 -50 0 200 300 cm /Im1 Do Q", {{150, 300, 200, 400}}},
        {"a form, an unknown name and a number are not pictures",
         "q 100 0 0 100 0 0 cm /Fm0 Do /Nothing Do 5 Do Q", {}},
    };
    for (const Case& c : cases) {
        const auto placements = imageDrawingsOf(c.content);
        std::vector<ImagePlacement> expected;
        for (const pdf::PdfRect& r : c.expected) {
            expected.push_back({r});
        }
        EXPECT_EQ(placements, expected) << c.label << ": " << describePlacements(placements);
    }
    const auto capped = imageDrawingsOf(fiftyOne);
    // This is an ASSERT because back() on an empty vector would be undefined. The fiftieth picture
    // has i = 49, so its left edge is 10 + 539 = 549; a fifty-first would start at 560.
    ASSERT_EQ(capped.size(), maxImagePlacements);
    EXPECT_EQ(capped.back().bounds, (pdf::PdfRect{549, 20, 559, 30})) << "the fiftieth is the last";
    // The picture is complete before the unclosed string begins, so an empty result shows that the
    // scan drops everything, not just the broken tail.
    EXPECT_TRUE(imageDrawingsOf("q 100 0 0 100 0 0 cm /Im0 Do Q (unterminated").empty())
        << "content that does not parse gives no pictures, not those before the break";
}

TEST(StandaloneImagesTest, PicturesAreFoundInTheDisplayedPage)
{
    const auto document = pdf::PdfDocument::open(pictures("q 100 0 0 50 200 300 cm /Im0 Do Q", 90));
    const pdf::PdfPage& page = *document->page(0);
    // The expected box comes from PageSpace, and the fixed numbers below pin that mapping too.
    // With a quarter turn, x becomes the old y (300 to 350) and y becomes 612 minus the old x (312
    // to 412).
    const std::vector<ImagePlacement> expected{{PageSpace::of(page).fromUserSpace(pdf::PdfRect{200, 300, 300, 350})}};
    EXPECT_EQ(imagePlacements(page), expected);
    EXPECT_EQ(expected[0].bounds, (pdf::PdfRect{300, 312, 350, 412}));
}

TEST(StandaloneImagesTest, SelectionKeepsPicturesThatCarryTheirOwnText)
{
    // A whole Letter page; the header logo rows below take their widths as shares of its 612
    // points.
    const pdf::PdfRect crop{0, 0, 612, 792};
    struct Case {
        const char* label;
        std::vector<pdf::PdfRect> placements;
        std::vector<pdf::PdfRect> lines;
        std::vector<pdf::PdfRect> expected;
    };
    // Duplicates are compared after rounding: 10.4 and 9.6 both give 10, while 10.5 no longer
    // matches 10. For lines the share inside the picture counts: 120 to 320 against a right edge
    // of 300 has 180 of 200 points inside, while 200 to 400 has only half and drops the picture.
    // The header exception needs both a narrow picture and a high one: the top quarter starts at
    // 594, so the last picture, about 27 percent wide, fails because its top is at 590.
    const Case cases[] = {
        {"cut to the crop box", {{-50, -50, 100, 100}}, {}, {{0, 0, 100, 100}}},
        {"under 8 points once cut", {{-50, 0, 7.5, 100}}, {}, {}},
        {"the same picture twice (to whole points) is kept once", {{10, 10, 110, 110}, {10.4, 9.6, 110.3, 109.9}}, {},
         {{10, 10, 110, 110}}},
        {"different at whole points: both", {{10, 10, 110, 110}, {10.5, 10, 110.5, 110}}, {},
         {{10, 10, 110, 110}, {10.5, 10, 110.5, 110}}},
        {"a full-page picture keeps all its lines", {{0, 0, 612, 792}}, {{72, 700, 300, 712}, {72, 100, 500, 112}},
         {{0, 0, 612, 792}}},
        {"a picture half over a line is dropped", {{100, 100, 300, 300}}, {{200, 200, 400, 212}}, {}},
        {"a line 90 percent inside counts as inside", {{100, 100, 300, 300}}, {{120, 200, 320, 212}}, {{100, 100, 300, 300}}},
        {"a line just touching the picture does not count", {{100, 100, 300, 300}}, {{300, 200, 400, 212}},
         {{100, 100, 300, 300}}},
        {"a header logo 30 percent wide half over a heading is kept", {{36, 700, 36 + 0.3 * 612, 780}}, {{100, 740, 500, 760}},
         {{36, 700, 36 + 0.3 * 612, 780}}},
        {"a logo 40 percent wide is no header logo", {{36, 700, 36 + 0.4 * 612, 780}}, {{100, 740, 500, 760}}, {}},
        {"a small picture below the top quarter is no header logo", {{36, 500, 200, 590}}, {{100, 540, 500, 560}}, {}},
    };
    for (const Case& c : cases) {
        std::vector<ImagePlacement> placements;
        for (const pdf::PdfRect& r : c.placements) {
            placements.push_back({r});
        }
        std::vector<TextLine> lines;
        for (const pdf::PdfRect& r : c.lines) {
            lines.push_back(lineAt(r));
        }
        std::vector<ImagePlacement> expected;
        for (const pdf::PdfRect& r : c.expected) {
            expected.push_back({r});
        }
        const auto kept = selectStandaloneImages(placements, crop, lines);
        EXPECT_EQ(kept, expected) << c.label << ": " << describePlacements(kept);
    }
}

TEST(StandaloneImagesTest, APictureRendersAsAPngOfItsRectangleOnWhite)
{
    // The red picture fills the left half of the rectangle asked for; the right half is paper.
    const pdf::Bytes bytes = pictures("q 100 0 0 80 100 300 cm /Im0 Do Q");
    // The view does not own its data, so the bytes stay in a named variable that outlives the
    // rendering.
    const app::MemoryPdfDocument rendering(QByteArrayView(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
    ASSERT_TRUE(rendering.ready());
    const PageRendering page{rendering.document(), 0, PageSpace({0, 0, 612, 792}, 0)};
    const auto png = renderImage(page, {100, 300, 300, 380});
    ASSERT_TRUE(png);
    const QImage image = QImage::fromData(QByteArrayView(png->data(), qsizetype(png->size())), "PNG");
    // The rectangle is 200 by 80 points, and 2.5 times that is 500 by 200.
    ASSERT_EQ(image.size(), QSize(500, 200)) << "2.5 pixels a point";
    EXPECT_EQ(image.pixelColor(10, 10), QColor(Qt::red));
    // The picture ends halfway across, at pixel 250. Probing at 240 and 260 stays clear of any
    // smoothing along that edge.
    EXPECT_EQ(image.pixelColor(240, 190), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(260, 10), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(490, 190), QColor(Qt::white));

    // Reaching past the page's right edge, where there is only white.
    const auto large = renderImage(page, {0, 0, 1000, 800});
    ASSERT_TRUE(large);
    const QImage largeImage = QImage::fromData(QByteArrayView(large->data(), qsizetype(large->size())), "PNG");
    // At 2.5 pixels a point this would be 2500 by 2000, so the limit brings the scale down to 2
    // for both sides.
    EXPECT_EQ(largeImage.size(), QSize(2000, 1600)) << "at most 2000 pixels on the longer side";
    // Image rows count down from the top while page points count up, hence the subtraction. At 2
    // pixels a point this is the point 150, 340, inside the picture that covers 100 to 200 and 300
    // to 380.
    EXPECT_EQ(largeImage.pixelColor(300, 1600 - 1 - 340 * 2), QColor(Qt::red));
    // Pixel 1990 is 995 points across, well past the page's 612, so the area outside the page has
    // to be white as well.
    EXPECT_EQ(largeImage.pixelColor(1990, 10), QColor(Qt::white));
    EXPECT_FALSE(renderImage(page, {0, 0, 0, 10})) << "no area";
}

} // namespace
} // namespace host
