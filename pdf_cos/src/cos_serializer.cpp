/*
 * Writes COS objects as PDF syntax, appending to a byte buffer. write recurses through arrays and
 * dictionaries under a nesting level, writes a stream as its dictionary followed by the raw data,
 * and hands the rest to writeScalar. Null pointers inside containers come out as the null object.
 * Reals are either rounded to a number of decimals or written in their shortest text, depending on
 * preserveRealPrecision_. Names and strings escape the bytes that would otherwise end or change
 * the token.
 */
#include "pdf_cos/cos_serializer.h"

#include "cos_nesting.h"
#include "pdf_cos/cos_exceptions.h"
#include "pdf_cos/cos_lexer.h"

#include <array>
#include <charconv>
#include <cmath>

namespace pdf {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

[[noreturn, gnu::noinline, gnu::cold]] void failTooDeep()
{
    throw ArgumentError("object", "nested too deeply to write (does a container contain itself?)");
}

void requireRoom(const detail::Nesting::Level& level)
{
    if (!level) {
        failTooDeep();
    }
}

void requireFinite(double value)
{
    if (!std::isfinite(value)) {
        throw ArgumentError("value", "must be finite", shortestRealText(value));
    }
}

// True when |value| lies exactly halfway between two multiples of 10^-decimals. Such a value has
// the fraction odd/2^(decimals+1) (10^d = 2^d · 5^d, and the half needs one more factor of two), so
// the test is exact: multiplying by a power of two never rounds.
bool isDecimalTie(double value, int decimals)
{
    // For 0.125 and 2 decimals this is 0.125 * 8 = 1, whole and odd, so a tie; 0.25 gives 2, which
    // is even, so none. A huge value may become infinite here; fmod then yields NaN and the answer
    // is no.
    const double scaled = std::ldexp(std::fabs(value), decimals + 1);
    return scaled == std::floor(scaled) && std::fmod(scaled, 2.0) == 1.0;
}

// Adds one unit in the last place of an unsigned decimal text ("1.999" -> "2.000").
void incrementLastDigit(std::string& text)
{
    // Goes from the right, turning each 9 into 0 and carrying on past the point until a digit can
    // take the one.
    for (std::size_t i = text.size(); i > 0; --i) {
        char& digit = text[i - 1];
        if (digit == '.') {
            continue;
        }
        if (digit != '9') {
            ++digit;
            return;
        }
        digit = '0';
    }
    // Reached only when every digit was a 9: "9.99" has become "0.00" and now turns into "10.00".
    text = '1' + text;
}

} // namespace

std::string CosSerializer::formatReal(double value, int decimals)
{
    requireFinite(value);
    if (decimals < 0 || decimals > 15) {
        throw RangeError::range(decimals, 0, 15, "decimals");
    }
    // Whole numbers keep a ".0" so that they read back as reals: 5 becomes "5.0". The bound keeps
    // the cast within 64 bits, and negative zero loses its sign in it.
    if (value == std::nearbyint(value) && (value == 0 || std::fabs(value) < 1e15)) {
        return std::to_string(static_cast<std::int64_t>(value)) + ".0";
    }
    // 10^308 in fixed notation needs 309 digits, plus sign, point and up to sixteen decimals.
    std::array<char, 340> buffer{};
    std::string text;
    // Ties are rounded away from zero by hand. For 0.125 and 2 decimals the text "0.125" loses its
    // 5 and "0.12" becomes "0.13". The work is done on the magnitude, so -0.125 gives "-0.13" once
    // the sign is put back.
    if (isDecimalTie(value, decimals)) {
        // A tie has exactly one more decimal, a 5: drop it and round the magnitude up.
        const auto result = std::to_chars(
            buffer.data(), buffer.data() + buffer.size(), std::fabs(value), std::chars_format::fixed, decimals + 1);
        text.assign(buffer.data(), result.ptr - 1);
        // Happens with 0 decimals: 2.5 is cut to "2.", then "2", and rounds to "3".
        if (text.back() == '.') {
            text.pop_back();
        }
        incrementLastDigit(text);
        if (value < 0) {
            text = '-' + text;
        }
    } else {
        const auto result =
            std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, decimals);
        text.assign(buffer.data(), result.ptr);
    }
    // Zeros may go only after a point; without this test "100" would shrink to "1". "2.500"
    // becomes "2.5", and a fraction that rounded to nothing, "0.000", ends as "0".
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0') {
            text.pop_back();
        }
        if (text.back() == '.') {
            text.pop_back();
        }
    }
    // Digits beyond the integer range read back only as a real: as an integer they are malformed.
    if (std::fabs(value) >= 0x1p63 && text.find('.') == std::string::npos) {
        // The limit, 2^63, is 9223372036854775808, one more than the largest signed 64-bit
        // integer.
        text += ".0";
    }
    return text;
}

std::string CosSerializer::formatRealExact(double value)
{
    requireFinite(value);
    return shortestRealText(value);
}

Bytes CosSerializer::serialize(const CosObject& object, bool preserveRealPrecision)
{
    Bytes out;
    CosSerializer(out, preserveRealPrecision).writeObject(object);
    return out;
}

void CosSerializer::writeObject(const CosObject& object) { write(object); }

void CosSerializer::writeIndirectObject(const CosIndirectObject& indirect)
{
    append(std::to_string(indirect.objectNumber));
    append(" ");
    append(std::to_string(indirect.generation));
    append(" obj\n");
    write(indirect.object ? *indirect.object : *CosNull::instance());
    append("\nendobj\n");
}

// Containers recurse here, so this frame stays small: the text of scalars is built elsewhere.
void CosSerializer::write(const CosObject& object)
{
    switch (object.kind()) {
    case CosKind::array: {
        // Held until the closing bracket is written, so the limit applies to depth and not to the
        // number of containers. It also ends the recursion for a container that contains itself.
        const detail::Nesting::Level level;
        requireRoom(level);
        out_.push_back('[');
        bool first = true;
        for (const auto& item : object.to<CosArray>()) {
            if (!first) {
                out_.push_back(' ');
            }
            first = false;
            write(item ? *item : *CosNull::instance());
        }
        out_.push_back(']');
        return;
    }
    case CosKind::dictionary: {
        const detail::Nesting::Level level;
        requireRoom(level);
        out_.push_back('<');
        out_.push_back('<');
        for (const auto& entry : object.to<CosDictionary>()) {
            out_.push_back(' ');
            writeName(entry.key);
            out_.push_back(' ');
            write(entry.value ? *entry.value : *CosNull::instance());
        }
        out_.push_back(' ');
        out_.push_back('>');
        out_.push_back('>');
        return;
    }
    case CosKind::stream: {
        const auto& stream = object.to<CosStream>();
        // Length is written as the dictionary holds it and is not derived from the data, so the
        // two must already agree.
        write(*stream.dictionary());
        writeStreamData(stream);
        return;
    }
    default:
        writeScalar(object);
        return;
    }
}

void CosSerializer::writeStreamData(const CosStream& stream)
{
    // PDF wants a line feed, or CR and LF, after the keyword, never a lone CR. The newline before
    // "endstream" is not part of the data, and the parser leaves it out when it reads the stream
    // back.
    append("\nstream\n");
    out_.insert(out_.end(), stream.data().begin(), stream.data().end());
    append("\nendstream");
}

void CosSerializer::writeScalar(const CosObject& object)
{
    switch (object.kind()) {
    case CosKind::null:
        append("null");
        return;
    case CosKind::boolean:
        append(object.to<CosBoolean>().value() ? "true" : "false");
        return;
    case CosKind::integer:
        append(std::to_string(object.to<CosInteger>().value()));
        return;
    case CosKind::real: {
        const double value = object.to<CosReal>().value();
        append(preserveRealPrecision_ ? formatRealExact(value) : formatReal(value));
        return;
    }
    case CosKind::name:
        writeName(object.to<CosName>().value());
        return;
    case CosKind::string:
        writeString(object.to<CosString>());
        return;
    case CosKind::reference: {
        const auto& reference = object.to<CosReference>();
        append(std::to_string(reference.objectNumber()));
        append(" ");
        append(std::to_string(reference.generation()));
        append(" R");
        return;
    }
    // Arrays, dictionaries and streams do not get here, as write handles them itself.
    default:
        return;
    }
}

void CosSerializer::writeName(std::string_view name)
{
    out_.push_back('/');
    for (const char c : name) {
        const auto byte = static_cast<std::uint8_t>(c);
        // Bytes 33 to 126 exclude the space, control bytes and everything above ASCII. '#' has to
        // be escaped because it introduces an escape, and a delimiter would end the name. "A B" is
        // written as /A#20B.
        const bool plain = byte >= 33 && byte <= 126 && byte != '#' && !CosLexer::isDelimiter(byte);
        if (plain) {
            out_.push_back(byte);
        } else {
            out_.push_back('#');
            out_.push_back(static_cast<std::uint8_t>(kHexDigits[byte >> 4]));
            out_.push_back(static_cast<std::uint8_t>(kHexDigits[byte & 0x0F]));
        }
    }
}

void CosSerializer::writeString(const CosString& string)
{
    if (string.isHex()) {
        out_.push_back('<');
        // Two digits for each byte, high half first, so the digit count is always even.
        for (const std::uint8_t byte : string.bytes()) {
            out_.push_back(static_cast<std::uint8_t>(kHexDigits[byte >> 4]));
            out_.push_back(static_cast<std::uint8_t>(kHexDigits[byte & 0x0F]));
        }
        out_.push_back('>');
        return;
    }
    out_.push_back('(');
    for (const std::uint8_t byte : string.bytes()) {
        switch (byte) {
        case '\n':
            append("\\n");
            break;
        // A bare carriage return inside a literal string reads back as a line feed in PDF, so it
        // has to be escaped to survive.
        case '\r':
            append("\\r");
            break;
        // Parentheses are escaped even when they balance, which saves matching them up: the bytes
        // a(b become (a\(b).
        case '(':
        case ')':
        case '\\':
            out_.push_back('\\');
            out_.push_back(byte);
            break;
        // Other bytes go out unchanged, including those above ASCII, so the result is binary data
        // and not text.
        default:
            out_.push_back(byte);
            break;
        }
    }
    out_.push_back(')');
}

} // namespace pdf
