// The optimiser's images pass with the application's JPEG codec: colour images become JPEG and grey
// JPEGs become Flate at the reduced size, rendering close to the input; JPEGs whose re-encoding
// would lose their orientation stay as they are.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "palvex_pdf/pdf/qt_jpeg_codec.h"
#include "pdf_document/pdf_compressor.h"
#include "pdf_document/pdf_document.h"
#include "text_page_fixtures.h"

namespace pdf {
namespace {

// A smooth picture: ramps in each channel.
PdfRasterImage smoothPicture(int size, int components)
{
    // The first channel rises with x, the second with y and the third along the diagonal. For size
    // 900 the highest values are 254, 254 and 253, so the cast to a byte loses nothing. Without
    // hard edges, JPEG and scaling change the picture little.
    PdfRasterImage image { size, size, components, {} };
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            for (int k = 0; k < components; ++k) {
                image.samples.push_back(static_cast<std::uint8_t>(k == 0 ? x * 255 / size : k == 1 ? y * 255 / size : (x + y) * 127 / size));
            }
        }
    }
    return image;
}

// The data must already be encoded to match the filter, which is only a name here. One component
// means grey, and any other count is declared as RGB.
std::string imageObject(const PdfRasterImage& image, const std::string& data, const std::string& filter)
{
    return testing::streamBody(data, "/Type /XObject /Subtype /Image /Width " + std::to_string(image.width) + " /Height "
            + std::to_string(image.height) + " /ColorSpace /" + (image.components == 1 ? "DeviceGray" : "DeviceRGB")
            + " /BitsPerComponent 8 /Filter /" + filter);
}

std::string flateImage(const PdfRasterImage& image)
{
    // compressBound gives the worst case for the buffer; compress2 then overwrites size with the
    // bytes really used, and the resize cuts off the rest.
    uLongf size = compressBound(static_cast<uLong>(image.samples.size()));
    std::string packed(size, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &size, image.samples.data(), static_cast<uLong>(image.samples.size()), 6);
    packed.resize(size);
    return imageObject(image, packed, "FlateDecode");
}

testing::TestPdfBuilder pictureFile(const std::string& image)
{
    // The matrix draws the image 144 points wide, which is 2 inches, so 900 pixels give 450 per
    // inch. The image is object 5, the number filterAndSize reads back.
    return testing::pageFile("q 144 0 0 144 20 20 cm /Im1 Do Q", "<< /XObject << /Im1 5 0 R >> >>", { image });
}

std::string filterAndSize(PdfDocument& document)
{
    const auto image = cosCast<CosStream>(document.cos().getObject(5, 0));
    const auto& dictionary = *image->dictionary();
    return dictionary.getAs<CosName>("Filter")->value() + " " + std::to_string(dictionary.getAs<CosInteger>("Width")->value()) + "x"
        + std::to_string(dictionary.getAs<CosInteger>("Height")->value());
}

TEST(CompressorJpegTest, ColourFlateBecomesAReducedJpegThatRendersClose)
{
    const auto codec = std::make_shared<app::QtJpegCodec>();
    const testing::TestPdfBuilder file = pictureFile(flateImage(smoothPicture(900, 3)));
    const auto document = testing::openBuilt(file);
    EXPECT_EQ(optimizePdfImages(*document, 75, 150.0, codec.get()).replacedCount, 1);
    // 2 inches at 150 pixels per inch leave 300 pixels a side.
    EXPECT_EQ(filterAndSize(*document), "DCTDecode 300x300");

    // The file is opened afresh because the call above has already changed the first document.
    const auto result = PdfCompressor::optimize(*testing::openBuilt(file), PdfCompressionOptions::strong(codec));
    EXPECT_LT(result.optimizedSize * 4, result.sourceSize);
    // Placed after the size checks so that those run even where the tools are missing.
    if (!testing::haveTool("qpdf") || !testing::haveTool("pdftoppm")) {
        GTEST_SKIP() << "qpdf or poppler-utils missing";
    }
    const testing::ScratchFolder folder;
    const std::string before = folder.write("before.pdf", file.bytes());
    const std::string after = folder.write("after.pdf", result.bytes);
    EXPECT_TRUE(testing::qpdfCheckClean(after));
    const auto original = testing::renderPage(before, 1, 72);
    const auto reduced = testing::renderPage(after, 1, 72);
    ASSERT_TRUE(original && reduced);
    // Both pages are rendered with the same arguments, so the comparison measures the loss from
    // scaling and JPEG.
    EXPECT_GE(testing::psnr(*original, *reduced), 35.0);
}

TEST(CompressorJpegTest, GreyJpegBecomesFlateAndRotatedJpegsStay)
{
    const app::QtJpegCodec codec;
    const Bytes jpeg = codec.encode(smoothPicture(600, 1), 95);
    // An empty result would also make the insert at offset 2 below throw.
    ASSERT_FALSE(jpeg.empty());
    const auto grey = testing::openBuilt(pictureFile(imageObject(smoothPicture(600, 1), std::string(jpeg.begin(), jpeg.end()), "DCTDecode")));
    EXPECT_EQ(optimizePdfImages(*grey, 75, 150.0, &codec).replacedCount, 1);
    // 600 pixels over 2 inches are 300 per inch, so each side is halved.
    EXPECT_EQ(filterAndSize(*grey), "FlateDecode 300x300");

    // The same frame with an EXIF segment saying "rotate 90°" (orientation 6) after its SOI.
    const std::string exif("\xFF\xE1\x00\x22" "Exif\0\0" "MM\x00\x2A\x00\x00\x00\x08" "\x00\x01" "\x01\x12\x00\x03\x00\x00\x00\x01\x00\x06\x00\x00" "\x00\x00\x00\x00", 36);
    // The literal above contains null bytes, so its length is given explicitly; otherwise the
    // string would end at the first of them.
    std::string rotated(jpeg.begin(), jpeg.end());
    // SOI takes two bytes, so offset 2 is directly behind it.
    rotated.insert(2, exif);
    const auto kept = testing::openBuilt(pictureFile(imageObject(smoothPicture(600, 1), rotated, "DCTDecode")));
    // Picture and arguments equal those of the grey case, so only the added segment can account
    // for the different count.
    EXPECT_EQ(optimizePdfImages(*kept, 75, 150.0, &codec).replacedCount, 0);
}

} // namespace
} // namespace pdf
