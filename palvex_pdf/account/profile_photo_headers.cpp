/*
 * Checks a photo's structure and size by walking its container, without decoding any pixels. The
 * signature picks one of three readers: JPEG segments up to the first scan, PNG chunks up to the
 * end chunk, or WebP chunks up to the RIFF end. Each reader passes the sizes it finds through the
 * same dimension check and keeps a view of the first EXIF block, so the input bytes must outlive
 * the returned header. Whatever breaks a rule leaves by a FormatException.
 */
#include "palvex_pdf/account/profile_photo_headers.h"

#include "palvex_pdf/core/errors.h"

#include <cstdint>
#include <optional>

namespace app::detail {
namespace {

constexpr qint64 maxSide = 16'384;
constexpr qint64 maxPixels = 64'000'000;

[[noreturn]] void refuse(const char* message) { throw FormatException(QString::fromLatin1(message)); }
[[noreturn]] void badJpeg() { refuse("Invalid JPEG header."); }
[[noreturn]] void badPng() { refuse("Invalid PNG header."); }
[[noreturn]] void badWebp() { refuse("Invalid WebP header."); }

// The cast matters where char is signed: 0xFF would otherwise widen to 0xFFFFFFFF. Neither this
// nor the readers built on it check bounds, so callers establish the length first.
std::uint32_t byteAt(QByteArrayView bytes, qsizetype at) { return static_cast<std::uint8_t>(bytes[at]); }
std::uint32_t bigEndian16(QByteArrayView bytes, qsizetype at) { return byteAt(bytes, at) << 8 | byteAt(bytes, at + 1); }
std::uint32_t bigEndian32(QByteArrayView bytes, qsizetype at) { return bigEndian16(bytes, at) << 16 | bigEndian16(bytes, at + 2); }
std::uint32_t littleEndian16(QByteArrayView bytes, qsizetype at) { return byteAt(bytes, at) | byteAt(bytes, at + 1) << 8; }
std::uint32_t littleEndian24(QByteArrayView bytes, qsizetype at) { return littleEndian16(bytes, at) | byteAt(bytes, at + 2) << 16; }
std::uint32_t littleEndian32(QByteArrayView bytes, qsizetype at) { return littleEndian24(bytes, at) | byteAt(bytes, at + 3) << 24; }

bool isTag(QByteArrayView bytes, qsizetype at, const char (&tag)[5]) { return bytes.sliced(at, 4) == QByteArrayView(tag, 4); }

// EXIF blocks of JPEG (always) and WebP (by some writers) start with this before the TIFF data.
QByteArrayView withoutExifPrefix(QByteArrayView block)
{
    const QByteArrayView prefix("Exif\0\0", 6);
    return block.startsWith(prefix) ? block.sliced(prefix.size()) : block;
}

PhotoHeader readJpegHeader(QByteArrayView bytes)
{
    PhotoHeader header{PhotoFormat::jpeg, {}};
    const qsizetype size = bytes.size();
    qsizetype at = 2;
    bool frameSeen = false;
    while (true) {
        if (at >= size || byteAt(bytes, at) != 0xFF) {
            badJpeg();
        }
        // A marker may be preceded by any number of 0xFF fill bytes.
        while (at < size && byteAt(bytes, at) == 0xFF) {
            ++at;
        }
        if (at >= size) {
            badJpeg();
        }
        const std::uint32_t marker = byteAt(bytes, at++);
        if (marker == 0x00 || marker == 0xD9) {
            badJpeg();
        }
        // These markers stand alone, with no length field to read or skip.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            continue;
        }
        if (size - at < 2) {
            badJpeg();
        }
        // The length counts its own two bytes but not the marker, so the payload is two bytes
        // shorter and a value below 2 is impossible.
        const qsizetype length = bigEndian16(bytes, at);
        if (length < 2 || length > size - at) {
            badJpeg();
        }
        const QByteArrayView segment = bytes.sliced(at + 2, length - 2);
        // Baseline, extended and progressive frames are accepted. Other frame types pass as
        // ordinary segments, and the scan is then refused because no frame was seen.
        if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
            if (frameSeen || length < 8 || byteAt(segment, 0) != 8) {
                badJpeg();
            }
            checkPhotoDimensions(bigEndian16(segment, 3), bigEndian16(segment, 1));
            const qsizetype components = byteAt(segment, 5);
            // The fixed part takes 8 bytes and each component 3, so a three-component frame must
            // declare 17. This also keeps the sampling reads below inside the segment.
            if (components < 1 || components > 4 || length != 8 + 3 * components) {
                badJpeg();
            }
            for (qsizetype i = 0; i < components; ++i) {
                const std::uint32_t sampling = byteAt(segment, 6 + 3 * i + 1);
                // The two factors share a byte, horizontal in the high half: 0x21 means 2 across
                // and 1 down.
                const std::uint32_t horizontal = sampling >> 4;
                const std::uint32_t vertical = sampling & 0x0F;
                if (horizontal < 1 || horizontal > 4 || vertical < 1 || vertical > 4) {
                    refuse("Invalid JPEG sampling.");
                }
            }
            frameSeen = true;
        } else if (marker == 0xDA) {
            if (!frameSeen) {
                badJpeg();
            }
            // Compressed data follows the scan header, so the walk ends here and EXIF after it is
            // not looked for.
            return header;
        } else if (marker == 0xE1 && header.exif.isEmpty() && segment.startsWith(QByteArrayView("Exif\0\0", 6))) {
            header.exif = withoutExifPrefix(segment);
        }
        at += length;
    }
}

PhotoHeader readPngHeader(QByteArrayView bytes)
{
    PhotoHeader header{PhotoFormat::png, {}};
    if (bigEndian32(bytes, 8) != 13 || !isTag(bytes, 12, "IHDR")) {
        badPng();
    }
    const qint64 width = bigEndian32(bytes, 16);
    const qint64 height = bigEndian32(bytes, 20);
    checkPhotoDimensions(width, height);
    const qsizetype size = bytes.size();
    qsizetype at = 8;
    bool imageData = false;
    // A chunk spends 12 bytes besides its data: length, type and checksum. The checksum is
    // skipped, not verified.
    while (size - at >= 12) {
        const qint64 length = bigEndian32(bytes, at);
        // Subtracting on the known side keeps a huge declared length from overflowing a sum.
        if (length > size - at - 12) {
            badPng();
        }
        if (isTag(bytes, at + 4, "acTL")) {
            refuse("Animated profile photos are not supported.");
        }
        if (isTag(bytes, at + 4, "IHDR") && at != 8) {
            badPng();
        }
        if (isTag(bytes, at + 4, "IDAT")) {
            imageData = true;
        }
        if (isTag(bytes, at + 4, "eXIf") && header.exif.isEmpty()) {
            header.exif = bytes.sliced(at + 8, length);
        }
        if (isTag(bytes, at + 4, "IEND")) {
            if (length != 0 || !imageData) {
                badPng();
            }
            return header;
        }
        at += 12 + length;
    }
    // Reached when the bytes run out before an end chunk.
    badPng();
}

struct WebpBitstream {
    qint64 width = 0;
    qint64 height = 0;
};

WebpBitstream losslessBitstream(QByteArrayView data)
{
    if (data.size() <= 4 || byteAt(data, 0) != 0x2F) {
        badWebp();
    }
    // From the lowest bit: 14 bits of width less one, 14 of height less one, an alpha hint and
    // three version bits that must be 0. A stored width of 511 thus means 512.
    const std::uint32_t bits = littleEndian32(data, 1);
    if (bits >> 29 != 0) {
        badWebp();
    }
    WebpBitstream stream{(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
    checkPhotoDimensions(stream.width, stream.height);
    return stream;
}

WebpBitstream lossyBitstream(QByteArrayView data)
{
    // A clear lowest bit marks a key frame, the only kind that carries the start code and
    // dimensions.
    if (data.size() < 10 || (byteAt(data, 0) & 0x01) != 0 || data.sliced(3, 3) != QByteArrayView("\x9D\x01\x2A", 3)) {
        badWebp();
    }
    // The top two bits of each field are a scaling hint and are masked off. Sizes are stored as
    // they are, so a 0 is possible and the dimension check refuses it.
    WebpBitstream stream{littleEndian16(data, 6) & 0x3FFF, littleEndian16(data, 8) & 0x3FFF};
    checkPhotoDimensions(stream.width, stream.height);
    return stream;
}

PhotoHeader readWebpHeader(QByteArrayView bytes)
{
    PhotoHeader header{PhotoFormat::webp, {}};
    const qint64 riffSize = littleEndian32(bytes, 4);
    // The RIFF size leaves out the tag and the size field itself, hence the 8.
    if (riffSize < 4 || bytes.size() < riffSize + 8) {
        badWebp();
    }
    // Bytes after the RIFF end are not the image's.
    const qsizetype end = static_cast<qsizetype>(riffSize + 8);
    qsizetype at = 12;
    std::optional<WebpBitstream> canvas;
    std::optional<WebpBitstream> bitstream;
    while (end - at >= 8) {
        const qint64 chunkSize = littleEndian32(bytes, at + 4);
        // Chunks are padded to an even length: 5 bytes of data occupy 6, yet only the 5 are handed
        // on.
        const qint64 padded = chunkSize + (chunkSize & 1);
        if (padded > end - at - 8) {
            // A chunk that runs past the end leaves the position short of it, which the final
            // check refuses.
            break;
        }
        const QByteArrayView data = bytes.sliced(at + 8, chunkSize);
        if (isTag(bytes, at, "VP8X")) {
            // The flag 0x02 announces an animation.
            if (canvas || chunkSize != 10 || (byteAt(data, 0) & 0x02) != 0) {
                badWebp();
            }
            const qint64 width = qint64{littleEndian24(data, 4)} + 1;
            const qint64 height = qint64{littleEndian24(data, 7)} + 1;
            checkPhotoDimensions(width, height);
            canvas = WebpBitstream{width, height};
        } else if (isTag(bytes, at, "VP8L") || isTag(bytes, at, "VP8 ")) {
            if (bitstream) {
                badWebp();
            }
            bitstream = isTag(bytes, at, "VP8L") ? losslessBitstream(data) : lossyBitstream(data);
        } else if (isTag(bytes, at, "ANIM") || isTag(bytes, at, "ANMF")) {
            badWebp();
        } else if (isTag(bytes, at, "EXIF") && header.exif.isEmpty()) {
            header.exif = withoutExifPrefix(data);
        }
        at += 8 + padded;
    }
    // The chunks must fill the RIFF exactly and hold one bitstream; a canvas, where present, must
    // match it, so that the checked size is the one decoded.
    if (at != end || !bitstream || (canvas && (canvas->width != bitstream->width || canvas->height != bitstream->height))) {
        badWebp();
    }
    return header;
}

} // namespace

void checkPhotoDimensions(qint64 width, qint64 height)
{
    // Both sides are capped before they are multiplied, so the product cannot overflow. 16,384 ×
    // 3,906 gives 63,995,904 and passes; one more row gives 64,012,288 and is refused.
    if (width < 1 || height < 1 || width > maxSide || height > maxSide || width * height > maxPixels) {
        refuse("Profile photo dimensions are too large.");
    }
}

PhotoHeader readPhotoHeader(QByteArrayView bytes)
{
    if (bytes.size() >= 2 && byteAt(bytes, 0) == 0xFF && byteAt(bytes, 1) == 0xD8) {
        return readJpegHeader(bytes);
    }
    // The 24 bytes asked for reach through the width and height, which the PNG reader takes
    // without checking again.
    if (bytes.size() >= 24 && bytes.startsWith(QByteArrayView("\x89PNG\r\n\x1A\n", 8))) {
        return readPngHeader(bytes);
    }
    if (bytes.size() >= 12 && isTag(bytes, 0, "RIFF") && isTag(bytes, 8, "WEBP")) {
        return readWebpHeader(bytes);
    }
    refuse("Unsupported profile photo format.");
}

} // namespace app::detail
