/*
 * Derives key bytes in one call to OpenSSL's HKDF, with the inputs passed as a parameter list and
 * each failure thrown as a StateError.
 */
#include "palvex_pdf/core/hkdf_sha256.h"

#include "palvex_pdf/core/errors.h"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <memory>

namespace app {
namespace {

// One deleter serves both handle types, the overload being picked by the pointer.
struct KdfDeleter {
    void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
    void operator()(EVP_KDF_CTX* context) const { EVP_KDF_CTX_free(context); }
};

// OpenSSL's parameter records take non-const pointers even for the values it only reads.
OSSL_PARAM octets(const char* name, const void* data, std::size_t size)
{
    return OSSL_PARAM_construct_octet_string(name, const_cast<void*>(data), size);
}

} // namespace

SecureBytes hkdfSha256(std::span<const std::uint8_t> inputKeyMaterial, std::span<const std::uint8_t> salt, QByteArrayView info,
                       std::size_t length)
{
    const std::unique_ptr<EVP_KDF, KdfDeleter> kdf(EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr));
    // A failed fetch leaves the context null too, so the single check below covers both steps.
    const std::unique_ptr<EVP_KDF_CTX, KdfDeleter> context(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
    if (!context) {
        throw StateError(QStringLiteral("HKDF-SHA256 unavailable"));
    }
    char digest[] = "SHA256";
    // These records only point at the caller's memory, which must stay unchanged until the derive
    // call returns.
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        octets(OSSL_KDF_PARAM_KEY, inputKeyMaterial.data(), inputKeyMaterial.size()),
        octets(OSSL_KDF_PARAM_SALT, salt.data(), salt.size()),
        octets(OSSL_KDF_PARAM_INFO, info.data(), static_cast<std::size_t>(info.size())),
        OSSL_PARAM_construct_end(),
    };
    SecureBytes output(length);
    // HKDF yields at most 255 blocks of 32 bytes, so a length above 8160 fails here and throws.
    if (EVP_KDF_derive(context.get(), output.data(), output.size(), params) != 1) {
        throw StateError(QStringLiteral("HKDF-SHA256 failed"));
    }
    return output;
}

} // namespace app
