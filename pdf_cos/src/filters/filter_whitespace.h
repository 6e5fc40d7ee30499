#pragma once

#include <cstdint>

namespace pdf::detail {

// The six white-space bytes of ISO 32000 that the text filters skip.
constexpr bool isFilterWhitespace(std::uint8_t byte)
{
    return byte == 0 || byte == 9 || byte == 10 || byte == 12 || byte == 13 || byte == 32;
}

} // namespace pdf::detail
