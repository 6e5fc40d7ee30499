/*
 * Encrypts and decrypts with AES in CBC mode, using lookup tables over 32-bit column words. The
 * constructor expands the key into the encryption round keys, and decryptionKeys derives the
 * reverse schedule from them when it is first needed. cbcEncrypt and cbcDecrypt accept whole
 * blocks and send each through runRounds. The static encryptContent and decryptContent wrap them
 * for content that carries its IV in front and padding at its end.
 */
#include "pdf_cos/aes.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "pdf_cos/cos_exceptions.h"

namespace pdf {
namespace {

constexpr std::size_t kBlock = 16;

// Doubles a value in GF(2^8). A bit shifted out at the top is folded back in with 0x1b, so 0x80
// becomes 0x1b.
std::uint8_t xtime(std::uint8_t value)
{
    return static_cast<std::uint8_t>((value << 1) ^ ((value & 0x80) != 0 ? 0x1b : 0x00));
}

// Shift-and-add multiplication in GF(2^8), where adding is xor: for b = 9, binary 1001, the
// product is a xor a doubled three times.
std::uint8_t multiply(std::uint8_t a, std::uint8_t b)
{
    std::uint8_t product = 0;
    while (b != 0) {
        if ((b & 1) != 0) {
            product ^= a;
        }
        a = xtime(a);
        b = static_cast<std::uint8_t>(b >> 1);
    }
    return product;
}

std::uint32_t word(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3)
{
    return static_cast<std::uint32_t>(b0) << 24 | static_cast<std::uint32_t>(b1) << 16
        | static_cast<std::uint32_t>(b2) << 8 | b3;
}

// Big-endian, so the first byte of a column lies in the top bits and byteAt with shift 24 reads it
// back.
std::uint32_t load(const std::uint8_t* bytes) { return word(bytes[0], bytes[1], bytes[2], bytes[3]); }

void storeWord(std::uint32_t value, std::uint8_t* bytes)
{
    bytes[0] = static_cast<std::uint8_t>(value >> 24);
    bytes[1] = static_cast<std::uint8_t>(value >> 16);
    bytes[2] = static_cast<std::uint8_t>(value >> 8);
    bytes[3] = static_cast<std::uint8_t>(value);
}

std::uint8_t byteAt(std::uint32_t value, int shift) { return static_cast<std::uint8_t>(value >> shift); }

// The S-boxes and the four round tables of each direction, derived once from the definitions of
// FIPS-197 (multiplicative inverse in GF(2^8) followed by the affine map).
struct Tables {
    std::array<std::uint8_t, 256> sbox {};
    std::array<std::uint8_t, 256> inverseSbox {};
    std::array<std::array<std::uint32_t, 256>, 4> encrypt {};
    std::array<std::array<std::uint32_t, 256>, 4> decrypt {};

    Tables()
    {
        // p is multiplied by 3 on each pass and q divided by 3, so q stays the inverse of p. After
        // the first pass p is 0x03 and q is 0xf6. The walk visits all 255 nonzero values before p
        // returns to 1.
        std::uint8_t p = 1;
        std::uint8_t q = 1;
        do {
            p = static_cast<std::uint8_t>(p ^ xtime(p));
            q = static_cast<std::uint8_t>(q ^ (q << 1));
            q = static_cast<std::uint8_t>(q ^ (q << 2));
            q = static_cast<std::uint8_t>(q ^ (q << 4));
            if ((q & 0x80) != 0) {
                q ^= 0x09;
            }
            const std::uint8_t affine = static_cast<std::uint8_t>(
                q ^ std::rotl(q, 1) ^ std::rotl(q, 2) ^ std::rotl(q, 3) ^ std::rotl(q, 4) ^ 0x63);
            sbox[p] = affine;
        } while (p != 1);
        // Zero has no inverse and the walk never reaches it; the affine map of 0 is its constant
        // alone.
        sbox[0] = 0x63;
        for (std::size_t i = 0; i < 256; ++i) {
            inverseSbox[sbox[i]] = static_cast<std::uint8_t>(i);
        }
        for (std::size_t i = 0; i < 256; ++i) {
            const std::uint8_t s = sbox[i];
            // The S-box and the column mixing for one input byte in a single word, holding 2s, s,
            // s and 3s. A full round then costs four lookups and xors per column.
            const std::uint32_t e = word(xtime(s), s, s, static_cast<std::uint8_t>(xtime(s) ^ s));
            const std::uint8_t v = inverseSbox[i];
            const std::uint32_t d = word(multiply(v, 14), multiply(v, 9), multiply(v, 13), multiply(v, 11));
            for (int t = 0; t < 4; ++t) {
                // Table t serves row t of the state, whose contribution to the column is that of
                // row 0 rotated down by t bytes.
                encrypt[t][i] = std::rotr(e, 8 * t);
                decrypt[t][i] = std::rotr(d, 8 * t);
            }
        }
    }
};

const Tables& tables()
{
    // Built on the first call and then shared; C++ makes the initialisation of a local static
    // happen once even when threads race.
    static const Tables instance;
    return instance;
}

// One block through all rounds. The forward cipher takes row r of its output column from input
// column c + r (Step 1), the equivalent inverse cipher from column c - r (Step 3).
template <std::size_t Step>
void runRounds(const std::array<std::array<std::uint32_t, 256>, 4>& table, const std::array<std::uint8_t, 256>& box,
    const std::uint32_t* rk, int rounds, const std::uint8_t* in, std::uint8_t* out)
{
    // The whole input block is read into s before anything is written to out.
    std::array<std::uint32_t, 4> s {};
    for (std::size_t c = 0; c < 4; ++c) {
        s[c] = load(in + 4 * c) ^ rk[c];
    }
    for (int round = 1; round < rounds; ++round) {
        rk += 4;
        // Each new column draws on all four old ones, so the results are collected apart and s is
        // replaced only when the round is complete.
        std::array<std::uint32_t, 4> next {};
        for (std::size_t c = 0; c < 4; ++c) {
            next[c] = table[0][byteAt(s[c], 24)] ^ table[1][byteAt(s[(c + Step) % 4], 16)]
                ^ table[2][byteAt(s[(c + 2 * Step) % 4], 8)] ^ table[3][byteAt(s[(c + 3 * Step) % 4], 0)] ^ rk[c];
        }
        s = next;
    }
    // The last round has no column mixing, hence the plain S-box here instead of the combined
    // tables.
    rk += 4;
    for (std::size_t c = 0; c < 4; ++c) {
        storeWord(word(box[byteAt(s[c], 24)], box[byteAt(s[(c + Step) % 4], 16)],
                      box[byteAt(s[(c + 2 * Step) % 4], 8)], box[byteAt(s[(c + 3 * Step) % 4], 0)])
                ^ rk[c],
            out + 4 * c);
    }
}

void requireBlocks(ByteView data)
{
    if (data.size() % kBlock != 0) {
        throw ArgumentError("data", "length is not a multiple of 16", std::to_string(data.size()));
    }
}

} // namespace

// A key of 16, 24 or 32 bytes gives 10, 12 or 14 rounds. The count is computed before the length
// check, which throws before it is used.
Aes::Aes(ByteView key) : rounds_(static_cast<int>(key.size() / 4) + 6)
{
    if (key.size() != 16 && key.size() != 24 && key.size() != 32) {
        throw ArgumentError("key", "AES keys are 16, 24 or 32 bytes", std::to_string(key.size()));
    }
    const Tables& t = tables();
    const std::size_t keyWords = key.size() / 4;
    // One round key of four words for each round and one for the start: 44 words for a 16-byte
    // key.
    const auto total = static_cast<std::size_t>(4 * (rounds_ + 1));
    encryptionKeys_.resize(total);
    for (std::size_t i = 0; i < keyWords; ++i) {
        encryptionKeys_[i] = load(key.data() + 4 * i);
    }
    std::uint8_t roundConstant = 1;
    for (std::size_t i = keyWords; i < total; ++i) {
        std::uint32_t temp = encryptionKeys_[i - 1];
        const auto substitute = [&](std::uint32_t value) {
            return word(t.sbox[byteAt(value, 24)], t.sbox[byteAt(value, 16)], t.sbox[byteAt(value, 8)],
                t.sbox[byteAt(value, 0)]);
        };
        if (i % keyWords == 0) {
            temp = substitute(std::rotl(temp, 8)) ^ (static_cast<std::uint32_t>(roundConstant) << 24);
            // The constant doubles in the field, so 0x80 is followed by 0x1b.
            roundConstant = xtime(roundConstant);
        } else if (keyWords > 6 && i % keyWords == 4) {
            // Reached with 32-byte keys only, halfway through each group of eight words.
            temp = substitute(temp);
        }
        encryptionKeys_[i] = encryptionKeys_[i - keyWords] ^ temp;
    }
}

// The result is cached on the first call, so this const method changes the object then. An
// instance that only encrypts never pays for it.
const Aes::RoundKeys& Aes::decryptionKeys() const
{
    if (decryptionKeys_) {
        return *decryptionKeys_;
    }
    const Tables& t = tables();
    RoundKeys keys(encryptionKeys_.size());
    for (int round = 0; round <= rounds_; ++round) {
        for (int column = 0; column < 4; ++column) {
            // Rounds are reversed but the four columns within a round keep their order.
            keys[static_cast<std::size_t>(4 * round + column)]
                = encryptionKeys_[static_cast<std::size_t>(4 * (rounds_ - round) + column)];
        }
    }
    // InvMixColumns on every round key but the first and last (the equivalent inverse cipher).
    for (std::size_t i = 4; i < keys.size() - 4; ++i) {
        const std::uint32_t k = keys[i];
        // The decrypt tables begin with the inverse S-box. Going through the S-box first cancels
        // it and leaves just the column mixing.
        keys[i] = t.decrypt[0][t.sbox[byteAt(k, 24)]] ^ t.decrypt[1][t.sbox[byteAt(k, 16)]]
            ^ t.decrypt[2][t.sbox[byteAt(k, 8)]] ^ t.decrypt[3][t.sbox[byteAt(k, 0)]];
    }
    decryptionKeys_ = std::move(keys);
    return *decryptionKeys_;
}

Bytes Aes::cbcEncrypt(const Block& iv, ByteView data) const
{
    requireBlocks(data);
    Bytes out(data.size());
    const Tables& t = tables();
    // Holds the IV at first and then the previous ciphertext block, which is mixed into the next
    // plaintext.
    Block chain = iv;
    for (std::size_t offset = 0; offset < data.size(); offset += kBlock) {
        for (std::size_t i = 0; i < kBlock; ++i) {
            chain[i] ^= data[offset + i];
        }
        runRounds<1>(t.encrypt, t.sbox, encryptionKeys_.data(), rounds_, chain.data(), out.data() + offset);
        std::memcpy(chain.data(), out.data() + offset, kBlock);
    }
    return out;
}

Bytes Aes::cbcDecrypt(const Block& iv, ByteView data) const
{
    requireBlocks(data);
    Bytes out(data.size());
    const Tables& t = tables();
    const std::uint32_t* keys = decryptionKeys().data();
    const std::uint8_t* previous = iv.data();
    for (std::size_t offset = 0; offset < data.size(); offset += kBlock) {
        std::uint8_t* block = out.data() + offset;
        runRounds<3>(t.decrypt, t.inverseSbox, keys, rounds_, data.data() + offset, block);
        for (std::size_t i = 0; i < kBlock; ++i) {
            block[i] ^= previous[i];
        }
        // The chain value is the ciphertext, which stays intact in the input because the output
        // has its own buffer.
        previous = data.data() + offset;
    }
    return out;
}

Bytes Aes::encryptContent(ByteView key, ByteView data, const Block& iv)
{
    // Between 1 and 16 bytes, each holding the count: 5 bytes of data get 11 bytes of value 11.
    // Data that already fills its blocks gets a further 16, so the last byte always tells how much
    // to remove.
    const std::size_t padding = kBlock - data.size() % kBlock;
    Bytes padded;
    padded.reserve(data.size() + padding);
    padded.assign(data.begin(), data.end());
    padded.resize(data.size() + padding, static_cast<std::uint8_t>(padding));
    Bytes encrypted = Aes(key).cbcEncrypt(iv, padded);
    Bytes out(iv.begin(), iv.end());
    out.insert(out.end(), encrypted.begin(), encrypted.end());
    return out;
}

Bytes Aes::decryptContent(ByteView key, ByteView data)
{
    // Anything shorter than the IV and one block gives an empty result, not an exception, and the
    // key length is not checked then.
    if (data.size() < 2 * kBlock) {
        return {};
    }
    Block iv {};
    std::copy_n(data.begin(), kBlock, iv.begin());
    // An incomplete block at the end is dropped: from 50 bytes, 16 are the IV and 32 of the other
    // 34 are decrypted.
    const ByteView body = data.subspan(kBlock, (data.size() - kBlock) / kBlock * kBlock);
    Bytes out = Aes(key).cbcDecrypt(iv, body);
    const std::uint8_t last = out.back();
    // A last byte that cannot be a padding count leaves the output at full length.
    if (last >= 1 && last <= kBlock) {
        out.erase(out.end() - last, out.end());
    }
    return out;
}

} // namespace pdf
