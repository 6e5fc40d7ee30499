/*
 * Copies the held bytes out at the device's current position, one piece per read, without an
 * intermediate buffer.
 */
#include "palvex_pdf/account/platform/backend/secure_body_device.h"

#include <algorithm>
#include <cstring>

namespace app {

SecureBodyDevice::SecureBodyDevice(SecureBytes bytes) : bytes_(std::move(bytes))
{
    // Unbuffered: QIODevice's own read-ahead buffer is never wiped.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

qint64 SecureBodyDevice::readData(char* data, qint64 maxSize)
{
    // At the end nothing is left, so the read answers 0 bytes rather than an error.
    const qint64 count = std::min(maxSize, size() - pos());
    if (count <= 0) {
        return 0;
    }
    std::memcpy(data, bytes_.data() + pos(), static_cast<std::size_t>(count));
    return count;
}

} // namespace app
