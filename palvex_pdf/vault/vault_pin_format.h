#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

namespace app {

// The three PIN forms of a vault: four digits, six digits, or eight letters and digits.
class VaultPinFormat {
public:
    enum Value { digits4, digits6, alphanumeric8 };

    constexpr VaultPinFormat(Value value) : value_(value) {} // NOLINT: used like the enumeration it wraps
    [[nodiscard]] constexpr Value value() const { return value_; }
    friend constexpr bool operator==(VaultPinFormat a, VaultPinFormat b) { return a.value_ == b.value_; }

    // The first format, in the order above, that accepts the PIN. A PIN is given as its UTF-8
    // bytes, the way it is held (SecureBytes) from the field to the key derivation; every PIN a
    // format accepts is ASCII.
    static std::optional<VaultPinFormat> of(QByteArrayView pin);
    [[nodiscard]] bool accepts(QByteArrayView pin) const;
    // How many characters a PIN of this format has.
    [[nodiscard]] constexpr int length() const { return value_ == digits4 ? 4 : value_ == digits6 ? 6 : 8; }

    // "digits4", "digits6", "alphanumeric8": the stored name.
    [[nodiscard]] QString name() const;
    static std::optional<VaultPinFormat> fromName(QStringView name);
    // "VaultPinFormat.digits6".
    [[nodiscard]] QString toString() const { return QStringLiteral("VaultPinFormat.") + name(); }

private:
    Value value_;
};

} // namespace app
