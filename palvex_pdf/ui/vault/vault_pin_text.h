#pragma once

#include "palvex_pdf/core/secure_bytes.h"
#include "palvex_pdf/vault/vault_pin_format.h"

#include <QStringView>

class QLineEdit;

namespace app {

// A PIN typed into a field, as the vault takes it: the characters copied one by one into a buffer
// that wipes itself, so that no encoder's buffer is left behind. Every PIN a format accepts is
// ASCII; any other character becomes a zero, which no format accepts.
[[nodiscard]] SecureBytes vaultPinBytes(QStringView text);

// Makes `field` a PIN field of `format`: hidden, nothing remembered or corrected, only the
// format's characters and at most its length.
void setUpPinField(QLineEdit* field, VaultPinFormat format);

// Whether the field shows exactly `pin`, compared in place.
[[nodiscard]] bool pinFieldShows(const QLineEdit* field, const SecureBytes& pin);

// Puts `pin` into the field (empty: clears it) and wipes the text the field held before.
void setPinFieldText(QLineEdit* field, const SecureBytes& pin);

} // namespace app
