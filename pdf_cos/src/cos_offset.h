#pragma once

#include <cstdint>
#include <optional>

namespace pdf::detail {

// `base` + `offset` when both are positions that fit; none on overflow or a negative result.
[[nodiscard]] inline std::optional<std::int64_t> addOffset(std::int64_t base, std::int64_t offset)
{
    std::int64_t sum = 0;
    if (__builtin_add_overflow(base, offset, &sum) || sum < 0) {
        return std::nullopt;
    }
    return sum;
}

} // namespace pdf::detail
