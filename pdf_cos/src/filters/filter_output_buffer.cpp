/*
 * Holds the failure helpers that the decoders share and the checked growth of their output. The
 * too-large failure differs from other parse failures by its message text alone, so the throw and
 * the test read one constant.
 */
#include "filters/filter_output_buffer.h"

#include <algorithm>
#include <string_view>

#include "pdf_cos/cos_exceptions.h"
#include "pdf_cos/stream_filters.h"

namespace pdf::detail {

namespace {

constexpr std::string_view kDecodedTooLarge = "decoded stream too large";

} // namespace

void throwDecodedTooLarge()
{
    throw CosParseException(std::string(kDecodedTooLarge));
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
    // Subtracting from the cap avoids a sum that a huge count could wrap around.
    if (count > cap_ - bytes_.size()) {
        throwDecodedTooLarge();
    }
}

// The pointer holds only until the next growth, which may move the bytes.
std::uint8_t* FilterOutputBuffer::extend(std::size_t count)
{
    checkRoom(count);
    const std::size_t start = bytes_.size();
    bytes_.resize(start + count);
    return bytes_.data() + start;
}

} // namespace pdf::detail

namespace pdf {

bool isDecodedTooLarge(const CosParseException& failure)
{
    return failure.message() == detail::kDecodedTooLarge;
}

} // namespace pdf
