#pragma once

#include "pdf_cos/cos_bytes.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace pdf::detail {

// Feeds bytes to a block function in whole blocks, keeping the tail for the next call. MD5 and the
// SHA-2 digests buffer their input the same way; only the block function and the padding differ.
template <std::size_t BlockSize, class Block>
void absorbBlocks(ByteView data, std::array<std::uint8_t, BlockSize>& pending, std::size_t& pendingSize,
    std::uint64_t& totalBytes, const Block& block)
{
    totalBytes += data.size();
    std::size_t offset = 0;
    if (pendingSize > 0) {
        const std::size_t take = std::min(BlockSize - pendingSize, data.size());
        std::copy_n(data.begin(), take, pending.begin() + static_cast<std::ptrdiff_t>(pendingSize));
        pendingSize += take;
        offset = take;
        if (pendingSize < BlockSize) {
            return;
        }
        block(pending.data());
        pendingSize = 0;
    }
    for (; offset + BlockSize <= data.size(); offset += BlockSize) {
        block(data.data() + offset);
    }
    std::copy(data.begin() + static_cast<std::ptrdiff_t>(offset), data.end(), pending.begin());
    pendingSize = data.size() - offset;
}

} // namespace pdf::detail
