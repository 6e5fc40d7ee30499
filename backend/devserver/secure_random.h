#pragma once

#include <QByteArray>
#include <QString>

namespace backend {

// Bytes from the system's cryptographic random source.
QByteArray randomBytes(int count);
// Lower-case hex of that many random bytes.
QString randomHex(int byteCount);
// Random letters and digits.
QString randomAlphanumeric(int length);
// A random decimal code of that many digits (leading zeros kept).
QString randomDigits(int length);

// SHA-256 of the text as lower-case hex: how tokens and codes are stored.
QString sha256Hex(const QByteArray& bytes);
// Equal byte strings, compared in time that does not depend on where they differ.
bool constantTimeEquals(const QByteArray& a, const QByteArray& b);

} // namespace backend
