// Guards the profile photo's preparation: every malformed, animated or oversized header is
// refused with its own message before a decoder sees the bytes (the pixel limit exactly at
// 16,384 × 3,906); the largest allowed picture still decodes; the longest side becomes 512 by
// area averaging of premultiplied samples, flattened onto white by 255 × (c × a + 1 − a); EXIF
// orientation from JPEG and PNG is applied; a WebP is read only up to its RIFF end.
#include "palvex_pdf/account/profile_photo_headers.h"
#include "palvex_pdf/account/profile_photo_processing.h"
#include "palvex_pdf/core/errors.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>

#include <gtest/gtest.h>
#include <zlib.h>

namespace app {
namespace {

// Writes the low `bytes` bytes of `value`, most significant first, as JPEG, PNG and the TIFF block
// here store numbers: bigEndian(48, 2) gives 00 30. Higher bits are dropped silently, and `bytes`
// must stay within 1 to 4 because a larger shift is undefined for a quint32.
QByteArray bigEndian(quint32 value, int bytes)
{
    QByteArray out;
    for (int i = bytes - 1; i >= 0; --i) {
        out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
    return out;
}
// The same with the least significant byte first, for WebP: littleEndian(63, 3) gives 3F 00 00.
QByteArray littleEndian(quint32 value, int bytes)
{
    QByteArray out;
    for (int i = 0; i < bytes; ++i) {
        out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
    return out;
}

// JPEG: the start-of-image marker, then segments.
QByteArray segment(uchar marker, const QByteArray& payload) { return QByteArray("\xFF") + static_cast<char>(marker) + bigEndian(payload.size() + 2, 2) + payload; }
// Builds a frame header with one entry per byte of `samplings`, whose high half is the horizontal
// and low half the vertical factor. The defaults make a valid baseline frame of one component, so
// a test case changes just the field it wants wrong.
QByteArray frame(int width, int height, QByteArray samplings = QByteArray("\x11", 1), uchar marker = 0xC0, int precision = 8)
{
    // Height comes before width in a JPEG frame: 64 × 48 is stored as 08, 00 30, 00 40, then the
    // component count.
    QByteArray payload = static_cast<char>(precision) + bigEndian(height, 2) + bigEndian(width, 2) + static_cast<char>(samplings.size());
    for (int i = 0; i < samplings.size(); ++i) {
        // Three bytes per component: its number counted from 1, its sampling and its quantization
        // table. One component thus makes a payload of 6 + 3 = 9 bytes.
        payload += static_cast<char>(i + 1) + QByteArray(1, samplings[i]) + '\0';
    }
    return segment(marker, payload);
}
// A scan header for component 1 with no picture data after it, enough to end the header part of a
// file but not to decode.
const QByteArray scan = segment(0xDA, QByteArray("\x01\x01\x00\x00\x3F\x00", 6));
QByteArray jpeg(const QByteArray& segments) { return QByteArray("\xFF\xD8", 2) + segments; }

// PNG: the signature, then chunks with their checksums.
QByteArray chunk(const char* type, const QByteArray& data)
{
    // The checksum covers the type and the data but not the length field, so the two are joined
    // before it is taken.
    const QByteArray typed = QByteArray(type, 4) + data;
    const auto crc = static_cast<quint32>(crc32(0, reinterpret_cast<const Bytef*>(typed.constData()), static_cast<uInt>(typed.size())));
    // The length counts the data alone: a header chunk says 13 but takes 4 + 4 + 13 + 4 = 25 bytes
    // in the file.
    return bigEndian(data.size(), 4) + typed + bigEndian(crc, 4);
}
// The last five bytes say 8 bits a sample, colour type 6 (RGB with alpha), and the standard
// compression, filter and no interlacing.
QByteArray ihdr(quint32 width, quint32 height) { return chunk("IHDR", bigEndian(width, 4) + bigEndian(height, 4) + QByteArray("\x08\x06\x00\x00\x00", 5)); }
// The checksum is right but the data is no deflate stream, so a file holding this chunk can
// satisfy a header check and still fail to decode.
const QByteArray idat = chunk("IDAT", QByteArray("garbage"));
const QByteArray iend = chunk("IEND", {});
QByteArray png(const QByteArray& chunks) { return QByteArray("\x89PNG\r\n\x1A\n", 8) + chunks; }

// WebP: a RIFF of chunks (padded to even sizes).
QByteArray riffChunk(const char* tag, const QByteArray& data)
{
    // The size field leaves out the padding byte: 9 bytes of data are announced as 9 and occupy
    // 10.
    return QByteArray(tag, 4) + littleEndian(data.size(), 4) + data + (data.size() % 2 == 1 ? QByteArray(1, '\0') : QByteArray());
}
// The RIFF size counts the four letters WEBP as well as the chunks, but not the first eight bytes.
// One vp8l chunk of 8 + 8 bytes gives a size of 20 in a file of 28.
QByteArray webp(const QByteArray& chunks) { return QByteArray("RIFF") + littleEndian(chunks.size() + 4, 4) + QByteArray("WEBP") + chunks; }
QByteArray vp8l(quint32 width, quint32 height, uchar signature = 0x2F, quint32 version = 0)
{
    // Packs width − 1 into the low 14 bits, height − 1 into the next 14 and the version into the
    // top three. 64 × 48 becomes 63 + 47 × 16,384 = 770,111. 16,384 is the largest side that fits;
    // a wider picture would spill into the height.
    return riffChunk("VP8L", static_cast<char>(signature) + littleEndian((width - 1) | (height - 1) << 14 | version << 29, 4) + QByteArray(3, '\0'));
}
QByteArray vp8(quint32 width, quint32 height, char frameTag = '\0', const QByteArray& startCode = QByteArray("\x9D\x01\x2A", 3))
{
    // A three-byte frame tag, whose lowest bit marks an inter frame, then the start code and the
    // sides. The sides are stored as they are, not less one, so this format can express a width of
    // 0.
    return riffChunk("VP8 ", QByteArray(1, frameTag) + QByteArray(2, '\0') + startCode + littleEndian(width, 2) + littleEndian(height, 2));
}
QByteArray vp8x(quint32 width, quint32 height, char flags = '\0')
{
    // The canvas sides are stored less one in three bytes each, so a canvas can be wider than the
    // 14 bits of a VP8L picture allow. The payload is 10 bytes.
    return riffChunk("VP8X", QByteArray(1, flags) + QByteArray(3, '\0') + littleEndian(width - 1, 3) + littleEndian(height - 1, 3));
}

// Returns the message of the refusal, or a text that equals none of the expected messages, so an
// accepted file shows up as a mismatch. Only FormatException is caught; another exception escapes
// and fails the test.
QString failureOf(const QByteArray& bytes)
{
    try {
        (void)prepareProfilePhotoBytes(bytes);
    } catch (const FormatException& e) {
        return e.message();
    }
    return QStringLiteral("(accepted)");
}

// Makes a real file with Qt's own encoder, for tests that must get past decoding. The check is an
// EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
QByteArray encoded(const QImage& image, const char* format, int quality = 95)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();
    return bytes;
}

// A failed load is recorded and a null image returned, so the caller's size check fails as well.
QImage decoded(const QByteArray& jpegBytes)
{
    QImage image;
    EXPECT_TRUE(image.loadFromData(jpegBytes, "JPEG"));
    return image;
}

// A TIFF block (big-endian) whose first directory holds the orientation alone.
QByteArray exifOrientation(int orientation)
{
    // The directory starts at offset 8, right after this header. Its single entry is tag 0x0112 of
    // type 3 (a 16-bit number), count 1. The value sits in the first two bytes of a four-byte
    // field, hence the two zero bytes after it; the final zero says that no directory follows.
    return QByteArray("MM\x00\x2A", 4) + bigEndian(8, 4) + bigEndian(1, 2) + bigEndian(0x0112, 2) + bigEndian(3, 2) + bigEndian(1, 4) +
           bigEndian(orientation, 2) + QByteArray(2, '\0') + bigEndian(0, 4);
}

// These texts are compared whole, so rewording a message in the code under test needs the same
// change here.
const QString sizeMessage = QStringLiteral("Invalid profile photo size.");
const QString unsupported = QStringLiteral("Unsupported profile photo format.");
const QString jpegHeader = QStringLiteral("Invalid JPEG header.");
const QString pngHeader = QStringLiteral("Invalid PNG header.");
const QString webpHeader = QStringLiteral("Invalid WebP header.");
const QString tooLarge = QStringLiteral("Profile photo dimensions are too large.");
const QString invalid = QStringLiteral("Invalid profile photo.");

// Each case starts from a builder's good output and breaks one thing. The message tells how far
// the bytes got: a format's own header message means the header reader refused them, while
// `invalid` means the header passed and decoding failed.
TEST(ProfilePhotoPreparation, EveryMalformedHeaderIsRefusedWithItsMessage)
{
    // `name` only labels a failure; `bytes` go in whole and `message` must come back exactly.
    struct Case {
        const char* name;
        QByteArray bytes;
        QString message;
    };
    const QByteArray goodFrame = frame(64, 48);
    const QByteArray goodPng = ihdr(64, 48);
    // The long entry is one byte over 20 × 1,048,576 = 20,971,520. It matches no format either, so
    // the size message shows that length is judged first. The cases with a side of 16,385 have few
    // pixels and are refused for the side alone. Literals containing zero bytes carry an explicit
    // length, since they would otherwise be cut at the first zero.
    const std::vector<Case> cases = {
        {"empty", {}, sizeMessage},
        {"over 20 MiB", QByteArray(20'971'521, '\xFF'), sizeMessage},
        {"GIF", QByteArray("GIF89a\x01\x00\x01\x00\x00\x00\x00", 13), unsupported},
        {"one JPEG byte", QByteArray("\xFF", 1), unsupported},
        {"PNG signature in 23 bytes", QByteArray("\x89PNG\r\n\x1A\n", 8) + QByteArray(15, '\0'), unsupported},
        {"RIFF that is not WebP", QByteArray("RIFF\x04\x00\x00\x00WAVE", 12), unsupported},
        // JPEG
        {"JPEG scan before any frame", jpeg(scan), jpegHeader},
        {"JPEG lossless frame only", jpeg(frame(64, 48, QByteArray("\x11", 1), 0xC3) + scan), jpegHeader},
        {"JPEG sampling 0x51", jpeg(frame(64, 48, QByteArray("\x11\x51\x11", 3)) + scan), QStringLiteral("Invalid JPEG sampling.")},
        {"JPEG sampling 0x10", jpeg(frame(64, 48, QByteArray("\x10", 1)) + scan), QStringLiteral("Invalid JPEG sampling.")},
        {"JPEG 12-bit samples", jpeg(frame(64, 48, QByteArray("\x11", 1), 0xC0, 12) + scan), jpegHeader},
        {"JPEG second frame", jpeg(goodFrame + frame(64, 48, QByteArray("\x11", 1), 0xC2) + scan), jpegHeader},
        {"JPEG five components", jpeg(frame(64, 48, QByteArray(5, '\x11')) + scan), jpegHeader},
        {"JPEG frame length off", jpeg(segment(0xC0, QByteArray("\x08\x00\x30\x00\x40\x01\x01\x11\x00\x00", 10)) + scan), jpegHeader},
        {"JPEG length below 2", jpeg(QByteArray("\xFF\xE0\x00\x01", 4)), jpegHeader},
        {"JPEG segment past the end", jpeg(QByteArray("\xFF\xE0\x00\x10\x01\x02\x03", 7)), jpegHeader},
        {"JPEG end of image first", jpeg(QByteArray("\xFF\xD9", 2)), jpegHeader},
        {"JPEG marker 0x00", jpeg(QByteArray("\xFF\x00", 2)), jpegHeader},
        {"JPEG no marker after the image start", jpeg(QByteArray("\x00", 1)), jpegHeader},
        {"JPEG ends in fill bytes", jpeg(goodFrame + QByteArray("\xFF\xFF\xFF", 3)), jpegHeader},
        {"JPEG 16,384 x 3,907", jpeg(frame(16'384, 3'907) + scan), tooLarge},
        {"JPEG width 0", jpeg(frame(0, 48) + scan), tooLarge},
        {"JPEG height 16,385", jpeg(frame(1, 16'385) + scan), tooLarge},
        // Fill bytes, restart markers and unknown segments are stepped over; the bytes then reach
        // the decoder, which finds no picture in them.
        {"JPEG passes its header only", jpeg(segment(0xE0, "JFIF") + QByteArray("\xFF\xFF\xD0", 3) + goodFrame + scan), invalid},
        // PNG
        {"PNG header length 12", png(chunk("IHDR", QByteArray(12, '\x01')) + idat + iend), pngHeader},
        {"PNG first chunk not IHDR", png(chunk("IHDX", QByteArray(13, '\x01')) + idat + iend), pngHeader},
        {"PNG animation control", png(goodPng + chunk("acTL", QByteArray(8, '\0')) + idat + iend), QStringLiteral("Animated profile photos are not supported.")},
        {"PNG second header", png(goodPng + goodPng + idat + iend), pngHeader},
        {"PNG without IEND", png(goodPng + idat), pngHeader},
        {"PNG IEND before any IDAT", png(goodPng + iend), pngHeader},
        {"PNG IEND with data", png(goodPng + idat + chunk("IEND", "x")), pngHeader},
        {"PNG chunk past the end", png(goodPng + bigEndian(100, 4) + "IDAT" + QByteArray(20, '\0')), pngHeader},
        {"PNG width 0", png(ihdr(0, 48) + idat + iend), tooLarge},
        {"PNG 16,384 x 3,907", png(ihdr(16'384, 3'907) + idat + iend), tooLarge},
        {"PNG passes its header only", png(goodPng + chunk("tEXt", QByteArray("a\0b", 3)) + idat + iend), invalid},
        // WebP
        {"WebP truncated", webp(vp8l(64, 48)).chopped(1), webpHeader},
        {"WebP RIFF size 3", QByteArray("RIFF\x03\x00\x00\x00WEBP", 12), webpHeader},
        {"WebP animation flag", webp(vp8x(64, 48, '\x02') + vp8l(64, 48)), webpHeader},
        {"WebP ANIM chunk", webp(riffChunk("ANIM", QByteArray(6, '\0')) + vp8l(64, 48)), webpHeader},
        {"WebP ANMF chunk", webp(vp8l(64, 48) + riffChunk("ANMF", QByteArray(16, '\0'))), webpHeader},
        {"WebP two bitstreams", webp(vp8l(64, 48) + vp8(64, 48)), webpHeader},
        {"WebP two VP8X", webp(vp8x(64, 48) + vp8x(64, 48) + vp8l(64, 48)), webpHeader},
        {"WebP VP8X of 9 bytes", webp(riffChunk("VP8X", QByteArray(9, '\0')) + vp8l(64, 48)), webpHeader},
        {"WebP canvas differs", webp(vp8x(64, 49) + vp8l(64, 48)), webpHeader},
        {"WebP without a bitstream", webp(riffChunk("EXIF", exifOrientation(1))), webpHeader},
        {"WebP VP8L signature", webp(vp8l(64, 48, 0x2E)), webpHeader},
        {"WebP VP8L version", webp(vp8l(64, 48, 0x2F, 1)), webpHeader},
        {"WebP VP8L of 4 bytes", webp(riffChunk("VP8L", QByteArray("\x2F\x00\x00\x00", 4))), webpHeader},
        {"WebP VP8 inter frame", webp(vp8(64, 48, '\x01')), webpHeader},
        {"WebP VP8 start code", webp(vp8(64, 48, '\0', QByteArray("\x9D\x01\x2B", 3))), webpHeader},
        {"WebP chunk past the RIFF end", webp(vp8l(64, 48) + QByteArray("EXIF\x40\x00\x00\x00", 8)), webpHeader},
        {"WebP VP8L 16,384 x 3,907", webp(vp8l(16'384, 3'907)), tooLarge},
        {"WebP VP8 width 0", webp(vp8(0, 48)), tooLarge},
        {"WebP canvas 16,385 wide", webp(vp8x(16'385, 1) + vp8l(16'384, 1)), tooLarge},
        {"WebP passes its header only", webp(vp8x(64, 48) + vp8l(64, 48)), invalid},
    };
    // EXPECT rather than ASSERT lets the remaining cases run after a failure, and the trace names
    // the one that failed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureOf(c.bytes), c.message);
    }
}

// Calls the header reader directly, because these files hold no decodable picture and preparation
// would refuse even the allowed size.
TEST(ProfilePhotoPreparation, TheHeadersAllowExactly64MillionPixelsOrFewer)
{
    // 16,384 × 3,906 = 63,995,904 pixels; one row more is 64,012,288.
    for (const int rows : {3'906, 3'907}) {
        SCOPED_TRACE(rows);
        const bool allowed = rows == 3'906;
        // The same sides go through all three formats, as each stores them in its own way: as they
        // are in JPEG and PNG, less one and bit-packed in VP8L.
        for (const QByteArray& bytes : {jpeg(frame(16'384, rows) + scan), png(ihdr(16'384, rows) + idat + iend), webp(vp8l(16'384, rows))}) {
            if (allowed) {
                EXPECT_NO_THROW((void)detail::readPhotoHeader(bytes));
            } else {
                EXPECT_THROW((void)detail::readPhotoHeader(bytes), FormatException);
            }
        }
    }
}

// An RGB PNG of one colour, deflated row by row so that no picture is held to make it.
QByteArray solidRgbPng(int width, int height)
{
    // Zeroing the struct matters: null allocator fields make zlib use its own. Unpacked, the
    // largest picture is 3,906 rows of 49,153 bytes, about 192 million, which is why only one row
    // is kept and fed again and again.
    z_stream stream{};
    EXPECT_EQ(deflateInit(&stream, 1), Z_OK);
    // One filter byte, then three bytes a pixel.
    QByteArray row(1 + 3 * width, '\0');
    row.fill('\x40', row.size());
    // The fill above also covered the filter byte; 0 there means that the row is stored
    // unfiltered.
    row[0] = '\0';
    QByteArray out;
    QByteArray buffer(1 << 16, '\0');
    // One pass more than there are rows: the last has no input and only tells deflate to finish
    // the stream.
    for (int y = 0; y <= height; ++y) {
        const bool last = y == height;
        stream.next_in = reinterpret_cast<Bytef*>(last ? nullptr : row.data());
        stream.avail_in = last ? 0 : static_cast<uInt>(row.size());
        // A completely filled buffer may mean that more output is waiting, so deflate is called
        // again until it leaves room.
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
            stream.avail_out = static_cast<uInt>(buffer.size());
            deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            // Only the part written in this call is kept: the buffer's 65,536 bytes less what is
            // still free.
            out.append(buffer.constData(), buffer.size() - static_cast<qsizetype>(stream.avail_out));
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    // Colour type 2 is RGB without alpha, matching the three-byte pixels above; ihdr() declares
    // alpha, so it cannot be used here.
    const QByteArray header = bigEndian(width, 4) + bigEndian(height, 4) + QByteArray("\x08\x02\x00\x00\x00", 5);
    return png(chunk("IHDR", header) + chunk("IDAT", out) + iend);
}

QSize sizeOf(const QByteArray& jpegBytes) { return decoded(jpegBytes).size(); }

// The other side follows in proportion: 3,000 × 512 / 4,000 = 384, and 3,906 × 512 / 16,384 =
// 122.06 gives 122. A strip one pixel high would come to 0.85 and must keep one row. A picture
// already within 512 keeps its size.
TEST(ProfilePhotoPreparation, TheLongestSideBecomes512AndTheLargestAllowedPictureStillDecodes)
{
    QImage photo(4'000, 3'000, QImage::Format_RGB32);
    photo.fill(QColor(30, 120, 200));
    EXPECT_EQ(sizeOf(prepareProfilePhotoBytes(encoded(photo, "JPEG"))), QSize(512, 384));
    QImage strip(600, 1, QImage::Format_ARGB32);
    strip.fill(Qt::black);
    EXPECT_EQ(sizeOf(prepareProfilePhotoBytes(encoded(strip, "PNG"))), QSize(512, 1));
    QImage small(40, 30, QImage::Format_RGB32);
    small.fill(Qt::gray);
    EXPECT_EQ(sizeOf(prepareProfilePhotoBytes(encoded(small, "WEBP"))), QSize(40, 30));
    // Four bytes a pixel of 16,384 × 3,906 stay within the decoder's allocation limit.
    EXPECT_EQ(sizeOf(prepareProfilePhotoBytes(solidRgbPng(16'384, 3'906))), QSize(512, 122));
}

TEST(ProfilePhotoPreparation, PremultipliedAveragesAreFlattenedOntoWhite)
{
    // One row in a format that is not premultiplied, so each colour and alpha reaches the
    // reduction exactly as written, even a colour under low alpha.
    const auto pixels = [](std::initializer_list<QRgb> values) {
        QImage image(static_cast<int>(values.size()), 1, QImage::Format_ARGB32);
        int x = 0;
        for (const QRgb value : values) {
            image.setPixel(x++, 0, value);
        }
        return image;
    };
    // Alpha is left out because the result is already flattened.
    const auto channels = [](const QImage& image, int x) {
        const QRgb pixel = image.pixel(x, 0);
        return std::array<int, 3>{qRed(pixel), qGreen(pixel), qBlue(pixel)};
    };
    // Black at alpha 127: 255 × (0 + 1 − 127/255) = 128; transparent: white.
    const QImage kept = detail::reducedOntoWhite(pixels({qRgba(0, 0, 0, 127), qRgba(0, 0, 0, 0), qRgba(10, 200, 30, 255)}), 3, 1);
    EXPECT_EQ(channels(kept, 0), (std::array<int, 3>{128, 128, 128}));
    EXPECT_EQ(channels(kept, 1), (std::array<int, 3>{255, 255, 255}));
    // With three pixels into three nothing is averaged, so an opaque colour must come through
    // unchanged.
    EXPECT_EQ(channels(kept, 2), (std::array<int, 3>{10, 200, 30}));
    // Three pixels into two: each output covers one and a half inputs.
    const QImage thirds = detail::reducedOntoWhite(pixels({qRgb(0, 0, 0), qRgb(255, 255, 255), qRgb(0, 0, 0)}), 2, 1);
    // The first output takes all of the black pixel and half of the white one: (0 × 1 + 255 × 0.5)
    // / 1.5 = 85. The second is its mirror image.
    EXPECT_EQ(channels(thirds, 0), (std::array<int, 3>{85, 85, 85}));
    EXPECT_EQ(channels(thirds, 1), (std::array<int, 3>{85, 85, 85}));
    // Opaque red beside transparent black: the transparent pixel's colour weighs nothing, so
    // red stays full where plain averaging of colours would darken it to 191.
    const QImage edge = detail::reducedOntoWhite(pixels({qRgb(255, 0, 0), qRgba(0, 0, 0, 0)}), 1, 1);
    // The average has red 0.5 and alpha 0.5. Red gives 255 × (0.5 + 1 − 0.5) = 255; green and blue
    // give 255 × 0.5 = 127.5, rounded up to 128.
    EXPECT_EQ(channels(edge, 0), (std::array<int, 3>{255, 128, 128}));
}

// Left half red, right half blue: after orientation 6 (turn a quarter clockwise) red is on top.
QImage halves()
{
    // The sides differ so that a quarter turn shows in the size, and the two colours tell a
    // clockwise turn from the opposite one, which would have the same size.
    QImage image(64, 32, QImage::Format_RGB32);
    image.fill(Qt::blue);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            image.setPixel(x, y, qRgb(255, 0, 0));
        }
    }
    return image;
}

TEST(ProfilePhotoPreparation, ExifOrientationSixComesOutUpright)
{
    const QByteArray plainJpeg = encoded(halves(), "JPEG");
    // The Exif segment goes straight after the two-byte start-of-image marker, ahead of whatever
    // the encoder wrote.
    const QByteArray turnedJpeg = plainJpeg.left(2) + segment(0xE1, QByteArray("Exif\0\0", 6) + exifOrientation(6)) + plainJpeg.mid(2);
    // The eXIf chunk goes right after the header chunk (33 bytes from the start).
    const QByteArray plainPng = encoded(halves(), "PNG");
    // 33 is the 8-byte signature plus the 25-byte header chunk.
    const QByteArray turnedPng = plainPng.left(33) + chunk("eXIf", exifOrientation(6)) + plainPng.mid(33);
    for (const QByteArray& bytes : {turnedJpeg, turnedPng}) {
        const QImage upright = decoded(prepareProfilePhotoBytes(bytes));
        // ASSERT, so that no pixel is read from a picture of the wrong size.
        ASSERT_EQ(upright.size(), QSize(32, 64));
        // Both points lie well away from the colour edge at row 32, and the bounds are loose
        // because JPEG does not keep colours exactly.
        EXPECT_GT(qRed(upright.pixel(16, 8)), 200);
        EXPECT_LT(qBlue(upright.pixel(16, 8)), 60);
        EXPECT_GT(qBlue(upright.pixel(16, 56)), 200);
        EXPECT_LT(qRed(upright.pixel(16, 56)), 60);
    }
}

TEST(ProfilePhotoPreparation, AWebpIsReadUpToItsRiffEnd)
{
    QImage image(20, 10, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    const QByteArray bytes = encoded(image, "WEBP");
    // The extra bytes lie beyond the size the RIFF header states, so they must not cause a
    // refusal.
    EXPECT_EQ(sizeOf(prepareProfilePhotoBytes(bytes + QByteArray("trailing bytes"))), QSize(20, 10));
    // With two bytes gone the stated size runs past the data, which is refused as a bad header
    // before any decoding.
    EXPECT_EQ(failureOf(bytes.chopped(2)), webpHeader);
}

} // namespace
} // namespace app
