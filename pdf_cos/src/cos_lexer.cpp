/*
 * Cuts PDF bytes into tokens, one for each call, moving an offset forward. The next byte after
 * whitespace and comments chooses a reader, which fills the token and leaves the offset just past
 * what it read. Token text views the source bytes where they can serve unchanged, so those bytes
 * must outlive the token; decoded text lives in the token itself. Bad syntax raises a
 * CosParseException with its position. An optional memo, which may outlast one scan, spares
 * reading the same long comment or endless string again.
 */
#include "pdf_cos/cos_lexer.h"

#include "cos_scan_memo.h"

#include "pdf_cos/cos_exceptions.h"
#include "pdf_cos/cos_object.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <unordered_map>

namespace pdf {
namespace {

// Regular is zero, so bytes that the table below does not set are regular.
enum ByteClass : std::uint8_t { kRegular = 0, kWhitespace = 1, kDelimiter = 2 };

constexpr std::array<std::uint8_t, 256> kByteClasses = [] {
    std::array<std::uint8_t, 256> classes{};
    // The length is given because the text starts with a NUL, at which a plain C string would end.
    for (const char c : std::string_view("\0\t\n\f\r ", 6)) {
        classes[static_cast<std::uint8_t>(c)] = kWhitespace;
    }
    for (const char c : std::string_view("()<>[]{}/%")) {
        classes[static_cast<std::uint8_t>(c)] = kDelimiter;
    }
    return classes;
}();

// Digits of a number beyond which the accumulating fast paths give way to text conversion.
constexpr int kMaxIntegerDigits = 18;
// Integers of up to 15 digits and powers of ten up to 1e15 are exact doubles, so one division
// gives the correctly rounded value.
constexpr int kMaxRealDigits = 15;
// The index is the count of fraction digits, which cannot exceed the 15 digits of the fast path;
// raising that limit needs more entries here.
constexpr std::array<double, 16> kPowersOfTen = {
    1.0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// The content-stream operators and the short keywords of file syntax: texts that exist once.
constexpr std::array<std::string_view, 76> kFixedKeywords = {"m", "l", "c", "v", "y", "re", "cm", "h", "S", "s", "f",
    "F", "f*", "B", "B*", "b", "b*", "n", "W", "W*", "q", "Q", "w", "J", "j", "M", "d", "gs", "ri", "i", "g", "G", "rg",
    "RG", "k", "K", "cs", "CS", "sc", "scn", "SC", "SCN", "BT", "ET", "Tf", "Td", "TD", "Tm", "T*", "TL", "Tc", "Tw",
    "Tz", "Ts", "Tr", "Tj", "'", "\"", "TJ", "Do", "BI", "ID", "EI", "sh", "BDC", "BMC", "EMC", "MP", "DP", "BX", "EX",
    "d0", "d1", "R", "obj", "end"};

struct FixedKeyword {
    std::int32_t code;
    std::string_view text;
};

// Sorted by code at compile time for the binary search in shortKeywordText, so the list above can
// stay in any order.
constexpr std::array<FixedKeyword, kFixedKeywords.size()> kFixedByCode = [] {
    std::array<FixedKeyword, kFixedKeywords.size()> table{};
    for (std::size_t i = 0; i < kFixedKeywords.size(); ++i) {
        table[i] = {cosKeywordCode(kFixedKeywords[i]), kFixedKeywords[i]};
    }
    std::sort(table.begin(), table.end(), [](const FixedKeyword& a, const FixedKeyword& b) { return a.code < b.code; });
    return table;
}();

// Other short keywords seen by this thread. Bounded and never evicting: a hostile stream of
// distinct keywords cannot grow it without limit, and texts handed out stay valid.
constexpr std::size_t kInternCapacity = 4096;
// An unordered_map does not move its elements when it grows, so views of the texts stay valid
// while the thread lives. Being per thread, it needs no lock.
thread_local std::unordered_map<std::int32_t, std::string> keywordIntern;

// Looks in the fixed table, then in this thread's texts. Both searches compare codes alone, so a
// code must stand for one text.
std::string_view shortKeywordText(std::int32_t code, std::string_view source)
{
    const auto* fixed = std::lower_bound(kFixedByCode.begin(), kFixedByCode.end(), code,
        [](const FixedKeyword& entry, std::int32_t value) { return entry.code < value; });
    if (fixed != kFixedByCode.end() && fixed->code == code) {
        return fixed->text;
    }
    const auto cached = keywordIntern.find(code);
    if (cached != keywordIntern.end()) {
        return cached->second;
    }
    if (keywordIntern.size() < kInternCapacity) {
        return keywordIntern.emplace(code, std::string(source)).first->second;
    }
    // The table is full: the view into the source serves, but lasts no longer than the source
    // bytes.
    return source;
}

[[noreturn]] void throwMalformed(std::string_view text, std::size_t offset)
{
    throw CosParseException("malformed number \"" + std::string(text) + "\"", offset);
}

// A sign-less tail must not start with another sign: the conversions below would take it.
bool startsWithSign(std::string_view text) { return !text.empty() && (text[0] == '+' || text[0] == '-'); }

// Handles what the fast path of readNumber turns down: over 18 digits, no digits, or a stray sign.
// The plus is stripped because from_chars does not accept one. A lone sign and a value beyond 64
// bits are malformed.
std::int64_t integerFromText(std::string_view text, std::size_t offset)
{
    // One optional sign, then digits only: "+-1" has two signs and is malformed.
    std::string_view digits = text;
    if (!digits.empty() && digits[0] == '+') {
        digits.remove_prefix(1);
    }
    const std::string_view magnitude = digits.substr(!digits.empty() && digits[0] == '-' && text[0] != '+' ? 1 : 0);
    std::int64_t value = 0;
    if (!magnitude.empty() && !startsWithSign(magnitude)) {
        // The minus goes into the conversion, so that the lowest 64-bit value, whose magnitude has
        // no positive counterpart, can be read.
        const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // A conversion that stops early leaves text over: "1-2" yields 1 but ends at the sign and
        // is malformed.
        if (result.ec == std::errc() && result.ptr == digits.data() + digits.size()) {
            return value;
        }
    }
    throwMalformed(text, offset);
}

// Takes the reals that the fast path turns down. Zeros are put around a bare point first, so "-.5"
// converts as "0.5" and "." as "0.0"; the sign is applied afterwards. The fixed format admits no
// exponent.
double realFromText(std::string_view text, std::size_t offset)
{
    std::string_view body = text;
    const bool negative = !body.empty() && body[0] == '-';
    if (startsWithSign(body)) {
        body.remove_prefix(1);
    }
    if (!startsWithSign(body)) {
        std::string normalised;
        if (!body.empty() && body.front() == '.') {
            normalised += '0';
        }
        normalised += body;
        if (!normalised.empty() && normalised.back() == '.') {
            normalised += '0';
        }
        double value = 0;
        const auto result = std::from_chars(normalised.data(), normalised.data() + normalised.size(), value,
            std::chars_format::fixed);
        // Must have used the whole text: "1.2.3" stops at the second point and is malformed.
        if (result.ptr == normalised.data() + normalised.size()) {
            if (result.ec == std::errc()) {
                return negative ? -value : value;
            }
            // Out of range: below the smallest double it is zero; beyond the largest it would be an
            // infinity, which no writer could put back into a file, so it stays malformed.
            if (result.ec == std::errc::result_out_of_range && normalised.starts_with("0.")) {
                return negative ? -0.0 : 0.0;
            }
        }
    }
    throwMalformed(text, offset);
}

void appendByteList(std::string& out, ByteView bytes)
{
    out += '[';
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) {
            out += ", ";
        }
        out += std::to_string(bytes[i]);
    }
    out += ']';
}

} // namespace

std::string_view cosTokenTypeName(CosTokenType type)
{
    // Indexed by the enumerator's value, so the names must keep the order of CosTokenType.
    constexpr std::array<std::string_view, 11> names = {"integer", "real", "string", "hexString", "name", "arrayOpen",
        "arrayClose", "dictOpen", "dictClose", "keyword", "eof"};
    return names[static_cast<std::size_t>(type)];
}

// The base of the other fill methods: it wipes the view, ownership and keyword code left by an
// earlier token. Numbers and storage are not wiped, so the type decides which field may be read.
void CosToken::fillPlain(CosTokenType type, std::size_t offset)
{
    type_ = type;
    offset_ = offset;
    owned_ = false;
    keywordCode_ = -1;
    view_ = {};
}

void CosToken::fillInteger(std::size_t offset, std::int64_t value)
{
    fillPlain(CosTokenType::integer, offset);
    integer_ = value;
}

void CosToken::fillReal(std::size_t offset, double value)
{
    fillPlain(CosTokenType::real, offset);
    real_ = value;
}

void CosToken::fillView(CosTokenType type, std::size_t offset, std::string_view view)
{
    fillPlain(type, offset);
    view_ = view;
}

// The caller appends the decoded text to the returned string, which a reused token can fill
// without a new allocation. If the reader throws halfway, the token holds partial text and must
// not be used.
std::string& CosToken::fillOwned(CosTokenType type, std::size_t offset)
{
    fillPlain(type, offset);
    owned_ = true;
    storage_.clear();
    return storage_;
}

void CosToken::fillKeyword(std::size_t offset, std::string_view text, std::int32_t code)
{
    fillView(CosTokenType::keyword, offset, text);
    // Set after fillView, which resets the code to -1.
    keywordCode_ = code;
}

// Strings are shown as byte numbers because they may hold unprintable data: "AB" at offset 5 gives
// "CosToken(string [65, 66] @5)".
std::string CosToken::toString() const
{
    std::string out = "CosToken(";
    out += cosTokenTypeName(type_);
    switch (type_) {
    case CosTokenType::integer:
        out += ' ' + std::to_string(integer_);
        break;
    case CosTokenType::real:
        out += ' ' + shortestRealText(real_);
        break;
    case CosTokenType::string:
    case CosTokenType::hexString:
        out += ' ';
        appendByteList(out, bytesValue());
        break;
    case CosTokenType::name:
    case CosTokenType::keyword:
        out += ' ';
        out += textValue();
        break;
    default:
        break;
    }
    out += " @" + std::to_string(offset_) + ")";
    return out;
}

bool CosLexer::isWhitespace(std::uint8_t byte) { return kByteClasses[byte] == kWhitespace; }
bool CosLexer::isDelimiter(std::uint8_t byte) { return kByteClasses[byte] == kDelimiter; }
bool CosLexer::isRegular(std::uint8_t byte) { return kByteClasses[byte] == kRegular; }

void CosLexer::skipWhitespaceAndComments()
{
    const std::size_t size = bytes_.size();
    while (offset_ < size) {
        const std::uint8_t byte = bytes_[offset_];
        if (kByteClasses[byte] == kWhitespace) {
            ++offset_;
        } else if (byte == '%') {
            // A scan may start at a percent sign inside a comment already measured. Its end is the
            // same, so jumping there keeps repeated scans of one long comment from reading it each
            // time.
            if (memo_ != nullptr && offset_ >= memo_->commentStart && offset_ < memo_->commentEnd) {
                offset_ = memo_->commentEnd;
                continue;
            }
            const std::size_t start = offset_;
            // Stops on the line end without taking it; the outer loop then skips it as whitespace.
            while (offset_ < size && bytes_[offset_] != '\r' && bytes_[offset_] != '\n') {
                ++offset_;
            }
            if (memo_ != nullptr) {
                memo_->commentStart = start;
                memo_->commentEnd = offset_;
            }
        } else {
            return;
        }
    }
}

// The memo is held by pointer and must live as long as the lexer uses it.
void CosLexer::setScanMemo(detail::ScanMemo& memo)
{
    memo.bind(bytes_);
    memo_ = &memo;
}

// From closeAfter on, the failed scan met no closing parenthesis that could end a string, so a
// string starting there cannot end either. For "(a(b)c" the last one is at 4, and the memo gets 5.
// The smallest such offset is kept, as it covers the most starts.
void CosLexer::failUnterminatedString(std::size_t start, std::size_t closeAfter)
{
    if (memo_ != nullptr && (!memo_->unterminatedFrom || closeAfter < *memo_->unterminatedFrom)) {
        memo_->unterminatedFrom = closeAfter;
    }
    throw CosParseException("unterminated string", start);
}

// Takes at most one line end, with CR LF counting as one; at other bytes it does nothing.
void CosLexer::skipEol()
{
    if (offset_ < bytes_.size() && bytes_[offset_] == '\r') {
        ++offset_;
        if (offset_ < bytes_.size() && bytes_[offset_] == '\n') {
            ++offset_;
        }
    } else if (offset_ < bytes_.size() && bytes_[offset_] == '\n') {
        ++offset_;
    }
}

CosToken CosLexer::nextToken()
{
    CosToken token;
    nextToken(token);
    return token;
}

// Fills the caller's token, so a loop can reuse one. At the end it gives eof, again on each
// further call. After a stray ")" or ">" or a broken string the offset has not moved, so a caller
// that wants to go on must move it, or the same error returns.
CosToken& CosLexer::nextToken(CosToken& token)
{
    skipWhitespaceAndComments();
    const std::size_t size = bytes_.size();
    if (offset_ >= size) {
        // The offset may have been set past the end; it is brought back so that the eof token
        // reports the size.
        offset_ = size;
        token.fillPlain(CosTokenType::eof, size);
        return token;
    }
    const std::uint8_t byte = bytes_[offset_];
    switch (byte) {
    case '(':
        readLiteralString(token);
        break;
    case ')':
        throw CosParseException("unexpected \")\"", offset_);
    case '/':
        readName(token);
        break;
    case '<':
        // One byte of lookahead tells a dictionary from a hex string.
        if (offset_ + 1 < size && bytes_[offset_ + 1] == '<') {
            token.fillPlain(CosTokenType::dictOpen, offset_);
            offset_ += 2;
        } else {
            readHexString(token);
        }
        break;
    case '>':
        if (offset_ + 1 < size && bytes_[offset_ + 1] == '>') {
            token.fillPlain(CosTokenType::dictClose, offset_);
            offset_ += 2;
            break;
        }
        throw CosParseException("unexpected \">\"", offset_);
    case '[':
        token.fillPlain(CosTokenType::arrayOpen, offset_++);
        break;
    case ']':
        token.fillPlain(CosTokenType::arrayClose, offset_++);
        break;
    case '{':
        // Braces are delimiters and stand alone: "{add}" gives three keywords.
        token.fillKeyword(offset_++, "{", -1);
        break;
    case '}':
        token.fillKeyword(offset_++, "}", -1);
        break;
    // A token that starts like a number is read as one; "12abc" gives the integer 12 and then the
    // keyword "abc".
    case '+':
    case '-':
    case '.':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
        readNumber(token);
        break;
    default:
        readKeyword(token);
        break;
    }
    return token;
}

// One pass gathers the digits as an integer and counts those after the point: "-12.50" gives 1250
// with two fraction digits, and 1250 / 100 negated is -12.5. Longer or odd forms go to the text
// conversions.
void CosLexer::readNumber(CosToken& token)
{
    const std::size_t start = offset_;
    const std::size_t size = bytes_.size();
    std::size_t position = start;
    const bool negative = bytes_[position] == '-';
    if (negative || bytes_[position] == '+') {
        ++position;
    }
    std::uint64_t accumulated = 0;
    int digits = 0;
    int fractionDigits = 0;
    bool point = false;
    bool malformed = false;
    for (; position < size; ++position) {
        const std::uint8_t byte = bytes_[position];
        if (byte >= '0' && byte <= '9') {
            // 18 digits fit a signed 64-bit integer. Further ones are counted but not added, which
            // avoids overflow and sends the number to the slow path.
            if (digits < kMaxIntegerDigits) {
                accumulated = accumulated * 10 + (byte - '0');
            }
            ++digits;
            fractionDigits += point ? 1 : 0;
        } else if (byte == '.') {
            // A second point or a later sign does not end the run, so the error can quote the
            // whole text.
            malformed = malformed || point;
            point = true;
        } else if (byte == '+' || byte == '-') {
            malformed = true;
        } else {
            break;
        }
    }
    // Set before the conversions, which may throw: a malformed number is already behind the offset
    // when the error reaches the caller.
    offset_ = position;
    if (!point) {
        if (!malformed && digits >= 1 && digits <= kMaxIntegerDigits) {
            const auto magnitude = static_cast<std::int64_t>(accumulated);
            token.fillInteger(start, negative ? -magnitude : magnitude);
            return;
        }
        token.fillInteger(start, integerFromText(stringView(bytes_.subspan(start, position - start)), start));
        return;
    }
    // A lone point has no digits and goes to realFromText, which reads it as zero.
    if (!malformed && digits >= 1 && digits <= kMaxRealDigits) {
        const double magnitude = static_cast<double>(accumulated) / kPowersOfTen[static_cast<std::size_t>(fractionDigits)];
        // Negation flips the sign bit, so "-0.0" and "-." stay negative zero.
        token.fillReal(start, negative ? -magnitude : magnitude);
        return;
    }
    token.fillReal(start, realFromText(stringView(bytes_.subspan(start, position - start)), start));
}

// The name runs to the next whitespace or delimiter; a slash with nothing after it gives an empty
// name. Without a "#" the source bytes are the name and need no copy.
void CosLexer::readName(CosToken& token)
{
    const std::size_t start = offset_;
    std::size_t end = start + 1;
    const std::size_t size = bytes_.size();
    bool escaped = false;
    while (end < size && kByteClasses[bytes_[end]] == kRegular) {
        escaped = escaped || bytes_[end] == '#';
        ++end;
    }
    offset_ = end;
    if (!escaped) {
        token.fillView(CosTokenType::name, start, stringView(bytes_.subspan(start + 1, end - start - 1)));
        return;
    }
    std::string& text = token.fillOwned(CosTokenType::name, start);
    for (std::size_t i = start + 1; i < end; ++i) {
        const std::uint8_t byte = bytes_[i];
        // Hex digits are regular bytes, so both lie inside the run when they exist at all.
        if (byte == '#' && i + 2 < end) {
            const int high = hexValue(bytes_[i + 1]);
            const int low = hexValue(bytes_[i + 2]);
            // "/A#20B" becomes "A B". A "#" without two hex digits after it, as in "/A#4", stays
            // as written.
            if (high >= 0 && low >= 0) {
                text += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        text += static_cast<char>(byte);
    }
}

// Reads in two stages: the first looks for the end and returns a view, the second starts at the
// first backslash or CR and decodes into the token. Depth and position carry over between them.
// Balanced parentheses belong to the value: "(a(b)c)" gives "a(b)c".
void CosLexer::readLiteralString(CosToken& token)
{
    const std::size_t start = offset_;
    const std::size_t size = bytes_.size();
    // An earlier scan showed that no string from here on ends, so a run of opening parentheses
    // does not cost a scan to the end for each one.
    if (memo_ != nullptr && memo_->unterminatedFrom && start >= *memo_->unterminatedFrom) {
        throw CosParseException("unterminated string", start);
    }
    std::size_t position = start + 1;
    int depth = 1;
    // Just past the last closing parenthesis met, for the memo when the string never ends.
    std::size_t closeAfter = start;
    // Most strings hold no escape and no CR: then the value is the source bytes themselves.
    for (; position < size; ++position) {
        const std::uint8_t byte = bytes_[position];
        if (byte == '(') {
            ++depth;
        } else if (byte == ')') {
            if (--depth == 0) {
                token.fillView(CosTokenType::string, start, stringView(bytes_.subspan(start + 1, position - start - 1)));
                offset_ = position + 1;
                return;
            }
            closeAfter = position + 1;
        } else if (byte == '\\' || byte == '\r') {
            // Position stays on this byte, which the second stage must decode.
            break;
        }
    }
    std::string& out = token.fillOwned(CosTokenType::string, start);
    // Copies what the first stage passed over, without the opening parenthesis.
    out.assign(stringView(bytes_.subspan(start + 1, position - start - 1)));
    while (position < size) {
        const std::uint8_t byte = bytes_[position++];
        if (byte == '(') {
            ++depth;
            out += '(';
        } else if (byte == ')') {
            if (--depth == 0) {
                offset_ = position;
                return;
            }
            closeAfter = position;
            out += ')';
        } else if (byte == '\r') {
            // An unescaped CR or CR LF in a string counts as a single line feed.
            out += '\n';
            if (position < size && bytes_[position] == '\n') {
                ++position;
            }
        } else if (byte != '\\') {
            out += static_cast<char>(byte);
        } else {
            // A backslash as the last byte escapes nothing; the string is unterminated.
            if (position >= size) {
                break;
            }
            const std::uint8_t escape = bytes_[position++];
            switch (escape) {
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            // A backslash before a line end continues the string on the next line and adds
            // nothing.
            case '\n':
                break;
            case '\r':
                if (position < size && bytes_[position] == '\n') {
                    ++position;
                }
                break;
            default:
                if (escape >= '0' && escape <= '7') {
                    int value = escape - '0';
                    // At most three octal digits: "\0533" is 43, a plus sign, followed by the
                    // digit 3.
                    for (int more = 0; more < 2 && position < size && bytes_[position] >= '0' && bytes_[position] <= '7';
                         ++more) {
                        value = value * 8 + (bytes_[position++] - '0');
                    }
                    // Three digits can exceed a byte; the high bit is dropped, so "\777" (511)
                    // gives 255.
                    out += static_cast<char>(value & 0xFF);
                } else {
                    // Drops the backslash and keeps the byte. This also serves escaped parentheses
                    // and backslashes, which therefore leave the depth alone.
                    out += static_cast<char>(escape);
                }
                break;
            }
        }
    }
    // Reached from both stages: when the first runs out of bytes, the loop above does not start.
    failUnterminatedString(start, closeAfter);
}

// Pairs hex digits into bytes, with pending holding the first digit of a pair or -1. The offset
// moves on success alone.
void CosLexer::readHexString(CosToken& token)
{
    const std::size_t start = offset_;
    const std::size_t size = bytes_.size();
    std::string& out = token.fillOwned(CosTokenType::hexString, start);
    int pending = -1;
    for (std::size_t position = start + 1; position < size; ++position) {
        const std::uint8_t byte = bytes_[position];
        if (byte == '>') {
            if (pending >= 0) {
                // A missing last digit counts as zero: "<901FA>" gives the bytes 90, 1F and A0.
                out += static_cast<char>(pending << 4);
            }
            offset_ = position + 1;
            return;
        }
        // Whitespace may stand anywhere, even between the two digits of a byte.
        if (kByteClasses[byte] == kWhitespace) {
            continue;
        }
        const int value = hexValue(byte);
        if (value < 0) {
            throw CosParseException("invalid hex digit in string", position);
        }
        if (pending < 0) {
            pending = value;
        } else {
            out += static_cast<char>(pending * 16 + value);
            pending = -1;
        }
    }
    throw CosParseException("unterminated hex string", start);
}

// The first byte is taken untested, because nextToken has already dealt with whitespace and
// delimiters; this guarantees progress.
void CosLexer::readKeyword(CosToken& token)
{
    const std::size_t start = offset_;
    const std::size_t size = bytes_.size();
    std::size_t end = start + 1;
    while (end < size && kByteClasses[bytes_[end]] == kRegular) {
        ++end;
    }
    offset_ = end;
    const std::string_view text = stringView(bytes_.subspan(start, end - start));
    // Longer keywords such as "endobj" carry no code and must be told apart by text, which views
    // the source. Shorter ones get a code for quick comparison and a shared text.
    if (text.size() > 3) {
        token.fillKeyword(start, text, -1);
        return;
    }
    const std::int32_t code = cosKeywordCode(text);
    token.fillKeyword(start, shortKeywordText(code, text), code);
}

} // namespace pdf
