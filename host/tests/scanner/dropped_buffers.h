#pragma once

#include "scanner/scan_buffer.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace host::testing {

// Watches every buffer of scanned content dropped while it lives: their sizes, and whether each
// was all zeros when it went.
class DroppedBuffers {
public:
    DroppedBuffers()
    {
        setScanBufferHookForTesting([this](std::span<const std::uint8_t> bytes) {
            sizes.push_back(bytes.size());
            allZero = allZero && std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t v) { return v == 0; });
        });
    }
    ~DroppedBuffers() { setScanBufferHookForTesting({}); }
    DroppedBuffers(const DroppedBuffers&) = delete;
    DroppedBuffers& operator=(const DroppedBuffers&) = delete;

    std::vector<std::size_t> sizes;
    bool allZero = true;
};

} // namespace host::testing
