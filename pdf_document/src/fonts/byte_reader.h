#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "pdf_cos/cos_bytes.h"
#include "pdf_cos/cos_exceptions.h"

namespace pdf::detail {

// Big-endian reads at absolute positions of a font program. Every read is checked against the
// data: outside bytes fail with a RangeError, never read past the buffer.
class ByteReader {
public:
    explicit ByteReader(ByteView data) : data_(data) {}

    [[nodiscard]] std::size_t size() const { return data_.size(); }
    [[nodiscard]] bool contains(std::size_t position, std::size_t length) const
    {
        return position <= data_.size() && length <= data_.size() - position;
    }
    // Fails unless `length` bytes from `position` lie inside the data.
    void require(std::size_t position, std::size_t length) const
    {
        if (!contains(position, length)) {
            throw RangeError("offset", "font data read out of range", static_cast<std::int64_t>(position), 0,
                static_cast<std::int64_t>(data_.size()) - static_cast<std::int64_t>(length));
        }
    }
    [[nodiscard]] std::uint8_t u8(std::size_t position) const
    {
        require(position, 1);
        return data_[position];
    }
    [[nodiscard]] std::uint16_t u16(std::size_t position) const
    {
        require(position, 2);
        return static_cast<std::uint16_t>((data_[position] << 8) | data_[position + 1]);
    }
    [[nodiscard]] std::int16_t s16(std::size_t position) const { return static_cast<std::int16_t>(u16(position)); }
    [[nodiscard]] std::uint32_t u32(std::size_t position) const
    {
        require(position, 4);
        return (std::uint32_t { data_[position] } << 24) | (std::uint32_t { data_[position + 1] } << 16)
            | (std::uint32_t { data_[position + 2] } << 8) | std::uint32_t { data_[position + 3] };
    }
    [[nodiscard]] std::int32_t s32(std::size_t position) const { return static_cast<std::int32_t>(u32(position)); }
    // `length` bytes taken as characters.
    [[nodiscard]] std::string chars(std::size_t position, std::size_t length) const
    {
        require(position, length);
        return { reinterpret_cast<const char*>(data_.data() + position), length };
    }

private:
    ByteView data_;
};

} // namespace pdf::detail
