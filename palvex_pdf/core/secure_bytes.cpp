/*
 * Keeps bytes in storage that is zeroed before it is given up, and converts UTF-8 and base64
 * through such buffers. append leaves growth to resize, which moves the content by hand so that
 * the old storage can be wiped. Shrinking zeroes the cut tail at once, so wipe() needs to cover
 * just size() bytes. Where a conversion passes through a Qt buffer, that buffer is overwritten
 * before the result is returned.
 */
#include "palvex_pdf/core/secure_bytes.h"

#include <openssl/crypto.h>

#include <cstring>

namespace app {

SecureBytes::SecureBytes(QByteArrayView data) : SecureBytes(reinterpret_cast<const std::uint8_t*>(data.data()), static_cast<std::size_t>(data.size())) {}

SecureBytes::SecureBytes(const std::uint8_t* data, std::size_t size) : bytes_(data, data + size) {}

SecureBytes& SecureBytes::operator=(SecureBytes&& other) noexcept
{
    if (this != &other) {
        // The vector's move assignment would release the old storage with its content still in it,
        // so it is wiped first.
        wipe();
        bytes_ = std::move(other.bytes_);
        other.bytes_.clear();
    }
    return *this;
}

void SecureBytes::append(QByteArrayView data)
{
    const std::size_t old = bytes_.size();
    // `data` must not point into this buffer: when resize reallocates, the old storage is wiped
    // and released before the copy below reads it.
    resize(old + static_cast<std::size_t>(data.size()));
    if (!data.isEmpty()) {
        std::memcpy(bytes_.data() + old, data.data(), static_cast<std::size_t>(data.size()));
    }
}

void SecureBytes::resize(std::size_t size)
{
    if (size <= bytes_.size()) {
        // Shrinking a vector leaves the cut bytes in its storage. OPENSSL_cleanse is used because
        // a plain memset may be optimised away.
        OPENSSL_cleanse(bytes_.data() + size, bytes_.size() - size);
        bytes_.resize(size);
        return;
    }
    if (size <= bytes_.capacity()) {
        bytes_.resize(size, 0);
        return;
    }
    std::vector<std::uint8_t> grown;
    // Reserved in full before the content arrives, so neither assign nor resize reallocates and
    // leaves an unwiped copy. Doubling keeps repeated appends cheap: going from capacity 100 to
    // 101 bytes reserves 200.
    grown.reserve(std::max(size, bytes_.capacity() * 2));
    grown.assign(bytes_.begin(), bytes_.end());
    grown.resize(size, 0);
    wipe();
    bytes_ = std::move(grown);
}

void SecureBytes::wipe()
{
    wipe(bytes_);
    bytes_.clear();
}

namespace {

int base64Value(char16_t c)
{
    if (c >= u'A' && c <= u'Z') {
        return c - u'A';
    }
    if (c >= u'a' && c <= u'z') {
        return c - u'a' + 26;
    }
    if (c >= u'0' && c <= u'9') {
        return c - u'0' + 52;
    }
    if (c == u'+') {
        return 62;
    }
    return c == u'/' ? 63 : -1;
}

template <typename Char> std::optional<SecureBytes> decodeBase64(const Char* text, qsizetype size, SecureBytes::Base64Padding padding)
{
    qsizetype pads = 0;
    // At most two signs count as padding. A third stays among the digits, where base64Value
    // refuses it.
    while (pads < 2 && pads < size && text[size - 1 - pads] == Char('=')) {
        ++pads;
    }
    if ((pads > 0 || padding == SecureBytes::Base64Padding::required) && size % 4 != 0) {
        return std::nullopt;
    }
    const qsizetype digits = size - pads;
    // Rounds down, so leftover bits add no byte: 3 digits carry 18 bits and give 2 bytes, 5 digits
    // carry 30 and give 3.
    SecureBytes bytes(static_cast<std::size_t>(digits * 6 / 8));
    std::uint32_t group = 0;
    unsigned bits = 0;
    std::size_t out = 0;
    for (qsizetype i = 0; i < digits; ++i) {
        const int value = base64Value(static_cast<char16_t>(text[i]));
        if (value < 0) {
            bytes.wipe();
            return std::nullopt;
        }
        // `group` holds the bits not yet written. For "TWE=" the digits are 19, 22 and 4: after
        // two, 1238 with 12 bits gives 1238 >> 4 = 77 and keeps 6; the third makes 388 with 10
        // bits and gives 388 >> 2 = 97, so the result is "Ma".
        group = (group << 6U) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes[out++] = static_cast<std::uint8_t>(group >> bits);
            group &= (1U << bits) - 1;
        }
    }
    group = 0;
    return bytes;
}

} // namespace

std::optional<SecureBytes> SecureBytes::fromBase64(QStringView text, Base64Padding padding)
{
    return decodeBase64(text.utf16(), text.size(), padding);
}

std::optional<SecureBytes> SecureBytes::fromBase64(QByteArrayView text, Base64Padding padding)
{
    return decodeBase64(reinterpret_cast<const unsigned char*>(text.data()), text.size(), padding);
}

SecureBytes SecureBytes::toBase64() const
{
    // fromRawData wraps the bytes without copying them, so the encoded text is the one temporary
    // to wipe.
    QByteArray text = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes_.data()), static_cast<qsizetype>(bytes_.size())).toBase64();
    SecureBytes encoded(text);
    wipe(text);
    return encoded;
}

SecureBytes SecureBytes::fromUtf8(QStringView text)
{
    QByteArray utf8 = text.toUtf8();
    SecureBytes bytes(utf8);
    wipe(utf8);
    return bytes;
}

void SecureBytes::wipe(QByteArray& bytes)
{
    // Calling data() on a shared array would first make a private copy and wipe that, leaving the
    // original as it was, so a shared array is left alone.
    if (!bytes.isEmpty() && bytes.isDetached()) {
        OPENSSL_cleanse(bytes.data(), static_cast<std::size_t>(bytes.size()));
    }
}

void SecureBytes::wipe(QString& text)
{
    if (!text.isEmpty() && text.isDetached()) {
        OPENSSL_cleanse(text.data(), static_cast<std::size_t>(text.size()) * sizeof(QChar));
    }
}

void SecureBytes::wipe(std::vector<std::uint8_t>& bytes)
{
    if (!bytes.empty()) {
        OPENSSL_cleanse(bytes.data(), bytes.size());
    }
}

} // namespace app
