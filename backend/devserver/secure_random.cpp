/*
 * Makes random bytes and codes from the system generator, and hashes and compares byte strings.
 * The functions keep no state of their own; randomHex builds on randomBytes, and the two text
 * codes share randomFrom, which draws each character independently, so repeats can occur.
 */
#include "secure_random.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

namespace backend {

QByteArray randomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    // QRandomGenerator::system() draws from the operating system's CSPRNG.
    for (char& byte : bytes) {
        // The bound is exclusive, giving 0 to 255, and the loop overwrites each uninitialized
        // byte.
        byte = static_cast<char>(QRandomGenerator::system()->bounded(256));
    }
    return bytes;
}

QString randomHex(int byteCount)
{
    return QString::fromLatin1(randomBytes(byteCount).toHex());
}

namespace {

QString randomFrom(const char* alphabet, int alphabetSize, int length)
{
    QString text;
    text.reserve(length);
    for (int i = 0; i < length; ++i) {
        text.append(QLatin1Char(alphabet[QRandomGenerator::system()->bounded(alphabetSize)]));
    }
    return text;
}

} // namespace

QString randomAlphanumeric(int length)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // 26 + 26 + 10 characters; sizeof would give 63 and let the terminating zero be drawn.
    return randomFrom(alphabet, 62, length);
}

QString randomDigits(int length)
{
    return randomFrom("0123456789", 10, length);
}

QString sha256Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

bool constantTimeEquals(const QByteArray& a, const QByteArray& b)
{
    // Bits are only ever added to difference, so a length mismatch, starting it at 1, can't be
    // undone by a matching prefix.
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    const qsizetype n = std::min(a.size(), b.size());
    // No early exit: a differing first byte costs as many steps as a differing last one.
    for (qsizetype i = 0; i < n; ++i) {
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
}

} // namespace backend
