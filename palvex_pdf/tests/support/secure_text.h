#pragma once

#include "palvex_pdf/core/secure_bytes.h"

#include <QString>

#include <optional>

namespace app::testing {

// The text of a value kept as UTF-8 bytes (a keyring value, a record), for comparing with what a
// test planted or expects.
inline QString textOf(const SecureBytes& value) { return QString::fromUtf8(value.view()); }
inline std::optional<QString> textOf(const std::optional<SecureBytes>& value)
{
    return value ? std::optional<QString>(textOf(*value)) : std::nullopt;
}

} // namespace app::testing
