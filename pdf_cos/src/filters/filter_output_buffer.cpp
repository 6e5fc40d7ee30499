#include "filters/filter_output_buffer.h"

#include <algorithm>

#include "pdf_cos/cos_exceptions.h"

namespace pdf::detail {

void throwDecodedTooLarge()
{
    throw CosParseException("decoded stream too large");
}

void throwFilterError(const std::string& message)
{
    throw CosParseException(message);
}

FilterOutputBuffer::FilterOutputBuffer(std::size_t cap, std::size_t sizeHint) : cap_(cap)
{
    bytes_.reserve(std::min(cap, sizeHint));
}

void FilterOutputBuffer::checkRoom(std::size_t count)
{
    if (count > cap_ - bytes_.size()) {
        throwDecodedTooLarge();
    }
}

std::uint8_t* FilterOutputBuffer::extend(std::size_t count)
{
    checkRoom(count);
    const std::size_t start = bytes_.size();
    bytes_.resize(start + count);
    return bytes_.data() + start;
}

} // namespace pdf::detail
