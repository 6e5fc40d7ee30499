#pragma once

#include <QString>

// Ids of one account and its vaults, shared by the tests of this folder (they are compiled
// together, so each name exists once).
namespace app::testing {

inline const QString accountOwner = QStringLiteral("5f0c2d9e-7b1a-4c3e-9d2f-0a1b2c3d4e5f");
inline const QString accountVault = QStringLiteral("0123456789abcdef0123456789abcdef");
inline const QString otherAccountVault = QStringLiteral("fedcba9876543210fedcba9876543210");

} // namespace app::testing
