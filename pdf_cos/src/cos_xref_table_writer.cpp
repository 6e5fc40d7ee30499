#include "cos_xref_table_writer.h"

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
        if (!(includeFreeHead && entry.first == 0)) {
            numbers.push_back(entry.first);
        }
    }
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

void CosXrefTableWriter::appendStreamRow(Bytes& out, const CosXrefEntry& entry)
{
    const bool compressed = entry.type == CosXrefEntryType::compressed;
    const auto type = static_cast<std::uint8_t>(
        compressed ? 2 : entry.type == CosXrefEntryType::inUse ? 1 : 0);
    const std::int64_t field2 = compressed ? entry.objectStreamNumber : entry.offset;
    const std::int64_t field3 = compressed ? entry.indexInStream : entry.generation;
    requireFits(field2, std::numeric_limits<std::uint32_t>::max(), "field");
    requireFits(field3, kMaxGeneration, "field");
    const auto wide = static_cast<std::uint32_t>(field2);
    const auto narrow = static_cast<std::uint16_t>(field3);
    out.push_back(type);
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(wide >> shift));
    }
    out.push_back(static_cast<std::uint8_t>(narrow >> 8));
    out.push_back(static_cast<std::uint8_t>(narrow));
}

std::vector<std::vector<std::int64_t>> CosXrefTableWriter::runsOf(const std::vector<std::int64_t>& ascending)
{
    std::vector<std::vector<std::int64_t>> runs;
    for (const std::int64_t number : ascending) {
        if (runs.empty() || runs.back().back() + 1 != number) {
            runs.emplace_back();
        }
        runs.back().push_back(number);
    }
    return runs;
}

} // namespace pdf
