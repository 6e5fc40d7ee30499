// Guards the image-only documents: page size from pixels and resolution, the content that fills
// the page, object order with soft masks, refusals, and the rendered pixels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document_test_support.h"
#include "pdf_cos/cos_exceptions.h"
#include "pdf_document/pdf_image_document.h"

namespace pdf {
namespace {

TEST(ImageDocumentTest, PageIsTheImageAtTheResolution)
{
    const Bytes png = testing::solidPng(1000, 500, { 0, 128, 0 });
    const std::vector<ByteView> files = { png };
    // A pixel is 72 / 300 of a point, so 1000 × 500 pixels make a page of 240 × 120.
    const auto document = PdfDocument::open(PdfImageDocument::fromImageBytes(files, 300));
    ASSERT_EQ(document->pageCount(), 1);
    const auto page = document->page(0);
    EXPECT_EQ(page->mediaBox(), (PdfRect { 0, 0, 240, 120 }));
    const auto box = page->dictionary()->getAs<CosArray>("MediaBox");
    // The origin is written as integers and the size as reals, even when the size is a whole
    // number as here. The content stream still prints it as plain 240 and 120.
    EXPECT_TRUE(box->at(1)->is<CosInteger>());
    EXPECT_TRUE(box->at(3)->is<CosReal>());
    // An image is drawn into the unit square, so the matrix with the page's width and height
    // stretches it over the whole page.
    EXPECT_EQ(page->contentBytes(), testing::bytesOf("q\n240 0 0 120 0 0 cm\n/Im0 Do\nQ\n"));
    const auto contents = cosCast<CosStream>(document->cos().resolve(page->dictionary()->get("Contents")));
    // A stream must have /Length, so a single entry means that the content is stored without a
    // filter.
    EXPECT_EQ(contents->dictionary()->size(), 1U);
    const auto image = cosCast<CosStream>(document->cos().resolve(page->resources()->getAs<CosDictionary>("XObject")->get("Im0")));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->dictionary()->getAs<CosInteger>("Width")->value(), 1000);
}

TEST(ImageDocumentTest, ObjectsFollowPageOrderWithTheMaskBeforeItsImage)
{
    // The last argument of the first image gives it transparency, so it needs a soft mask; the
    // second has none. That is why the first page takes four objects and the second only three.
    const std::vector<PdfEmbeddableImage> images = { PdfEmbeddableImage::decode(testing::solidPng(4, 2, { 1, 2, 3 }, true)),
        PdfEmbeddableImage::decode(testing::solidPng(4, 2, { 1, 2, 3 })) };
    const auto document = PdfDocument::open(PdfImageDocument::fromImages(images, 72));
    CosDocument& cos = document->cos();
    // 1 Pages; first page: 2 mask, 3 image, 4 content, 5 page; second: 6 image, 7 content, 8 page.
    EXPECT_EQ(cosCast<CosStream>(cos.getObject(3, 0))->dictionary()->getAs<CosReference>("SMask")->objectNumber(), 2);
    EXPECT_EQ(testing::objectNumberOf(*document, *document->page(0)->dictionary()), 5);
    EXPECT_EQ(testing::objectNumberOf(*document, *document->page(1)->dictionary()), 8);
    // The catalogue comes after all the pages, so its number depends on how many images and masks
    // there are.
    EXPECT_EQ(testing::objectNumberOf(*document, *document->catalog()), 9);
    // At 72 dpi one pixel is one point.
    EXPECT_EQ(document->page(1)->mediaBox(), (PdfRect { 0, 0, 4, 2 }));
}

TEST(ImageDocumentTest, Refusals)
{
    const std::vector<PdfEmbeddableImage> none;
    const std::vector<PdfEmbeddableImage> one = { PdfEmbeddableImage::decode(testing::solidPng(1, 1, { 0, 0, 0 })) };
    // The bytes start like a GIF, a real image format that is not among the accepted ones.
    const Bytes gif = testing::bytesOf("GIF89a....");
    const std::vector<ByteView> notAnImage = { gif };
    const auto text = [](auto&& action) { return testing::argumentErrorText(action); };
    EXPECT_EQ(text([&] { (void)PdfImageDocument::fromImages(none, 72); }), "Invalid argument (images): provide at least one image: []");
    // The resolution is handled as a floating point number, so 0 appears in the message as 0.0.
    EXPECT_EQ(text([&] { (void)PdfImageDocument::fromImages(one, 0); }), "Invalid argument (dpi): must be positive: 0.0");
    EXPECT_EQ(text([&] { (void)PdfImageDocument::fromImages(one, -72); }), "Invalid argument (dpi): must be positive: -72.0");
    EXPECT_EQ(text([&] { (void)PdfImageDocument::fromImageBytes(notAnImage, 72); }),
        "Invalid argument: unrecognized image format (expected JPEG or PNG)");
}

TEST(ImageDocumentTest, IndependentReadersAcceptAndRenderTheImages)
{
    if (!testing::haveTool("qpdf") || !testing::haveTool("pdftoppm")) {
        GTEST_SKIP() << "qpdf and pdftoppm are needed (scripts/install-deps installs them)";
    }
    const Bytes red = testing::solidPng(40, 20, { 255, 0, 0 });
    // Half of this image is transparent, which the checks on the second page use.
    const Bytes halfBlue = testing::solidPng(40, 20, { 0, 0, 255 }, true);
    const std::vector<ByteView> files = { red, halfBlue };
    const testing::ScratchFolder folder;
    const std::string file = folder.write("images.pdf", PdfImageDocument::fromImageBytes(files, 36));
    EXPECT_TRUE(testing::qpdfCheckClean(file));
    // 36 dpi images at 72 dpi: 80 × 40 pixels.
    const auto first = testing::renderPage(file, 1, 72);
    const auto second = testing::renderPage(file, 2, 72);
    // Rendering can fail and give nothing, so both results are tested before they are read.
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->width, 80);
    EXPECT_EQ(first->height, 40);
    // Two points near opposite corners are red, so the image reaches across the whole page.
    EXPECT_EQ(first->at(5, 5), (std::array<int, 3> { 255, 0, 0 }));
    EXPECT_EQ(first->at(75, 35), (std::array<int, 3> { 255, 0, 0 }));
    // The right half shows the blue and the left half the white paper, so the renderer applied the
    // soft mask, and the right way round.
    EXPECT_EQ(second->at(60, 20), (std::array<int, 3> { 0, 0, 255 }));
    EXPECT_EQ(second->at(20, 20), (std::array<int, 3> { 255, 255, 255 }));
}

} // namespace
} // namespace pdf
