// Guards the opened document behind the viewer: page sizes taken from our engine that disagree
// with what QtPdf draws, text boxes flipped with the wrong height, and renders composed onto
// white with the wrong colours where the page is partly transparent.
#include "palvex_pdf/pdf/pdf_view_source.h"
#include "viewer_fixtures.h"

#include <QPdfDocument>
#include <QPdfSelection>

#include <gtest/gtest.h>

#include <cstdlib>

namespace app::testing {
namespace {

std::shared_ptr<PdfViewSource> sourceOf(const QByteArray& pdf)
{
    return PdfViewSource::openBytes(SecureBytes(QByteArrayView(pdf)));
}

TEST(PdfViewSourceTest, PageSizesAndTextFramesAgreeWithQtPdf)
{
    // Turned pages, a crop box off the origin, a crop box reaching past the media box and one
    // inherited from the page tree's root.
    const QByteArray hello = "BT /F1 20 Tf 150 500 Td (HELLO) Tj ET\n";
    const QByteArray pdf = pdfOfObjects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [4 0 R 5 0 R 6 0 R 7 0 R 8 0 R] /Count 5 /CropBox [10 20 410 620] /MediaBox [0 0 600 800] >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Type /Page /Parent 2 0 R /Rotate 90 /Resources << /Font << /F1 3 0 R >> >> /Contents 9 0 R >>",
        "<< /Type /Page /Parent 2 0 R /CropBox [100 50 500 750] /Rotate 180 >>",
        "<< /Type /Page /Parent 2 0 R /CropBox [100 50 500 750] /Rotate -90 /Resources << /Font << /F1 3 0 R >> >> /Contents 9 0 R >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /CropBox [-50 -50 200 300] >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /CropBox [0 0 595 842] >>",
        "<< /Length " + QByteArray::number(hello.size()) + " >>\nstream\n" + hello + "endstream",
    });
    const auto source = sourceOf(pdf);
    ASSERT_TRUE(source);
    ASSERT_TRUE(source->geometryFromEngine());
    ASSERT_EQ(source->pageCount(), 5);
    for (int i = 0; i < source->pageCount(); ++i) {
        const QSizeF drawn = source->qtDocument().pagePointSize(i);
        EXPECT_NEAR(source->page(i).width(), drawn.width(), 0.01) << i;
        EXPECT_NEAR(source->page(i).height(), drawn.height(), 0.01) << i;
    }
    // HELLO's box read through QtPdf's text frame lands where our engine finds the word.
    for (const int i : {0, 2}) {
        const QPdfSelection word = source->qtDocument().getSelectionAtIndex(i, 0, 5);
        ASSERT_EQ(word.text(), QStringLiteral("HELLO")) << i;
        const PdfMarkRect fromQt = source->textPage(i).fromTextFrame(word.bounds().first().boundingRect());
        const std::vector<PdfMarkRect> boxes = source->textBoxes(i);
        ASSERT_EQ(boxes.size(), 1U) << i;
        EXPECT_NEAR(fromQt.left, boxes[0].left, 2) << i;
        EXPECT_NEAR(fromQt.right, boxes[0].right, 2) << i;
        EXPECT_LT(std::abs((fromQt.top + fromQt.bottom) / 2 - (boxes[0].top + boxes[0].bottom) / 2), 5) << i;
    }
}

TEST(PdfViewSourceTest, RendersComposeOntoWhite)
{
    // An opaque blue square and, beside it, the same blue at half opacity.
    const QByteArray content = "0.2 0.4 0.8 rg 0 0 50 100 re f /Half gs 50 0 50 100 re f\n";
    const QByteArray pdf = pdfOfObjects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Resources << /ExtGState << /Half << /ca 0.5 >> >> >> "
        "/Contents 4 0 R >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "endstream",
    });
    const auto source = sourceOf(pdf);
    ASSERT_TRUE(source);
    const QImage image = source->render(0, QSize(200, 100));
    ASSERT_EQ(image.size(), QSize(200, 100));
    const auto near = [](QColor got, QColor want) {
        return std::abs(got.red() - want.red()) <= 2 && std::abs(got.green() - want.green()) <= 2 && std::abs(got.blue() - want.blue()) <= 2
            && got.alpha() == 255;
    };
    EXPECT_PRED2(near, image.pixelColor(25, 50), QColor(51, 102, 204));
    EXPECT_PRED2(near, image.pixelColor(75, 50), QColor(153, 178, 229));
    EXPECT_PRED2(near, image.pixelColor(150, 50), QColor(Qt::white));
    // Only a tile of the page, at the page's full size.
    const QImage tile = source->render(0, QSize(400, 200), QRect(100, 0, 100, 200));
    ASSERT_EQ(tile.size(), QSize(100, 200));
    EXPECT_PRED2(near, tile.pixelColor(50, 100), QColor(153, 178, 229));
}

} // namespace
} // namespace app::testing
