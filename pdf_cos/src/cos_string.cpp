// PDF text strings: PDFDocEncoding, UTF-16BE and UTF-8 with their byte order marks.
#include "pdf_cos/cos_object.h"

#include <array>

namespace pdf {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// PDFDocEncoding where it differs from Latin-1 (ISO 32000-1, Annex D): bytes 0x18-0x1F and
// 0x80-0x9E, plus the euro sign at 0xA0. Zero marks "same code point as the byte".
constexpr std::array<char16_t, 256> kPdfDocDifferences = [] {
    std::array<char16_t, 256> table{};
    constexpr std::array<char16_t, 8> low = {0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC};
    for (std::size_t i = 0; i < low.size(); ++i) {
        table[0x18 + i] = low[i];
    }
    // The 31 entries end at 0x9E, so 0x9F stays zero in the table and maps to itself.
    constexpr std::array<char16_t, 31> high = {0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044,
        0x2039, 0x203A, 0x2212, 0x2030, 0x201E, 0x201C, 0x201D, 0x2018, 0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02,
        0x0141, 0x0152, 0x0160, 0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E};
    for (std::size_t i = 0; i < high.size(); ++i) {
        table[0x80 + i] = high[i];
    }
    table[0xA0] = 0x20AC;
    return table;
}();

// Picks one to four bytes by the size of the code point; U+20AC becomes E2 82 AC. There is no
// check above U+10FFFF, as neither readUtf8() nor a surrogate pair can produce such a value.
void appendUtf8(std::string& out, char32_t codePoint)
{
    if (codePoint >= 0xD800 && codePoint <= 0xDFFF) {
        codePoint = kReplacement; // a lone surrogate has no UTF-8 form
    }
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

// Reads one UTF-8 sequence at `position`, advancing it; a malformed sequence yields U+FFFD and
// consumes only its valid prefix (at least one byte), so decoding never fails.
char32_t readUtf8(ByteView bytes, std::size_t& position)
{
    // The caller must make sure that position is inside the input; both callers loop on that
    // condition.
    const std::uint8_t lead = bytes[position++];
    if (lead < 0x80) {
        return lead;
    }
    int length = 0;
    char32_t codePoint = 0;
    char32_t minimum = 0;
    // C0 and C1 could only begin overlong forms, and bytes from F5 up only values beyond U+10FFFF,
    // so they fall to the last branch with the stray continuation bytes.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 1;
        codePoint = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 2;
        codePoint = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 3;
        codePoint = lead & 0x07;
        minimum = 0x10000;
    } else {
        return kReplacement;
    }
    for (int i = 0; i < length; ++i) {
        // The offending byte is not consumed and is read next as a lead byte: E2 82 41 gives
        // U+FFFD and then the letter A.
        if (position >= bytes.size() || (bytes[position] & 0xC0) != 0x80) {
            return kReplacement;
        }
        codePoint = (codePoint << 6) | (bytes[position++] & 0x3F);
    }
    // Catches what the lead byte alone cannot show, such as the overlong E0 80 80, which decodes
    // to 0 and is below the minimum of 0x800.
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
        return kReplacement;
    }
    return codePoint;
}

std::string decodeUtf16Be(ByteView bytes)
{
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    // An odd byte at the end forms no unit and is dropped.
    while (i + 1 < bytes.size()) {
        const char32_t unit = static_cast<char32_t>((bytes[i] << 8) | bytes[i + 1]);
        i += 2;
        // D83D followed by DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. Without a matching low
        // half only the first unit is consumed: appendUtf8() replaces it, and the next unit is
        // decoded on its own.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < bytes.size()) {
            const char32_t next = static_cast<char32_t>((bytes[i] << 8) | bytes[i + 1]);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                i += 2;
                appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                continue;
            }
        }
        appendUtf8(out, unit);
    }
    return out;
}

} // namespace

// The byte order mark picks the decoder, and without one each byte goes through the PDFDocEncoding
// table. Input marked as UTF-8 is decoded and encoded again rather than copied, so malformed
// sequences do not reach the result.
std::string decodePdfText(ByteView bytes)
{
    if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
        return decodeUtf16Be(bytes.subspan(2));
    }
    std::string out;
    out.reserve(bytes.size());
    if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        std::size_t position = 3;
        while (position < bytes.size()) {
            appendUtf8(out, readUtf8(bytes, position));
        }
        return out;
    }
    for (const std::uint8_t byte : bytes) {
        const char16_t mapped = kPdfDocDifferences[byte];
        appendUtf8(out, mapped != 0 ? mapped : byte);
    }
    return out;
}

Bytes encodePdfText(std::string_view utf8)
{
    const ByteView input = byteView(utf8);
    // The units are collected first because the choice between one byte per character and UTF-16BE
    // is known only after the last character. Malformed input turns into U+FFFD, which forces the
    // UTF-16BE form.
    std::u16string units;
    units.reserve(input.size());
    bool latin1 = true;
    std::size_t position = 0;
    while (position < input.size()) {
        const char32_t codePoint = readUtf8(input, position);
        if (codePoint >= 0x10000) {
            // U+1F600 less 0x10000 is 0xF600, whose upper bits give D83D and whose low ten bits
            // give DE00.
            units += static_cast<char16_t>(0xD800 + ((codePoint - 0x10000) >> 10));
            units += static_cast<char16_t>(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
            latin1 = false;
        } else {
            units += static_cast<char16_t>(codePoint);
            latin1 = latin1 && codePoint <= 0xFF;
        }
    }
    Bytes out;
    if (latin1) {
        // Each unit is at most 0xFF here, so narrowing to bytes loses nothing.
        out.assign(units.begin(), units.end());
        return out;
    }
    out.reserve(2 + units.size() * 2);
    out.push_back(0xFE);
    out.push_back(0xFF);
    for (const char16_t unit : units) {
        out.push_back(static_cast<std::uint8_t>(unit >> 8));
        out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    }
    return out;
}

} // namespace pdf
