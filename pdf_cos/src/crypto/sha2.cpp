/*
 * Computes SHA-256, SHA-384 and SHA-512 digests. In each class update passes data through
 * absorbBlocks, which runs block on whole blocks and stores the tail, and finish pads that tail
 * and writes the state out big-endian. SHA-384 is SHA-512 with another starting state and a
 * shortened result, so it reuses the Sha512 code. The static of functions do the whole sequence on
 * a fresh object.
 */
#include "pdf_cos/sha2.h"

#include "crypto/block_buffer.h"

#include <algorithm>
#include <bit>

namespace pdf {
namespace {

// One constant for each of the 64 rounds, added in by round index.
constexpr std::array<std::uint32_t, 64> kRound256 = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// The 64-bit counterpart for the 80 rounds of SHA-512 and SHA-384.
constexpr std::array<std::uint64_t, 80> kRound512 = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc, 0x3956c25bf348b538,
    0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118, 0xd807aa98a3030242, 0x12835b0145706fbe,
    0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2, 0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235,
    0xc19bf174cf692694, 0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5, 0x983e5152ee66dfab,
    0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4, 0xc6e00bf33da88fc2, 0xd5a79147930aa725,
    0x06ca6351e003826f, 0x142929670a0e6e70, 0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed,
    0x53380d139d95b3df, 0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xd192e819d6ef5218,
    0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8, 0x19a4c116b8d2d0c8, 0x1e376c085141ab53,
    0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373,
    0x682e6ff3d6b2b8a3, 0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b, 0xca273eceea26619c,
    0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0x06f067aa72176fba, 0x0a637dc5a2c898a6,
    0x113f9804bef90dae, 0x1b710b35131c471b, 0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc,
    0x431d67c49c100d4c, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817,
};

constexpr std::array<std::uint64_t, 8> kInitial512 = {
    0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
    0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179,
};

// Since the starting state differs, a SHA-384 digest is not a prefix of the SHA-512 digest of the
// same data.
constexpr std::array<std::uint64_t, 8> kInitial384 = {
    0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17, 0x152fecd8f70e5939,
    0x67332667ffc00b31, 0x8eb44a8768581511, 0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4,
};

// Big-endian words of W bytes.
template <class Word> Word loadBig(const std::uint8_t* bytes)
{
    Word value = 0;
    for (std::size_t i = 0; i < sizeof(Word); ++i) {
        // Earlier bytes move up as later ones arrive: 12 34 56 78 in hex loads as 0x12345678.
        value = static_cast<Word>(value << 8) | bytes[i];
    }
    return value;
}

template <class Word> void storeBig(Word value, std::uint8_t* bytes)
{
    for (std::size_t i = 0; i < sizeof(Word); ++i) {
        // The first byte takes the highest bits, a shift of 24 for a 4-byte word and 56 for an
        // 8-byte one.
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * (sizeof(Word) - 1 - i)));
    }
}

// The padding (0x80, zeros, the bit length big-endian in the last bytes) is the same for both block
// sizes.
template <std::size_t BlockSize, class Block>
void pad(std::array<std::uint8_t, BlockSize>& pending, std::size_t pendingSize, std::uint64_t totalBytes,
    const Block& block)
{
    // 8 bytes for a 64-byte block and 16 for a 128-byte block.
    constexpr std::size_t lengthField = BlockSize / 8;
    // There is room for the marker because absorbBlocks leaves less than a full block pending. The
    // size is a copy, so the caller's count stays as it was.
    pending[pendingSize++] = 0x80;
    // With 64-byte blocks, 55 pending bytes become 56 and the length still fits behind them. With
    // 56 they become 57, so this block is closed with zeros and the length goes into another.
    if (pendingSize > BlockSize - lengthField) {
        std::fill(pending.begin() + static_cast<std::ptrdiff_t>(pendingSize), pending.end(), 0);
        block(pending.data());
        pendingSize = 0;
    }
    // Clears bytes left from earlier input, and also the upper half of a 16-byte length field,
    // which the store below does not touch.
    std::fill(pending.begin() + static_cast<std::ptrdiff_t>(pendingSize), pending.end(), 0);
    // Lengths above 2^61 bytes do not occur; the high part of a 128-bit field stays zero.
    storeBig<std::uint64_t>(totalBytes * 8, pending.data() + BlockSize - 8);
    block(pending.data());
}

} // namespace

Sha256::Sha256()
    : state_ { 0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19 }
{
}

// Mixes one 64-byte block into the state: the 16 input words are stretched to 64, and each round
// then uses one of them.
void Sha256::block(const std::uint8_t* data)
{
    std::array<std::uint32_t, 64> w {};
    for (std::size_t i = 0; i < 16; ++i) {
        w[i] = loadBig<std::uint32_t>(data + 4 * i);
    }
    // Each word depends on words 2, 7, 15 and 16 places back, so they must be filled in ascending
    // order.
    for (std::size_t i = 16; i < 64; ++i) {
        const std::uint32_t s0 = std::rotr(w[i - 15], 7) ^ std::rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const std::uint32_t s1 = std::rotr(w[i - 2], 17) ^ std::rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    // The rounds work on a copy, as the old state is still needed for the addition at the end.
    std::array<std::uint32_t, 8> v = state_;
    for (std::size_t i = 0; i < 64; ++i) {
        const std::uint32_t s1 = std::rotr(v[4], 6) ^ std::rotr(v[4], 11) ^ std::rotr(v[4], 25);
        // Takes the bit of v[5] where v[4] has a 1 and that of v[6] where it has a 0.
        const std::uint32_t choose = (v[4] & v[5]) ^ (~v[4] & v[6]);
        const std::uint32_t t1 = v[7] + s1 + choose + kRound256[i] + w[i];
        const std::uint32_t s0 = std::rotr(v[0], 2) ^ std::rotr(v[0], 13) ^ std::rotr(v[0], 22);
        // Each bit is the value that at least two of the three words share.
        const std::uint32_t majority = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
        // Moves every word up one place and drops the last, which t1 already contains. The sums
        // above must therefore be formed before the move. Afterwards v[4] holds the former v[3],
        // to which t1 is added, and v[0] is replaced.
        std::copy_backward(v.begin(), v.end() - 1, v.end());
        v[4] += t1;
        v[0] = t1 + s0 + majority;
    }
    for (std::size_t i = 0; i < 8; ++i) {
        // Adding the old state, modulo 2^32, carries the earlier blocks over into the next.
        state_[i] += v[i];
    }
}

void Sha256::update(ByteView data)
{
    detail::absorbBlocks(data, pending_, pendingSize_, totalBytes_, [this](const std::uint8_t* b) { block(b); });
}

Sha256::Digest Sha256::finish()
{
    // pad calls block directly rather than update, so totalBytes_ still counts just the message.
    // The state does change, so a second call would not give the same digest.
    pad(pending_, pendingSize_, totalBytes_, [this](const std::uint8_t* b) { block(b); });
    Digest digest {};
    for (std::size_t i = 0; i < 8; ++i) {
        storeBig(state_[i], digest.data() + 4 * i);
    }
    return digest;
}

Sha256::Digest Sha256::of(ByteView data)
{
    Sha256 hash;
    hash.update(data);
    return hash.finish();
}

Sha512::Sha512() : state_(kInitial512) { }

// The same scheme as Sha256::block with 64-bit words, 128-byte blocks, 80 rounds and its own
// rotation and shift amounts. A change to the structure of one belongs in the other as well.
void Sha512::block(const std::uint8_t* data)
{
    std::array<std::uint64_t, 80> w {};
    for (std::size_t i = 0; i < 16; ++i) {
        w[i] = loadBig<std::uint64_t>(data + 8 * i);
    }
    // The last shift in each term is a plain one, not a rotation, just as in the 32-bit schedule.
    for (std::size_t i = 16; i < 80; ++i) {
        const std::uint64_t s0 = std::rotr(w[i - 15], 1) ^ std::rotr(w[i - 15], 8) ^ (w[i - 15] >> 7);
        const std::uint64_t s1 = std::rotr(w[i - 2], 19) ^ std::rotr(w[i - 2], 61) ^ (w[i - 2] >> 6);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::array<std::uint64_t, 8> v = state_;
    for (std::size_t i = 0; i < 80; ++i) {
        const std::uint64_t s1 = std::rotr(v[4], 14) ^ std::rotr(v[4], 18) ^ std::rotr(v[4], 41);
        const std::uint64_t choose = (v[4] & v[5]) ^ (~v[4] & v[6]);
        const std::uint64_t t1 = v[7] + s1 + choose + kRound512[i] + w[i];
        const std::uint64_t s0 = std::rotr(v[0], 28) ^ std::rotr(v[0], 34) ^ std::rotr(v[0], 39);
        const std::uint64_t majority = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
        // As in SHA-256, t1, s0 and majority have to be taken from the words before they move.
        std::copy_backward(v.begin(), v.end() - 1, v.end());
        v[4] += t1;
        v[0] = t1 + s0 + majority;
    }
    for (std::size_t i = 0; i < 8; ++i) {
        state_[i] += v[i];
    }
}

void Sha512::update(ByteView data)
{
    detail::absorbBlocks(data, pending_, pendingSize_, totalBytes_, [this](const std::uint8_t* b) { block(b); });
}

Sha512::Digest Sha512::finish()
{
    // The block size comes from the type of pending_, which also settles the width of the length
    // field.
    pad(pending_, pendingSize_, totalBytes_, [this](const std::uint8_t* b) { block(b); });
    Digest digest {};
    for (std::size_t i = 0; i < 8; ++i) {
        storeBig(state_[i], digest.data() + 8 * i);
    }
    return digest;
}

Sha512::Digest Sha512::of(ByteView data)
{
    Sha512 hash;
    hash.update(data);
    return hash.finish();
}

// Only the starting state is handed to the base; buffering and block mixing are inherited.
Sha384::Sha384() : Sha512(kInitial384) { }

Sha384::Digest Sha384::finish()
{
    // The qualified name is needed, as a plain finish() would call this method again. The digest
    // is the leading part of the full 64 bytes.
    const Sha512::Digest full = Sha512::finish();
    Digest digest {};
    std::copy_n(full.begin(), digest.size(), digest.begin());
    return digest;
}

Sha384::Digest Sha384::of(ByteView data)
{
    // Must be a Sha384 object: Sha512::of would begin from the other starting state and return the
    // longer digest.
    Sha384 hash;
    hash.update(data);
    return hash.finish();
}

} // namespace pdf
