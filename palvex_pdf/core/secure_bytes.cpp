#include "palvex_pdf/core/secure_bytes.h"

#include <openssl/crypto.h>

#include <cstring>

namespace app {

SecureBytes::SecureBytes(QByteArrayView data) : SecureBytes(reinterpret_cast<const std::uint8_t*>(data.data()), static_cast<std::size_t>(data.size())) {}

SecureBytes::SecureBytes(const std::uint8_t* data, std::size_t size) : bytes_(data, data + size) {}

SecureBytes& SecureBytes::operator=(SecureBytes&& other) noexcept
{
    if (this != &other) {
        wipe();
        bytes_ = std::move(other.bytes_);
        other.bytes_.clear();
    }
    return *this;
}

void SecureBytes::append(QByteArrayView data)
{
    const std::size_t old = bytes_.size();
    resize(old + static_cast<std::size_t>(data.size()));
    if (!data.isEmpty()) {
        std::memcpy(bytes_.data() + old, data.data(), static_cast<std::size_t>(data.size()));
    }
}

void SecureBytes::resize(std::size_t size)
{
    if (size <= bytes_.size()) {
        OPENSSL_cleanse(bytes_.data() + size, bytes_.size() - size);
        bytes_.resize(size);
        return;
    }
    if (size <= bytes_.capacity()) {
        bytes_.resize(size, 0);
        return;
    }
    std::vector<std::uint8_t> grown;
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

void SecureBytes::wipe(QByteArray& bytes)
{
    if (!bytes.isEmpty() && bytes.isDetached()) {
        OPENSSL_cleanse(bytes.data(), static_cast<std::size_t>(bytes.size()));
    }
}

void SecureBytes::wipe(std::vector<std::uint8_t>& bytes)
{
    if (!bytes.empty()) {
        OPENSSL_cleanse(bytes.data(), bytes.size());
    }
}

} // namespace app
