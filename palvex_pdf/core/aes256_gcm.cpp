/*
 * Sealing and opening share one path: newGcmContext checks key and nonce sizes and sets up
 * OpenSSL, feedAad authenticates the associated data, gcmUpdate moves the message through, and the
 * tag is produced or checked last. GCM needs that order: associated data before message, tag at
 * the end. seal() is a Sealer given a single piece, while open() and openInPlace() differ only in
 * where the plaintext lands. Decryption writes plaintext before the tag is checked, so verifyTag
 * must follow it before any byte is used.
 */
#include "palvex_pdf/core/aes256_gcm.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace app::aes256gcm {
namespace {

struct GcmContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using GcmContext = std::unique_ptr<EVP_CIPHER_CTX, GcmContextDeleter>;

[[noreturn]] void gcmFailure(const char* step) { throw StateError(QStringLiteral("AES-256-GCM %1 failed").arg(QLatin1String(step))); }

GcmContext newGcmContext(bool encrypt, std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce)
{
    // The spans carry no fixed size and OpenSSL gets only their pointers, so a short key or nonce
    // would be read past its end without these checks.
    if (key.size() != keyBytes) {
        throw StateError(QStringLiteral("AES-256-GCM keys are 32 bytes"));
    }
    if (nonce.size() != nonceBytes) {
        throw StateError(QStringLiteral("AES-256-GCM nonces are 12 bytes"));
    }
    GcmContext context(EVP_CIPHER_CTX_new());
    if (!context) {
        gcmFailure("setup");
    }
    const auto init = encrypt ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
    // Three steps in order: choose the cipher, set the nonce length, then load key and nonce,
    // which are read according to the first two.
    if (init(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonceBytes), nullptr) != 1 ||
        init(context.get(), nullptr, nullptr, key.data(), nonce.data()) != 1) {
        gcmFailure("setup");
    }
    return context;
}

// Feeds `size` bytes in chunks the int-sized interface accepts; `out` is null for the AAD.
void gcmUpdate(EVP_CIPHER_CTX* context, bool encrypt, std::uint8_t* out, const std::uint8_t* in, std::size_t size)
{
    const auto step = encrypt ? EVP_EncryptUpdate : EVP_DecryptUpdate;
    while (size > 0) {
        // The interface counts in int, so a larger size would not fit. Empty input never enters
        // the loop.
        const int chunk = static_cast<int>(std::min<std::size_t>(size, INT_MAX / 2));
        int written = 0;
        if (step(context, out, &written, in, chunk) != 1) {
            gcmFailure("update");
        }
        in += chunk;
        size -= static_cast<std::size_t>(chunk);
        // For associated data OpenSSL still reports a count in `written`, but there is no output
        // to advance.
        if (out != nullptr) {
            out += written;
        }
    }
}

void feedAad(EVP_CIPHER_CTX* context, bool encrypt, QByteArrayView aad)
{
    gcmUpdate(context, encrypt, nullptr, reinterpret_cast<const std::uint8_t*>(aad.data()), static_cast<std::size_t>(aad.size()));
}

// Ends a decryption: checks the 16-byte tag, and zeroes the plaintext already written when it
// does not verify, so that data failing authentication is never handed out.
void verifyTag(EVP_CIPHER_CTX* context, std::span<const std::uint8_t> tag, std::span<std::uint8_t> plaintext)
{
    // The control call takes a non-const pointer, so the tag is copied out of its const span.
    std::uint8_t expected[tagBytes];
    std::copy_n(tag.data(), tagBytes, expected);
    if (EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, static_cast<int>(tagBytes), expected) != 1) {
        gcmFailure("finish");
    }
    int finalBytes = 0;
    // GCM leaves no final bytes to write; this only gives the call a valid output pointer.
    std::uint8_t none[1];
    if (EVP_DecryptFinal_ex(context, none, &finalBytes) != 1) {
        // OPENSSL_cleanse is used because a compiler may drop an ordinary memset on memory that is
        // not read again.
        OPENSSL_cleanse(plaintext.data(), plaintext.size());
        throw CipherAuthenticationException();
    }
}

} // namespace

void seal(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce, QByteArrayView aad,
          std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out)
{
    if (out.size() != plaintext.size() + tagBytes) {
        throw StateError(QStringLiteral("AES-256-GCM output must hold the plaintext and its tag"));
    }
    Sealer sealer(key, nonce, aad);
    sealer.update(plaintext, out.first(plaintext.size()));
    sealer.finish(out.subspan(plaintext.size()));
}

SecureBytes open(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce, QByteArrayView aad,
                 std::span<const std::uint8_t> cipherTextAndTag)
{
    // Input too short to hold a tag is reported like a failed check, not as a caller's error.
    // Exactly 16 bytes is an empty message and goes on to the tag check.
    if (cipherTextAndTag.size() < tagBytes) {
        throw CipherAuthenticationException();
    }
    // For 48 bytes of input, the first 32 are ciphertext and the last 16 the tag.
    const std::size_t cipherBytes = cipherTextAndTag.size() - tagBytes;
    GcmContext context = newGcmContext(false, key, nonce);
    feedAad(context.get(), false, aad);
    SecureBytes plaintext(cipherBytes);
    gcmUpdate(context.get(), false, plaintext.data(), cipherTextAndTag.data(), cipherBytes);
    verifyTag(context.get(), cipherTextAndTag.subspan(cipherBytes), plaintext.span());
    return plaintext;
}

void openInPlace(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce, QByteArrayView aad, std::span<std::uint8_t> data,
                 std::span<const std::uint8_t> tag)
{
    if (tag.size() != tagBytes) {
        throw CipherAuthenticationException();
    }
    GcmContext context = newGcmContext(false, key, nonce);
    feedAad(context.get(), false, aad);
    // Input and output are the same pointer, which works because GCM gives one output byte for
    // each input byte.
    gcmUpdate(context.get(), false, data.data(), data.data(), data.size());
    verifyTag(context.get(), tag, data);
}

// Defined here because the header only forward-declares the OpenSSL type.
void Sealer::ContextDeleter::operator()(evp_cipher_ctx_st* context) const { EVP_CIPHER_CTX_free(context); }

// release() hands the context from the local smart pointer type to the member's, which then frees
// it.
Sealer::Sealer(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce, QByteArrayView aad)
    : context_(newGcmContext(true, key, nonce).release())
{
    feedAad(context_.get(), true, aad);
}

Sealer::~Sealer() = default;

void Sealer::update(std::span<const std::uint8_t> in, std::span<std::uint8_t> out)
{
    if (out.size() != in.size()) {
        throw StateError(QStringLiteral("AES-256-GCM output must hold the piece"));
    }
    gcmUpdate(context_.get(), true, out.data(), in.data(), in.size());
}

void Sealer::finish(std::span<std::uint8_t> tag)
{
    int finalBytes = 0;
    // The size test stands first, so OpenSSL never writes 16 bytes into a smaller span. The tag
    // can be fetched only after the final call.
    if (tag.size() != tagBytes || EVP_EncryptFinal_ex(context_.get(), tag.data(), &finalBytes) != 1 ||
        EVP_CIPHER_CTX_ctrl(context_.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tagBytes), tag.data()) != 1) {
        gcmFailure("finish");
    }
}

} // namespace app::aes256gcm
