#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace app {

// A byte buffer that is never shared and is overwritten with zeros when it is released, resized
// smaller or cleared. Document content, keys and passwords live here rather than in QByteArray,
// whose implicit sharing would leave copies behind that no one wipes.
class SecureBytes {
public:
    SecureBytes() = default;
    explicit SecureBytes(std::size_t size) : bytes_(size, 0) {}
    explicit SecureBytes(QByteArrayView data);
    SecureBytes(const std::uint8_t* data, std::size_t size);
    ~SecureBytes() { wipe(); }

    SecureBytes(SecureBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
    SecureBytes& operator=(SecureBytes&& other) noexcept;
    // Copies are explicit so that no extra copy of a secret appears by accident.
    SecureBytes(const SecureBytes&) = delete;
    SecureBytes& operator=(const SecureBytes&) = delete;
    [[nodiscard]] SecureBytes clone() const { return SecureBytes(bytes_.data(), bytes_.size()); }

    [[nodiscard]] std::uint8_t* data() { return bytes_.data(); }
    [[nodiscard]] const std::uint8_t* data() const { return bytes_.data(); }
    [[nodiscard]] std::size_t size() const { return bytes_.size(); }
    [[nodiscard]] bool empty() const { return bytes_.empty(); }
    [[nodiscard]] std::span<const std::uint8_t> span() const { return bytes_; }
    [[nodiscard]] std::span<std::uint8_t> span() { return bytes_; }
    [[nodiscard]] QByteArrayView view() const { return QByteArrayView(bytes_.data(), static_cast<qsizetype>(bytes_.size())); }
    std::uint8_t& operator[](std::size_t i) { return bytes_[i]; }
    std::uint8_t operator[](std::size_t i) const { return bytes_[i]; }

    void append(QByteArrayView data);
    // Growing keeps the content; any reallocation wipes the old storage first.
    void resize(std::size_t size);
    // Zeroes and empties the buffer.
    void wipe();

    friend bool operator==(const SecureBytes& a, const SecureBytes& b) { return a.bytes_ == b.bytes_; }

    // Standard base64 (RFC 4648 alphabet) decoded straight into a buffer that wipes itself;
    // nothing for any other text. Text must be padded to a multiple of four unless padding is
    // optional; then the unpadded form is taken too, as QByteArray's decoder takes it when it
    // aborts on errors (a stray last digit adds no byte), for values stored in that form.
    enum class Base64Padding { required, optional };
    static std::optional<SecureBytes> fromBase64(QStringView text, Base64Padding padding = Base64Padding::required);
    static std::optional<SecureBytes> fromBase64(QByteArrayView text, Base64Padding padding = Base64Padding::required);
    // The padded standard base64 text of the bytes, in a buffer that wipes itself.
    [[nodiscard]] SecureBytes toBase64() const;

    // The UTF-8 bytes of the text, with no unwiped copy left behind.
    static SecureBytes fromUtf8(QStringView text);

    // Overwrites a buffer in place when this is its only owner.
    static void wipe(QByteArray& bytes);
    static void wipe(QString& text);
    static void wipe(std::vector<std::uint8_t>& bytes);

private:
    std::vector<std::uint8_t> bytes_;
};

} // namespace app
