/*
 * Decodes a PNG into 8-bit samples with one or three channels per pixel and, where the image has
 * transparency, a separate alpha plane. The chunks are first collected as views into the caller's
 * bytes, then header values are checked and the output is allocated. After that a decoder pulls
 * rows from a zlib stream and undoes their filters. Rows that already have the output's layout are
 * written straight into it, and others go through a normaliser that knows the colour type. Rows
 * must be read in stored order, since each may depend on the one above. Data that ends early
 * leaves default pixels, while damaged data throws.
 */
#include "pdf_document/png.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_cos/cos_exceptions.h"
#include "pdf_cos/stream_filters.h"

namespace pdf {
namespace {

// Reads a big-endian number, so bytes 00 00 01 00 give 256. The bytes are widened to unsigned
// before shifting, because shifting a promoted int by 24 could reach its sign bit. Four readable
// bytes are required.
std::uint32_t readU32(const std::uint8_t* p)
{
    return (std::uint32_t { p[0] } << 24) | (std::uint32_t { p[1] } << 16) | (std::uint32_t { p[2] } << 8) | p[3];
}

// Header fields are held as read, and PngImage::decode checks them before they are used. The views
// borrow from the input, which must outlive this struct.
struct PngChunks {
    bool haveHeader = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int depth = 0;
    int colorType = 0;
    int interlace = 0;
    ByteView palette;
    std::optional<ByteView> transparency;
    std::vector<ByteView> compressed;
};

// Walks the chunks from byte 8; a chunk running past the end is cut there. Later PLTE and tRNS
// chunks replace earlier ones; IDAT data is kept as views, in order.
PngChunks readChunks(ByteView bytes)
{
    PngChunks chunks;
    std::size_t position = 8;
    // The subtraction cannot wrap: isPng has made sure of more than 8 bytes, and `position` moves
    // on only to offsets inside the input.
    while (bytes.size() - position >= 8) {
        const std::uint32_t length = readU32(&bytes[position]);
        const std::string_view type(reinterpret_cast<const char*>(&bytes[position + 4]), 4);
        const std::size_t start = position + 8;
        // A chunk claiming 100 bytes with 40 left gives a view of 40.
        const ByteView data = bytes.subspan(start, std::min<std::size_t>(length, bytes.size() - start));
        if (type == "IHDR") {
            if (data.size() < 13) {
                throw ArgumentError("truncated IHDR");
            }
            chunks.haveHeader = true;
            chunks.width = readU32(&data[0]);
            chunks.height = readU32(&data[4]);
            chunks.depth = data[8];
            chunks.colorType = data[9];
            chunks.interlace = data[12];
        } else if (type == "PLTE") {
            chunks.palette = data;
        } else if (type == "tRNS") {
            chunks.transparency = data;
        } else if (type == "IDAT") {
            chunks.compressed.push_back(data);
        } else if (type == "IEND") {
            break;
        }
        // Length, type and CRC around the data; the CRC is not checked.
        const std::uint64_t next = std::uint64_t { start } + length + 4;
        if (next >= bytes.size()) {
            break;
        }
        position = static_cast<std::size_t>(next);
    }
    return chunks;
}

// The IDAT data inflated on demand, one row at a time, so the inflated image never exists whole.
// Data cut short ends the rows early; damaged data fails as inflateZlib fails.
class IdatStream {
public:
    // Keeps a reference to the chunk list, which must outlive the stream. The value-initialised
    // `stream_` gives zlib the null allocators and empty input that inflateInit expects.
    explicit IdatStream(const std::vector<ByteView>& chunks) : chunks_(chunks)
    {
        if (inflateInit(&stream_) != Z_OK) {
            throw CosParseException("zlib: cannot initialise inflate");
        }
    }
    ~IdatStream() { inflateEnd(&stream_); }
    // A copy would share zlib's internal state, and both destructors would then release it.
    IdatStream(const IdatStream&) = delete;
    IdatStream& operator=(const IdatStream&) = delete;

    // Fills `out` with up to `length` bytes; fewer only when the data has ended.
    std::size_t read(std::uint8_t* out, std::size_t length)
    {
        std::size_t produced = 0;
        while (produced < length && !ended_) {
            // New input is supplied once the current chunk is used up. Running out of chunks
            // counts as the end of the data, not as an error.
            if (stream_.avail_in == 0 && !feed()) {
                ended_ = true;
                break;
            }
            // zlib counts output space in an unsigned int, so a larger request is filled over
            // several turns of the loop.
            const std::size_t room = std::min<std::size_t>(length - produced, UINT_MAX);
            stream_.next_out = out + produced;
            stream_.avail_out = static_cast<uInt>(room);
            // Z_BUF_ERROR means that no progress was possible with the input at hand, so the loop
            // goes on and fetches the next chunk. Other codes besides Z_OK and the end of the
            // stream are failures.
            const int code = inflate(&stream_, Z_NO_FLUSH);
            produced += room - stream_.avail_out;
            if (code == Z_STREAM_END) {
                ended_ = true;
            } else if (code != Z_OK && code != Z_BUF_ERROR) {
                throw CosParseException(
                    std::string("invalid Flate data: ") + (stream_.msg != nullptr ? stream_.msg : std::to_string(code)));
            }
        }
        total_ += produced;
        return produced;
    }

    // Runs whatever follows the last row through zlib, so that damage there (a wrong checksum)
    // fails as it does for any other Flate data, within the same cap.
    void drain()
    {
        std::array<std::uint8_t, 16384> scratch {};
        while (!ended_) {
            read(scratch.data(), scratch.size());
            // `total_` includes the bytes already handed out as rows, so the cap applies to the
            // whole image data and not just to the tail.
            if (total_ > kDefaultMaxDecodedBytes) {
                throw CosParseException("decoded stream too large");
            }
        }
    }

private:
    // Joins the IDAT chunks into one zlib stream, which may be split between them at any byte.
    // Empty chunks are passed over, and false means none are left.
    bool feed()
    {
        while (next_ < chunks_.size()) {
            const ByteView chunk = chunks_[next_++];
            if (!chunk.empty()) {
                stream_.next_in = const_cast<Bytef*>(chunk.data()); // zlib never writes its input
                stream_.avail_in = static_cast<uInt>(chunk.size()); // a chunk length is 32 bits
                return true;
            }
        }
        return false;
    }

    z_stream stream_ {};
    const std::vector<ByteView>& chunks_;
    std::size_t next_ = 0;
    std::size_t total_ = 0;
    bool ended_ = false;
};

// ISO/IEC 15948 filter types on one row, with `prior` the unfiltered row above (zeros for the
// first row of a pass) and `distance` the bytes per complete pixel (at least 1).
void unfilterRow(int type, std::uint8_t* row, const std::uint8_t* prior, std::size_t length, std::size_t distance)
{
    const std::size_t lead = std::min(distance, length);
    switch (type) {
    case 1:
        // Works in place from left to right, because the byte one pixel to the left must already
        // be unfiltered when it is added. The first pixel has no left neighbour and stays as
        // stored.
        for (std::size_t i = distance; i < length; ++i) {
            row[i] = static_cast<std::uint8_t>(row[i] + row[i - distance]);
        }
        break;
    case 2:
        for (std::size_t i = 0; i < length; ++i) {
            row[i] = static_cast<std::uint8_t>(row[i] + prior[i]);
        }
        break;
    case 3:
        for (std::size_t i = 0; i < lead; ++i) {
            row[i] = static_cast<std::uint8_t>(row[i] + (prior[i] >> 1));
        }
        for (std::size_t i = distance; i < length; ++i) {
            // The sum is formed as an int before halving: 200 and 100 average to 150, whereas a
            // sum cut to 8 bits would give 22.
            row[i] = static_cast<std::uint8_t>(row[i] + ((row[i - distance] + prior[i]) >> 1));
        }
        break;
    case 4:
        // Left and upper-left are zero in the first pixel, where the predictor is the byte above.
        for (std::size_t i = 0; i < lead; ++i) {
            row[i] = static_cast<std::uint8_t>(row[i] + prior[i]);
        }
        for (std::size_t i = distance; i < length; ++i) {
            const int a = row[i - distance];
            const int b = prior[i];
            const int c = prior[i - distance];
            const int pa = std::abs(b - c);
            const int pb = std::abs(a - c);
            const int pc = std::abs(a + b - 2 * c);
            // Picks the neighbour closest to a + b - c, with ties going to left, then above, then
            // upper left, as the encoder did. For a = 10, b = 20, c = 12 the distances are 8, 2
            // and 6, so the byte above, 20, is the predictor.
            const int predictor = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
            row[i] = static_cast<std::uint8_t>(row[i] + predictor);
        }
        break;
    default:
        // None, and unknown types, which leave the row as stored.
        break;
    }
}

// How the samples of one decoded pixel become output pixels and alpha, by colour type.
class Normaliser {
public:
    Normaliser(const PngChunks& chunks, int sourceChannels, PngImage& image)
        : colorType_(chunks.colorType), sourceChannels_(sourceChannels), image_(image)
    {
        const int depth = chunks.depth;
        // Brings a tRNS key to the scale that extractSamples gives the samples, since the two are
        // compared directly. At depth 4 a key of 5 becomes 5 * 255 / 15 = 85, and a sample of 5
        // becomes 5 * 17 = 85. At depth 16 both keep their high byte.
        const auto key = [&](std::size_t offset) {
            const ByteView t = *chunks.transparency;
            const int value = (t[offset] << 8) | t[offset + 1];
            if (depth == 16) {
                return value >> 8;
            }
            if (depth == 8) {
                return value & 0xFF;
            }
            const int mask = (1 << depth) - 1;
            return (value & mask) * 255 / mask;
        };
        // A tRNS chunk too short for its colour type is ignored, and the image then has no alpha
        // from it.
        if (colorType_ == 0 && chunks.transparency && chunks.transparency->size() >= 2) {
            keys_ = { key(0), -1, -1 };
            hasAlpha_ = true;
        } else if (colorType_ == 2 && chunks.transparency && chunks.transparency->size() >= 6) {
            keys_ = { key(0), key(2), key(4) };
            hasAlpha_ = true;
        } else if (colorType_ == 3) {
            // Indices beyond the stored palette come out black and opaque. An incomplete last
            // entry is dropped: a palette of 7 bytes yields two colours.
            paletteRgb_.fill(0);
            paletteAlpha_.fill(255);
            for (std::size_t i = 0; i < 256 && 3 * i + 2 < chunks.palette.size(); ++i) {
                std::copy_n(&chunks.palette[3 * i], 3, &paletteRgb_[3 * i]);
            }
            if (chunks.transparency) {
                const ByteView t = *chunks.transparency;
                // tRNS may list fewer entries than the palette, and the remaining ones keep the
                // 255 set above.
                std::copy_n(t.begin(), std::min<std::size_t>(t.size(), 256), paletteAlpha_.begin());
                hasAlpha_ = true;
            }
        } else if (colorType_ == 4 || colorType_ == 6) {
            hasAlpha_ = true;
        }
    }

    [[nodiscard]] bool hasAlpha() const { return hasAlpha_; }

    // Gives every pixel the value that zero samples normalise to, which is what pixels of rows
    // missing from the data end up as.
    void fillWithZeroSamples()
    {
        const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(sourceChannels_), 0);
        const std::size_t pixels = image_.pixels.size() / static_cast<std::size_t>(image_.channels);
        std::array<std::uint8_t, 3> value {};
        std::uint8_t alpha = 255;
        normalisePixel(zeros.data(), value.data(), alpha);
        // The output already holds zeros from its allocation, so this loop is needed just when
        // zero samples mean something else, as with a palette whose first colour is not black.
        if (std::any_of(value.begin(), value.end(), [](std::uint8_t v) { return v != 0; })) {
            for (std::size_t i = 0; i < pixels; ++i) {
                std::copy_n(value.begin(), image_.channels, &image_.pixels[i * static_cast<std::size_t>(image_.channels)]);
            }
        }
        // Zero samples are not necessarily opaque: with gray and alpha, or with a key of zero, the
        // missing pixels become transparent.
        if (image_.alpha) {
            std::fill(image_.alpha->begin(), image_.alpha->end(), alpha);
        }
    }

    // `count` pixels of 8-bit samples, placed from pixel index `first` every `step` pixels.
    void row(const std::uint8_t* samples, std::size_t count, std::size_t first, std::size_t step)
    {
        switch (colorType_) {
        case 0:
            return placeRow<0>(samples, count, first, step);
        case 2:
            return placeRow<2>(samples, count, first, step);
        case 3:
            return placeRow<3>(samples, count, first, step);
        case 4:
            return placeRow<4>(samples, count, first, step);
        // sourceChannelsOf has already rejected unknown colour types, so what remains here is type
        // 6.
        default:
            return placeRow<6>(samples, count, first, step);
        }
    }

private:
    // One loop per colour type, so the per-pixel work has no branch on it.
    template <int ColorType>
    void placeRow(const std::uint8_t* samples, std::size_t count, std::size_t first, std::size_t step)
    {
        std::uint8_t* pixels = image_.pixels.data();
        std::uint8_t* alpha = image_.alpha ? image_.alpha->data() : nullptr;
        // `source` is the number of samples read per pixel and `channels` the number written. They
        // differ for palette images, where one index becomes three colours, and where alpha goes
        // to its own plane.
        constexpr std::size_t source = ColorType == 0 || ColorType == 3 ? 1 : ColorType == 4 ? 2 : ColorType == 2 ? 3 : 4;
        constexpr std::size_t channels = ColorType == 0 || ColorType == 4 ? 1 : 3;
        std::uint8_t opacity = 255;
        // `at` counts pixels of the whole image, not bytes, so the same index serves the colour
        // and the alpha plane.
        for (std::size_t k = 0, at = first; k < count; ++k, at += step) {
            normalise<ColorType>(samples + k * source, pixels + at * channels, opacity);
            if (alpha != nullptr) {
                alpha[at] = opacity;
            }
        }
    }

    void normalisePixel(const std::uint8_t* s, std::uint8_t* out, std::uint8_t& alpha) const
    {
        switch (colorType_) {
        case 0:
            return normalise<0>(s, out, alpha);
        case 2:
            return normalise<2>(s, out, alpha);
        case 3:
            return normalise<3>(s, out, alpha);
        case 4:
            return normalise<4>(s, out, alpha);
        default:
            return normalise<6>(s, out, alpha);
        }
    }

    template <int ColorType> void normalise(const std::uint8_t* s, std::uint8_t* out, std::uint8_t& alpha) const
    {
        if constexpr (ColorType == 0) {
            out[0] = s[0];
            alpha = s[0] == keys_[0] ? 0 : 255;
        } else if constexpr (ColorType == 2) {
            out[0] = s[0];
            out[1] = s[1];
            out[2] = s[2];
            alpha = s[0] == keys_[0] && s[1] == keys_[1] && s[2] == keys_[2] ? 0 : 255;
        } else if constexpr (ColorType == 3) {
            // The table has 256 entries, so an 8-bit index stays within it whatever the size of
            // the stored palette.
            const std::uint8_t* entry = &paletteRgb_[3 * std::size_t { s[0] }];
            out[0] = entry[0];
            out[1] = entry[1];
            out[2] = entry[2];
            alpha = paletteAlpha_[s[0]];
        } else if constexpr (ColorType == 4) {
            out[0] = s[0];
            alpha = s[1];
        } else {
            out[0] = s[0];
            out[1] = s[1];
            out[2] = s[2];
            alpha = s[3];
        }
    }

    int colorType_;
    int sourceChannels_;
    PngImage& image_;
    bool hasAlpha_ = false;
    // Keys of tRNS on the samples' own 8-bit scale; -1 never matches.
    std::array<int, 3> keys_ { -1, -1, -1 };
    std::array<std::uint8_t, 768> paletteRgb_ {};
    std::array<std::uint8_t, 256> paletteAlpha_ {};
};

struct Pass {
    std::size_t columnStart, columnStep, rowStart, rowStep;
};
// The passes are listed in the order their rows are stored. The second, { 4, 8, 0, 8 }, holds
// columns 4, 12, 20 and so on of rows 0, 8, 16 and so on.
constexpr std::array<Pass, 7> kAdam7 = { { { 0, 8, 0, 8 }, { 4, 8, 0, 8 }, { 0, 4, 4, 8 }, { 2, 4, 0, 4 },
    { 0, 2, 2, 4 }, { 1, 2, 0, 2 }, { 0, 1, 1, 2 } } };

class PngDecoder {
public:
    PngDecoder(const PngChunks& chunks, int sourceChannels, PngImage& image)
        : depth_(chunks.depth), sourceChannels_(sourceChannels), scale_(chunks.colorType != 3),
          width_(static_cast<std::size_t>(image.width)), height_(static_cast<std::size_t>(image.height)),
          stream_(chunks.compressed), normaliser_(chunks, sourceChannels, image), image_(image)
    {
        // The normaliser decides in its constructor whether there is alpha, and the plane must
        // exist before decoding, because the normaliser writes alpha only where the plane is
        // present.
        if (normaliser_.hasAlpha()) {
            image_.alpha.emplace(width_ * height_);
        }
        // The filters look back by whole bytes: 1-bit gray gives a distance of 1, and RGB with
        // 16-bit samples gives 48 / 8 = 6.
        const auto bitsPerPixel = static_cast<std::size_t>(sourceChannels_ * depth_);
        distance_ = std::max<std::size_t>(1, (bitsPerPixel + 7) / 8);
    }

    void decode(bool interlaced)
    {
        // The channel comparison rules out palette images, which store one sample but output
        // three.
        const bool direct = !interlaced && depth_ == 8 && !normaliser_.hasAlpha() && sourceChannels_ == image_.channels;
        if (direct) {
            decodeDirect();
        } else {
            // Done before any pass, so that pixels whose rows never arrive keep this value. The
            // direct path can skip it, because zero gray or RGB samples equal the zeros already in
            // the output.
            normaliser_.fillWithZeroSamples();
            if (interlaced) {
                for (const Pass& pass : kAdam7) {
                    decodePass(pass);
                }
            } else {
                decodePass({ 0, 1, 0, 1 });
            }
        }
        // Comes after the last row, since it consumes the rest of the stream, including the
        // checksum.
        stream_.drain();
    }

private:
    [[nodiscard]] std::size_t rowBytes(std::size_t columns) const
    {
        // Packed rows are rounded up to a whole byte: ten 1-bit gray pixels take two bytes.
        return (columns * static_cast<std::size_t>(sourceChannels_) * static_cast<std::size_t>(depth_) + 7) / 8;
    }

    // Reads one filtered row into `row`; false when the data had ended before it. A row cut short
    // is completed with zeros before it is unfiltered.
    bool readRow(std::uint8_t* row, const std::uint8_t* prior, std::size_t length)
    {
        std::uint8_t filter = 0;
        // Each stored row starts with a byte naming its filter. If even that is missing, the row
        // does not exist and decoding stops without an error.
        if (stream_.read(&filter, 1) == 0) {
            return false;
        }
        const std::size_t got = stream_.read(row, length);
        std::fill(row + got, row + length, 0);
        unfilterRow(filter, row, prior, length, distance_);
        return true;
    }

    // 8-bit gray or RGB without transparency: the rows are the output's own rows, inflated and
    // unfiltered in place.
    void decodeDirect()
    {
        const std::size_t length = rowBytes(width_);
        const std::vector<std::uint8_t> zeros(length, 0);
        const std::uint8_t* prior = zeros.data();
        for (std::size_t y = 0; y < height_; ++y) {
            std::uint8_t* row = image_.pixels.data() + y * length;
            if (!readRow(row, prior, length)) {
                return;
            }
            // The row just written to the output serves as the row above for the next one, so no
            // separate buffer is needed.
            prior = row;
        }
    }

    void decodePass(const Pass& pass)
    {
        // A pass without pixels has no rows in the data, not even filter bytes, so reading one
        // would misalign the passes after it. The test also keeps the subtractions below from
        // wrapping.
        if (width_ <= pass.columnStart || height_ <= pass.rowStart) {
            return;
        }
        // Rounds up to count a partly filled step. For a width of 10 and the second pass this is
        // (10 - 4 + 7) / 8 = 1, which is column 4 alone.
        const std::size_t columns = (width_ - pass.columnStart + pass.columnStep - 1) / pass.columnStep;
        const std::size_t rows = (height_ - pass.rowStart + pass.rowStep - 1) / pass.rowStep;
        const std::size_t length = rowBytes(columns);
        std::vector<std::uint8_t> current(length, 0);
        // Starts as zeros for each pass, because filters do not reach back into the previous pass.
        std::vector<std::uint8_t> prior(length, 0);
        std::vector<std::uint8_t> samples(depth_ == 8 ? 0 : columns * static_cast<std::size_t>(sourceChannels_), 0);
        for (std::size_t r = 0; r < rows; ++r) {
            if (!readRow(current.data(), prior.data(), length)) {
                return;
            }
            const std::uint8_t* pixelSamples = depth_ == 8 ? current.data() : extractSamples(current.data(), columns, samples);
            const std::size_t y = pass.rowStart + r * pass.rowStep;
            normaliser_.row(pixelSamples, columns, y * width_ + pass.columnStart, pass.columnStep);
            // Filters work on stored bytes, so the unfiltered row is kept as the next `prior`, not
            // the unpacked samples. The swap has to follow the normaliser call, which may still be
            // reading from `current`.
            current.swap(prior);
        }
    }

    // 16-bit samples keep their high byte; 1, 2 and 4-bit ones are unpacked (the first sample of
    // each pixel) and, except palette indices, scaled to 0-255.
    const std::uint8_t* extractSamples(const std::uint8_t* row, std::size_t columns, std::vector<std::uint8_t>& samples) const
    {
        const auto channels = static_cast<std::size_t>(sourceChannels_);
        if (depth_ == 16) {
            for (std::size_t i = 0; i < columns * channels; ++i) {
                samples[i] = row[2 * i];
            }
            return samples.data();
        }
        const auto depth = static_cast<std::size_t>(depth_);
        const unsigned mask = (1u << depth_) - 1;
        // 255 divides evenly by the masks 1, 3 and 15, so the largest sample becomes exactly 255.
        // Palette indices keep a factor of 1, because scaling would make them point at other
        // entries.
        const unsigned factor = scale_ ? 255 / mask : 1;
        for (std::size_t x = 0; x < columns; ++x) {
            const std::size_t bit = x * channels * depth;
            // Samples are packed from the high bits down and do not straddle bytes at these
            // depths. With 2-bit gray and the byte 0xE4, pixel 1 is (0xE4 >> 4) & 3 = 2, which
            // scales to 170.
            const unsigned value = (row[bit / 8] >> (8 - depth - bit % 8)) & mask;
            samples[x * channels] = static_cast<std::uint8_t>(value * factor);
        }
        return samples.data();
    }

    int depth_;
    int sourceChannels_;
    bool scale_;
    std::size_t width_;
    std::size_t height_;
    std::size_t distance_ = 1;
    IdatStream stream_;
    Normaliser normaliser_;
    PngImage& image_;
};

// Counts the samples stored per pixel, which is one for a palette image because it stores an
// index. Unknown types throw here, before anything is allocated.
int sourceChannelsOf(int colorType)
{
    switch (colorType) {
    case 0:
    case 3:
        return 1;
    case 2:
        return 3;
    case 4:
        return 2;
    case 6:
        return 4;
    default:
        throw ArgumentError("unsupported PNG color type " + std::to_string(colorType));
    }
}

} // namespace

// Compares the first four bytes of the signature. Requiring more than 8 bytes is what lets
// readChunks start at offset 8.
bool PngImage::isPng(ByteView bytes)
{
    return bytes.size() > 8 && bytes[0] == 0x89 && bytes[1] == 'P' && bytes[2] == 'N' && bytes[3] == 'G';
}

PngImage PngImage::decode(ByteView bytes)
{
    if (!isPng(bytes)) {
        throw ArgumentError("not a PNG (missing signature)");
    }
    const PngChunks chunks = readChunks(bytes);
    if (!chunks.haveHeader || chunks.width < 1 || chunks.height < 1) {
        throw ArgumentError("invalid PNG dimensions");
    }
    const int sourceChannels = sourceChannelsOf(chunks.colorType);
    if (chunks.depth != 1 && chunks.depth != 2 && chunks.depth != 4 && chunks.depth != 8 && chunks.depth != 16) {
        throw ArgumentError("unsupported PNG bit depth " + std::to_string(chunks.depth));
    }
    // Both factors are below 2^32, so the product cannot overflow 64 bits.
    const std::uint64_t pixelCount = std::uint64_t { chunks.width } * chunks.height;
    // Checked before the output is allocated. As both sides are at least 1, the limit also bounds
    // each side on its own, which the casts to int rely on.
    if (pixelCount > kMaxPixels) {
        throw ArgumentError("size", "PNG too large: more than 25000000 pixels",
            std::to_string(chunks.width) + " x " + std::to_string(chunks.height));
    }
    PngImage image;
    image.width = static_cast<int>(chunks.width);
    image.height = static_cast<int>(chunks.height);
    image.channels = chunks.colorType == 0 || chunks.colorType == 4 ? 1 : 3;
    // resize fills with zeros, and both decoding paths count on that for rows missing from the
    // data.
    image.pixels.resize(static_cast<std::size_t>(pixelCount) * static_cast<std::size_t>(image.channels));
    PngDecoder decoder(chunks, sourceChannels, image);
    decoder.decode(chunks.interlace == 1);
    // A palette image whose pixels all turn out opaque loses its alpha plane, even though it had a
    // tRNS chunk. Other colour types keep theirs whatever it contains.
    if (chunks.colorType == 3 && image.alpha
        && std::all_of(image.alpha->begin(), image.alpha->end(), [](std::uint8_t a) { return a == 255; })) {
        image.alpha.reset();
    }
    return image;
}

} // namespace pdf
