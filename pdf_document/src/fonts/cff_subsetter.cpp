/*
 * Reads a bare CFF font program into its own copy of the bytes and rewrites it with fewer outlines
 * while glyph numbers stay as they are. parse() walks the header structures once and records
 * absolute byte ranges and DICT operands together with their positions; the lookups and subset()
 * work from that record and the same bytes. subset() rebuilds just the CharStrings INDEX, with a
 * one-byte charstring for a dropped glyph, so what follows it moves down by a fixed distance.
 * Offsets affected by that move are patched in place at their old width, which keeps every DICT
 * the same size. Malformed or unsupported input is thrown internally and reaches callers of
 * parse() and subset() as an empty optional.
 */
#include "fonts/cff_subsetter.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "fonts/byte_reader.h"
#include "fonts/program_tables.h"
#include "pdf_cos/cos_exceptions.h"

namespace pdf::detail {
namespace {

constexpr std::uint32_t cffCharset = 15;
constexpr std::uint32_t cffEncoding = 16;
constexpr std::uint32_t cffCharStrings = 17;
constexpr std::uint32_t cffPrivate = 18;
constexpr std::uint32_t cffSubrs = 19;
// Two-byte operators start with 12 and are keyed as 12 * 256 plus the second byte, so 12 30
// becomes 3102 and cannot collide with a one-byte operator.
constexpr std::uint32_t cffEscaped = 12 * 256;
constexpr std::uint32_t cffCharstringType = cffEscaped + 6;
constexpr std::uint32_t cffSyntheticBase = cffEscaped + 20;
constexpr std::uint32_t cffPostScript = cffEscaped + 21;
constexpr std::uint32_t cffRos = cffEscaped + 30;
constexpr std::uint32_t cffFdArray = cffEscaped + 36;
constexpr std::uint32_t cffFdSelect = cffEscaped + 37;
// Type 2 operator that ends a glyph; alone it is a complete, empty charstring.
constexpr std::uint8_t cffEndchar = 14;
// A real number's stand-in: below every offset and predefined id, so a real is never relocated.
constexpr std::int64_t cffRealValue = -2147483647;
// The last SID of the standard strings that name the glyphs of the standard encoding.
constexpr std::uint16_t cffLastStandardEncodingSid = 149;

// Being noreturn, it lets value-returning functions end in a call to it. The ArgumentError is what
// parse() and subset() catch.
[[noreturn]] void cffFail(const char* message)
{
    throw ArgumentError(message);
}

// Gives nothing both when the operator is absent and when it has no operands, so callers can
// supply the CFF default with value_or.
std::optional<std::int64_t> cffFirstValue(const CffSubsetter::Dict& dict, std::uint32_t op)
{
    const auto found = dict.find(op);
    if (found == dict.end() || found->second.empty()) {
        return std::nullopt;
    }
    return found->second.front().value;
}

// Length of a CFF real's nibbles from `position` (its first byte after the 30), ending with the
// byte that holds a 0xF nibble.
std::size_t cffRealLength(const std::vector<std::uint8_t>& data, std::size_t position, std::size_t end)
{
    // The count includes the terminating byte: for E2 A2 5F the third byte holds the 0xF nibble
    // and the result is 3. The scan stops at the end of the DICT, not at the end of the font.
    for (std::size_t p = position; p < end; ++p) {
        if ((data[p] & 0x0F) == 0x0F || (data[p] & 0xF0) == 0xF0) {
            return p + 1 - position;
        }
    }
    cffFail("unterminated CFF real");
}

// The offSize an INDEX needs for `total` bytes of data (offsets run up to 1 + total).
std::uint8_t cffOffSize(std::size_t total)
{
    // The largest offset decides, not the data size: 254 bytes need offset 255 and fit one byte,
    // while 255 bytes need offset 256 and take two.
    const std::size_t last = 1 + total;
    return last <= 0xFF ? 1 : last <= 0xFFFF ? 2 : last <= 0xFFFFFF ? 3 : 4;
}

// Writes the low offSize bytes of the value, highest first; higher bytes are dropped silently, so
// the caller must choose a sufficient width. Negative operands come in already cast to their
// unsigned two's complement form.
void cffPutOffset(std::uint8_t* out, std::uint8_t offSize, std::size_t value)
{
    for (std::uint8_t i = 0; i < offSize; ++i) {
        out[i] = static_cast<std::uint8_t>(value >> (8 * (offSize - 1 - i)));
    }
}

// An operand rewritten in place: the new bytes at the operand's position in the old program.
struct CffPatch {
    // Counted in the source bytes, not in the shortened result. For operands with a prefix byte 28
    // or 29 it points just after that prefix.
    std::size_t position = 0;
    std::array<std::uint8_t, 4> bytes {};
    std::uint8_t length = 0;
};

// The operand's bytes for `value`, in the same encoding (and so the same width) as the old ones.
std::optional<CffPatch> cffPatchNumber(const std::vector<std::uint8_t>& data, const CffSubsetter::Operand& operand, std::int64_t value)
{
    // An unchanged operand needs no patch, whatever its encoding, so this test comes before the
    // width checks.
    if (value == operand.value) {
        return std::nullopt;
    }
    const std::uint8_t b0 = data[operand.position];
    const std::int64_t magnitude = value < 0 ? -value : value;
    CffPatch patch;
    patch.position = operand.position;
    // The first byte fixes the encoding. One byte holds -107 to 107, so an offset of 100 stored as
    // 239 can become 90 (byte 229), but nothing outside that range.
    if (b0 >= 32 && b0 <= 246 && value >= -107 && value <= 107) {
        patch.bytes[0] = static_cast<std::uint8_t>(value + 139);
        patch.length = 1;
    } else if (b0 >= 247 && b0 <= 254 && magnitude >= 108 && magnitude <= 1131) {
        // Inverse of the two-byte case in dict(): 1000 gives 892 after subtracting 108, hence
        // bytes 250 and 124. The sign may change, since 247 to 254 covers both signs at the same
        // width, but magnitudes below 108 do not fit.
        patch.bytes[0] = static_cast<std::uint8_t>((value > 0 ? 247 : 251) + (magnitude - 108) / 256);
        patch.bytes[1] = static_cast<std::uint8_t>((magnitude - 108) % 256);
        patch.length = 2;
    } else if (b0 == 28 && value >= std::numeric_limits<std::int16_t>::min()
        && value <= std::numeric_limits<std::int16_t>::max()) {
        // The prefix stays in place and only the number after it is overwritten.
        patch.position += 1;
        cffPutOffset(patch.bytes.data(), 2, static_cast<std::size_t>(static_cast<std::uint16_t>(value)));
        patch.length = 2;
    } else if (b0 == 29 && value >= std::numeric_limits<std::int32_t>::min()
        && value <= std::numeric_limits<std::int32_t>::max()) {
        patch.position += 1;
        cffPutOffset(patch.bytes.data(), 4, static_cast<std::size_t>(static_cast<std::uint32_t>(value)));
        patch.length = 4;
    } else {
        // A wider or narrower encoding would shift the bytes behind it and invalidate the DICT's
        // own INDEX offsets, so the whole subset is given up instead.
        cffFail("CFF offset cannot retain its operand width");
    }
    return patch;
}

} // namespace

std::optional<CffSubsetter> CffSubsetter::parse(std::span<const std::uint8_t> data)
{
    try {
        return parseChecked(data);
    } catch (const ArgumentError&) { // RangeError included
        return std::nullopt;
    }
}

CffSubsetter CffSubsetter::parseChecked(std::span<const std::uint8_t> data)
{
    CffSubsetter cff;
    // All later ranges and operand positions index into this copy, so the caller's buffer need not
    // outlive the call.
    cff.data_.assign(data.begin(), data.end());
    const std::vector<std::uint8_t>& bytes = cff.data_;
    if (bytes.size() < 4 || bytes[0] != 1 || bytes[2] < 4 || bytes[2] > bytes.size()) {
        cffFail("unsupported CFF version");
    }
    // The Name, Top DICT, String and Global Subr INDEXes have no stored offsets: the first begins
    // at the header size in byte 2, and each following one where the previous ends. They must be
    // read in this order.
    const Index names = cff.index(bytes[2]);
    if (names.items.size() != 1) {
        cffFail("CFF font collections are not subset");
    }
    const Index topDicts = cff.index(static_cast<std::int64_t>(names.end));
    if (topDicts.items.size() != 1) {
        cffFail("CFF font collections are not subset");
    }
    cff.top_ = cff.dict(topDicts.items[0].first, topDicts.items[0].second);
    cff.strings_ = cff.index(static_cast<std::int64_t>(topDicts.end));
    const Index globalSubrs = cff.index(static_cast<std::int64_t>(cff.strings_.end));

    const std::optional<std::int64_t> charStrings = cffFirstValue(cff.top_, cffCharStrings);
    if (!charStrings) {
        cffFail("CFF has no CharStrings");
    }
    // With CharStrings behind these INDEXes, the Top DICT lies before the part that subsetting
    // moves, so its operands keep their positions.
    if (*charStrings < static_cast<std::int64_t>(globalSubrs.end)) {
        cffFail("CFF CharStrings overlaps the header indexes");
    }
    cff.charStrings_ = cff.index(*charStrings);
    if (cff.charStrings_.items.empty()) {
        cffFail("empty CFF CharStrings");
    }
    if (cffFirstValue(cff.top_, cffCharstringType).value_or(2) != 2) {
        cffFail("CFF Type 1 charstrings are not subset");
    }
    // Set before the charset() call, which rejects the predefined charset for a CID-keyed font.
    cff.cidKeyed_ = cff.top_.contains(cffRos);
    cff.charset_ = cff.charset(cffFirstValue(cff.top_, cffCharset).value_or(0), cff.glyphCount());
    if (cff.cidKeyed_) {
        // The charset is not empty here: for a CID-keyed font charset() either fails or starts its
        // result with an entry for glyph 0.
        const std::uint16_t highest = *std::max_element(cff.charset_.begin(), cff.charset_.end());
        // Inverts the charset: {0, 5, 3} gives six entries, with CID 5 mapped to glyph 1 and CID 3
        // to glyph 2. CIDs without a glyph stay 0, and for a repeated CID the last glyph wins.
        cff.cidToGlyph_.assign(std::size_t { highest } + 1, 0);
        for (std::size_t glyph = 0; glyph < cff.charset_.size(); ++glyph) {
            cff.cidToGlyph_[cff.charset_[glyph]] = static_cast<std::uint32_t>(glyph);
        }
    }
    return cff;
}

// In a font that is not CID-keyed the CID is taken as the glyph number and returned unchecked.
// Otherwise a CID without a glyph gives 0, the .notdef glyph.
std::uint32_t CffSubsetter::glyphForCid(std::uint32_t cid) const
{
    if (!cidKeyed_) {
        return cid;
    }
    return cid < cidToGlyph_.size() ? cidToGlyph_[cid] : 0;
}

// Turns an INDEX into half-open absolute ranges, one for each item, and its end into the position
// where the next structure can start. Any inconsistency fails, so callers may use the ranges
// without checking them again.
CffSubsetter::Index CffSubsetter::index(std::int64_t offset) const
{
    const ByteReader reader(data_);
    if (offset < 0 || !reader.contains(static_cast<std::size_t>(offset), 2)) {
        cffFail("invalid CFF INDEX offset");
    }
    Index result;
    result.start = static_cast<std::size_t>(offset);
    const std::size_t count = reader.u16(result.start);
    // An empty INDEX is just its two count bytes, with no offSize or offset array.
    if (count == 0) {
        result.end = result.start + 2;
        return result;
    }
    if (!reader.contains(result.start + 2, 1)) {
        cffFail("short CFF INDEX");
    }
    const std::size_t offSize = data_[result.start + 2];
    if (offSize < 1 || offSize > 4) {
        cffFail("invalid CFF offSize");
    }
    const std::size_t offsets = result.start + 3;
    if (!reader.contains(offsets, offSize * (count + 1))) {
        cffFail("short CFF offsets");
    }
    // Offsets count from the byte before the data.
    const std::size_t base = offsets + offSize * (count + 1) - 1;
    // For an INDEX at 0 with two items and offSize 1, the offsets occupy bytes 3 to 5 and base is
    // 5. Offsets 1, 4, 6 then give the ranges 6 to 9 and 9 to 11, ends excluded.
    result.items.reserve(count);
    std::size_t previous = 0;
    for (std::size_t i = 0; i <= count; ++i) {
        std::size_t value = 0;
        for (std::size_t b = 0; b < offSize; ++b) {
            value = (value << 8) | data_[offsets + offSize * i + b];
        }
        // Offsets must start at 1 and never decrease; equal neighbours make an empty item. The
        // offset array was found to fit, so base is below the data size and the subtraction cannot
        // wrap.
        if (value < 1 || (i == 0 && value != 1) || value < previous || value > data_.size() - base) {
            cffFail("invalid CFF INDEX range");
        }
        if (i > 0) {
            result.items.emplace_back(base + previous, base + value);
        }
        previous = value;
    }
    result.end = base + previous;
    return result;
}

// Operands precede their operator, so they collect in `pending` until an operator byte takes them
// all. Each keeps the position of its first byte for later patching. If an operator occurs twice,
// the later operands replace the earlier ones.
CffSubsetter::Dict CffSubsetter::dict(std::size_t begin, std::size_t end) const
{
    Dict result;
    std::vector<Operand> pending;
    std::size_t p = begin;
    const auto need = [&](std::size_t length) {
        // Inside the loop p is below end, so the difference cannot wrap. The limit is the DICT's
        // end, so a number cannot borrow bytes from the next structure.
        if (length > end - p) {
            cffFail("short CFF DICT");
        }
    };
    while (p < end) {
        const std::uint8_t b0 = data_[p];
        Operand operand { 0, p };
        if (b0 >= 32 && b0 <= 246) {
            operand.value = b0 - 139;
            p += 1;
        } else if (b0 >= 247 && b0 <= 254) {
            need(2);
            // The bytes 247 0 give 108, the smallest magnitude of this form, and 254 255 give
            // -1131, the largest negative one.
            const std::int64_t magnitude = (b0 <= 250 ? b0 - 247 : b0 - 251) * 256 + data_[p + 1] + 108;
            operand.value = b0 <= 250 ? magnitude : -magnitude;
            p += 2;
        } else if (b0 == 28) {
            need(3);
            operand.value = static_cast<std::int16_t>((data_[p + 1] << 8) | data_[p + 2]);
            p += 3;
        } else if (b0 == 29) {
            need(5);
            operand.value = ByteReader(data_).s32(p + 1);
            p += 5;
        } else if (b0 == 30) {
            p += 1 + cffRealLength(data_, p + 1, end);
            operand.value = cffRealValue;
        } else if (b0 <= 21 && b0 != 12 && b0 != 22) {
            result[b0] = std::move(pending);
            // A moved-from vector has an unspecified content, so it is cleared before collecting
            // the next operator's operands.
            pending.clear();
            p += 1;
            continue;
        } else if (b0 == 12) {
            need(2);
            result[cffEscaped + data_[p + 1]] = std::move(pending);
            pending.clear();
            p += 2;
            continue;
        } else {
            cffFail("invalid CFF DICT byte");
        }
        pending.push_back(operand);
    }
    // Operands left without an operator mean the DICT was cut off or misread.
    if (!pending.empty()) {
        cffFail("trailing CFF operands");
    }
    return result;
}

// Returns the SID of each glyph, or its CID in a CID-keyed font, indexed by glyph number.
std::vector<std::uint16_t> CffSubsetter::charset(std::int64_t offset, std::size_t glyphs) const
{
    std::vector<std::uint16_t> result;
    if (offset == 0) {
        // Offset 0 selects the predefined ISOAdobe charset, where glyph n has SID n, up to 228. It
        // holds SIDs, so it has no meaning for CIDs.
        if (cidKeyed_ || glyphs > 229) {
            cffFail("invalid predefined CFF charset");
        }
        for (std::size_t glyph = 0; glyph < glyphs; ++glyph) {
            result.push_back(static_cast<std::uint16_t>(glyph));
        }
        return result;
    }
    if (offset == 1 || offset == 2) {
        cffFail("predefined Expert CFF charset is not subset");
    }
    if (offset < 0) {
        cffFail("invalid CFF charset");
    }
    const ByteReader reader(data_);
    std::size_t p = static_cast<std::size_t>(offset);
    const std::uint8_t format = reader.u8(p++);
    if (format > 2) {
        cffFail("invalid CFF charset");
    }
    result.reserve(glyphs);
    // Glyph 0 is implied and not stored in the table, so the stored entries begin with glyph 1.
    result.push_back(0);
    while (result.size() < glyphs) {
        if (format == 0) {
            result.push_back(reader.u16(p));
            p += 2;
            continue;
        }
        const std::size_t first = reader.u16(p);
        // Formats 1 and 2 store runs and differ only in the width of this count, which excludes
        // the first id: first 10 with 2 further covers 10, 11 and 12.
        const std::size_t further = format == 1 ? reader.u8(p + 2) : reader.u16(p + 2);
        p += format == 1 ? 3 : 4;
        // A run may not name more glyphs than the font has, nor pass 0xFFFF, where the 16-bit cast
        // below would wrap.
        if (result.size() + further + 1 > glyphs || first + further > 0xFFFF) {
            cffFail("invalid CFF charset range");
        }
        for (std::size_t id = first; id <= first + further; ++id) {
            result.push_back(static_cast<std::uint16_t>(id));
        }
    }
    return result;
}

std::optional<std::string> CffSubsetter::stringOf(std::uint16_t sid) const
{
    if (sid < kCffStandardStrings.size()) {
        return std::string(kCffStandardStrings[sid]);
    }
    // SIDs after the standard strings continue into the font's own String INDEX, starting with its
    // item 0.
    const std::size_t index = sid - kCffStandardStrings.size();
    if (index >= strings_.items.size()) {
        return std::nullopt;
    }
    const auto [first, second] = strings_.items[index];
    return std::string(data_.begin() + static_cast<std::ptrdiff_t>(first), data_.begin() + static_cast<std::ptrdiff_t>(second));
}

std::optional<std::array<std::int64_t, 4>> CffSubsetter::fontBBox() const
{
    // A FontMatrix's entries are reals, which the DICT reader does not keep: a program that states
    // one has units this reader cannot know.
    constexpr std::uint32_t fontMatrix = cffEscaped + 7;
    constexpr std::uint32_t fontBBoxOperator = 5;
    const auto box = top_.find(fontBBoxOperator);
    // Without a FontMatrix the CFF default of 0.001 applies, so the box is in thousandths of the
    // em.
    if (top_.contains(fontMatrix) || box == top_.end() || box->second.size() != 4) {
        return std::nullopt;
    }
    std::array<std::int64_t, 4> values {};
    for (std::size_t i = 0; i < 4; ++i) {
        // Reals are stored as a marker without their value, so a box containing one is reported as
        // absent.
        if (box->second[i].value == cffRealValue) {
            return std::nullopt;
        }
        values[i] = box->second[i].value;
    }
    return values;
}

std::array<std::optional<std::string>, 256> CffSubsetter::builtInEncoding() const
{
    std::array<std::optional<std::string>, 256> names;
    const std::int64_t offset = cffFirstValue(top_, cffEncoding).value_or(0);
    // Offsets 0 and 1 select predefined encodings, and CID-keyed fonts are not encoded by
    // character code. All names stay empty in these cases.
    if (cidKeyed_ || offset <= 1) {
        return names;
    }
    const auto nameOfGlyph = [this](std::size_t glyph) { return glyph < charset_.size() ? stringOf(charset_[glyph]) : std::nullopt; };
    const ByteReader reader(data_);
    std::size_t p = static_cast<std::size_t>(offset);
    const std::uint8_t format = reader.u8(p++);
    // Codes are assigned to consecutive glyphs starting at 1, as glyph 0 is never listed. The
    // counter runs on across ranges.
    std::size_t glyph = 1;
    if ((format & 0x7F) == 0) {
        const std::size_t codes = reader.u8(p++);
        for (std::size_t i = 0; i < codes; ++i, ++glyph) {
            names[reader.u8(p++)] = nameOfGlyph(glyph);
        }
    } else if ((format & 0x7F) == 1) {
        const std::size_t ranges = reader.u8(p++);
        for (std::size_t i = 0; i < ranges; ++i) {
            const std::size_t first = reader.u8(p);
            const std::size_t further = reader.u8(p + 1);
            p += 2;
            // With glyph at 1, first 65 and 2 further name codes 65, 66 and 67 after glyphs 1, 2
            // and 3.
            for (std::size_t code = first; code <= first + further && code < 256; ++code, ++glyph) {
                names[code] = nameOfGlyph(glyph);
            }
        }
    } else {
        return names;
    }
    // The high bit of the format announces extra pairs of a code and a SID, three bytes each. They
    // are read last and so override a name set above.
    if ((format & 0x80) != 0) {
        const std::size_t supplements = reader.u8(p++);
        for (std::size_t i = 0; i < supplements; ++i, p += 3) {
            names[reader.u8(p)] = stringOf(reader.u16(p + 1));
        }
    }
    // Runs after the supplements so that a code pointing to .notdef from either source counts as
    // unset.
    for (auto& name : names) {
        if (name == ".notdef") {
            name.reset();
        }
    }
    return names;
}

// An empty result also covers a valid font that would not get smaller, so callers need to be ready
// to keep the original program.
std::optional<std::vector<std::uint8_t>> CffSubsetter::subset(const std::vector<bool>& keepGlyph) const
{
    try {
        return subsetChecked(keepGlyph);
    } catch (const ArgumentError&) { // RangeError included
        return std::nullopt;
    }
}

std::optional<std::vector<std::uint8_t>> CffSubsetter::subsetChecked(const std::vector<bool>& keepGlyph) const
{
    const std::size_t glyphs = glyphCount();
    std::vector<bool> kept(glyphs, false);
    std::size_t keptBytes = 0;
    for (std::size_t glyph = 0; glyph < glyphs; ++glyph) {
        // A keepGlyph shorter than the font drops the rest. Glyphs of the standard encoding stay
        // because a Type 2 endchar with four operands builds an accented glyph from two of them,
        // without the caller's list showing it.
        kept[glyph] = glyph == 0 || (glyph < keepGlyph.size() && keepGlyph[glyph])
            || (!cidKeyed_ && charset_[glyph] >= 1 && charset_[glyph] <= cffLastStandardEncodingSid);
        const auto& [first, last] = charStrings_.items[glyph];
        // A dropped glyph still costs the one byte of its endchar.
        keptBytes += kept[glyph] ? last - first : 1;
    }
    const std::uint8_t offSize = cffOffSize(keptBytes);
    // Count and offSize take 3 bytes. With 100 glyphs, 5 of them kept at 300 bytes in total, there
    // are 395 data bytes, offSize is 2 and the INDEX takes 3 + 202 + 395 = 600 bytes.
    const std::size_t newLength = 3 + std::size_t { offSize } * (glyphs + 1) + keptBytes;
    const std::size_t oldStart = charStrings_.start;
    const std::size_t oldEnd = charStrings_.end;
    if (newLength >= oldEnd - oldStart) {
        return std::nullopt;
    }
    const std::size_t delta = (oldEnd - oldStart) - newLength;

    std::vector<CffPatch> patches;
    // Maps an old absolute offset to its new place. If CharStrings ran from 1000 to 6000 and is
    // now 600 bytes long, delta is 4400: 800 stays and 7000 becomes 2600. An offset into the
    // middle has no counterpart and fails.
    const auto relocate = [&](std::int64_t value) -> std::int64_t {
        const auto start = static_cast<std::int64_t>(oldStart);
        const auto end = static_cast<std::int64_t>(oldEnd);
        if (value > start && value < end) {
            cffFail("CFF table overlaps CharStrings");
        }
        return value >= end ? value - static_cast<std::int64_t>(delta) : value;
    };
    const auto patch = [&](const Operand& operand, std::int64_t value) {
        if (const std::optional<CffPatch> made = cffPatchNumber(data_, operand, value)) {
            patches.push_back(*made);
        }
    };
    // Relocates one operand if the operator is present. Values up to `predefined` are ids rather
    // than offsets and stay; the default of -1 treats every non-negative value as an offset.
    const auto absolute = [&](const Dict& dict, std::uint32_t op, std::size_t operand = 0, std::int64_t predefined = -1) {
        const auto found = dict.find(op);
        if (found == dict.end()) {
            return;
        }
        if (found->second.size() <= operand) {
            cffFail("short CFF DICT");
        }
        const Operand& number = found->second[operand];
        if (number.value <= predefined) {
            return;
        }
        patch(number, relocate(number.value));
    };
    const auto privateDict = [&](const Dict& owner) {
        const auto found = owner.find(cffPrivate);
        if (found == owner.end()) {
            return;
        }
        if (found->second.size() != 2) {
            cffFail("invalid CFF Private");
        }
        const std::int64_t size = found->second[0].value;
        const std::int64_t offset = found->second[1].value;
        const auto total = static_cast<std::int64_t>(data_.size());
        // Written as a subtraction so that a huge size cannot overflow the sum. The last part
        // rejects a Private DICT that overlaps the old CharStrings.
        if (size < 0 || offset < 0 || offset > total || size > total - offset
            || (size > 0 && offset < static_cast<std::int64_t>(oldEnd) && offset + size > static_cast<std::int64_t>(oldStart))) {
            cffFail("invalid CFF Private range");
        }
        const auto begin = static_cast<std::size_t>(offset);
        const Dict privateEntries = dict(begin, begin + static_cast<std::size_t>(size));
        if (const auto subrs = privateEntries.find(cffSubrs); subrs != privateEntries.end()) {
            if (subrs->second.size() != 1) {
                cffFail("invalid CFF Subrs");
            }
            const std::int64_t subrsOffset = offset + subrs->second[0].value;
            (void)index(subrsOffset);
            // Subrs is stored relative to the Private DICT, so it changes only when the two are on
            // different sides of CharStrings. With the numbers above, Private at 800 and Subrs at
            // 7000 turn 6200 into 1800; if both lie behind, the distance stays.
            patch(subrs->second[0], relocate(subrsOffset) - relocate(offset));
        }
        absolute(owner, cffPrivate, 1);
    };

    // Charset ids 0 to 2 and encoding ids 0 and 1 are predefined and must not be moved like
    // offsets.
    absolute(top_, cffCharset, 0, 2);
    absolute(top_, cffEncoding, 0, 1);
    absolute(top_, cffCharStrings);
    absolute(top_, cffFdArray);
    absolute(top_, cffFdSelect);
    privateDict(top_);
    // A CID-keyed font keeps its Private DICTs in the Font DICTs of this array, so each one is
    // patched like the Top DICT's own.
    if (const std::optional<std::int64_t> fdArrayOffset = cffFirstValue(top_, cffFdArray)) {
        const Index fdArray = index(*fdArrayOffset);
        if (fdArray.start < oldEnd && fdArray.end > oldStart) {
            cffFail("CFF FDArray overlaps CharStrings");
        }
        for (const auto& [first, last] : fdArray.items) {
            privateDict(dict(first, last));
        }
    }
    if (top_.contains(cffSyntheticBase) || top_.contains(cffPostScript)) {
        cffFail("synthetic or PostScript CFF is not subset");
    }

    // Everything that can reject the font's structure through the DICTs has run by now. The result
    // is the old bytes before CharStrings, the new INDEX and the old bytes after it.
    std::vector<std::uint8_t> result(data_.size() - delta);
    std::uint8_t* out = result.data();
    std::memcpy(out, data_.data(), oldStart);
    out += oldStart;
    // The glyph count is unchanged, which keeps charset, encoding and FDSelect valid without
    // rewriting them.
    out[0] = static_cast<std::uint8_t>(glyphs >> 8);
    out[1] = static_cast<std::uint8_t>(glyphs);
    out[2] = offSize;
    std::uint8_t* offsets = out + 3;
    std::uint8_t* strings = offsets + std::size_t { offSize } * (glyphs + 1);
    std::size_t position = 1;
    cffPutOffset(offsets, offSize, position);
    for (std::size_t glyph = 0; glyph < glyphs; ++glyph) {
        const auto& [first, last] = charStrings_.items[glyph];
        if (kept[glyph]) {
            std::memcpy(strings, data_.data() + first, last - first);
            strings += last - first;
            position += last - first;
        } else {
            *strings++ = cffEndchar;
            position += 1;
        }
        // Each entry is the end of this glyph and the start of the next, counted from 1: a kept
        // glyph of 20 bytes followed by a dropped one gives 1, 21, 22.
        cffPutOffset(offsets + std::size_t { offSize } * (glyph + 1), offSize, position);
    }
    // `strings` now stands at oldEnd - delta, so the tail fills the buffer exactly.
    std::memcpy(strings, data_.data() + oldEnd, data_.size() - oldEnd);
    // Patches come after the copies, which would otherwise overwrite them with the old operands.
    for (const CffPatch& made : patches) {
        // DICTs never lie inside the CharStrings (checked above), so a patch is either before it
        // or in the region that moved down.
        if (made.position >= oldStart && made.position < oldEnd) {
            cffFail("CFF table overlaps CharStrings");
        }
        const std::size_t target = made.position < oldStart ? made.position : made.position - delta;
        std::memcpy(result.data() + target, made.bytes.data(), made.length);
    }
    return result;
}

} // namespace pdf::detail
