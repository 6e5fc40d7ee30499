#pragma once

#include "palvex_pdf/core/date_time.h"

#include <QString>

#include <optional>

namespace app {

enum class VaultUnlockStatus { success, wrongPin, lockedUntil };

// "VaultUnlockStatus.success" and so on.
inline QString toString(VaultUnlockStatus status)
{
    switch (status) {
    case VaultUnlockStatus::success:
        return QStringLiteral("VaultUnlockStatus.success");
    case VaultUnlockStatus::wrongPin:
        return QStringLiteral("VaultUnlockStatus.wrongPin");
    case VaultUnlockStatus::lockedUntil:
        return QStringLiteral("VaultUnlockStatus.lockedUntil");
    }
    return {};
}

// The outcome of a PIN unlock; the instant is set only while PIN entry is locked out.
struct VaultUnlockResult {
    VaultUnlockStatus status = VaultUnlockStatus::success;
    std::optional<DateTime> lockedUntil;

    friend bool operator==(const VaultUnlockResult&, const VaultUnlockResult&) = default;
};

} // namespace app
