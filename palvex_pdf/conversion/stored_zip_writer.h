#pragma once

#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <vector>

namespace app {

// A ZIP archive written straight to an open file, one entry after another, every entry stored
// without compression under a UTF-8 name. Only the central directory (some fifty bytes an entry)
// stays in memory, so an archive of large pictures never has more than one of them in hand.
// (libzip, which builds the other packages, writes an archive only when it is closed and holds
// every entry until then.) ZIP64 records are added where offsets, sizes or the entry count need
// them. Write failures are FileSystemException with the path given.
class StoredZipWriter {
public:
    StoredZipWriter(int fd, QString path);

    void add(const QString& name, QByteArrayView data);
    // Writes the central directory; nothing may be added afterwards.
    void finish();

private:
    struct Entry {
        QByteArray name;
        std::uint32_t crc = 0;
        std::uint64_t size = 0;
        std::uint64_t offset = 0;
    };

    void write(QByteArrayView bytes);
    void putEntryFields(QByteArray& out, const Entry& entry, bool zip64, std::uint16_t extraLength) const;

    int fd_;
    QString path_;
    std::uint16_t dosTime_ = 0;
    std::uint16_t dosDate_ = 0;
    std::uint64_t written_ = 0;
    std::vector<Entry> entries_;
};

} // namespace app
