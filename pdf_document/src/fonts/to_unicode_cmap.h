#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "pdf_cos/cos_object.h"

namespace pdf::detail {

struct ToUnicodeMapping {
    std::uint32_t code;
    char32_t unicode;
};

// The ToUnicode CMap of a composite font with two-byte codes, one bfchar line per mapping in the
// order given, in blocks of at most 100; uncompressed, its dictionary holding only Length.
[[nodiscard]] std::shared_ptr<CosStream> toUnicodeCMapStream(std::span<const ToUnicodeMapping> mappings);

} // namespace pdf::detail
