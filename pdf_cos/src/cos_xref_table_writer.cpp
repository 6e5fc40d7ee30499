/*
 * Writes the closing parts of a PDF file into the caller's buffer: the classic cross-reference
 * table, the trailer and the startxref lines, as well as single rows of a cross-reference stream.
 * For a classic table, writeTable splits the object numbers with runsOf and prints one subsection
 * per run. For a stream, streamRowWidths looks over the rows first and its result is what
 * appendStreamRow needs for each of them; both read an entry through streamRowFields, so they
 * agree on the columns.
 */
#include "cos_xref_table_writer.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <string>

#include "pdf_cos/cos_exceptions.h"

namespace pdf {
namespace {

constexpr std::int64_t kMaxGeneration = 65535;

// A value that does not fit its field would be written cut, and the file would read as whole.
void requireFits(std::int64_t value, std::int64_t max, const char* what)
{
    if (value < 0 || value > max) {
        throw StateError(std::string("cross-reference ") + what + " " + std::to_string(value) + " does not fit its field");
    }
}

// Ten offset digits, five generation digits and the type: 20 bytes with the line end.
std::string tableRow(std::int64_t offset, std::int64_t generation, char type)
{
    requireFits(offset, 9'999'999'999, "offset");
    requireFits(generation, kMaxGeneration, "generation");
    // The row takes 20 characters and a terminating null. The range checks above keep the numbers
    // from growing wider than their padding, which would push the line end past the cut at 20.
    std::array<char, 24> row {};
    std::snprintf(row.data(), row.size(), "%010lld %05lld %c \n", static_cast<long long>(offset),
        static_cast<long long>(generation), type);
    return std::string(row.data(), 20);
}

} // namespace

void CosXrefTableWriter::writeTable(const std::map<std::int64_t, std::int64_t>& offsets,
    const std::function<std::int64_t(std::int64_t)>& generationOf, bool includeFreeHead)
{
    append("xref\n");
    std::vector<std::int64_t> numbers;
    numbers.reserve(offsets.size() + 1);
    if (includeFreeHead) {
        numbers.push_back(0);
    }
    for (const auto& entry : offsets) {
        // Object 0 is already in the list here; a second 0 would break the ascending order and
        // start a run of its own.
        if (!(includeFreeHead && entry.first == 0)) {
            numbers.push_back(entry.first);
        }
    }
    // With the free head and keys 1, 2 and 5 the runs are {0, 1, 2} and {5}, headed "0 3" and "5
    // 1".
    for (const auto& run : runsOf(numbers)) {
        append(std::to_string(run.front()) + " " + std::to_string(run.size()) + "\n");
        for (const std::int64_t number : run) {
            if (includeFreeHead && number == 0) {
                append(tableRow(0, 65535, 'f'));
            } else {
                append(tableRow(offsets.at(number), generationOf(number), 'n'));
            }
        }
    }
}

void CosXrefTableWriter::writeTrailer(const CosDictionary& trailer)
{
    append("trailer\n");
    serializer_.writeObject(trailer);
    append("\n");
}

void CosXrefTableWriter::writeEpilogue(std::int64_t offset)
{
    append("startxref\n" + std::to_string(offset) + "\n%%EOF\n");
}

namespace {

struct StreamRowFields {
    std::uint8_t type = 0;
    std::int64_t second = 0;
    std::int64_t third = 0;
};

StreamRowFields streamRowFields(const CosXrefEntry& entry)
{
    const bool compressed = entry.type == CosXrefEntryType::compressed;
    return { static_cast<std::uint8_t>(compressed ? 2 : entry.type == CosXrefEntryType::inUse ? 1 : 0),
        compressed ? entry.objectStreamNumber : entry.offset, compressed ? entry.indexInStream : entry.generation };
}

// Bytes needed for a value: 255 takes 1, 256 takes 2, and 0 still takes 1. The limit of 8 keeps
// the shift below the width of the type.
int bytesFor(std::int64_t value)
{
    int bytes = 1;
    while (bytes < 8 && (value >> (8 * bytes)) != 0) {
        ++bytes;
    }
    return bytes;
}

bool isFreeHead(const CosXrefEntry& entry) { return entry == CosXrefEntry::freeListHead(); }

void appendBigEndian(Bytes& out, std::uint64_t value, int bytes)
{
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

} // namespace

void CosXrefTableWriter::appendStreamRow(Bytes& out, const CosXrefEntry& entry, std::array<int, 2> widths)
{
    const StreamRowFields fields = streamRowFields(entry);
    const std::int64_t third = isFreeHead(entry) && bytesFor(fields.third) > widths[1] ? 0 : fields.third;
    // The limit is the largest value the width holds, 255 for 1 byte and 4294967295 for 4. Both
    // checks come before the first push, so a refused row leaves the buffer unchanged.
    requireFits(fields.second, (std::int64_t { 1 } << (8 * widths[0])) - 1, "field");
    requireFits(third, std::min<std::int64_t>((std::int64_t { 1 } << (8 * widths[1])) - 1, kMaxGeneration), "field");
    out.push_back(fields.type);
    appendBigEndian(out, static_cast<std::uint64_t>(fields.second), widths[0]);
    appendBigEndian(out, static_cast<std::uint64_t>(third), widths[1]);
}

std::array<int, 2> CosXrefTableWriter::streamRowWidths(const std::vector<CosXrefEntry>& rows)
{
    std::array<int, 2> widths { 1, 1 };
    for (const CosXrefEntry& row : rows) {
        const StreamRowFields fields = streamRowFields(row);
        // Wider values do not widen the column past 4 bytes; appendStreamRow refuses them later.
        widths[0] = std::max(widths[0], std::min(bytesFor(fields.second), 4));
        if (!isFreeHead(row)) {
            widths[1] = std::max(widths[1], std::min(bytesFor(fields.third), 2));
        }
    }
    return widths;
}

std::vector<std::vector<std::int64_t>> CosXrefTableWriter::runsOf(const std::vector<std::int64_t>& ascending)
{
    std::vector<std::vector<std::int64_t>> runs;
    for (const std::int64_t number : ascending) {
        // A gap starts a new run: 3, 4, 7 becomes {3, 4} and {7}. The empty test must come first,
        // as back() needs an element.
        if (runs.empty() || runs.back().back() + 1 != number) {
            runs.emplace_back();
        }
        runs.back().push_back(number);
    }
    return runs;
}

} // namespace pdf
