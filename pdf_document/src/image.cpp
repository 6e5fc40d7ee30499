/*
 * Turns JPEG or PNG bytes into an image XObject for a PDF. decode picks the format by its
 * signature; a JPEG is kept as it is once its size and component count have been read, while a PNG
 * is unpacked and its samples, with any alpha, are deflated again. Either way the result holds
 * data already coded for its filter, so toXObject only builds dictionaries around it. Input of
 * neither format, a CMYK JPEG and a JPEG without a frame header throw ArgumentError.
 */
#include "pdf_document/image.h"

#include <string>
#include <utility>

#include "pdf_cos/cos_exceptions.h"
#include "pdf_document/png.h"
#include "zlib_deflate.h"

namespace pdf {
namespace {

// Big-endian, as JPEG stores lengths and sizes: 01 2C reads as 1 * 256 + 44 = 300. The caller must
// make sure that at + 1 lies inside the data.
int readU16(ByteView bytes, std::size_t at) { return (bytes[at] << 8) | bytes[at + 1]; }

// Markers C0 to CF begin a frame of some coding, except C4 (Huffman tables), C8 (reserved for
// extensions) and CC (arithmetic conditioning).
bool isStartOfFrame(std::uint8_t marker)
{
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Markers that stand alone, without a length and segment.
bool isStandalone(std::uint8_t marker) { return marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7); }

std::shared_ptr<CosName> name(const std::string& value) { return std::make_shared<CosName>(value); }

std::shared_ptr<CosInteger> integer(std::int64_t value) { return std::make_shared<CosInteger>(value); }

} // namespace

JpegInfo readJpegInfo(ByteView bytes)
{
    if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) {
        throw ArgumentError("not a JPEG (missing SOI marker)");
    }
    // Every read below stays within position + 9, which the loop keeps inside the data.
    std::size_t position = 2;
    // Ten bytes from the marker on are required, because a frame's component count sits at
    // position + 9.
    while (position + 9 < bytes.size()) {
        if (bytes[position] != 0xFF) {
            // Bytes that do not begin a marker are stepped over one at a time until the next FF.
            ++position;
            continue;
        }
        const std::uint8_t marker = bytes[position + 1];
        if (isStandalone(marker)) {
            position += 2;
        } else if (isStartOfFrame(marker)) {
            const int components = bytes[position + 9];
            if (components == 4) {
                throw ArgumentError("CMYK JPEGs are not supported for embedding");
            }
            // After the marker come length (2 bytes), precision (1), height (2), width (2) and
            // component count (1), so the height at + 5 stands before the width at + 7.
            return { readU16(bytes, position + 7), readU16(bytes, position + 5), components };
        } else {
            // The length counts its own two bytes but not the marker: a segment at 2 with length
            // 16 ends at 2 + 2 + 16 = 20, where the next marker is expected.
            position += 2 + static_cast<std::size_t>(readU16(bytes, position + 2));
        }
    }
    throw ArgumentError("no JPEG start-of-frame marker found");
}

PdfEmbeddableImage::PdfEmbeddableImage(int width, int height, std::string colorSpace, std::string filter,
    CosBytes data, std::optional<CosBytes> softMask)
    : width_(width), height_(height), colorSpace_(std::move(colorSpace)), filter_(std::move(filter)),
      data_(std::move(data)), softMask_(std::move(softMask))
{
}

PdfEmbeddableImage PdfEmbeddableImage::decode(ByteView bytes)
{
    if (PngImage::isPng(bytes)) {
        return png(bytes);
    }
    if (bytes.size() > 2 && bytes[0] == 0xFF && bytes[1] == 0xD8) {
        return jpeg(bytes);
    }
    throw ArgumentError("unrecognized image format (expected JPEG or PNG)");
}

PdfEmbeddableImage PdfEmbeddableImage::jpeg(ByteView bytes)
{
    const JpegInfo info = readJpegInfo(bytes);
    return { info.width, info.height, info.components == 1 ? "DeviceGray" : "DeviceRGB", "DCTDecode",
        CosBytes(Bytes(bytes.begin(), bytes.end())), std::nullopt };
}

PdfEmbeddableImage PdfEmbeddableImage::png(ByteView bytes)
{
    PngImage image = PngImage::decode(bytes);
    CosBytes samples(detail::deflateZlibGrowing(image.pixels));
    image.pixels = {};
    std::optional<CosBytes> mask;
    // The mask stays empty for a PNG without alpha, and toXObject then writes no SMask.
    if (image.alpha) {
        mask.emplace(detail::deflateZlibGrowing(*image.alpha));
    }
    return { image.width, image.height, image.channels == 1 ? "DeviceGray" : "DeviceRGB", "FlateDecode",
        std::move(samples), std::move(mask) };
}

std::shared_ptr<CosDictionary> PdfEmbeddableImage::imageEntries() const
{
    auto entries = std::make_shared<CosDictionary>();
    entries->set("ColorSpace", name(colorSpace_));
    entries->set("BitsPerComponent", integer(8));
    entries->set("Filter", name(filter_));
    return entries;
}

// The image stream is returned for the caller to add. The mask goes through addObject here, since
// SMask must hold a reference to an indirect object.
std::shared_ptr<CosStream> PdfEmbeddableImage::toXObject(const PdfAddObject& addObject) const
{
    auto dictionary = std::make_shared<CosDictionary>();
    dictionary->set("Type", name("XObject"));
    dictionary->set("Subtype", name("Image"));
    dictionary->set("Width", integer(width_));
    dictionary->set("Height", integer(height_));
    const auto entries = imageEntries();
    for (const auto& [key, value] : entries->entries()) {
        dictionary->set(key, value);
    }
    dictionary->set("Length", integer(static_cast<std::int64_t>(data_.size())));
    if (softMask_) {
        auto mask = std::make_shared<CosDictionary>();
        mask->set("Type", name("XObject"));
        mask->set("Subtype", name("Image"));
        mask->set("Width", integer(width_));
        mask->set("Height", integer(height_));
        mask->set("ColorSpace", name("DeviceGray"));
        mask->set("BitsPerComponent", integer(8));
        mask->set("Filter", name("FlateDecode"));
        mask->set("Length", integer(static_cast<std::int64_t>(softMask_->size())));
        dictionary->set("SMask", std::make_shared<CosReference>(addObject(std::make_shared<CosStream>(mask, *softMask_))));
    }
    return std::make_shared<CosStream>(dictionary, data_);
}

} // namespace pdf
