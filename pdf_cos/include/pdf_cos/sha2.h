#pragma once

// SHA-256, SHA-384 and SHA-512 (FIPS 180-4), as the AES-256 password check of the standard
// security handler needs them.

#include <array>
#include <cstddef>
#include <cstdint>

#include "pdf_cos/cos_bytes.h"

namespace pdf {

class Sha256 {
public:
    using Digest = std::array<std::uint8_t, 32>;

    Sha256();
    void update(ByteView data);
    // The digest of everything passed to update; the object must not be updated afterwards.
    [[nodiscard]] Digest finish();
    [[nodiscard]] static Digest of(ByteView data);

private:
    void block(const std::uint8_t* data);

    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> pending_ {};
    std::size_t pendingSize_ = 0;
    std::uint64_t totalBytes_ = 0;
};

// SHA-512 and its truncated form SHA-384, which differ only in the initial state and the length
// of the digest.
class Sha512 {
public:
    using Digest = std::array<std::uint8_t, 64>;

    Sha512();
    void update(ByteView data);
    [[nodiscard]] Digest finish();
    [[nodiscard]] static Digest of(ByteView data);

protected:
    explicit Sha512(const std::array<std::uint64_t, 8>& initialState) : state_(initialState) {}

private:
    void block(const std::uint8_t* data);

    std::array<std::uint64_t, 8> state_;
    std::array<std::uint8_t, 128> pending_ {};
    std::size_t pendingSize_ = 0;
    std::uint64_t totalBytes_ = 0;
};

class Sha384 : private Sha512 {
public:
    using Digest = std::array<std::uint8_t, 48>;

    Sha384();
    using Sha512::update;
    [[nodiscard]] Digest finish();
    [[nodiscard]] static Digest of(ByteView data);
};

} // namespace pdf
