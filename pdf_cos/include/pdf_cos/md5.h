#pragma once

// MD5 (RFC 1321). PDF uses it for file identifiers and in the standard security handler; it is
// not used anywhere as a protection against deliberate collisions.

#include <array>
#include <cstddef>
#include <cstdint>

#include "pdf_cos/cos_bytes.h"

namespace pdf {

class Md5 {
public:
    using Digest = std::array<std::uint8_t, 16>;

    Md5();
    void update(ByteView data);
    // The digest of everything passed to update; the object must not be updated afterwards.
    [[nodiscard]] Digest finish();

    [[nodiscard]] static Digest of(ByteView data);

private:
    void block(const std::uint8_t* data);

    std::array<std::uint32_t, 4> state_;
    std::array<std::uint8_t, 64> pending_ {};
    std::size_t pendingSize_ = 0;
    std::uint64_t totalBytes_ = 0;
};

} // namespace pdf
