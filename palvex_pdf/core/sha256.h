#pragma once

#include <QByteArrayView>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>

namespace app {

// Streamed SHA-256 over OpenSSL: feed any number of chunks, then finish once.
class Sha256 {
public:
    using Digest = std::array<std::uint8_t, 32>;

    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(QByteArrayView chunk);
    void update(const std::uint8_t* data, std::size_t size);
    // The digest; the object cannot be fed afterwards.
    [[nodiscard]] Digest finish();

    [[nodiscard]] static Digest of(QByteArrayView data);
    // Digest of a file's content, read in chunks so that memory does not grow with the file.
    // Throws FileSystemException when the file cannot be read.
    [[nodiscard]] static Digest ofFile(const QString& path);
    // Lower-case hexadecimal text of a digest.
    [[nodiscard]] static QString hex(const Digest& digest);
    [[nodiscard]] static QString hexOf(QByteArrayView data) { return hex(of(data)); }

private:
    struct Context;
    std::unique_ptr<Context> context_;
    bool finished_ = false;
};

} // namespace app
