#pragma once

#include "palvex_pdf/core/secure_bytes.h"

#include <QString>

namespace app::testing {

// A PIN as the vault takes it: its UTF-8 bytes in a buffer that wipes itself.
inline SecureBytes securePin(const QString& pin) { return SecureBytes(QByteArrayView(pin.toUtf8())); }

} // namespace app::testing
