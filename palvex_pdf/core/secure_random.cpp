#include "palvex_pdf/core/secure_random.h"

#include "palvex_pdf/core/errors.h"

#include <sys/random.h>

#include <cerrno>
#include <limits>

namespace app {

void fillSecureRandom(std::uint8_t* data, std::size_t count)
{
    // The kernel's generator itself: OpenSSL's would only be seeded from it, and starting it up
    // costs a process that needs a few random bytes some megabytes of resident library code.
    while (count > 0) {
        const ssize_t got = ::getrandom(data, count, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw StateError(QStringLiteral("secure random generator failed"));
        }
        data += got;
        count -= static_cast<std::size_t>(got);
    }
}

SecureBytes secureRandomBytes(std::size_t count)
{
    SecureBytes bytes(count);
    fillSecureRandom(bytes.data(), count);
    return bytes;
}

QString secureRandomHex(std::size_t byteCount)
{
    const SecureBytes bytes = secureRandomBytes(byteCount);
    return QString::fromLatin1(bytes.view().toByteArray().toHex());
}

std::uint64_t secureRandomBelow(std::uint64_t bound)
{
    if (bound == 0) {
        throw ArgumentError(QStringLiteral("bound"), QStringLiteral("must be positive"));
    }
    // Rejection sampling keeps the distribution uniform.
    const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max() - std::numeric_limits<std::uint64_t>::max() % bound;
    for (;;) {
        std::uint64_t value = 0;
        fillSecureRandom(reinterpret_cast<std::uint8_t*>(&value), sizeof value);
        if (value < limit) {
            return value % bound;
        }
    }
}

} // namespace app
