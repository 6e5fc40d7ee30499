/*
 * Hashes bytes with SHA-256 through an OpenSSL digest context that a Sha256 object owns from
 * construction to destruction. Data enters through update calls and finish closes the run; after
 * that, both throw StateError. The static helpers run this same sequence over a buffer or over a
 * file.
 */
#include "palvex_pdf/core/sha256.h"

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/posix_file.h"

#include <openssl/evp.h>

#include <vector>

namespace app {

struct Sha256::Context {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : context_(std::make_unique<Context>())
{
    // EVP_MD_CTX_new returns null when it cannot allocate, so the pointer is tested before it is
    // used. If this throws, context_ is already built and still frees what it holds.
    if (context_->ctx == nullptr || EVP_DigestInit_ex(context_->ctx, EVP_sha256(), nullptr) != 1) {
        throw StateError(QStringLiteral("sha-256 unavailable"));
    }
}

// Defined here because unique_ptr needs the complete Context to delete it.
Sha256::~Sha256() = default;

void Sha256::update(QByteArrayView chunk)
{
    update(reinterpret_cast<const std::uint8_t*>(chunk.data()), static_cast<std::size_t>(chunk.size()));
}

void Sha256::update(const std::uint8_t* data, std::size_t size)
{
    if (finished_) {
        throw StateError(QStringLiteral("sha-256 already finished"));
    }
    if (size != 0 && EVP_DigestUpdate(context_->ctx, data, size) != 1) {
        throw StateError(QStringLiteral("sha-256 update failed"));
    }
}

Sha256::Digest Sha256::finish()
{
    if (finished_) {
        throw StateError(QStringLiteral("sha-256 already finished"));
    }
    // Set before finalising, so a failed finish also bars further use.
    finished_ = true;
    Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_->ctx, digest.data(), &length) != 1 || length != digest.size()) {
        throw StateError(QStringLiteral("sha-256 finish failed"));
    }
    return digest;
}

Sha256::Digest Sha256::of(QByteArrayView data)
{
    Sha256 h;
    h.update(data);
    return h.finish();
}

Sha256::Digest Sha256::ofFile(const QString& path)
{
    const UniqueFd fd = posix::openRegularForReading(path);
    Sha256 h;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const qsizetype n = posix::readFully(fd.get(), buffer.data(), static_cast<qsizetype>(buffer.size()), path);
        // Zero bytes mean the end of the file; an empty file yields the digest of no data.
        if (n == 0) {
            break;
        }
        h.update(reinterpret_cast<const std::uint8_t*>(buffer.data()), static_cast<std::size_t>(n));
    }
    return h.finish();
}

QString Sha256::hex(const Digest& digest)
{
    static constexpr char digits[] = "0123456789abcdef";
    QString text(static_cast<qsizetype>(digest.size() * 2), Qt::Uninitialized);
    // The high half of a byte comes first: 0x3A gives '3', then 'a'.
    for (std::size_t i = 0; i < digest.size(); ++i) {
        text[static_cast<qsizetype>(2 * i)] = QLatin1Char(digits[digest[i] >> 4]);
        text[static_cast<qsizetype>(2 * i + 1)] = QLatin1Char(digits[digest[i] & 0xf]);
    }
    return text;
}

} // namespace app
