#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "pdf_cos/cos_object.h"

namespace pdf::detail {

struct ToUnicodeMapping {
    std::uint32_t code;
    char32_t unicode;
};

// A code whose text may be several characters (a ligature's), as UTF-16 units.
struct ToUnicodeText {
    std::uint32_t code;
    std::u16string units;
};

// The ToUnicode CMap of a composite font with two-byte codes, one bfchar line per mapping in the
// order given, in blocks of at most 100; uncompressed, its dictionary holding only Length.
[[nodiscard]] std::shared_ptr<CosStream> toUnicodeCMapStream(std::span<const ToUnicodeText> mappings);
[[nodiscard]] std::shared_ptr<CosStream> toUnicodeCMapStream(std::span<const ToUnicodeMapping> mappings);

} // namespace pdf::detail
