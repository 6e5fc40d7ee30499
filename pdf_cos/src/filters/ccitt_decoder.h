#pragma once

// Bilevel image data coded by ITU-T T.4 (one-dimensional, and mixed one- and two-dimensional) and
// T.6 (two-dimensional only), decoded into packed rows of one bit per pixel.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "pdf_cos/cos_bytes.h"

namespace pdf {

// Pixels per row the filter accepts: a row of 2 MiB, and a reference line of a few tens of
// megabytes at worst.
inline constexpr std::int64_t kMaxCcittColumns = std::int64_t { 1 } << 24;

class CcittDecoder {
public:
    // `k` below 0: every row two-dimensional; 0: every row one-dimensional; above 0: a tag bit before
    // each row chooses. `rows` 0: as many rows as the data holds. `columns` must be 1 to
    // kMaxCcittColumns. No output grows beyond `maxBytes`.
    CcittDecoder(bool blackIs1, bool encodedByteAlign, std::int64_t columns, ByteView data, std::int64_t k,
        std::int64_t rows, std::size_t maxBytes = std::numeric_limits<std::size_t>::max());

    // Never fails on the data: decoding stops at the end of the data or at the first row that does
    // not decode, and the rows so far are returned, completed with white rows up to `rows` when
    // given. Empty when the output would pass `maxBytes` (see exceededLimit).
    [[nodiscard]] Bytes decode();
    // True when decode stopped because its output would pass `maxBytes`.
    [[nodiscard]] bool exceededLimit() const { return exceededLimit_; }
    // Bytes of one row.
    [[nodiscard]] std::size_t rowBytes() const { return rowBytes_; }

private:
    enum class RowResult { row, end };

    class Bits {
    public:
        explicit Bits(ByteView data) : data_(data), totalBits_(data.size() * 8) { }
        // The next n (1 to 24) bits, most significant first; bits past the end read as 0.
        [[nodiscard]] std::uint32_t peek(int n)
        {
            if (count_ < n) {
                refill();
            }
            return static_cast<std::uint32_t>(word_ >> (64 - n));
        }
        // At most remaining() bits: every caller checks that first.
        void skip(std::size_t n)
        {
            // Codes never reach past the word, so the common skip is one shift.
            if (n < static_cast<std::size_t>(count_)) {
                word_ <<= n;
                count_ -= static_cast<int>(n);
                position_ += n;
                return;
            }
            skipSlow(n);
        }
        [[nodiscard]] std::size_t remaining() const { return totalBits_ - position_; }
        [[nodiscard]] bool restIsZero() const;
        void skipToEnd() { skip(remaining()); }
        void alignToByte() { skip((8 - position_ % 8) % 8); }

    private:
        void refill();
        void skipSlow(std::size_t n);

        ByteView data_;
        std::size_t totalBits_;
        std::size_t position_ = 0;
        // The bits from `position_` on, most significant first: `count_` of them, read up to byte
        // `next_`.
        std::uint64_t word_ = 0;
        int count_ = 0;
        std::size_t next_ = 0;
    };

    [[nodiscard]] bool startsWithFilledEol() const;
    void skipEolAndFill();
    // A run of white (black false) or black pixels: make-up codes added up until a terminating code;
    // -1 when no run code can be read.
    std::int64_t readRun(bool black);
    RowResult decodeOneDRow();
    RowResult decodeTwoDRow();
    // Appends a changing element, clamped to the row.
    void addElement(std::int64_t position)
    {
        // Keeps room for the three Columns that pad the line once it is the reference line.
        if (currentCount_ + 4 > current_.size()) {
            growElements();
        }
        current_[currentCount_++] = static_cast<std::int32_t>(position < 0 ? 0 : position > columns_ ? columns_ : position);
    }
    void growElements();
    void renderRow(std::uint8_t* row) const;

    bool blackIs1_;
    bool encodedByteAlign_;
    std::int32_t columns_;
    std::int64_t k_;
    std::int64_t rows_;
    std::size_t maxBytes_;
    std::size_t rowBytes_;
    // Damaged data may move a0 back and forth; valid rows hold at most one element per column, so
    // more than twice that ends decoding.
    std::size_t elementLimit_;
    ByteView data_;
    Bits bits_;
    // Changing elements of the row being decoded and of the reference line (the latter padded with
    // Columns so that b1 and b2 never read past it).
    std::vector<std::int32_t> current_;
    std::size_t currentCount_ = 0;
    std::vector<std::int32_t> reference_;
    std::size_t referenceCount_ = 0;
    bool exceededLimit_ = false;
};

} // namespace pdf
