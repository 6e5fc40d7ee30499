#pragma once

// One growing output buffer per decode, refusing to grow past the decode limit before it allocates.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include "pdf_cos/cos_bytes.h"

namespace pdf::detail {

[[noreturn]] void throwDecodedTooLarge();
[[noreturn]] void throwFilterError(const std::string& message);

class FilterOutputBuffer {
public:
    FilterOutputBuffer(std::size_t cap, std::size_t sizeHint);

    void push(std::uint8_t byte)
    {
        if (bytes_.size() >= cap_) {
            throwDecodedTooLarge();
        }
        bytes_.push_back(byte);
    }
    void append(ByteView run)
    {
        checkRoom(run.size());
        bytes_.insert(bytes_.end(), run.begin(), run.end());
    }
    void repeat(std::uint8_t byte, std::size_t count)
    {
        checkRoom(count);
        bytes_.insert(bytes_.end(), count, byte);
    }
    // Grows by `count` bytes and returns where they start, for producers that write in place.
    std::uint8_t* extend(std::size_t count);
    void shrinkTo(std::size_t size) { bytes_.resize(size); }
    [[nodiscard]] std::size_t size() const { return bytes_.size(); }
    [[nodiscard]] const std::uint8_t* data() const { return bytes_.data(); }
    Bytes take() { return std::move(bytes_); }

private:
    void checkRoom(std::size_t count);

    std::size_t cap_;
    Bytes bytes_;
};

} // namespace pdf::detail
