/*
 * Computes MD5 digests, either in one call through of or piece by piece with update and a closing
 * finish. Input passes through absorbBlocks, which hands whole 64-byte blocks to block and keeps
 * the tail in the object. Each block is mixed into the four state words, which finish turns into
 * the digest after padding.
 */
#include "pdf_cos/md5.h"

#include "crypto/block_buffer.h"

#include <algorithm>
#include <bit>
#include <utility>

namespace pdf {
namespace {

constexpr std::array<std::uint32_t, 64> kSine = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Four rotations for each round, repeated through its 16 steps: step 21 is in round 1 at position
// 1 and takes entry 5, a rotation by 9.
constexpr std::array<int, 16> kShifts = { 7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21 };

// One of the 64 steps, with its round function, word and shift fixed when compiled: a loop that
// picks them at run time runs at a third of the speed, and every written PDF's identifier is the
// digest of the whole file.
template <std::size_t I>
inline void md5Step(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, const std::uint32_t* words)
{
    // The round picks both the mixing function and the word order; step 17, in round 1, reads word
    // (5 * 17 + 1) % 16 = 6.
    constexpr std::size_t round = I / 16;
    std::uint32_t f = 0;
    std::size_t g = 0;
    if constexpr (round == 0) {
        f = d ^ (b & (c ^ d));
        g = I;
    } else if constexpr (round == 1) {
        f = c ^ (d & (b ^ c));
        g = (5 * I + 1) % 16;
    } else if constexpr (round == 2) {
        f = b ^ c ^ d;
        g = (3 * I + 5) % 16;
    } else {
        f = c ^ (b | ~d);
        g = (7 * I) % 16;
    }
    a = b + std::rotl(a + f + kSine[I] + words[g], kShifts[round * 4 + I % 4]);
}

template <std::size_t... Quad>
inline void md5Steps(std::array<std::uint32_t, 4>& s, const std::uint32_t* words, std::index_sequence<Quad...>)
{
    // The values are not moved between steps. The calls below rotate the argument order instead,
    // and after four steps each variable is back in its first role.
    std::uint32_t a = s[0];
    std::uint32_t b = s[1];
    std::uint32_t c = s[2];
    std::uint32_t d = s[3];
    ((md5Step<4 * Quad>(a, b, c, d, words), md5Step<4 * Quad + 1>(d, a, b, c, words),
         md5Step<4 * Quad + 2>(c, d, a, b, words), md5Step<4 * Quad + 3>(b, c, d, a, words)),
        ...);
    s[0] += a;
    s[1] += b;
    s[2] += c;
    s[3] += d;
}

} // namespace

Md5::Md5() : state_ { 0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476 } { }

void Md5::block(const std::uint8_t* data)
{
    std::array<std::uint32_t, 16> words {};
    for (std::size_t i = 0; i < 16; ++i) {
        // Words are little-endian here, unlike in SHA-2.
        words[i] = static_cast<std::uint32_t>(data[4 * i]) | static_cast<std::uint32_t>(data[4 * i + 1]) << 8
            | static_cast<std::uint32_t>(data[4 * i + 2]) << 16 | static_cast<std::uint32_t>(data[4 * i + 3]) << 24;
    }
    md5Steps(state_, words.data(), std::make_index_sequence<16> {});
}

void Md5::update(ByteView data)
{
    detail::absorbBlocks(data, pending_, pendingSize_, totalBytes_, [this](const std::uint8_t* b) { block(b); });
}

Md5::Digest Md5::finish()
{
    // Taken before the padding, because update counts the padding bytes in totalBytes_ too.
    const std::uint64_t bits = totalBytes_ * 8;
    const std::uint8_t one = 0x80;
    update(ByteView(&one, 1));
    const std::array<std::uint8_t, 64> zeros {};
    // Zeros up to 8 bytes short of a block end. A 3-byte message has 4 bytes pending after the
    // marker and gets 52 zeros; with 60 pending it gets 60, running into another block.
    const std::size_t padding = (pendingSize_ <= 56 ? 56 : 120) - pendingSize_;
    update(ByteView(zeros.data(), padding));
    std::array<std::uint8_t, 8> length {};
    for (std::size_t i = 0; i < 8; ++i) {
        length[i] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
    // These 8 bytes complete the block, so the state is final after this call. The object has now
    // absorbed its padding and cannot go on with the same message.
    update(length);
    Digest digest {};
    for (std::size_t i = 0; i < 16; ++i) {
        digest[i] = static_cast<std::uint8_t>(state_[i / 4] >> (8 * (i % 4)));
    }
    return digest;
}

Md5::Digest Md5::of(ByteView data)
{
    Md5 md5;
    md5.update(data);
    return md5.finish();
}

} // namespace pdf
