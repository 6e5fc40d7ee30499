/*
 * Decodes CCITT fax data, one- and two-dimensional, into packed rows of one bit per pixel. Each
 * row is first read as a list of changing elements, the columns where the colour flips, starting
 * from white; renderRow then paints the black spans between them. The finished list becomes the
 * reference line for the next two-dimensional row, so rows must be decoded in order. Codes are
 * found by peeking a fixed number of bits into lookup tables built from the code lists. Damaged
 * data ends the decoding and keeps the rows before it, with missing rows filled white when their
 * number is known.
 */
#include "filters/ccitt_decoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace pdf {
namespace {

// A code written as text of 0s and 1s, first bit first; fillRunTable turns it into table slots.
struct RunCode {
    std::uint16_t run;
    std::string_view bits;
};

// ITU-T T.4 run-length codes: terminating codes 0 to 63, then make-up codes 64 to 1728.
constexpr std::array<RunCode, 91> kWhiteCodes { {
    { 0, "00110101" }, { 1, "000111" }, { 2, "0111" }, { 3, "1000" }, { 4, "1011" }, { 5, "1100" },
    { 6, "1110" }, { 7, "1111" }, { 8, "10011" }, { 9, "10100" }, { 10, "00111" }, { 11, "01000" },
    { 12, "001000" }, { 13, "000011" }, { 14, "110100" }, { 15, "110101" }, { 16, "101010" },
    { 17, "101011" }, { 18, "0100111" }, { 19, "0001100" }, { 20, "0001000" }, { 21, "0010111" },
    { 22, "0000011" }, { 23, "0000100" }, { 24, "0101000" }, { 25, "0101011" }, { 26, "0010011" },
    { 27, "0100100" }, { 28, "0011000" }, { 29, "00000010" }, { 30, "00000011" }, { 31, "00011010" },
    { 32, "00011011" }, { 33, "00010010" }, { 34, "00010011" }, { 35, "00010100" }, { 36, "00010101" },
    { 37, "00010110" }, { 38, "00010111" }, { 39, "00101000" }, { 40, "00101001" }, { 41, "00101010" },
    { 42, "00101011" }, { 43, "00101100" }, { 44, "00101101" }, { 45, "00000100" }, { 46, "00000101" },
    { 47, "00001010" }, { 48, "00001011" }, { 49, "01010010" }, { 50, "01010011" }, { 51, "01010100" },
    { 52, "01010101" }, { 53, "00100100" }, { 54, "00100101" }, { 55, "01011000" }, { 56, "01011001" },
    { 57, "01011010" }, { 58, "01011011" }, { 59, "01001010" }, { 60, "01001011" }, { 61, "00110010" },
    { 62, "00110011" }, { 63, "00110100" }, { 64, "11011" }, { 128, "10010" }, { 192, "010111" },
    { 256, "0110111" }, { 320, "00110110" }, { 384, "00110111" }, { 448, "01100100" }, { 512, "01100101" },
    { 576, "01101000" }, { 640, "01100111" }, { 704, "011001100" }, { 768, "011001101" },
    { 832, "011010010" }, { 896, "011010011" }, { 960, "011010100" }, { 1024, "011010101" },
    { 1088, "011010110" }, { 1152, "011010111" }, { 1216, "011011000" }, { 1280, "011011001" },
    { 1344, "011011010" }, { 1408, "011011011" }, { 1472, "010011000" }, { 1536, "010011001" },
    { 1600, "010011010" }, { 1664, "011000" }, { 1728, "010011011" },
} };

// As in the white table, no code begins with another one, so each table slot belongs to at most
// one code.
constexpr std::array<RunCode, 91> kBlackCodes { {
    { 0, "0000110111" }, { 1, "010" }, { 2, "11" }, { 3, "10" }, { 4, "011" }, { 5, "0011" }, { 6, "0010" },
    { 7, "00011" }, { 8, "000101" }, { 9, "000100" }, { 10, "0000100" }, { 11, "0000101" }, { 12, "0000111" },
    { 13, "00000100" }, { 14, "00000111" }, { 15, "000011000" }, { 16, "0000010111" }, { 17, "0000011000" },
    { 18, "0000001000" }, { 19, "00001100111" }, { 20, "00001101000" }, { 21, "00001101100" },
    { 22, "00000110111" }, { 23, "00000101000" }, { 24, "00000010111" }, { 25, "00000011000" },
    { 26, "000011001010" }, { 27, "000011001011" }, { 28, "000011001100" }, { 29, "000011001101" },
    { 30, "000001101000" }, { 31, "000001101001" }, { 32, "000001101010" }, { 33, "000001101011" },
    { 34, "000011010010" }, { 35, "000011010011" }, { 36, "000011010100" }, { 37, "000011010101" },
    { 38, "000011010110" }, { 39, "000011010111" }, { 40, "000001101100" }, { 41, "000001101101" },
    { 42, "000011011010" }, { 43, "000011011011" }, { 44, "000001010100" }, { 45, "000001010101" },
    { 46, "000001010110" }, { 47, "000001010111" }, { 48, "000001100100" }, { 49, "000001100101" },
    { 50, "000001010010" }, { 51, "000001010011" }, { 52, "000000100100" }, { 53, "000000110111" },
    { 54, "000000111000" }, { 55, "000000100111" }, { 56, "000000101000" }, { 57, "000001011000" },
    { 58, "000001011001" }, { 59, "000000101011" }, { 60, "000000101100" }, { 61, "000001011010" },
    { 62, "000001100110" }, { 63, "000001100111" }, { 64, "0000001111" }, { 128, "000011001000" },
    { 192, "000011001001" }, { 256, "000001011011" }, { 320, "000000110011" }, { 384, "000000110100" },
    { 448, "000000110101" }, { 512, "0000001101100" }, { 576, "0000001101101" }, { 640, "0000001001010" },
    { 704, "0000001001011" }, { 768, "0000001001100" }, { 832, "0000001001101" }, { 896, "0000001110010" },
    { 960, "0000001110011" }, { 1024, "0000001110100" }, { 1088, "0000001110101" }, { 1152, "0000001110110" },
    { 1216, "0000001110111" }, { 1280, "0000001010010" }, { 1344, "0000001010011" },
    { 1408, "0000001010100" }, { 1472, "0000001010101" }, { 1536, "0000001011010" },
    { 1600, "0000001011011" }, { 1664, "0000001100100" }, { 1728, "0000001100101" },
} };

// Make-up codes 1792 to 2560, shared by both colours.
constexpr std::array<RunCode, 13> kExtendedMakeUpCodes { {
    { 1792, "00000001000" }, { 1856, "00000001100" }, { 1920, "00000001101" }, { 1984, "000000010010" },
    { 2048, "000000010011" }, { 2112, "000000010100" }, { 2176, "000000010101" }, { 2240, "000000010110" },
    { 2304, "000000010111" }, { 2368, "000000011100" }, { 2432, "000000011101" }, { 2496, "000000011110" },
    { 2560, "000000011111" },
} };

// The length of the longest run code, such as black 512, so one peek always covers a whole code.
constexpr int kRunIndexBits = 13;
// The length of the longest mode codes, those of vr3 and vl3.
constexpr int kModeIndexBits = 7;
constexpr std::uint32_t kEol = 1; // eleven 0 bits and a 1
constexpr int kEolBits = 12;

// One slot of a lookup table: what the code starting with the index bits means, and its length
// (0: no code starts so).
struct RunSlot {
    std::uint16_t run = 0;
    std::uint8_t length = 0;
};

// The decoder tells apart only pass and horizontal. The vertical modes share one path and differ
// by the slot's offset, and none marks bits that start no mode.
enum class Mode : std::uint8_t { none, pass, horizontal, v0, vr1, vr2, vr3, vl1, vl2, vl3 };

struct ModeSlot {
    Mode mode = Mode::none;
    std::uint8_t length = 0;
    // Vertical modes: a1 is b1 plus this.
    std::int8_t offset = 0;
};

using RunTable = std::array<RunSlot, std::size_t { 1 } << kRunIndexBits>;

template <std::size_t N> void fillRunTable(RunTable& table, const std::array<RunCode, N>& codes)
{
    for (const RunCode& code : codes) {
        std::uint32_t value = 0;
        for (const char bit : code.bits) {
            value = (value << 1) | (bit == '1' ? 1U : 0U);
        }
        // A code shorter than the index fills every slot that starts with it. White 2 is 0111,
        // with value 7 and 9 free bits, so it takes slots 3584 to 4095.
        const int free = kRunIndexBits - static_cast<int>(code.bits.size());
        for (std::uint32_t tail = 0; tail < (1U << free); ++tail) {
            table[(value << free) | tail] = RunSlot { code.run, static_cast<std::uint8_t>(code.bits.size()) };
        }
    }
}

// Built once per process, at first use.
const RunTable& runTable(bool black)
{
    static const std::array<RunTable, 2> tables = [] {
        std::array<RunTable, 2> built {};
        fillRunTable(built[0], kWhiteCodes);
        // The extended codes go into both tables, so readRun needs no second lookup for them.
        fillRunTable(built[0], kExtendedMakeUpCodes);
        fillRunTable(built[1], kBlackCodes);
        fillRunTable(built[1], kExtendedMakeUpCodes);
        return built;
    }();
    return tables[black ? 1 : 0];
}

const std::array<ModeSlot, std::size_t { 1 } << kModeIndexBits>& modeTable()
{
    static const auto table = [] {
        std::array<ModeSlot, std::size_t { 1 } << kModeIndexBits> built {};
        struct ModeCode {
            Mode mode;
            std::int8_t offset;
            std::string_view bits;
        };
        const std::array<ModeCode, 9> codes { {
            { Mode::v0, 0, "1" },
            { Mode::vr1, 1, "011" },
            { Mode::vl1, -1, "010" },
            { Mode::horizontal, 0, "001" },
            { Mode::pass, 0, "0001" },
            { Mode::vr2, 2, "000011" },
            { Mode::vl2, -2, "000010" },
            { Mode::vr3, 3, "0000011" },
            { Mode::vl3, -3, "0000010" },
        } };
        for (const auto& [mode, offset, bits] : codes) {
            std::uint32_t value = 0;
            for (const char bit : bits) {
                value = (value << 1) | (bit == '1' ? 1U : 0U);
            }
            // Horizontal, 001, leaves 4 free bits and takes slots 16 to 31. Slots 0 and 1 stay
            // empty, which is how decodeTwoDRow notices an EOL: its first seven bits are 0.
            const int free = kModeIndexBits - static_cast<int>(bits.size());
            for (std::uint32_t tail = 0; tail < (1U << free); ++tail) {
                built[(value << free) | tail] = ModeSlot { mode, static_cast<std::uint8_t>(bits.size()), offset };
            }
        }
        return built;
    }();
    return table;
}

// Sets (or clears) the bits [from, to) of a packed row, most significant bit first.
template <bool set> inline void paintSpan(std::uint8_t* row, std::int32_t from, std::int32_t to)
{
    // Damaged data can yield elements that do not increase; such an empty or reversed span paints
    // nothing.
    if (from >= to) {
        return;
    }
    auto first = static_cast<std::size_t>(from >> 3);
    const auto last = static_cast<std::size_t>((to - 1) >> 3);
    // From 3 to 12 the first byte gets 0x1F and the last one 0xF0, which covers columns 3 to 11.
    const auto headMask = static_cast<std::uint8_t>(0xFFU >> (from & 7));
    const auto tailMask = static_cast<std::uint8_t>(0xFFU << (7 - ((to - 1) & 7)));
    const auto apply = [&](std::size_t index, std::uint8_t mask) {
        if constexpr (set) {
            row[index] = static_cast<std::uint8_t>(row[index] | mask);
        } else {
            row[index] = static_cast<std::uint8_t>(row[index] & ~mask);
        }
    };
    if (first == last) {
        // When both ends lie in one byte only the bits in both masks count: from 2 to 5 gives 0x3F
        // & 0xF8 = 0x38.
        apply(first, static_cast<std::uint8_t>(headMask & tailMask));
        return;
    }
    apply(first, headMask);
    ++first;
    if (last > first) {
        std::memset(row + first, set ? 0xFF : 0x00, last - first);
    }
    apply(last, tailMask);
}

} // namespace

void CcittDecoder::Bits::refill()
{
    // Past the end the word fills with 0 bits, which is what peeking there reads.
    while (count_ <= 56) {
        const std::uint64_t byte = next_ < data_.size() ? data_[next_] : 0U;
        // The unread bits sit at the top of the word and the new byte goes right below them. The
        // loop bound of 56 keeps the shift from going negative. Bits filled in past the end count
        // here as well, so readers compare code lengths with remaining().
        word_ |= byte << (56 - count_);
        count_ += 8;
        ++next_;
    }
}

void CcittDecoder::Bits::skipSlow(std::size_t n)
{
    // Skipping stops at the end of the data, so the position never passes it.
    n = std::min(n, remaining());
    position_ += n;
    while (n > 0) {
        if (count_ == 0) {
            refill();
        }
        // Steps of at most 32 bits keep the shift below the word's 64, since shifting by the full
        // width is undefined.
        const int take = static_cast<int>(std::min<std::size_t>(n, static_cast<std::size_t>(std::min(count_, 32))));
        word_ <<= take;
        count_ -= take;
        n -= static_cast<std::size_t>(take);
    }
}

// Tests single bits up to the next byte boundary and whole bytes from there. It reads the data
// directly and moves nothing; at the end of the data it gives true.
bool CcittDecoder::Bits::restIsZero() const
{
    std::size_t position = position_;
    while (position < totalBits_ && (position & 7) != 0) {
        if ((data_[position >> 3] >> (7 - (position & 7))) & 1U) {
            return false;
        }
        ++position;
    }
    return std::all_of(data_.begin() + static_cast<std::ptrdiff_t>(position >> 3), data_.end(),
        [](std::uint8_t byte) { return byte == 0; });
}

// Brings the parameters into range: columns to at least 1, and negative rows to 0, which stands
// for unknown. A row takes whole bytes, so 1728 columns need 216 and 10 columns need 2.
// elementLimit_ stops rows that pile up zero-length runs without advancing. The data is only
// viewed and must outlive the decoder.
CcittDecoder::CcittDecoder(bool blackIs1, bool encodedByteAlign, std::int64_t columns, ByteView data,
    std::int64_t k, std::int64_t rows, std::size_t maxBytes)
    : blackIs1_(blackIs1),
      encodedByteAlign_(encodedByteAlign),
      columns_(static_cast<std::int32_t>(std::clamp<std::int64_t>(columns, 1, kMaxCcittColumns))),
      k_(k),
      rows_(std::max<std::int64_t>(rows, 0)),
      maxBytes_(maxBytes),
      rowBytes_((static_cast<std::size_t>(columns_) + 7) / 8),
      elementLimit_(2 * static_cast<std::size_t>(columns_) + 4),
      data_(data),
      bits_(data)
{
}

// Returns the packed rows. When the size limit is exceeded the result is empty and exceededLimit_
// is set, which tells this apart from empty input.
Bytes CcittDecoder::decode()
{
    Bytes out;
    const std::uint8_t white = blackIs1_ ? 0x00 : 0xFF;
    // Grown as rows need it: a wide /Columns costs nothing until rows use it.
    current_.assign(std::min<std::size_t>(elementLimit_ + 8, 1024), columns_);
    // The line above the first row counts as all white, so its only change lies at the right edge.
    reference_.assign(current_.size(), columns_);
    referenceCount_ = 0;
    // Without /Rows, fax data holds some fifteen times its size in pixels: one guess spares most of
    // the growing.
    const std::size_t expectedRows = rows_ > 0 ? static_cast<std::size_t>(rows_)
                                               : std::min(data_.size(), std::size_t { 4 } << 20) * 16 / rowBytes_ + 1;
    out.reserve(std::min(expectedRows, maxBytes_ / rowBytes_) * rowBytes_);
    const bool align = encodedByteAlign_ && !startsWithFilledEol();
    std::int64_t decoded = 0;
    while (rows_ == 0 || decoded < rows_) {
        if (align) {
            bits_.alignToByte();
        }
        // Takes every EOL and fill bit before the row; if nothing is left after them, the data is
        // over.
        skipEolAndFill();
        if (bits_.remaining() == 0) {
            break;
        }
        // A negative K makes every row two-dimensional and 0 makes none so. With a positive K a
        // tag bit precedes each row, where 1 means one-dimensional and 0 two-dimensional.
        bool twoDimensional = k_ < 0;
        if (k_ > 0) {
            twoDimensional = bits_.peek(1) == 0;
            bits_.skip(1);
        }
        currentCount_ = 0;
        // A row that ends this way is dropped before any output has been reserved for it.
        if ((twoDimensional ? decodeTwoDRow() : decodeOneDRow()) == RowResult::end) {
            break;
        }
        if (out.size() + rowBytes_ > maxBytes_) {
            exceededLimit_ = true;
            return {};
        }
        out.resize(out.size() + rowBytes_, white);
        renderRow(out.data() + out.size() - rowBytes_);
        // Swapping hands the finished row over as reference line without copying and reuses the
        // older buffer for the next row.
        std::swap(reference_, current_);
        referenceCount_ = currentCount_;
        // Elements of an older, longer row may still lie behind the count. Three copies of the
        // right edge cover them: one stops the search for b1, one takes its parity step and one
        // serves as b2.
        std::fill_n(reference_.begin() + static_cast<std::ptrdiff_t>(referenceCount_), 3, columns_);
        ++decoded;
    }
    if (decoded < rows_) {
        // Rows were checked against the limit by whoever asked for them; this holds it anyway.
        const auto missing = static_cast<std::size_t>(rows_ - decoded);
        // Dividing the room that is left avoids multiplying a huge row count into an overflow.
        if (missing > (maxBytes_ - out.size()) / rowBytes_) {
            exceededLimit_ = true;
            return {};
        }
        out.resize(out.size() + missing * rowBytes_, white);
    }
    return out;
}

// Data whose EOLs are filled to end on a byte boundary (as TIFF's fill option writes them) starts
// with more than eleven 0 bits and a 1 that ends a byte. Its rows begin on a byte boundary after
// each EOL, but an EOL may begin inside a byte: aligning before it would cut it, so such data is
// read without aligning, the fill skipped as 0 bits.
bool CcittDecoder::startsWithFilledEol() const
{
    // Reads through a separate reader, so the position of bits_ does not move.
    Bits probe(data_);
    std::size_t zeros = 0;
    while (probe.remaining() > 0 && probe.peek(1) == 0) {
        probe.skip(1);
        ++zeros;
    }
    // Fifteen 0 bits and a 1 make 16 bits, a filled EOL; a plain EOL of eleven and a 1 makes 12
    // and does not count.
    return zeros > 11 && probe.remaining() > 0 && (zeros + 1) % 8 == 0;
}

void CcittDecoder::skipEolAndFill()
{
    while (bits_.remaining() >= kEolBits) {
        const std::uint32_t next = bits_.peek(kEolBits);
        if (next == kEol) {
            bits_.skip(kEolBits);
        } else if (next == 0) {
            // Twelve 0 bits are fill. Dropping one at a time lets the closing 1 line up as an EOL:
            // 15 zeros and a 1 take four such steps.
            bits_.skip(1);
        } else {
            return;
        }
    }
    // A short rest of 0 bits is only padding of the last byte and must not be read as the start of
    // another row.
    if (bits_.remaining() < kEolBits && bits_.restIsZero()) {
        bits_.skipToEnd();
    }
}

// Adds make-up codes until a terminating code below 64 closes the run: 200 is 192 plus 8, and
// exactly 64 is 64 plus 0. Gives -1 for an unknown code or one that runs past the data.
std::int64_t CcittDecoder::readRun(bool black)
{
    const RunTable& table = runTable(black);
    std::int64_t total = 0;
    for (;;) {
        const RunSlot slot = table[bits_.peek(kRunIndexBits)];
        if (slot.length == 0 || slot.length > bits_.remaining()) {
            return -1;
        }
        bits_.skip(slot.length);
        total += slot.run;
        if (slot.run < 64) {
            return total;
        }
    }
}

// Resizing may move the buffer, so a pointer into it must be fetched again afterwards.
void CcittDecoder::growElements() { current_.resize(current_.size() * 2, columns_); }

// Sums alternating white and black runs into column positions, so runs of 4 and 3 give elements 4
// and 7. A row that begins black starts with a white run of 0.
CcittDecoder::RowResult CcittDecoder::decodeOneDRow()
{
    std::int64_t position = 0;
    bool black = false;
    while (position < columns_) {
        const std::int64_t run = readRun(black);
        if (run < 0 || currentCount_ + 1 > elementLimit_) {
            return RowResult::end;
        }
        position += run;
        addElement(position);
        black = !black;
    }
    return RowResult::row;
}

CcittDecoder::RowResult CcittDecoder::decodeTwoDRow()
{
    // Locals rather than members in the loop, which runs once per changing element.
    const auto& modes = modeTable();
    const std::int32_t columns = columns_;
    const std::int32_t* reference = reference_.data();
    std::int32_t* elements = current_.data();
    std::size_t count = 0;
    // One check per mode: below `room`, two more elements and the padding fit.
    const auto roomNow = [&] { return std::min(elementLimit_, current_.size() - 4); };
    std::size_t room = roomNow();
    const auto add = [&](std::int64_t position) {
        elements[count++] = static_cast<std::int32_t>(position < 0 ? 0 : position > columns ? columns : position);
    };
    // Every exit goes through here, because the count lives in a local and renderRow reads the
    // member.
    const auto finish = [&](RowResult result) {
        currentCount_ = count;
        return result;
    };
    // Starts left of the first pixel, so that a change at column 0 still lies beyond a0.
    std::int64_t a0 = -1;
    std::size_t colour = 0; // 0 white, 1 black: the parity of b1's index
    std::size_t r = 0;
    while (a0 < columns) {
        const ModeSlot slot = modes[bits_.peek(kModeIndexBits)];
        if (slot.length == 0 || slot.length > bits_.remaining()) {
            // An EOL inside a row closes it early and keeps what was read; one before any element
            // means the data is finished.
            if (bits_.remaining() >= kEolBits && bits_.peek(kEolBits) == kEol) {
                bits_.skip(kEolBits);
                return finish(count == 0 ? RowResult::end : RowResult::row);
            }
            return finish(RowResult::end);
        }
        bits_.skip(slot.length);
        if (count + 2 > room) {
            if (count + 2 > elementLimit_) {
                return finish(RowResult::end);
            }
            currentCount_ = count;
            growElements();
            elements = current_.data();
            room = roomNow();
        }
        // b1: the first element of the reference line beyond a0 whose index fits a0's colour (even
        // for white); b2 follows it. The line ends in Columns repeated, so neither reads past it.
        while (r > 0 && reference[r - 1] > a0) {
            --r;
        }
        while (reference[r] <= a0) {
            ++r;
        }
        // Moves on by one only when the parity is wrong: r = 3 becomes 4 for white and stays 3 for
        // black.
        r += (r & 1U) ^ colour;
        switch (slot.mode) {
        case Mode::pass:
            // Moves below b2 without recording an element, so the current run goes on in the same
            // colour.
            a0 = reference[r + 1];
            break;
        case Mode::horizontal: {
            // Two runs follow, the current colour first and then the other, so the colour is the
            // same again afterwards.
            const std::int64_t first = readRun(colour != 0);
            const std::int64_t second = first < 0 ? -1 : readRun(colour == 0);
            if (second < 0) {
                return finish(RowResult::end);
            }
            // At the start of a row a0 is -1, but the run counts from column 0.
            const std::int64_t a1 = std::max<std::int64_t>(a0, 0) + first;
            add(a1);
            add(a1 + second);
            a0 = a1 + second;
            break;
        }
        default:
            // With b1 at 20 and vl2 the change is at 18. a0 takes the stored value, which is
            // already clamped to the row.
            add(reference[r] + slot.offset);
            a0 = elements[count - 1];
            colour ^= 1U;
            break;
        }
    }
    return finish(RowResult::row);
}

// Expects a row already filled with white and paints only black. Elements 5 and 9 make columns 5
// to 8 black, and a last element without a partner paints nothing.
void CcittDecoder::renderRow(std::uint8_t* row) const
{
    // Black spans run from each even-indexed element to the next one.
    const std::int32_t* elements = current_.data();
    for (std::size_t i = 1; i < currentCount_; i += 2) {
        if (blackIs1_) {
            paintSpan<true>(row, elements[i - 1], elements[i]);
        } else {
            paintSpan<false>(row, elements[i - 1], elements[i]);
        }
    }
    const std::int32_t padding = static_cast<std::int32_t>(rowBytes_ * 8) - columns_;
    // Where black is 0 the row was filled with 1 bits, so the unused bits at its end are cleared.
    // They are then 0 in both polarities; 10 columns leave 6 such bits.
    if (padding > 0 && !blackIs1_) {
        paintSpan<false>(row, columns_, columns_ + padding);
    }
}

} // namespace pdf
