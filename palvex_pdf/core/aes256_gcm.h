#pragma once

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/secure_bytes.h"

#include <QByteArrayView>

#include <cstdint>
#include <memory>
#include <span>

struct evp_cipher_ctx_st;

namespace app {

// The ciphertext, its tag or its associated data is not what was sealed under this key: a wrong
// key, data moved to another context, or bytes changed on the way.
class CipherAuthenticationException : public AppException {
public:
    CipherAuthenticationException() : AppException(QStringLiteral("AES-256-GCM authentication failed.")) {}
};

// AES-256-GCM over OpenSSL with a 12-byte nonce and a 16-byte tag. Each format frames nonce,
// ciphertext and tag its own way; these calls only encrypt and decrypt.
namespace aes256gcm {

inline constexpr std::size_t keyBytes = 32;
inline constexpr std::size_t nonceBytes = 12;
inline constexpr std::size_t tagBytes = 16;

// Writes the ciphertext followed by the tag into `out`, which holds plaintext + 16 bytes.
void seal(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce, QByteArrayView aad,
          std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out);

// Decrypts ciphertext followed by its tag (at least 16 bytes). Throws
// CipherAuthenticationException, and hands out nothing, when the tag does not verify.
SecureBytes open(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce, QByteArrayView aad,
                 std::span<const std::uint8_t> cipherTextAndTag);

// Decrypts `data` where it lies and checks `tag`. When the tag does not verify, `data` is zeroed
// and CipherAuthenticationException thrown.
void openInPlace(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce, QByteArrayView aad, std::span<std::uint8_t> data,
                 std::span<const std::uint8_t> tag);

// Seals a message that arrives in pieces, so that a large one can go out through a small buffer.
// The pieces' ciphertexts in order, then the tag, are byte for byte what `seal` writes for the
// whole message.
class Sealer {
public:
    Sealer(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce, QByteArrayView aad);
    ~Sealer();
    Sealer(const Sealer&) = delete;
    Sealer& operator=(const Sealer&) = delete;

    // `out` holds exactly as many bytes as `in`.
    void update(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);
    // The 16-byte tag; nothing may be added afterwards.
    void finish(std::span<std::uint8_t> tag);

private:
    struct ContextDeleter {
        void operator()(evp_cipher_ctx_st* context) const;
    };
    std::unique_ptr<evp_cipher_ctx_st, ContextDeleter> context_;
};

} // namespace aes256gcm
} // namespace app
