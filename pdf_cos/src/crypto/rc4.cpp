/*
 * Applies the RC4 stream cipher: the key shuffles a 256-byte permutation, whose output is xored
 * onto the data, so the same call encrypts and decrypts.
 */
#include "pdf_cos/rc4.h"

#include <array>
#include <utility>

#include "pdf_cos/cos_exceptions.h"

namespace pdf {

Bytes rc4(ByteView key, ByteView data)
{
    if (key.empty()) {
        throw ArgumentError("key", "RC4 key is empty");
    }
    std::array<std::uint8_t, 256> state {};
    for (std::size_t i = 0; i < state.size(); ++i) {
        state[i] = static_cast<std::uint8_t>(i);
    }
    std::uint8_t j = 0;
    for (std::size_t i = 0; i < state.size(); ++i) {
        // A short key is repeated, and the sum wraps at 256 to stay a valid index.
        j = static_cast<std::uint8_t>(j + state[i] + key[i % key.size()]);
        std::swap(state[i], state[j]);
    }
    Bytes out(data.size());
    std::uint8_t x = 0;
    std::uint8_t y = 0;
    for (std::size_t n = 0; n < data.size(); ++n) {
        x = static_cast<std::uint8_t>(x + 1);
        y = static_cast<std::uint8_t>(y + state[x]);
        // The swap comes before the lookup, and both go on changing the permutation for later
        // bytes.
        std::swap(state[x], state[y]);
        out[n] = data[n] ^ state[static_cast<std::uint8_t>(state[x] + state[y])];
    }
    return out;
}

} // namespace pdf
