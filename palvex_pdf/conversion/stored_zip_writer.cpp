/*
 * Each add() writes a local header, the name and the raw bytes straight to the descriptor, then
 * remembers checksum, size and starting offset. finish() turns those remembered entries into the
 * central directory and the closing records. Everything goes through write(), whose running count
 * written_ supplies every offset, so bytes put on the descriptor by another route would make the
 * recorded positions wrong. Offsets count from zero at construction. finish() comes last, once.
 */
#include "palvex_pdf/conversion/stored_zip_writer.h"

#include "palvex_pdf/core/durable_file.h"

#include <QByteArray>
#include <QDateTime>

#include <limits>
#include <utility>

#include <zlib.h>

namespace app {

namespace {

constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEndOfDirectory = 0x06054b50;
constexpr std::uint32_t kZip64EndOfDirectory = 0x06064b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
constexpr std::uint16_t kZip64Extra = 0x0001;
// General-purpose flag 11: the name is UTF-8.
constexpr std::uint16_t kUtf8Names = 0x0800;
constexpr std::uint16_t kVersion = 20;
constexpr std::uint16_t kVersionZip64 = 45;
// Made by Unix, so the external attributes carry the file mode.
constexpr std::uint16_t kMadeByUnix = (3 << 8) | kVersionZip64;
constexpr std::uint32_t kRegularFileMode = 0100644;
constexpr std::uint32_t kMax32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint16_t kMax16 = std::numeric_limits<std::uint16_t>::max();

// The low byte goes first whatever the machine's byte order, as ZIP requires: 0x0304 becomes 04
// 03. The wider writers build on this one.
void put16(QByteArray& out, std::uint16_t value)
{
    out.append(char(value & 0xff));
    out.append(char(value >> 8));
}

void put32(QByteArray& out, std::uint32_t value)
{
    put16(out, std::uint16_t(value & 0xffff));
    put16(out, std::uint16_t(value >> 16));
}

void put64(QByteArray& out, std::uint64_t value)
{
    put32(out, std::uint32_t(value & 0xffffffff));
    put32(out, std::uint32_t(value >> 32));
}

// The value 0xffffffff itself also becomes the marker "see the ZIP64 field", which is why the
// callers' tests use >= and not >.
std::uint32_t narrow32(std::uint64_t value) { return value >= kMax32 ? kMax32 : std::uint32_t(value); }

std::uint32_t crcOf(QByteArrayView data)
{
    uLong crc = ::crc32(0, nullptr, 0);
    const auto* bytes = reinterpret_cast<const Bytef*>(data.data());
    for (qsizetype done = 0; done < data.size();) {
        // zlib takes a 32-bit length, so larger data goes in steps of 1 GiB, with the checksum
        // carried from one to the next. Empty data skips the loop and gives 0.
        const auto step = static_cast<uInt>(std::min<qsizetype>(data.size() - done, 1 << 30));
        crc = ::crc32(crc, bytes + done, step);
        done += step;
    }
    return static_cast<std::uint32_t>(crc);
}

} // namespace

StoredZipWriter::StoredZipWriter(int fd, QString path) : fd_(fd), path_(std::move(path))
{
    // MS-DOS time in local time, as archivers show it; two-second steps, years from 1980.
    const QDateTime now = QDateTime::currentDateTime();
    const QDate date = now.date();
    const QTime time = now.time();
    // Hours take the top five bits, minutes six, half-seconds five: 13:45:31 gives 26624 + 1440 +
    // 15 = 28079, which reads back as 13:45:30. All entries share this one stamp.
    dosTime_ = std::uint16_t((time.hour() << 11) | (time.minute() << 5) | (time.second() / 2));
    dosDate_ = std::uint16_t((std::max(date.year() - 1980, 0) << 9) | (date.month() << 5) | date.day());
}

void StoredZipWriter::write(QByteArrayView bytes)
{
    // The count moves only after writeAll returns, so a write that throws is not counted.
    DurableFile::writeAll(fd_, bytes, path_);
    written_ += static_cast<std::uint64_t>(bytes.size());
}

// The fields the local header and the central directory share, from the version needed to the
// extra field's length.
void StoredZipWriter::putEntryFields(QByteArray& out, const Entry& entry, bool zip64, std::uint16_t extraLength) const
{
    put16(out, zip64 ? kVersionZip64 : kVersion);
    put16(out, kUtf8Names);
    put16(out, 0); // stored
    put16(out, dosTime_);
    put16(out, dosDate_);
    put32(out, entry.crc);
    // Compressed and uncompressed size are equal because entries are stored as they are.
    put32(out, narrow32(entry.size));
    put32(out, narrow32(entry.size));
    put16(out, static_cast<std::uint16_t>(entry.name.size()));
    put16(out, extraLength);
}

void StoredZipWriter::add(const QString& name, QByteArrayView data)
{
    // The offset is taken before the header is written, so it points at the local header and not
    // at the data.
    Entry entry{name.toUtf8(), crcOf(data), static_cast<std::uint64_t>(data.size()), written_};
    const bool large = entry.size >= kMax32;
    QByteArray header;
    put32(header, kLocalHeader);
    // The extra field's 20 bytes are a 2-byte id, a 2-byte length and two 8-byte sizes; the 16
    // written below counts only the sizes.
    putEntryFields(header, entry, large, large ? 20 : 0);
    header.append(entry.name);
    if (large) {
        put16(header, kZip64Extra);
        put16(header, 16);
        put64(header, entry.size);
        put64(header, entry.size);
    }
    write(header);
    write(data);
    // Recorded only after both writes succeed, so an entry whose write threw never reaches the
    // directory.
    entries_.push_back(std::move(entry));
}

void StoredZipWriter::finish()
{
    const std::uint64_t directoryStart = written_;
    QByteArray directory;
    for (const Entry& entry : entries_) {
        // Holds only the values whose 32-bit fields carry the marker, in the fixed order sizes,
        // then offset. A small entry starting at 5 GiB has just its offset here: 8 bytes, or 12
        // with the id and length.
        QByteArray extra;
        if (entry.size >= kMax32) {
            put64(extra, entry.size);
            put64(extra, entry.size);
        }
        if (entry.offset >= kMax32) {
            put64(extra, entry.offset);
        }
        const bool zip64 = !extra.isEmpty();
        put32(directory, kCentralHeader);
        put16(directory, kMadeByUnix);
        putEntryFields(directory, entry, zip64, zip64 ? static_cast<std::uint16_t>(extra.size() + 4) : 0);
        put16(directory, 0); // comment
        put16(directory, 0); // disk
        put16(directory, 0); // internal attributes
        put32(directory, kRegularFileMode << 16);
        put32(directory, narrow32(entry.offset));
        directory.append(entry.name);
        if (zip64) {
            put16(directory, kZip64Extra);
            put16(directory, static_cast<std::uint16_t>(extra.size()));
            directory.append(extra);
        }
        // Flushing at 1 MiB keeps the encoded directory from piling up in memory; the exchange
        // leaves an empty buffer for the next entry.
        if (directory.size() >= (1 << 20)) {
            write(std::exchange(directory, {}));
        }
    }
    write(directory);
    const std::uint64_t directoryEnd = written_;
    const std::uint64_t directorySize = directoryEnd - directoryStart;
    const std::uint64_t count = entries_.size();
    QByteArray end;
    // One value out of range is enough to need the ZIP64 records, which must stand before the
    // ordinary end record.
    if (count >= kMax16 || directoryStart >= kMax32 || directorySize >= kMax32) {
        put32(end, kZip64EndOfDirectory);
        // The record's length without its first 12 bytes (signature and this field): 56 - 12 = 44.
        put64(end, 44);
        put16(end, kMadeByUnix);
        put16(end, kVersionZip64);
        put32(end, 0);
        put32(end, 0);
        put64(end, count);
        put64(end, count);
        put64(end, directorySize);
        put64(end, directoryStart);
        put32(end, kZip64Locator);
        put32(end, 0);
        // The ZIP64 end record starts where the directory ended, and the locator points readers
        // there.
        put64(end, directoryEnd);
        put32(end, 1);
    }
    put32(end, kEndOfDirectory);
    put16(end, 0);
    put16(end, 0);
    put16(end, count >= kMax16 ? kMax16 : std::uint16_t(count));
    put16(end, count >= kMax16 ? kMax16 : std::uint16_t(count));
    put32(end, narrow32(directorySize));
    put32(end, narrow32(directoryStart));
    put16(end, 0);
    write(end);
    entries_.clear();
}

} // namespace app
