// Guards the PNG reader of images for embedding: every colour type, depth and interlacing against
// ImageMagick's decoding, transparency rules, damaged and hostile files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "page_document_support.h"
#include "pdf_cos/cos_exceptions.h"
#include "pdf_document/png.h"
#include "png_test_encoder.h"

namespace pdf {
namespace {

using testing::PngSpec;

// Deterministic samples at the bit depth: a gradient with a little noise, so that neighbouring
// bytes are often equal or in step (the cases where the Paeth and Average predictors tie), mixed
// with stretches of plain noise. Palette indices stay below `limit` when it is set.
std::vector<std::uint16_t> samplesFor(int width, int height, int colorType, int depth, unsigned seed, int limit = 0)
{
    const int channels = testing::pngChannels(colorType);
    // Samples run from 0 to range - 1: up to 65535 at depth 16, or up to the last palette entry
    // when `limit` is given.
    const unsigned range = limit > 0 ? static_cast<unsigned>(limit) : (1u << depth);
    // The step spreads the gradient over the range: 4 at depth 8, 1024 at depth 16, and at least 1
    // for the small depths, where the division gives 0.
    const unsigned step = std::max(1u, range / 64);
    std::vector<std::uint16_t> samples(static_cast<std::size_t>(width) * height * channels);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c) {
                // Unsigned arithmetic wraps by definition, so one seed gives the same samples on
                // every platform.
                seed = seed * 1103515245u + 12345u;
                const unsigned noise = (seed >> 8) % 4 == 0 ? 1 : 0;
                // x - y makes left + above equal twice the upper-left: a Paeth tie between unequal bytes.
                const int ramp = (y / 2) % 2 == 0 ? x + 2 * y + c : x - y + 512;
                // Of every four rows, two climb with x + 2y + c, the third follows x - y + 512 and
                // the fourth is noise alone. At depth 8, x = 5 and y = 2 give (5 - 2 + 512) * 4 =
                // 2060, plus noise; modulo 256 that is 12 or 13.
                const unsigned value = (y % 4 == 3) ? (seed >> 8) : static_cast<unsigned>(ramp) * step + noise;
                samples[(static_cast<std::size_t>(y) * width + x) * channels + c] = static_cast<std::uint16_t>(value % range);
            }
        }
    }
    return samples;
}

// High byte first, the order PNG uses for its two-byte values.
Bytes bytes16(int value) { return { static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value) }; }

// A tRNS key taken from pixel 0. At depth 16 this reader compares only the high bytes, so pixels
// that share the key's high bytes are made equal to the key: both decoders then agree.
void addKey(PngSpec& spec)
{
    // The samples must be filled in before this runs and encoded after it, because it reads the
    // key from them and may change them.
    const int channels = testing::pngChannels(spec.colorType);
    Bytes key;
    for (int c = 0; c < channels; ++c) {
        // Each channel takes two bytes at any depth, so a gray key has 2 bytes and an RGB key 6.
        const Bytes part = bytes16(spec.samples[static_cast<std::size_t>(c)]);
        key.insert(key.end(), part.begin(), part.end());
    }
    spec.transparency = key;
    if (spec.depth != 16) {
        return;
    }
    for (std::size_t p = 0; p < spec.samples.size(); p += static_cast<std::size_t>(channels)) {
        bool sameHigh = true;
        // A pixel matches only if the high bytes of all its channels do; one differing channel
        // leaves it as it is.
        for (int c = 0; c < channels; ++c) {
            sameHigh = sameHigh && (spec.samples[p + c] >> 8) == (spec.samples[static_cast<std::size_t>(c)] >> 8);
        }
        // With a gray key of 0x1234, a sample of 0x12FF becomes 0x1234. Left alone, it would be
        // transparent to this reader and opaque to a decoder that compares all 16 bits.
        for (int c = 0; sameHigh && c < channels; ++c) {
            spec.samples[p + c] = spec.samples[static_cast<std::size_t>(c)];
        }
    }
}

struct MatrixCase {
    int colorType;
    int depth;
    bool interlaced;
    bool transparency;
    std::string label() const
    {
        return "type " + std::to_string(colorType) + " depth " + std::to_string(depth) + (interlaced ? " Adam7" : "")
            + (transparency ? " tRNS" : "");
    }
};

std::vector<MatrixCase> matrix()
{
    // The pairs of colour type and bit depth that PNG allows.
    const std::vector<std::pair<int, std::vector<int>>> depths = {
        { 0, { 1, 2, 4, 8, 16 } }, { 2, { 8, 16 } }, { 3, { 1, 2, 4, 8 } }, { 4, { 8, 16 } }, { 6, { 8, 16 } }
    };
    std::vector<MatrixCase> cases;
    for (const auto& [colorType, list] : depths) {
        for (const int depth : list) {
            for (const bool interlaced : { false, true }) {
                cases.push_back({ colorType, depth, interlaced, false });
                // Types 4 and 6 carry their own alpha channel, and PNG allows no tRNS with them.
                // The 11 pairs of types 0, 2 and 3 thus give four cases each and the other 4 pairs
                // two each: 52 in all.
                if (colorType == 0 || colorType == 2 || colorType == 3) {
                    cases.push_back({ colorType, depth, interlaced, true });
                }
            }
        }
    }
    return cases;
}

PngSpec specFor(const MatrixCase& c, int width, int height)
{
    PngSpec spec { width, height, c.colorType, c.depth, c.interlaced, {}, {}, {} };
    // Only colour type 3 uses this number, and its depth is at most 8; the cap matters only to
    // keep the value sensible for depth 16.
    const int entries = std::min(256, 1 << c.depth);
    // The seed depends on type and depth alone, so the plain and interlaced cases of a format
    // start from the same samples.
    spec.samples = samplesFor(width, height, c.colorType, c.depth, static_cast<unsigned>(c.colorType * 100 + c.depth),
        c.colorType == 3 ? entries : 0);
    if (c.colorType == 3) {
        for (int i = 0; i < entries * 3; ++i) {
            // The values wrap at 256. Since 37 is odd, no two entries share a first component, so
            // a wrong index shows up as a wrong colour.
            spec.palette.push_back(static_cast<std::uint8_t>(i * 37 + 11));
        }
        if (c.transparency) {
            // Fewer alpha entries than palette entries: the rest are opaque.
            Bytes alpha;
            // Entry 0 gets alpha 0, so the table is never wholly opaque and the decoder has a
            // reason to build an alpha plane.
            for (int i = 0; i < std::max(1, entries / 2); ++i) {
                alpha.push_back(static_cast<std::uint8_t>(i * 73));
            }
            spec.transparency = alpha;
        }
    } else if (c.transparency) {
        addKey(spec);
    }
    return spec;
}

// RGBA with 16 bits per sample, as ImageMagick decodes the file.
std::optional<std::vector<std::uint16_t>> imageMagickRgba16(const std::string& file)
{
    // "rgba:-" writes bare samples without a header to standard output, and "-endian MSB" fixes
    // the byte order that the loop below relies on.
    const auto output = testing::runPeerTool({ "convert", file, "-depth", "16", "-endian", "MSB", "rgba:-" });
    if (!output) {
        return std::nullopt;
    }
    std::vector<std::uint16_t> samples(output->size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // The casts to an unsigned byte are needed where char is signed: 0xAB would otherwise be
        // extended with one bits and spoil the high byte.
        samples[i] = static_cast<std::uint16_t>((static_cast<std::uint8_t>((*output)[2 * i]) << 8)
            | static_cast<std::uint8_t>((*output)[2 * i + 1]));
    }
    return samples;
}

// Our image as RGBA bytes: gray repeated, alpha 255 without an alpha plane.
std::vector<std::uint8_t> rgbaOf(const PngImage& image)
{
    const std::size_t pixels = static_cast<std::size_t>(image.width) * image.height;
    std::vector<std::uint8_t> rgba(pixels * 4);
    for (std::size_t p = 0; p < pixels; ++p) {
        for (int c = 0; c < 3; ++c) {
            // A gray image has one byte per pixel, which serves as red, green and blue alike.
            rgba[p * 4 + c] = image.pixels[p * image.channels + (image.channels == 1 ? 0 : c)];
        }
        rgba[p * 4 + 3] = image.alpha ? (*image.alpha)[p] : 255;
    }
    return rgba;
}

TEST(PngImageTest, DecodesLikeImageMagickAcrossColourTypesDepthsAndInterlacing)
{
    if (!testing::runPeerTool({ "convert", "-version" })) {
        GTEST_SKIP() << "ImageMagick is needed (Debian package imagemagick)";
    }
    const testing::ScratchFolder folder;
    for (const MatrixCase& c : matrix()) {
        // Neither 37 nor 29 is a multiple of 8, so packed rows end in a partly used byte (37
        // one-bit pixels take 5 bytes and leave 3 bits over) and the Adam7 passes have uneven
        // sizes.
        const PngSpec spec = specFor(c, 37, 29);
        const Bytes file = testing::encodePng(spec);
        const PngImage image = PngImage::decode(file);
        const auto reference = imageMagickRgba16(folder.write("case.png", file));
        ASSERT_TRUE(reference) << c.label();
        const std::vector<std::uint8_t> ours = rgbaOf(image);
        // Equal sizes must be certain before the loop, which indexes both arrays with one counter.
        ASSERT_EQ(reference->size(), ours.size()) << c.label();
        std::size_t mismatches = 0;
        for (std::size_t i = 0; i < ours.size(); ++i) {
            // Only the high byte is compared. An 8-bit value v widened to 16 bits is v * 257,
            // whose high byte is v; for 16-bit files this reader keeps the high byte too.
            mismatches += ((*reference)[i] >> 8) != ours[i];
        }
        EXPECT_EQ(mismatches, 0u) << c.label();
        // Palette images come out as RGB, so only the two gray types have a single channel.
        EXPECT_EQ(image.channels, c.colorType == 0 || c.colorType == 4 ? 1 : 3) << c.label();
        const bool alphaExpected = c.colorType >= 4 || c.transparency;
        EXPECT_EQ(image.alpha.has_value(), alphaExpected) << c.label();
    }
}

TEST(PngImageTest, InterlacedAndPlainTwinsAgreeAtEverySmallSize)
{
    // Small sizes leave some Adam7 passes without pixels, and such a pass has no rows in the data,
    // not even filter bytes. At 1 x 1 only the first pass exists; width 2 empties the passes that
    // start at columns 4 and 2, height 2 those that start at rows 4 and 2. At 8 x 8 every pass has
    // pixels.
    for (const auto& [width, height] : std::vector<std::pair<int, int>> { { 1, 1 }, { 3, 3 }, { 2, 9 }, { 9, 2 }, { 8, 8 } }) {
        PngSpec spec { width, height, 2, 8, false, samplesFor(width, height, 2, 8, 7), {}, {} };
        const PngImage plain = PngImage::decode(testing::encodePng(spec));
        spec.interlaced = true;
        const PngImage interlaced = PngImage::decode(testing::encodePng(spec));
        EXPECT_EQ(plain.pixels, interlaced.pixels) << width << "x" << height;
        // Comparing with the source samples as well rules out that both decodings are wrong in the
        // same way.
        EXPECT_EQ(std::vector<std::uint8_t>(spec.samples.begin(), spec.samples.end()), plain.pixels);
    }
}

TEST(PngImageTest, PaletteTransparency)
{
    PngSpec spec { 4, 2, 3, 4, false, { 0, 1, 2, 3, 3, 2, 1, 0 }, {}, {} };
    for (int i = 0; i < 16 * 3; ++i) {
        // Entry i holds 3i, 3i + 1 and 3i + 2, so index 1 must give 3, 4, 5.
        spec.palette.push_back(static_cast<std::uint8_t>(i));
    }
    // Four alphas for sixteen entries: the twelve without one count as opaque.
    spec.transparency = Bytes { 255, 255, 255, 255 };
    EXPECT_FALSE(PngImage::decode(testing::encodePng(spec)).alpha) << "every entry opaque: no alpha plane";
    spec.transparency = Bytes { 255, 255, 0 };
    const PngImage image = PngImage::decode(testing::encodePng(spec));
    ASSERT_TRUE(image.alpha);
    // The rows are 0 1 2 3 and 3 2 1 0, so entry 2, the transparent one, sits at pixels 2 and 5.
    // Entry 3 has no alpha value and gives 255.
    EXPECT_EQ(*image.alpha, (Bytes { 255, 255, 0, 255, 255, 0, 255, 255 }));
    EXPECT_EQ(Bytes(image.pixels.begin() + 3, image.pixels.begin() + 6), (Bytes { 3, 4, 5 })) << "4-bit index 1 looked up";
}

TEST(PngImageTest, PaletteEntriesMissingGiveBlack)
{
    // The palette has two entries, so index 2 points past its end.
    PngSpec spec { 3, 1, 3, 8, false, { 0, 1, 2 }, { 10, 20, 30, 40, 50, 60 }, {} };
    EXPECT_EQ(PngImage::decode(testing::encodePng(spec)).pixels, (Bytes { 10, 20, 30, 40, 50, 60, 0, 0, 0 }));
    spec.palette.clear();
    EXPECT_EQ(PngImage::decode(testing::encodePng(spec)).pixels, Bytes(9, 0));
}

TEST(PngImageTest, GrayAndRgbKeysKeepAnAlphaPlaneEvenWhenNothingMatches)
{
    // The key is 7 and the samples are 5 and 6. An opaque palette drops the plane, but a key keeps
    // it.
    PngSpec gray { 2, 1, 0, 8, false, { 5, 6 }, {}, Bytes { 0, 7 } };
    const PngImage image = PngImage::decode(testing::encodePng(gray));
    ASSERT_TRUE(image.alpha);
    EXPECT_EQ(*image.alpha, (Bytes { 255, 255 }));
    // The key is 1. Samples of 1 become 255 in the output, so an unscaled key would match none of
    // them.
    PngSpec oneBit { 8, 1, 0, 1, false, { 0, 1, 0, 1, 1, 1, 0, 0 }, {}, Bytes { 0, 1 } };
    const PngImage scaled = PngImage::decode(testing::encodePng(oneBit));
    EXPECT_EQ(scaled.pixels, (Bytes { 0, 255, 0, 255, 255, 255, 0, 0 }));
    EXPECT_EQ(*scaled.alpha, (Bytes { 255, 0, 255, 0, 0, 0, 255, 255 })) << "the key is scaled like the samples";
}

TEST(PngImageTest, MissingRowsAreZero)
{
    PngSpec spec { 6, 8, 2, 8, false, samplesFor(6, 8, 2, 8, 3), {}, {} };
    const Bytes scanlines = testing::pngScanlines(spec);
    // One filter byte, then six RGB pixels: 19 bytes.
    const std::size_t rowLength = 1 + 6 * 3;
    // Three whole rows and half of the fourth: the rest of the fourth row is zero before it is
    // unfiltered, and the rows after it stay zero.
    const Bytes cut(scanlines.begin(), scanlines.begin() + static_cast<std::ptrdiff_t>(3 * rowLength + 10));
    // The cut keeps 3 * 19 + 10 = 67 bytes, so the fourth row has its filter byte and 9 of its 18
    // sample bytes.
    Bytes compressed = testing::zlibCompressed(cut);
    const PngImage image = PngImage::decode(testing::encodePng(spec, compressed));
    const std::vector<std::uint8_t> expected(spec.samples.begin(), spec.samples.begin() + 3 * 18);
    EXPECT_EQ(Bytes(image.pixels.begin(), image.pixels.begin() + 3 * 18), expected);
    // The check starts at the fifth row. The end of the fourth need not be zero, because its
    // filter may add neighbouring bytes to the zeros. The later rows have filter byte 0, which
    // means no filter, so they copy nothing from above.
    EXPECT_TRUE(std::all_of(image.pixels.begin() + 4 * 18, image.pixels.end(), [](std::uint8_t v) { return v == 0; }));
    // A zlib stream cut short (the end of the compressed data missing) reads the same way.
    const Bytes whole = testing::zlibCompressed(scanlines);
    const Bytes truncated(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 3));
    const PngImage partial = PngImage::decode(testing::encodePng(spec, truncated));
    // The image keeps its full size however little data arrives.
    EXPECT_EQ(partial.pixels.size(), spec.samples.size());
    EXPECT_EQ(partial.pixels.back(), 0);
    // With an alpha channel the missing rows are transparent, as zero samples normalise.
    PngSpec rgba { 2, 2, 6, 8, false, samplesFor(2, 2, 6, 8, 9), {}, {} };
    const Bytes rgbaLines = testing::pngScanlines(rgba);
    // A row is 1 + 2 * 4 = 9 bytes, so exactly the first of the two rows is present.
    const PngImage half = PngImage::decode(
        testing::encodePng(rgba, testing::zlibCompressed(Bytes(rgbaLines.begin(), rgbaLines.begin() + 9))));
    EXPECT_EQ(*half.alpha, (Bytes { static_cast<std::uint8_t>(rgba.samples[3]), static_cast<std::uint8_t>(rgba.samples[7]), 0, 0 }));
}

TEST(PngImageTest, RefusalsAndLimits)
{
    // A file that decodes gives "(decoded)", so a missing refusal shows as a plain text mismatch.
    // Exceptions other than ArgumentError pass through.
    const auto message = [](const Bytes& file) -> std::string {
        try {
            (void)PngImage::decode(file);
        } catch (const ArgumentError& error) {
            return error.message();
        }
        return "(decoded)";
    };
    PngSpec spec { 2, 2, 0, 8, false, { 1, 2, 3, 4 }, {}, {} };
    Bytes file = testing::encodePng(spec);
    // Eight bytes are refused even though they hold the whole signature; the nine-byte file
    // further down gets past this check.
    EXPECT_EQ(message(Bytes(file.begin(), file.begin() + 8)), "not a PNG (missing signature)");
    Bytes lateSignature = file;
    lateSignature[5] = 'X'; // only the first four bytes are looked at
    EXPECT_EQ(PngImage::decode(lateSignature).pixels, (Bytes { 1, 2, 3, 4 }));
    Bytes colorFive = file;
    // The offset is 8 signature bytes, 8 for the chunk's length and type, then 9 into IHDR. Depth
    // is one byte earlier, width starts at 16 and height at 20. The CRC is left stale, which the
    // reader ignores.
    colorFive[8 + 8 + 9] = 5;
    EXPECT_EQ(message(colorFive), "unsupported PNG color type 5");
    Bytes depthThree = file;
    depthThree[8 + 8 + 8] = 3;
    EXPECT_EQ(message(depthThree), "unsupported PNG bit depth 3");
    Bytes zeroWidth = file;
    std::fill_n(zeroWidth.begin() + 16, 4, 0);
    EXPECT_EQ(message(zeroWidth), "invalid PNG dimensions");
    // The chunk announces 13 bytes but only 4 follow.
    Bytes shortHeader = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 1 };
    EXPECT_EQ(message(shortHeader), "truncated IHDR");
    // No header can be read from one byte, so the refusal is the one for dimensions.
    Bytes noHeader = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0 };
    EXPECT_EQ(message(noHeader), "invalid PNG dimensions");
    // Dimensions are refused before anything is allocated, without overflowing on the way.
    for (const auto& [width, height] : std::vector<std::pair<std::uint32_t, std::uint32_t>> {
             { 5001, 5000 }, { 0xFFFFFFFFu, 0xFFFFFFFFu }, { 25'000'001, 1 } }) {
        Bytes huge = file;
        for (int i = 0; i < 4; ++i) {
            // Both values are written high byte first. 5001 * 5000 is 25,005,000, just over the
            // limit, while the square of 0xFFFFFFFF does not fit a signed 64-bit integer.
            huge[16 + i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
            huge[20 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
        }
        EXPECT_EQ(message(huge), "PNG too large: more than 25000000 pixels") << width << "x" << height;
    }
    // Damaged compressed data fails as Flate data does; a wrong CRC does not matter.
    Bytes damaged = testing::encodePng(spec, Bytes { 0x78, 0x9C, 0xFF, 0xFF, 0xFF, 0xFF });
    // This failure has another exception type, which the helper above does not catch.
    EXPECT_THROW((void)PngImage::decode(damaged), CosParseException);
    Bytes badCrc = file;
    // Offset 29 is the first CRC byte of IHDR, right after its 13 data bytes.
    badCrc[8 + 8 + 13] ^= 0xFF;
    EXPECT_EQ(PngImage::decode(badCrc).pixels, (Bytes { 1, 2, 3, 4 }));
}

TEST(PngImageTest, SixteenBitSamplesKeepTheirHighByte)
{
    PngSpec spec { 3, 1, 0, 16, false, { 0x12FF, 0xAB00, 0x0080 }, {}, {} };
    // The low byte is dropped, not rounded: 0x12FF gives 0x12 and 0x0080 gives 0.
    EXPECT_EQ(PngImage::decode(testing::encodePng(spec)).pixels, (Bytes { 0x12, 0xAB, 0x00 }));
}

} // namespace
} // namespace pdf
