// Guards the ciphers and digests of the security handler against wrong tables, key schedules, CBC chaining, padding and block buffering.
#include "pdf_cos/aes.h"
#include "pdf_cos/cos_exceptions.h"
#include "pdf_cos/md5.h"
#include "pdf_cos/rc4.h"
#include "pdf_cos/sha2.h"
#include "cos_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace pdf {
namespace {

// Turns hex digits into bytes two at a time, so "69c4" becomes the bytes 0x69 and 0xc4. The bound
// i + 1 < size drops a lone last digit instead of reading past the end, and an empty string gives
// no bytes. std::stoi throws on a pair that does not start with a number, which would fail the
// test using it.
Bytes fromHex(std::string_view hex)
{
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return bytes;
}

// Writes each byte as two digits, high half first, so 0x0a gives "0a" and leading zeros survive.
// The digits are lower case because the expected strings are compared as text. A template, so it
// takes any container whose elements convert to bytes.
template <class Container> std::string toHex(const Container& bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : bytes) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 15]);
    }
    return text;
}

// Reads an IV from hex. The copy takes its length from the input, so the text must not exceed 32
// digits; a shorter one leaves the remaining bytes zero.
Aes::Block blockOf(std::string_view hex)
{
    const Bytes bytes = fromHex(hex);
    Aes::Block block {};
    std::copy(bytes.begin(), bytes.end(), block.begin());
    return block;
}

TEST(CryptoPrimitives, AesMatchesFips197AndCbcVectors)
{
    // All four fields are hex. The plaintext is a whole number of 16-byte blocks, because
    // cbcEncrypt is called without any padding step.
    struct Case {
        std::string_view key;
        std::string_view iv;
        std::string_view plain;
        std::string_view cipher;
    };
    const Case cases[] = {
        // FIPS-197 appendix C (one block, zero IV, so CBC equals the bare cipher).
        { "000102030405060708090a0b0c0d0e0f", "00000000000000000000000000000000", "00112233445566778899aabbccddeeff",
            "69c4e0d86a7b0430d8cdb78070b4c55a" },
        { "000102030405060708090a0b0c0d0e0f1011121314151617", "00000000000000000000000000000000",
            "00112233445566778899aabbccddeeff", "dda97ca4864cdfe06eaf70a0ec0d7191" },
        { "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "00000000000000000000000000000000",
            "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089" },
        // NIST SP 800-38A F.2.1 and F.2.5: two chained blocks.
        { "2b7e151628aed2a6abf7158809cf4f3c", "000102030405060708090a0b0c0d0e0f",
            "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51",
            "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2" },
        { "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", "000102030405060708090a0b0c0d0e0f",
            "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51",
            "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d" },
    };
    // Each vector is checked in both directions against the published text, not just as a round
    // trip, which two matching mistakes could pass. The two-block rows are the ones that show
    // chaining: their second block depends on the first ciphertext block, not on the IV.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const Aes aes(fromHex(c.key));
        EXPECT_EQ(toHex(aes.cbcEncrypt(blockOf(c.iv), fromHex(c.plain))), c.cipher);
        EXPECT_EQ(toHex(aes.cbcDecrypt(blockOf(c.iv), fromHex(c.cipher))), c.plain);
    }
    // Empty input stays empty: the bare CBC call adds no padding block, unlike encryptContent
    // below.
    EXPECT_TRUE(Aes(fromHex(cases[0].key)).cbcEncrypt(Aes::Block {}, {}).empty());
    testing::expectFailure<ArgumentError>([&] { (void)Aes(Bytes(20, 1)); }, "AES keys are 16, 24 or 32 bytes");
    // 17 bytes are one block and one byte over; the call must refuse them rather than pad or cut.
    testing::expectFailure<ArgumentError>([&] { (void)Aes(Bytes(16, 1)).cbcEncrypt(Aes::Block {}, Bytes(17, 0)); }, "length is not a multiple of 16");
}

TEST(CryptoPrimitives, AesContentFormPadsAndNeverFails)
{
    const Aes::Block iv = blockOf("f0e1d2c3b4a5968778695a4b3c2d1e0f");
    for (const std::size_t keySize : { 16U, 32U }) {
        const Bytes key(keySize, 0x5a);
        // The lengths sit on both sides of a block boundary, plus an empty input and a longer one.
        for (const std::size_t length : { 0U, 1U, 15U, 16U, 17U, 100U }) {
            const Bytes data(length, 0x41);
            const Bytes sealed = Aes::encryptContent(key, data, iv);
            // The IV takes 16 bytes, and padding always adds 1 to 16 more. So 15 bytes give 16 +
            // 16 = 32, while 16 bytes need a whole extra padding block and give 48; 100 bytes give
            // 16 + 112 = 128.
            EXPECT_EQ(sealed.size(), 16 + (length / 16 + 1) * 16) << length;
            EXPECT_TRUE(std::equal(iv.begin(), iv.end(), sealed.begin()));
            EXPECT_EQ(Aes::decryptContent(key, sealed), data) << keySize << " " << length;
        }
    }

    const Bytes key(16, 7);
    const Aes aes(key);
    // 31 bytes cannot hold the IV and one whole block, which take 32; the result is empty, not an
    // exception.
    EXPECT_TRUE(Aes::decryptContent(key, Bytes(31, 0)).empty());
    // The last plaintext byte decides: 0 and 17 are no padding, 3 removes three bytes unchecked.
    for (const auto& [last, kept] : { std::pair { 0, 16 }, { 17, 16 }, { 3, 13 }, { 16, 0 } }) {
        // The filler 0x99 differs from every tried last byte. With a last byte of 3, the two bytes
        // before it are therefore not 3, and the result must still shrink to 13 bytes.
        Bytes plain(16, 0x99);
        plain.back() = static_cast<std::uint8_t>(last);
        Bytes input(iv.begin(), iv.end());
        // Encrypted with the bare CBC call and joined to the IV by hand, because encryptContent
        // would append its own padding and hide the chosen last byte.
        const Bytes body = aes.cbcEncrypt(iv, plain);
        input.insert(input.end(), body.begin(), body.end());
        const Bytes decrypted = Aes::decryptContent(key, input);
        EXPECT_EQ(decrypted.size(), static_cast<std::size_t>(kept)) << last;
        // Eight stray bytes after the last whole block are ignored.
        input.insert(input.end(), 8, 0xee);
        EXPECT_EQ(Aes::decryptContent(key, input), decrypted) << last;
    }
}

TEST(CryptoPrimitives, Rc4MatchesPublishedVectors)
{
    struct Case {
        std::string_view key;
        std::string_view plain;
        std::string_view cipher;
    };
    const Case cases[] = {
        { "Key", "Plaintext", "bbf316e8d940af0ad3" },
        { "Wiki", "pedia", "1021bf0420" },
        { "Secret", "Attack at dawn", "4543cb48deea40ac797757fb1333" },
    };
    // Keys and plaintexts are plain characters here, so they are viewed as bytes directly; only
    // the ciphertext is hex.
    for (const Case& c : cases) {
        EXPECT_EQ(toHex(rc4(byteView(c.key), byteView(c.plain))), c.cipher) << c.key;
    }
    // RFC 6229, 40-bit key 0102030405: the first keystream bytes.
    EXPECT_EQ(toHex(rc4(fromHex("0102030405"), Bytes(16, 0))), "b2396305f03dc027ccc3524a0a1118a8");
    // RC4's key schedule repeats the key bytes to fill its state, which an empty key cannot do, so
    // it must be refused.
    testing::expectFailure<ArgumentError>([&] { (void)rc4({}, Bytes(4, 0)); }, "RC4 key is empty");
}

TEST(CryptoPrimitives, DigestsMatchFips180AndRfc1321Vectors)
{
    // 56 bytes: with the 0x80 marker and the 8-byte length this needs 65, so the padding spills
    // into a second 64-byte block.
    const std::string twoBlocks256 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    // The same edge for SHA-384 and SHA-512: 112 bytes plus the marker and a 16-byte length make
    // 129, one more than their 128-byte block.
    const std::string twoBlocks512 = "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";
    // Exactly 15625 blocks of 64 bytes, so for MD5 and SHA-256 the padding fills a block of its
    // own.
    const std::string million(1000000, 'a');
    struct Case {
        // Points at the strings declared around this type, which must outlive the cases; the
        // million-byte text is not copied.
        const std::string* message;
        std::string_view md5;
        std::string_view sha256;
        std::string_view sha384;
        std::string_view sha512;
    };
    const std::string empty;
    const std::string abc = "abc";
    const Case cases[] = {
        { &empty, "d41d8cd98f00b204e9800998ecf8427e", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
            "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b",
            "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e" },
        { &abc, "900150983cd24fb0d6963f7d28e17f72", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
            "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7",
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f" },
        { &twoBlocks256, "8215ef0796a20bcaaae116d3876c664a",
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
            "3391fdddfc8dc7393707a65b1b4709397cf8b1d162af05abfe8f450de5f36bc6b0455a8520bc4e6f5fe95b1fe3c8452b",
            "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c33596fd15c13b1b07f9aa1d3bea57789ca031ad85c7a71dd70354ec631238ca3445" },
        { &twoBlocks512, "03dd8807a93175fb062dfb55dc7d359c",
            "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1",
            "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039",
            "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909" },
        { &million, "7707d6ae4e027c70eea2a935c2296f21",
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
            "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3d8985",
            "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b" },
    };
    for (const Case& c : cases) {
        const ByteView message = byteView(*c.message);
        // Traces the length, since the text itself could be a million characters.
        SCOPED_TRACE(message.size());
        EXPECT_EQ(toHex(Md5::of(message)), c.md5);
        EXPECT_EQ(toHex(Sha256::of(message)), c.sha256);
        EXPECT_EQ(toHex(Sha384::of(message)), c.sha384);
        EXPECT_EQ(toHex(Sha512::of(message)), c.sha512);

        // Fed in uneven pieces that straddle block boundaries, the digests do not change.
        Md5 md5;
        Sha256 sha256;
        Sha384 sha384;
        Sha512 sha512;
        // The piece sizes run 1, 4, 13, 40, 121, 107 and so on, always within 1 to 257, so the
        // loop always advances. The offset moves by the piece just used before the next size is
        // computed; swapping the two steps would skip or repeat bytes.
        for (std::size_t offset = 0, piece = 1; offset < message.size(); offset += piece, piece = piece * 3 % 257 + 1) {
            // The last piece is cut to what is left: at offset 18 of the 56-byte message, 40
            // becomes 38.
            const ByteView part = message.subspan(offset, std::min(piece, message.size() - offset));
            md5.update(part);
            sha256.update(part);
            sha384.update(part);
            sha512.update(part);
        }
        // For the empty message the loop never runs, so this also checks finish() without any
        // update().
        EXPECT_EQ(toHex(md5.finish()), c.md5);
        EXPECT_EQ(toHex(sha256.finish()), c.sha256);
        EXPECT_EQ(toHex(sha384.finish()), c.sha384);
        EXPECT_EQ(toHex(sha512.finish()), c.sha512);
    }
}

} // namespace
} // namespace pdf
