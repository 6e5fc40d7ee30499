/*
 * Expands variable-width LZW codes into bytes, then undoes the predictor. The reader hands out
 * codes of the current width, and the table turns each into a string written straight into the
 * capped output. Each code after the first since a clear also defines an entry, so reader width
 * and table size must advance in step.
 */
#include <array>

#include "filters/filter_output_buffer.h"
#include "filters/filter_decoders.h"

namespace pdf {
namespace {

constexpr unsigned kClearCode = 256;
constexpr unsigned kEndCode = 257;
constexpr unsigned kFirstFreeCode = 258;
constexpr unsigned kTableSize = 4096;

// Reads codes most significant bit first.
class CodeReader {
public:
    explicit CodeReader(ByteView data) : data_(data) { }

    // False when fewer than `width` bits remain.
    bool next(unsigned width, unsigned& code)
    {
        // At most 11 bits are left over here, so loading up to 12 fits the 32-bit word; older bits
        // shift out or are masked off below.
        while (bitCount_ < width) {
            if (position_ >= data_.size()) {
                return false;
            }
            bits_ = (bits_ << 8) | data_[position_++];
            bitCount_ += 8;
        }
        bitCount_ -= width;
        code = static_cast<unsigned>(bits_ >> bitCount_) & ((1u << width) - 1);
        return true;
    }

private:
    ByteView data_;
    std::size_t position_ = 0;
    std::uint32_t bits_ = 0;
    unsigned bitCount_ = 0;
};

// Each table string is its prefix code plus one byte, so entries cost a few bytes instead of a copy.
struct LzwTable {
    std::array<std::uint16_t, kTableSize> prefix {};
    std::array<std::uint8_t, kTableSize> last {};
    // Kept per entry so that the first byte is found without walking the prefix chain.
    std::array<std::uint8_t, kTableSize> first {};
    std::array<std::uint16_t, kTableSize> length {};

    LzwTable()
    {
        for (unsigned c = 0; c < 256; ++c) {
            last[c] = first[c] = static_cast<std::uint8_t>(c);
            length[c] = 1;
        }
    }

    void write(unsigned code, std::uint8_t* out) const
    {
        // The chain yields the last byte first, so the string is filled from its end; the length
        // stops the walk.
        for (std::size_t i = length[code]; i > 0; --i) {
            out[i - 1] = last[code];
            code = prefix[code];
        }
    }
};

} // namespace

FilterOutput decodeLzw(ByteView data, const FilterParameters& params, const DecodeLimits& limits)
{
    const unsigned earlyChange = params.earlyChange == 0 ? 0 : 1;
    LzwTable table;
    detail::FilterOutputBuffer out(limits.maxDecodedBytes, data.size() * 3);
    CodeReader reader(data);
    unsigned width = 9;
    unsigned nextCode = kFirstFreeCode;
    // Negative means no code since the start or a clear, so the next one defines no entry.
    int previous = -1;
    unsigned code = 0;
    while (reader.next(width, code)) {
        if (code == kClearCode) {
            width = 9;
            // Old entries stay in place but cannot be reached, as codes from nextCode up are
            // refused until defined again.
            nextCode = kFirstFreeCode;
            previous = -1;
            continue;
        }
        if (code == kEndCode) {
            break;
        }
        std::uint8_t firstByte = 0;
        if (code < 256 || (code >= kFirstFreeCode && code < nextCode)) {
            table.write(code, out.extend(table.length[code]));
            firstByte = table.first[code];
        } else if (code == nextCode && previous >= 0) {
            // The string being defined right now: the previous one followed by its own first byte.
            const auto prior = static_cast<unsigned>(previous);
            // For example, codes 65 and 258 at the start give "A", then "AA".
            std::uint8_t* dest = out.extend(table.length[prior] + 1u);
            table.write(prior, dest);
            firstByte = table.first[prior];
            dest[table.length[prior]] = firstByte;
        } else {
            detail::throwFilterError("LZWDecode: code referenced before it was defined");
        }
        // A full table takes no more entries, but its codes still decode at 12 bits.
        if (previous >= 0 && nextCode < kTableSize) {
            const auto prior = static_cast<unsigned>(previous);
            table.prefix[nextCode] = static_cast<std::uint16_t>(prior);
            table.last[nextCode] = firstByte;
            table.first[nextCode] = table.first[prior];
            table.length[nextCode] = static_cast<std::uint16_t>(table.length[prior] + 1);
            ++nextCode;
            // With early change 1 the width becomes 10 once nextCode is 511, with 0 once it is
            // 512.
            if (width < 12 && nextCode + earlyChange >= (1u << width)) {
                ++width;
            }
        }
        previous = static_cast<int>(code);
    }
    return FilterOutput { applyPredictor(out.take(), params), false };
}

} // namespace pdf
