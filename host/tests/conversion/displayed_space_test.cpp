// The Word conversion's pictures and overlay on turned and cropped pages: the picture's place,
// its rendering and the overlay's paths all agree with pdftoppm's rendering of the page as shown.

#include "conversion/page_space.h"
#include "conversion/standalone_images.h"
#include "conversion/vector_overlay.h"
#include "support/conversion_fixtures.h"
#include "support/text_pdf_fixtures.h"

#include <palvex_pdf/core/memory_pdf_document.h>

#include <pdf_document/pdf_document.h>

#include <QByteArray>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace host {
namespace {

// The box, in points from the image's lower-left corner, of the pixels that pass `is`; the image
// has `scale` pixels a point (pdftoppm's at 144 dpi has 2).
std::optional<pdf::PdfRect> boxOf(const QImage& image, const std::function<bool(const QColor&)>& is, double scale = 2)
{
    // The box starts inside out, so the first matching pixel sets all four edges. An image without
    // a match, a null one included, leaves `right` at -1, and the result is empty.
    int left = image.width();
    int right = -1;
    int top = image.height();
    int bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (is(image.pixelColor(x, y))) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    if (right < 0) {
        return std::nullopt;
    }
    // Image rows count down from the top and page points count up from the bottom, so the vertical
    // edges swap. `right` and `bottom` are the last matching pixels, hence the 1 added to get
    // their far edge. In an image 1584 pixels high at scale 2, rows 884 to 983 give a bottom of
    // (1584 - 983 - 1) / 2 = 300 and a top of (1584 - 884) / 2 = 350.
    const double height = image.height();
    return pdf::PdfRect{left / scale, (height - bottom - 1) / scale, (right + 1) / scale, (height - top) / scale};
}

// Edge pixels blended with the page do not count: half red on white is about (255, 128, 128), and
// its green is over 60. The alpha test drops pixels that are mostly transparent.
bool isRed(const QColor& c) { return c.alpha() > 128 && c.red() > 200 && c.green() < 60 && c.blue() < 60; }
bool isBlue(const QColor& c) { return c.alpha() > 128 && c.blue() > 200 && c.red() < 60 && c.green() < 60; }

void expectAgrees(const std::optional<pdf::PdfRect>& ours, const std::optional<pdf::PdfRect>& theirs, const char* what)
{
    // Both boxes must exist before they are read below. The assertion leaves only this helper, so
    // the calling test goes on to its next check.
    ASSERT_TRUE(ours && theirs) << what;
    // One point is two pixels of pdftoppm's image, which leaves room for the blended edge pixels
    // that the colour tests drop.
    constexpr double tolerance = 1;
    EXPECT_TRUE(std::abs(ours->left - theirs->left) <= tolerance && std::abs(ours->right - theirs->right) <= tolerance &&
                std::abs(ours->bottom - theirs->bottom) <= tolerance && std::abs(ours->top - theirs->top) <= tolerance)
        << what << ": ours " << ours->toString() << ", pdftoppm " << theirs->toString();
}

QImage decoded(const app::SecureBytes& png) { return QImage::fromData(QByteArrayView(png.data(), qsizetype(png.size())), "PNG"); }

TEST(DisplayedSpaceTest, PicturesTheirRenderingsAndTheOverlayAgreeWithPdftoppmOnTurnedAndCroppedPages)
{
    const auto pdftoppm = testing::tool("pdftoppm");
    if (!pdftoppm) {
        GTEST_SKIP() << "pdftoppm is needed (Debian package poppler-utils)";
    }
    struct Variant {
        const char* label;
        std::optional<pdf::PdfRect> cropBox;
        int rotate;
    };
    // A rectangle lists left, bottom, right, top, so the crop box is 540 by 720 points. The
    // quarter turns swap width and height.
    const Variant variants[] = {
        {"turned by /Rotate 90", std::nullopt, 90},
        {"cropped at (36, 36) and turned by /Rotate 270", pdf::PdfRect{36, 36, 576, 756}, 270},
        {"cropped at (36, 36), upright", pdf::PdfRect{36, 36, 576, 756}, 0},
    };
    const QTemporaryDir folder;
    for (const Variant& variant : variants) {
        SCOPED_TRACE(variant.label);
        // A red picture and a blue rectangle, neither symmetric about any axis of the page.
        testing::FixturePdfPage page{testing::rawContent("q 100 0 0 50 200 300 cm /Im0 Do Q 0 0 1 rg 400 500 80 40 re f"), {}};
        // The picture covers x 200 to 300 and y 300 to 350, the rectangle x 400 to 480 and y 500
        // to 540. Both lie inside the crop box, so cropping shifts them but cuts nothing off:
        // upright, the picture moves to (164, 264).
        page.cropBox = variant.cropBox;
        page.rotate = variant.rotate;
        page.xObjects = {testing::solidImage("Im0", 0xFF0000)};
        const pdf::Bytes bytes = testing::fixturePdf({page});
        const QString path = testing::writeFixture(QDir(folder.path()), QStringLiteral("page.pdf"), bytes);
        const QString prefix = QDir(folder.path()).filePath(QStringLiteral("shown"));
        // `-cropbox` renders the crop box instead of the media box, and `-singlefile` keeps a page
        // number out of the name. Each variant writes the same shown.png, so a failed run has to
        // stop here before an earlier variant's image is read.
        ASSERT_EQ(QProcess::execute(*pdftoppm, {QStringLiteral("-cropbox"), QStringLiteral("-r"), QStringLiteral("144"),
                                                QStringLiteral("-png"), QStringLiteral("-singlefile"), path, prefix}),
                  0);
        const QImage shown(prefix + QStringLiteral(".png"));
        ASSERT_FALSE(shown.isNull());

        const auto document = pdf::PdfDocument::open(bytes);
        const pdf::PdfPage& pdfPage = *document->page(0);
        const PageSpace space = PageSpace::of(pdfPage);
        const std::vector<ImagePlacement> pictures = standaloneImages(pdfPage, {});
        // The blue rectangle is a path and must not be counted as a picture.
        ASSERT_EQ(pictures.size(), 1u);
        expectAgrees(pictures[0].bounds, boxOf(shown, isRed), "the picture's place");

        const app::MemoryPdfDocument rendering(QByteArrayView(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
        const PageRendering renderable{rendering.document(), 0, space};
        // The picture with 20 points of page around it: the picture lies 20 points in.
        const auto png = renderImage(renderable, grownBy(pictures[0].bounds, 20));
        ASSERT_TRUE(png);
        const QImage picture = decoded(*png);
        // This rendering is measured at 2.5 pixels a point, so the margin of 20 points is 50
        // pixels wide. Upright, the picture spans pixels 50 to 300, which is 20 to 120 points.
        const auto red = boxOf(picture, isRed, 2.5);
        ASSERT_TRUE(red);
        // Taking the margin off moves the box to the origin, where its right and top must equal
        // the picture's width and height.
        expectAgrees(pdf::PdfRect{red->left - 20, red->bottom - 20, red->right - 20, red->top - 20},
                   pdf::PdfRect{0, 0, pictures[0].bounds.width(), pictures[0].bounds.height()}, "the rendered picture");

        const auto overlay = vectorOverlay(pdfPage);
        ASSERT_TRUE(overlay);
        const QImage overlayImage = decoded(*overlay);
        // Equal pixel sizes mean that the overlay also has two pixels a point, so the default
        // scale of `boxOf` fits both images below.
        EXPECT_EQ(overlayImage.size(), shown.size());
        expectAgrees(boxOf(overlayImage, isBlue), boxOf(shown, isBlue), "the overlay's rectangle");
        EXPECT_FALSE(boxOf(overlayImage, isRed)) << "pictures are not in the overlay";
    }
}

} // namespace
} // namespace host
