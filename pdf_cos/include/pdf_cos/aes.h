#pragma once

// AES (FIPS-197) in CBC mode, and the content form PDF encryption stores strings and streams in:
// a 16-byte IV followed by the CBC ciphertext of the data padded to whole blocks.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "pdf_cos/cos_bytes.h"

namespace pdf {

class Aes {
public:
    using Block = std::array<std::uint8_t, 16>;

    // A key of 16, 24 or 32 bytes; any other length is an ArgumentError.
    explicit Aes(ByteView key);

    // CBC without padding: the data must be whole 16-byte blocks (ArgumentError otherwise); the
    // result has the same length.
    [[nodiscard]] Bytes cbcEncrypt(const Block& iv, ByteView data) const;
    [[nodiscard]] Bytes cbcDecrypt(const Block& iv, ByteView data) const;

    // The IV followed by the CBC encryption of the data padded with n bytes of value n (1 to 16).
    [[nodiscard]] static Bytes encryptContent(ByteView key, ByteView data, const Block& iv);
    // Never fails: under 32 bytes gives nothing, a partial last block is ignored, and a last byte
    // outside 1..16 leaves the decrypted bytes whole. The padding bytes themselves are not checked,
    // as readers of damaged files expect.
    [[nodiscard]] static Bytes decryptContent(ByteView key, ByteView data);

private:
    using RoundKeys = std::vector<std::uint32_t>;

    const RoundKeys& decryptionKeys() const;

    int rounds_;
    RoundKeys encryptionKeys_;
    // The equivalent inverse cipher's keys, built at the first decryption.
    mutable std::optional<RoundKeys> decryptionKeys_;
};

} // namespace pdf
