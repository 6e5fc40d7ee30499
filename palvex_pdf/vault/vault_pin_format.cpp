/*
 * Recognises which of the three PIN forms a byte string has, and maps the forms to and from their
 * names. Both lookups walk one list and ask each format itself, so of() follows accepts() and
 * fromName() follows name() without a second table to keep in step. When nothing matches they
 * return nothing rather than throw.
 */
#include "palvex_pdf/vault/vault_pin_format.h"

#include <algorithm>
#include <array>

namespace app {
namespace {

// Compares plain ASCII ranges, so neither the locale nor a byte of a multi-byte UTF-8 character
// can make a match.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isAsciiLetterOrDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The accepted lengths differ (4, 6, 8), so one PIN fits at most one format.
constexpr std::array<VaultPinFormat::Value, 3> allFormats = {VaultPinFormat::digits4, VaultPinFormat::digits6, VaultPinFormat::alphanumeric8};

} // namespace

bool VaultPinFormat::accepts(QByteArrayView pin) const
{
    switch (value_) {
    case digits4:
        return pin.size() == 4 && std::all_of(pin.begin(), pin.end(), isDigit);
    case digits6:
        return pin.size() == 6 && std::all_of(pin.begin(), pin.end(), isDigit);
    case alphanumeric8:
        return pin.size() == 8 && std::all_of(pin.begin(), pin.end(), isAsciiLetterOrDigit);
    }
    return false;
}

std::optional<VaultPinFormat> VaultPinFormat::of(QByteArrayView pin)
{
    for (const Value format : allFormats) {
        if (VaultPinFormat(format).accepts(pin)) {
            return VaultPinFormat(format);
        }
    }
    return std::nullopt;
}

QString VaultPinFormat::name() const
{
    switch (value_) {
    case digits4:
        return QStringLiteral("digits4");
    case digits6:
        return QStringLiteral("digits6");
    case alphanumeric8:
        return QStringLiteral("alphanumeric8");
    }
    return {};
}

std::optional<VaultPinFormat> VaultPinFormat::fromName(QStringView name)
{
    for (const Value format : allFormats) {
        if (VaultPinFormat(format).name() == name) {
            return VaultPinFormat(format);
        }
    }
    return std::nullopt;
}

} // namespace app
