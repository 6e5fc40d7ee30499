// The vector overlay of the Word conversion: which paths are painted, in which colour, width and
// clip, what counts as the page's background, and where the overlay stays transparent.

#include "conversion/vector_overlay.h"
#include "support/text_pdf_fixtures.h"

#include <pdf_document/pdf_document.h>

#include <QByteArray>
#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace host {
namespace {

// A Letter page: the overlay has 2 pixels a point, 1224 by 1584.
std::optional<QImage> overlayOf(const std::string& content, std::optional<pdf::PdfRect> cropBox = std::nullopt)
{
    // Without a crop box the fixture's own page size applies. An absent overlay is passed on as
    // nullopt, which keeps "nothing to draw" apart from a PNG that fails to decode: that one would
    // come back as a null image and fail the size checks.
    testing::FixturePdfPage page{testing::rawContent(content), {}};
    page.cropBox = cropBox;
    const auto document = pdf::PdfDocument::open(testing::fixturePdf({page}));
    const auto png = vectorOverlay(*document->page(0));
    if (!png) {
        return std::nullopt;
    }
    return QImage::fromData(QByteArrayView(png->data(), qsizetype(png->size())), "PNG");
}

// The overlay's pixel at a point of the page (y upwards), as straight RGBA.
QColor pixelAt(const QImage& overlay, double x, double y)
{
    // Rows run downwards, so y is counted from the last row: the point (200, 150) is column 400,
    // row 1584 - 1 - 300 = 1283. No crop offset is taken off, so this fits pages whose box starts
    // at the origin.
    return overlay.pixelColor(static_cast<int>(x * 2), overlay.height() - 1 - static_cast<int>(y * 2));
}

const QColor transparent(0, 0, 0, 0);

TEST(VectorOverlayTest, PaintsPathsInTheirColoursAndLeavesTheRestTransparent)
{
    struct Probe {
        double x;
        double y;
        QColor color;
    };
    struct Case {
        const char* label;
        std::string content;
        std::vector<Probe> probes;
    };
    // 0.5 of 255 is 127.5; the comparison below allows 2 either way, so the direction of rounding
    // does not matter.
    const QColor gray(128, 128, 128);
    // Probes sit where a wrong reading would show. The 20 point stroke of "rg and RG" is centred
    // on x = 100 and covers 90 to 110, so that edge is red and the middle blue. "cm" turns the 0
    // to 50 square into 100 to 200, so 190 is inside and 210 outside. For "s", (200, 200) lies on
    // the closing edge from (300, 300) back to (100, 100). The last curve passes x = (10 + 30 +
    // 600 + 200) / 8 = 105 and y = (10 + 600 + 600 + 10) / 8 = 152.5.
    const Case cases[] = {
        {"a black fill by default, nothing outside it", "100 100 200 100 re f", {{200, 150, Qt::black}, {50, 50, transparent}, {400, 150, transparent}}},
        {"k 0 0 0 1 fills black", "1 0 0 rg 0 0 0 1 k 100 100 200 100 re f", {{200, 150, Qt::black}}},
        {"rg and RG", "0 0 1 rg 1 0 0 RG 20 w 100 100 200 100 re B", {{200, 150, Qt::blue}, {100, 150, Qt::red}}},
        {"one number with sc fills gray", "0.5 sc 100 100 200 100 re f", {{200, 150, gray}}},
        {"three with scn fill RGB, four CMYK", "0 1 0 scn 100 100 50 50 re f 0 1 1 0 sc 200 100 50 50 re f",
         {{125, 125, Qt::green}, {225, 125, Qt::red}}},
        {"scn with only a pattern name leaves the fill", "1 0 0 rg /P1 scn 100 100 200 100 re f", {{200, 150, Qt::red}}},
        {"two numbers change nothing", "1 0 0 rg 0.2 0.3 sc 100 100 200 100 re f", {{200, 150, Qt::red}}},
        {"a colour is kept within 0 and 1", "2 -1 0 rg 100 100 200 100 re f", {{200, 150, Qt::red}}},
        {"g and G", "0 g 0 G 100 100 200 100 re f", {{200, 150, Qt::black}}},
        {"Q without q changes nothing", "Q 0 0 1 rg Q 100 100 200 100 re f", {{200, 150, Qt::blue}}},
        {"Q restores the fill", "0 0 1 rg q 1 0 0 rg Q 100 100 200 100 re f", {{200, 150, Qt::blue}}},
        {"cm scales and moves", "2 0 0 2 100 100 cm 0 0 50 50 re f", {{190, 190, Qt::black}, {210, 150, transparent}}},
        {"a clip by re W n", "100 100 100 100 re W n 0 0 612 792 re f", {{150, 150, Qt::black}, {300, 300, transparent}}},
        {"an even-odd clip leaves the hole out",
         "100 100 200 200 re 150 150 100 100 re W* n 0 0 612 792 re f", {{120, 120, Qt::black}, {200, 200, transparent}}},
        {"the clip waits for the painting operator", "0 0 1 rg 100 100 100 100 re W f 1 0 0 rg 0 0 612 792 re f",
         {{150, 150, Qt::red}, {300, 300, transparent}}},
        {"Q drops a clip", "q 100 100 100 100 re W n Q 0 0 612 792 re f", {{300, 300, Qt::black}}},
        {"h and s close the path", "10 w 100 100 m 300 100 l 300 300 l s", {{200, 100, Qt::black}, {200, 200, Qt::black}}},
        {"a line without a current point is not drawn", "10 w 300 100 l 300 300 l S 0 0 10 10 re f", {{300, 200, transparent}}},
        // At t = 1/2 a curve passes (P0 + 3 C1 + 3 C2 + P3) / 8.
        {"c: a curve through its control points", "6 w 10 10 m 10 200 200 200 200 10 c S", {{105, 152.5, Qt::black}}},
    };
    for (const Case& c : cases) {
        const auto overlay = overlayOf(c.content);
        ASSERT_TRUE(overlay) << c.label;
        // Has to hold before probing, because pixelAt turns points into pixels with this scale.
        ASSERT_EQ(overlay->size(), QSize(1224, 1584)) << c.label;
        for (const Probe& probe : c.probes) {
            const QColor got = pixelAt(*overlay, probe.x, probe.y);
            // Colour channels may be off by 2 for rounding, but alpha must match exactly: a
            // half-covered pixel counts neither as painted nor as transparent.
            const bool near = std::abs(got.red() - probe.color.red()) <= 2 && std::abs(got.green() - probe.color.green()) <= 2 &&
                              std::abs(got.blue() - probe.color.blue()) <= 2 && got.alpha() == probe.color.alpha();
            EXPECT_TRUE(near) << c.label << " at (" << probe.x << ", " << probe.y << "): " << got.name(QColor::HexArgb).toStdString()
                              << " instead of " << probe.color.name(QColor::HexArgb).toStdString();
        }
    }
}

TEST(VectorOverlayTest, VAndYTakeTheirMissingControlPointFromTheCurvesEnds)
{
    // Both operators get the same four numbers and read them differently. v takes (10, 300) as its
    // second control point and the current point (10, 10) as its first; y takes (10, 300) as its
    // first and the end point (300, 300) as its second. Each is compared with the c operator
    // spelled out in full.
    const auto v = overlayOf("6 w 10 10 m 10 300 300 300 v S");
    const auto vAsCurve = overlayOf("6 w 10 10 m 10 10 10 300 300 300 c S");
    const auto y = overlayOf("6 w 10 10 m 10 300 300 300 y S");
    const auto yAsCurve = overlayOf("6 w 10 10 m 10 300 300 300 300 300 c S");
    ASSERT_TRUE(v && vAsCurve && y && yAsCurve);
    EXPECT_TRUE(*v == *vAsCurve) << "v starts at the current point";
    EXPECT_TRUE(*y == *yAsCurve) << "y ends at its end point";
    // Without this, an implementation treating v and y alike could not be told apart from one
    // where the two shapes happen to match.
    EXPECT_FALSE(*v == *y);
}

TEST(VectorOverlayTest, LineWidthsBelowZeroDrawTheThinnestLine)
{
    // Width 0 is the thinnest line a device draws: one pixel, where 5 points would be ten.
    for (const auto& [content, wide] : {std::pair{std::string("5 w 100 300 m 500 300 l S"), true},
                                        std::pair{std::string("5 w -3 w 100 300 m 500 300 l S"), false}}) {
        const auto overlay = overlayOf(content);
        ASSERT_TRUE(overlay) << content;
        EXPECT_GT(pixelAt(*overlay, 300, 300).alpha(), 0) << content;
        // A 5 point line at y 300 covers 297.5 to 302.5, so 302 is painted; the thinnest line does
        // not reach it. The second content sets 5 before -3, so if the negative width were ignored
        // the line would stay wide and fail here.
        EXPECT_EQ(pixelAt(*overlay, 300, 302).alpha() > 0, wide) << content;
    }
}

TEST(VectorOverlayTest, AWhitePageBackgroundIsNoOverlayAndNothingPaintedIsNone)
{
    struct Case {
        const char* label;
        std::string content;
        bool overlay;
    };
    // The limits sit close to 95 percent: 582 / 612 is 95.1 and 753 / 792 is 95.08, so both sides
    // pass, while 570 / 612 is 93.1 and the white rectangle is painted. A gray of 0.98 still
    // counts as white and 0.9 does not. The path must be filled, as a white stroke alone is
    // painted. Under the half-size matrix the coordinates in the path are measured, 612 by 792,
    // not the 306 by 396 it covers.
    const Case cases[] = {
        {"a white rectangle over the crop box", "1 g 0 0 612 792 re f", false},
        {"white by rg, k and sc", "1 1 1 rg 0 0 612 792 re f 0 0 0 0 k 0 0 612 792 re f 0.98 sc 0 0 612 792 re f", false},
        {"just over 95 percent of the crop box each way", "1 g 10 10 582 753 re f", false},
        {"a light gray one (0.9)", "0.9 g 0 0 612 792 re f", true},
        {"a white one under 95 percent wide", "1 g 0 0 570 792 re f", true},
        {"white stroked only", "1 G 1 g 0 0 612 792 re S", true},
        {"white filled and stroked", "1 g 0 0 612 792 re B", false},
        {"in its own user space: drawn half size, the path is still the page's size", "0.5 0 0 0.5 0 0 cm 1 g 0 0 612 792 re f",
         false},
        {"text and pictures are not paths", "BT /F1 12 Tf 72 700 Td (Hello) Tj ET q 100 0 0 100 0 0 cm /Im0 Do Q", false},
        {"a path ended by n is not painted", "100 100 200 100 re n", false},
        {"content that does not parse", "100 100 200 100 re f (unterminated", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(overlayOf(c.content).has_value(), c.overlay) << c.label;
    }

    // The background's clip still applies to what follows.
    const auto clipped = overlayOf("1 g 0 0 600 780 re W f 0 0 1 rg 0 0 612 792 re f");
    ASSERT_TRUE(clipped);
    EXPECT_EQ(pixelAt(*clipped, 300, 300), QColor(Qt::blue));
    // The 600 by 780 rectangle is over 95 percent each way and so is left out as background, yet
    // its W still limits the blue fill. The point (606, 786) lies outside it and stays
    // transparent.
    EXPECT_EQ(pixelAt(*clipped, 606, 786).alpha(), 0);
}

TEST(VectorOverlayTest, TheBackgroundIsMeasuredAgainstTheCropBoxAndTheOverlayCoversIt)
{
    // A crop box of 300 by 400 from (100, 100): a white rectangle of its size is the background.
    const pdf::PdfRect crop{100, 100, 400, 500};
    // 300 of 612 points is about half the page's width, so this rectangle is the background only
    // when measured against the crop box.
    EXPECT_FALSE(overlayOf("1 g 100 100 300 400 re f", crop));
    const auto overlay = overlayOf("0 0 1 rg 100 100 50 50 re f", crop);
    ASSERT_TRUE(overlay);
    EXPECT_EQ(overlay->size(), QSize(600, 800));
    // The blue square runs from 100 to 150 on the page, which is columns 0 to 99 and the lowest
    // 100 rows of the 800. Column 10, row 790 is inside. Column 110, row 690 is just past its top
    // right corner, so an offset or flipped overlay fails one of the two checks. pixelAt is not
    // used because it takes off no crop origin.
    EXPECT_EQ(overlay->pixelColor(10, 790), QColor(Qt::blue)) << "the crop box's corner is the overlay's";
    EXPECT_EQ(overlay->pixelColor(110, 690).alpha(), 0);
}

} // namespace
} // namespace host
