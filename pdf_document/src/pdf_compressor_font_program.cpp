#include "pdf_document/pdf_subset_font_program.h"

#include <algorithm>
#include <set>
#include <span>

#include "fonts/byte_reader.h"
#include "fonts/cff_subsetter.h"
#include "fonts/sfnt_subsetter.h"
#include "pdf_cos/cos_exceptions.h"

namespace pdf {
namespace detail {
namespace {

constexpr std::uint32_t kSfntChecksumMagic = 0xB1B0AFBA;
constexpr std::size_t kSfntHeaderSize = 12;
constexpr std::size_t kSfntRecordSize = 16;
constexpr std::size_t kSfntMaxTables = 4096;

// Composite glyph component flags (ISO/IEC 14496-22 glyf).
constexpr std::uint16_t kArgsAreWords = 0x0001;
constexpr std::uint16_t kHaveScale = 0x0008;
constexpr std::uint16_t kMoreComponents = 0x0020;
constexpr std::uint16_t kHaveXYScale = 0x0040;
constexpr std::uint16_t kHaveTwoByTwo = 0x0080;

void putSfnt16(Bytes& out, std::uint32_t value)
{
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void putSfnt32(Bytes& out, std::uint32_t value)
{
    putSfnt16(out, value >> 16);
    putSfnt16(out, value & 0xFFFF);
}

void writeSfnt32(Bytes& out, std::size_t position, std::uint32_t value)
{
    out[position] = static_cast<std::uint8_t>(value >> 24);
    out[position + 1] = static_cast<std::uint8_t>(value >> 16);
    out[position + 2] = static_cast<std::uint8_t>(value >> 8);
    out[position + 3] = static_cast<std::uint8_t>(value);
}

ByteView sfntView(const Bytes& bytes) { return { bytes.data(), bytes.size() }; }

// The glyphs a composite glyph draws through its components.
void addComponents(const ByteReader& glyf, std::size_t start, std::size_t end, std::size_t glyphCount,
    std::vector<bool>& kept, std::vector<std::size_t>& work)
{
    std::size_t position = start + 10;
    for (;;) {
        if (position + 4 > end) {
            throw ArgumentError("short composite glyph");
        }
        const std::uint16_t flags = glyf.u16(position);
        const std::uint16_t component = glyf.u16(position + 2);
        if (component >= glyphCount) {
            throw ArgumentError("invalid composite glyph dependency");
        }
        if (!kept[component]) {
            kept[component] = true;
            work.push_back(component);
        }
        std::size_t length = 4 + ((flags & kArgsAreWords) ? 4 : 2);
        length += (flags & kHaveScale) ? 2 : 0;
        length += (flags & kHaveXYScale) ? 4 : 0;
        length += (flags & kHaveTwoByTwo) ? 8 : 0;
        if (position + length > end) {
            throw ArgumentError("short composite glyph transform");
        }
        position += length;
        if (!(flags & kMoreComponents)) {
            return;
        }
    }
}

} // namespace

Sfnt::Sfnt(ByteView bytes)
{
    const ByteReader reader(bytes);
    reader.require(0, 4);
    std::copy_n(bytes.data(), 4, version_.begin());
    const std::size_t count = reader.contains(4, 2) ? reader.u16(4) : 0;
    if (count < 1 || count > kSfntMaxTables || bytes.size() < kSfntHeaderSize + kSfntRecordSize * count) {
        throw ArgumentError("invalid sfnt directory");
    }
    const std::size_t dataStart = kSfntHeaderSize + kSfntRecordSize * count;
    std::set<std::string> seen;
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    tables_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t record = kSfntHeaderSize + kSfntRecordSize * i;
        std::string tag = reader.chars(record, 4);
        const std::size_t offset = reader.u32(record + 8);
        const std::size_t length = reader.u32(record + 12);
        if (offset < dataStart || !reader.contains(offset, length) || !seen.insert(tag).second) {
            throw ArgumentError("invalid sfnt table");
        }
        if (length > 0) {
            ranges.emplace_back(offset, offset + length);
        }
        tables_.emplace_back(std::move(tag), Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                                                bytes.begin() + static_cast<std::ptrdiff_t>(offset + length)));
    }
    std::sort(ranges.begin(), ranges.end());
    for (std::size_t i = 1; i < ranges.size(); ++i) {
        if (ranges[i].first < ranges[i - 1].second) {
            throw ArgumentError("overlapping sfnt tables");
        }
    }
}

const Bytes* Sfnt::table(std::string_view tag) const
{
    for (const auto& [name, data] : tables_) {
        if (name == tag) {
            return &data;
        }
    }
    return nullptr;
}

std::uint32_t Sfnt::checksum(ByteView data)
{
    std::uint32_t sum = 0;
    std::size_t position = 0;
    for (; position + 4 <= data.size(); position += 4) {
        sum += (std::uint32_t { data[position] } << 24) | (std::uint32_t { data[position + 1] } << 16)
            | (std::uint32_t { data[position + 2] } << 8) | std::uint32_t { data[position + 3] };
    }
    std::uint32_t last = 0;
    for (std::size_t shift = 24; position < data.size(); ++position, shift -= 8) {
        last |= std::uint32_t { data[position] } << shift;
    }
    return sum + last;
}

Bytes Sfnt::buildWith(std::string_view tag, Bytes table) const
{
    Tables tables = tables_;
    for (auto& [name, data] : tables) {
        if (name == tag) {
            data = std::move(table);
            break;
        }
    }
    return build(std::move(tables));
}

Bytes Sfnt::build(Tables tables) const
{
    std::erase_if(tables, [](const auto& entry) { return entry.first == "DSIG"; });
    std::sort(tables.begin(), tables.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::size_t headAt = 0;
    bool adjustHead = false;
    for (auto& [name, data] : tables) {
        if (name == "head" && data.size() >= 12) {
            writeSfnt32(data, 8, 0);
            adjustHead = true;
        }
    }
    const std::size_t count = tables.size();
    std::size_t power = 1;
    std::uint32_t log2 = 0;
    while (power * 2 <= count) {
        power *= 2;
        ++log2;
    }
    std::size_t total = kSfntHeaderSize + kSfntRecordSize * count;
    for (const auto& entry : tables) {
        total += (entry.second.size() + 3) & ~std::size_t { 3 };
    }
    Bytes out;
    out.reserve(total);
    out.insert(out.end(), version_.begin(), version_.end());
    putSfnt16(out, static_cast<std::uint32_t>(count));
    putSfnt16(out, static_cast<std::uint32_t>(16 * power));
    putSfnt16(out, log2);
    putSfnt16(out, static_cast<std::uint32_t>(16 * count - 16 * power));
    std::size_t offset = kSfntHeaderSize + kSfntRecordSize * count;
    for (const auto& [name, data] : tables) {
        out.insert(out.end(), name.begin(), name.end());
        putSfnt32(out, checksum(sfntView(data)));
        if (name == "head" && adjustHead) {
            headAt = offset;
        }
        putSfnt32(out, static_cast<std::uint32_t>(offset));
        putSfnt32(out, static_cast<std::uint32_t>(data.size()));
        offset += (data.size() + 3) & ~std::size_t { 3 };
    }
    for (const auto& entry : tables) {
        out.insert(out.end(), entry.second.begin(), entry.second.end());
        out.resize((out.size() + 3) & ~std::size_t { 3 }, 0);
    }
    if (adjustHead) {
        writeSfnt32(out, headAt + 8, kSfntChecksumMagic - checksum(sfntView(out)));
    }
    return out;
}

std::optional<Bytes> Sfnt::subsetTrueType(const std::vector<std::int64_t>& glyphIds) const
{
    const Bytes* head = table("head");
    const Bytes* maxp = table("maxp");
    const Bytes* glyfTable = table("glyf");
    const Bytes* locaTable = table("loca");
    if (!head || head->size() < 54 || !maxp || maxp->size() < 6 || !glyfTable || !locaTable) {
        throw ArgumentError("missing TrueType outline tables");
    }
    const std::int16_t format = ByteReader(sfntView(*head)).s16(50);
    if (format != 0 && format != 1) {
        throw ArgumentError("invalid TrueType location format");
    }
    const bool shortLoca = format == 0;
    const std::size_t glyphCount = ByteReader(sfntView(*maxp)).u16(4);
    const ByteReader loca(sfntView(*locaTable));
    const ByteReader glyf(sfntView(*glyfTable));
    const std::size_t entrySize = shortLoca ? 2 : 4;
    if (locaTable->size() / entrySize < glyphCount + 1) {
        throw ArgumentError("short TrueType location table");
    }
    std::vector<std::size_t> offsets(glyphCount + 1);
    for (std::size_t j = 0; j <= glyphCount; ++j) {
        offsets[j] = shortLoca ? std::size_t { loca.u16(2 * j) } * 2 : std::size_t { loca.u32(4 * j) };
        if (offsets[j] > glyfTable->size() || (j > 0 && offsets[j] < offsets[j - 1])) {
            throw ArgumentError("invalid TrueType glyph range");
        }
    }

    std::vector<bool> kept(glyphCount, false);
    std::vector<std::size_t> work;
    const auto keep = [&](std::size_t glyph) {
        if (!kept[glyph]) {
            kept[glyph] = true;
            work.push_back(glyph);
        }
    };
    if (glyphCount > 0) {
        keep(0);
    }
    for (const std::int64_t id : glyphIds) {
        if (id >= 0 && static_cast<std::uint64_t>(id) < glyphCount) {
            keep(static_cast<std::size_t>(id));
        }
    }
    while (!work.empty()) {
        const std::size_t glyph = work.back();
        work.pop_back();
        const std::size_t start = offsets[glyph];
        const std::size_t end = offsets[glyph + 1];
        if (start == end) {
            continue;
        }
        if (end - start < 10) {
            throw ArgumentError("short TrueType glyph");
        }
        if (glyf.s16(start) < 0) {
            addComponents(glyf, start, end, glyphCount, kept, work);
        }
    }

    Bytes newGlyf;
    Bytes newLoca;
    newLoca.reserve((glyphCount + 1) * entrySize);
    for (std::size_t j = 0; j <= glyphCount; ++j) {
        if (shortLoca) {
            // Every kept glyph ends on an even offset, so half of it is exact.
            putSfnt16(newLoca, static_cast<std::uint32_t>(newGlyf.size() / 2));
        } else {
            putSfnt32(newLoca, static_cast<std::uint32_t>(newGlyf.size()));
        }
        if (j < glyphCount && kept[j]) {
            newGlyf.insert(newGlyf.end(), glyfTable->begin() + static_cast<std::ptrdiff_t>(offsets[j]),
                glyfTable->begin() + static_cast<std::ptrdiff_t>(offsets[j + 1]));
            if (newGlyf.size() % 2 != 0) {
                newGlyf.push_back(0);
            }
        }
    }
    if (newGlyf.size() >= glyfTable->size()) {
        return std::nullopt;
    }
    Tables tables = tables_;
    for (auto& [name, data] : tables) {
        if (name == "glyf") {
            data = std::move(newGlyf);
        } else if (name == "loca") {
            data = std::move(newLoca);
        }
    }
    return build(std::move(tables));
}

} // namespace detail

struct PdfSubsetFontProgram::Parts {
    std::optional<detail::Sfnt> sfnt;
    std::optional<detail::CffSubsetter> cff;
};

namespace {

bool isSfntVersion(ByteView bytes)
{
    const std::uint32_t version = detail::ByteReader(bytes).u32(0);
    return version == 0x00010000 || version == 0x74727565 /* true */ || version == 0x4F54544F /* OTTO */;
}

detail::CffSubsetter parseCffOutlines(ByteView data)
{
    return detail::CffSubsetter::parseChecked(std::span<const std::uint8_t>(data.data(), data.size()));
}

} // namespace

PdfSubsetFontProgram PdfSubsetFontProgram::parse(ByteView bytes)
{
    if (bytes.size() < 4) {
        throw ArgumentError("short font program");
    }
    auto parts = std::make_shared<Parts>();
    if (isSfntVersion(bytes)) {
        detail::Sfnt sfnt(bytes);
        if (const Bytes* os2 = sfnt.table("OS/2"); os2 && os2->size() >= 10
            && (detail::ByteReader(detail::sfntView(*os2)).u16(8) & 0x0100) != 0) {
            throw ArgumentError("font embedding rights prohibit subsetting");
        }
        for (const auto& entry : sfnt.tables()) {
            const std::string& tag = entry.first;
            if (tag == "CFF2" || tag == "COLR" || tag == "fvar" || tag == "gvar" || tag == "VARC" || tag == "SVG ") {
                throw ArgumentError("color and variable fonts are not subset");
            }
        }
        if (const Bytes* cff = sfnt.table("CFF ")) {
            parts->cff = parseCffOutlines(detail::sfntView(*cff));
        }
        parts->sfnt = std::move(sfnt);
    } else if (bytes[0] == 1) {
        parts->cff = parseCffOutlines(bytes);
    } else {
        throw ArgumentError("unsupported font format");
    }
    return PdfSubsetFontProgram(std::move(parts));
}

std::optional<Bytes> PdfSubsetFontProgram::subset(const std::vector<std::int64_t>& glyphIds) const
{
    if (!parts_->cff) {
        return parts_->sfnt->subsetTrueType(glyphIds);
    }
    const std::size_t glyphCount = parts_->cff->glyphCount();
    std::vector<bool> keep(glyphCount, false);
    if (glyphCount > 0) {
        keep[0] = true;
    }
    for (const std::int64_t id : glyphIds) {
        if (id >= 0 && static_cast<std::uint64_t>(id) < glyphCount) {
            keep[static_cast<std::size_t>(id)] = true;
        }
    }
    auto cff = parts_->cff->subset(keep);
    if (!cff) {
        return std::nullopt;
    }
    Bytes data(cff->begin(), cff->end());
    if (!parts_->sfnt) {
        return data;
    }
    return parts_->sfnt->buildWith("CFF ", std::move(data));
}

bool PdfSubsetFontProgram::hasCff() const { return parts_->cff.has_value(); }

std::int64_t PdfSubsetFontProgram::glyphForCid(std::int64_t cid) const
{
    if (!parts_->cff || cid < 0 || cid > 0xFFFF) {
        return cid;
    }
    return parts_->cff->glyphForCid(static_cast<std::uint32_t>(cid));
}

} // namespace pdf
