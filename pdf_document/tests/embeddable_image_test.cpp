// Guards images prepared for embedding: JPEG passed through byte for byte with its frame size,
// refusals (CMYK, GIF, damaged markers), and PNG samples and soft masks as a reader sees them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "page_document_support.h"
#include "pdf_cos/cos_exceptions.h"
#include "pdf_cos/stream_filters.h"
#include "pdf_document/content_writer.h"
#include "pdf_document/image.h"
#include "png_test_encoder.h"

namespace pdf {
namespace {

using testing::cosInteger;
using testing::cosName;
using testing::cosRef;

// Doubles as the skip condition of the tests that need sample files: a run that yields no output
// counts as ImageMagick being absent.
bool haveImageMagick() { return testing::runPeerTool({ "convert", "-version" }).has_value(); }

// An image written by ImageMagick from a built-in pattern.
Bytes made(const testing::ScratchFolder& folder, const std::string& name, const std::vector<std::string>& options)
{
    // The pattern is 40 × 30, the frame size the JPEG test expects back, and its unequal sides
    // would expose swapped width and height.
    std::vector<std::string> arguments = { "convert", "-size", "40x30", "gradient:red-blue" };
    arguments.insert(arguments.end(), options.begin(), options.end());
    // Writing no bytes first yields a path inside the scratch folder; convert then fills that file
    // and takes the output format from the extension in `name`.
    const std::string path = folder.write(name, {});
    arguments.push_back(path);
    // Starting at -1 means a run that never sets the status fails the check below instead of
    // passing as success.
    int status = -1;
    testing::runPeerTool(arguments, &status);
    EXPECT_EQ(status, 0) << name;
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// Turns a refusal into a comparable string. Only ArgumentError is caught, so another exception
// type escapes and fails the test, and an accepted image gives "(accepted)", which matches no
// expected message.
std::string refusal(const Bytes& bytes)
{
    try {
        (void)PdfEmbeddableImage::decode(bytes);
    } catch (const ArgumentError& error) {
        return error.message();
    }
    return "(accepted)";
}

// A page drawing each image side by side; what the add-object callback stores goes to the builder.
Bytes documentWith(const std::vector<PdfEmbeddableImage>& images)
{
    CosDocumentBuilder builder;
    // The callback holds the builder by reference, so it may only be used while this function
    // runs. It hands back the reference under which the builder stored the object.
    const PdfAddObject add = [&builder](CosObjectPtr object) { return builder.add(std::move(object)); };
    auto xobjects = std::make_shared<CosDictionary>();
    ContentWriter writer;
    for (std::size_t i = 0; i < images.size(); ++i) {
        const std::string name = "Im" + std::to_string(i + 1);
        // toXObject runs before the outer add, so a soft mask is already stored and numbered when
        // the image that refers to it is added.
        xobjects->set(name, cosRef(builder.add(images[i].toXObject(add))));
        writer.save();
        // An image is drawn in the unit square, so the matrix scales it to one point per pixel.
        // Origins lie 60 points apart, at x = 50, 110 and 170, which leaves 20 points between
        // images 40 wide.
        writer.concatMatrix(images[i].width(), 0, 0, images[i].height(), 50.0 + 60.0 * static_cast<double>(i), 600);
        writer.drawXObject(name);
        // Restoring undoes the matrix; without it the next image would be scaled and shifted
        // relative to this one.
        writer.restore();
    }
    auto resources = std::make_shared<CosDictionary>();
    resources->set("XObject", xobjects);
    return testing::onePageDocument(builder, writer.takeBytes(), resources);
}

// Checks both ends of the pass-through: the properties reported after decoding, and the bytes that
// pdfimages pulls out of a finished PDF.
TEST(EmbeddableImageTest, JpegsEmbedByteIdenticalWithTheirFrameSize)
{
    if (!haveImageMagick() || !testing::runPeerTool({ "pdfimages", "-v" })) {
        GTEST_SKIP() << "ImageMagick and pdfimages are needed (Debian packages imagemagick, poppler-utils)";
    }
    const testing::ScratchFolder folder;
    const std::vector<std::pair<Bytes, std::string>> jpegs = {
        { made(folder, "rgb.jpg", { "-quality", "85" }), "DeviceRGB" },
        { made(folder, "gray.jpg", { "-colorspace", "Gray" }), "DeviceGray" },
        { made(folder, "progressive.jpg", { "-interlace", "JPEG" }), "DeviceRGB" },
    };
    std::vector<PdfEmbeddableImage> images;
    for (const auto& [bytes, colorSpace] : jpegs) {
        const PdfEmbeddableImage image = PdfEmbeddableImage::decode(bytes);
        EXPECT_EQ(image.width(), 40);
        EXPECT_EQ(image.height(), 30);
        EXPECT_EQ(image.colorSpace(), colorSpace);
        EXPECT_EQ(image.filter(), "DCTDecode");
        EXPECT_FALSE(image.hasSoftMask());
        images.push_back(image);
    }
    const std::string pdf = folder.write("jpegs.pdf", documentWith(images));
    EXPECT_TRUE(testing::qpdfCheckClean(pdf));
    // pdfimages appends its own numbering to this prefix, so it has to be a path in the scratch
    // folder without an extension.
    const std::string prefix = (std::filesystem::path(pdf).parent_path() / "out").string();
    // With -j, pdfimages writes DCT streams out as they are instead of converting them, which
    // makes a byte comparison meaningful.
    testing::runPeerTool({ "pdfimages", "-j", pdf, prefix });
    for (std::size_t i = 0; i < jpegs.size(); ++i) {
        char suffix[16];
        // The first image becomes out-000.jpg. The numbers follow the order in which documentWith
        // added the images, so index i pairs each output with its source.
        std::snprintf(suffix, sizeof suffix, "-%03zu.jpg", i);
        std::ifstream in(prefix + suffix, std::ios::binary);
        const Bytes extracted { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
        // A file pdfimages did not write reads as empty here and so fails the comparison.
        EXPECT_EQ(extracted, jpegs[i].first) << "image " << i;
    }
}

TEST(EmbeddableImageTest, RefusesWhatItCannotEmbed)
{
    if (!haveImageMagick()) {
        GTEST_SKIP() << "ImageMagick is needed (Debian package imagemagick)";
    }
    const testing::ScratchFolder folder;
    // The messages are compared in full, so rewording one in the decoder means changing it here
    // too.
    EXPECT_EQ(refusal(made(folder, "cmyk.jpg", { "-colorspace", "CMYK" })), "CMYK JPEGs are not supported for embedding");
    EXPECT_EQ(refusal(made(folder, "picture.gif", {})), "unrecognized image format (expected JPEG or PNG)");
    // Two bytes are too few to be recognized as a JPEG. With a third byte, 0xFF, the data gets
    // past format detection, and the next refusal comes from reading the JPEG itself.
    EXPECT_EQ(refusal({ 0xFF, 0xD8 }), "unrecognized image format (expected JPEG or PNG)");
    EXPECT_EQ(refusal({ 0xFF, 0xD8, 0xFF }), "not a JPEG (missing SOI marker)");
    // Markers and padding without any frame header.
    EXPECT_EQ(refusal({ 0xFF, 0xD8, 0x00, 0xFF, 0xD0, 0xFF, 0xE0, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00 }),
        "no JPEG start-of-frame marker found");
    // A segment length pointing far beyond the end stops the walk instead of reading there.
    EXPECT_EQ(refusal({ 0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0 }), "no JPEG start-of-frame marker found");
}

TEST(EmbeddableImageTest, FrameHeaderAfterSegmentsAndFill)
{
    // SOI, an APP0 segment of 4 bytes, a fill byte, then SOF2 (progressive) 17 × 9 with 3 components.
    const Bytes jpeg = { 0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0xAA, 0xBB, 0x00, 0xFF, 0xC2, 0x00, 0x11, 0x08, 0x00, 0x09,
        0x00, 0x11, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
    // The frame header stores its height (00 09) before its width (00 11), so the unequal values
    // catch a swap. The walk must step over the APP0 payload AA BB by its length, 4, which counts
    // the two length bytes.
    const JpegInfo info = readJpegInfo(jpeg);
    EXPECT_EQ(info.width, 17);
    EXPECT_EQ(info.height, 9);
    EXPECT_EQ(info.components, 3);
    // C4 (Huffman tables) is a segment, not a frame.
    Bytes huffmanFirst = { 0xFF, 0xD8, 0xFF, 0xC4, 0x00, 0x02, 0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x02, 0x00, 0x03, 0x01,
        0, 0, 0, 0 };
    // The C4 segment has length 2 and so no payload. Its code lies among the frame codes; taking
    // it for a frame would read the following bytes as a size instead of reaching C0 with height
    // 2, width 3 and one component.
    const JpegInfo gray = readJpegInfo(huffmanFirst);
    EXPECT_EQ(gray.width, 3);
    EXPECT_EQ(gray.components, 1);
}

TEST(EmbeddableImageTest, PngSamplesAndSoftMask)
{
    // 2 × 1 RGBA: the samples go to a DeviceRGB image, the alpha to a DeviceGray soft mask.
    testing::PngSpec rgba { 2, 1, 6, 8, false, { 10, 20, 30, 0, 40, 50, 60, 200 }, {}, {} };
    const PdfEmbeddableImage image = PdfEmbeddableImage::decode(testing::encodePng(rgba));
    EXPECT_EQ(image.colorSpace(), "DeviceRGB");
    EXPECT_EQ(image.filter(), "FlateDecode");
    // Inflating gives the colour samples with both alpha bytes, 0 and 200, taken out.
    EXPECT_EQ(inflateZlib(image.data().view()).bytes, (Bytes { 10, 20, 30, 40, 50, 60 }));
    std::vector<CosObjectPtr> stored;
    // Objects are numbered from 1 in the order they are stored, so a reference number minus one is
    // an index into `stored`.
    const PdfAddObject add = [&stored](CosObjectPtr object) {
        stored.push_back(std::move(object));
        return CosReference(static_cast<std::int64_t>(stored.size()), 0);
    };
    const auto first = image.toXObject(add);
    const auto second = image.toXObject(add);
    ASSERT_EQ(stored.size(), 2u) << "the soft mask is stored again on every call";
    EXPECT_NE(stored[0], stored[1]);
    std::vector<std::string> keys;
    for (const auto& entry : first->dictionary()->entries()) {
        keys.push_back(entry.key);
    }
    // The comparison covers the order of the keys as well as their presence; SMask comes last.
    EXPECT_EQ(keys, (std::vector<std::string> { "Type", "Subtype", "Width", "Height", "ColorSpace", "BitsPerComponent",
                        "Filter", "Length", "SMask" }));
    // Each dictionary must point to the mask stored during its own call: the first to object 1,
    // the second to object 2.
    EXPECT_EQ(first->dictionary()->getAs<CosReference>("SMask")->objectNumber(), 1);
    EXPECT_EQ(second->dictionary()->getAs<CosReference>("SMask")->objectNumber(), 2);
    const auto mask = cosCast<CosStream>(stored[0]);
    EXPECT_EQ(mask->dictionary()->getAs<CosName>("ColorSpace")->value(), "DeviceGray");
    EXPECT_EQ(inflateZlib(mask->data().view()).bytes, (Bytes { 0, 200 }));

    // An opaque gray PNG: no soft mask, and nothing is stored.
    testing::PngSpec gray { 2, 1, 0, 8, false, { 7, 9 }, {}, {} };
    // This calls the PNG entry point directly, where the RGBA case went through the format
    // detection of decode.
    const PdfEmbeddableImage plain = PdfEmbeddableImage::png(testing::encodePng(gray));
    EXPECT_EQ(plain.colorSpace(), "DeviceGray");
    EXPECT_FALSE(plain.hasSoftMask());
    (void)plain.toXObject(add);
    // The count is still the two masks of the RGBA image, so this call stored nothing.
    EXPECT_EQ(stored.size(), 2u);
}

TEST(EmbeddableImageTest, PngWithTransparencyReadsBackThroughPdfimages)
{
    if (!testing::runPeerTool({ "pdfimages", "-v" })) {
        GTEST_SKIP() << "pdfimages is needed (Debian package poppler-utils)";
    }
    testing::PngSpec rgba { 5, 4, 6, 8, true, {}, {}, {} };
    // 5 × 4 pixels of 4 samples make 80 values, the largest 79 × 3 = 237, so they fit 8 bits
    // without wrapping and alpha varies from pixel to pixel.
    for (int i = 0; i < 5 * 4 * 4; ++i) {
        rgba.samples.push_back(static_cast<std::uint16_t>(i * 3));
    }
    const testing::ScratchFolder folder;
    const std::string pdf = folder.write("png.pdf", documentWith({ PdfEmbeddableImage::decode(testing::encodePng(rgba)) }));
    const auto list = testing::runPeerTool({ "pdfimages", "-list", pdf });
    ASSERT_TRUE(list);
    // The match includes the column spacing of pdfimages -list. The colour image must show 3
    // components and the mask, listed as an entry of its own, 1 component.
    EXPECT_NE(list->find("image       5     4  rgb     3   8"), std::string::npos) << *list;
    EXPECT_NE(list->find("smask       5     4  gray    1   8"), std::string::npos) << *list;
}

} // namespace
} // namespace pdf
