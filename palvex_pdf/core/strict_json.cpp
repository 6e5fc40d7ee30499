/*
 * Turns JSON text into an ordered value and back, with helpers that measure text, narrow integers
 * and wipe strings. A parse runs through parseWith, which lets a StrictReader walk one cursor over
 * the bytes: value picks a reader from the first byte, and object and array call value again one
 * level deeper. A failure anywhere records its message and offset in the reader and unwinds to
 * parseWith, which throws the FormatException callers see. Writing goes through the JSON library's
 * serializer, either into an ordinary string or straight into a SecureBytes.
 */
#include "palvex_pdf/core/strict_json.h"

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/secure_bytes.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <memory>
#include <unordered_set>
#include <vector>

namespace app {
namespace {

// A recursive-descent reader of RFC 8259 JSON that builds the value in place. It refuses what a
// DOM parser would silently take (a duplicate key overwriting an earlier one) and reads the large
// files of the library in one pass over the bytes: runs of plain string bytes are copied whole
// and no per-character token record is kept.
class StrictReader {
public:
    // The reader keeps pointers into the text and copies none of it up front, so the text must
    // outlive the reader. A null `elements` means that no array is streamed.
    StrictReader(const char* begin, const char* end, int maxDepth, const StrictJsonElements* elements)
        : begin_(begin), at_(begin), end_(end), maxDepth_(maxDepth), elements_(elements)
    {
    }

    OrderedJson document()
    {
        // A UTF-8 byte-order mark may open the text; any other use of its first byte is an error.
        if (end_ - at_ >= 1 && static_cast<unsigned char>(*at_) == 0xEF) {
            // The length is tested before the second and third bytes are read, since the text may
            // end after the first.
            if (end_ - at_ < 3 || static_cast<unsigned char>(at_[1]) != 0xBB || static_cast<unsigned char>(at_[2]) != 0xBF) {
                fail("invalid BOM; must be 0xEF 0xBB 0xBF if given");
            }
            at_ += 3;
        }
        OrderedJson root = value(0);
        skipSpace();
        // A NUL after the value ends the text, as it always has for this reader: a file whose tail
        // a crash left zero-filled still reads.
        if (at_ != end_ && *at_ != '\0') {
            fail("unexpected content after the value");
        }
        return root;
    }

    [[nodiscard]] const std::string& error() const { return error_; }
    [[nodiscard]] qint64 offset() const { return offset_; }

    struct Failed {};

private:
    // Up to this many members, a duplicate is looked for among the members themselves; beyond,
    // in a set, so that a huge object stays linear without allocating for every small one.
    static constexpr std::size_t kScannedMembers = 16;

    // The offset is wherever the cursor stands at the call, counted in bytes from the start of the
    // text, including a byte-order mark. A duplicate key is therefore reported just past its
    // closing quote. Failed carries nothing itself; the details stay in the reader, which has to
    // outlive the throw.
    [[noreturn]] void fail(std::string message)
    {
        error_ = std::move(message);
        offset_ = at_ - begin_;
        throw Failed{};
    }

    void skipSpace()
    {
        while (at_ != end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) {
            ++at_;
        }
    }

    // Compares just the word's own length. In "truex" the first four bytes pass here, and the 'x'
    // is then refused by whoever reads on: closes inside a container, document at the top.
    void literal(std::string_view word)
    {
        if (static_cast<std::size_t>(end_ - at_) < word.size() || std::string_view(at_, word.size()) != word) {
            fail("invalid literal");
        }
        at_ += word.size();
    }

    // Looks at the first byte without consuming it, so the reader chosen finds the cursor on its
    // own opening character. Whitespace after the value is left for the caller to skip.
    OrderedJson value(int depth)
    {
        skipSpace();
        if (at_ == end_) {
            fail("unexpected end of input");
        }
        switch (*at_) {
        case '{':
            return object(depth);
        case '[':
            return array(depth, nullptr);
        case '"': {
            std::string text;
            string(text);
            return OrderedJson(std::move(text));
        }
        case 't':
            literal("true");
            return OrderedJson(true);
        case 'f':
            literal("false");
            return OrderedJson(false);
        case 'n':
            literal("null");
            return OrderedJson(nullptr);
        default:
            return number();
        }
    }

    // Steps into a container; true when it closes at once.
    bool enter(int depth, char close)
    {
        // The root has depth 0, so with maxDepth 2 the text [[1]] passes, its arrays being at
        // depths 0 and 1, while a third level fails. With maxDepth 0 just scalars are accepted.
        // This limit also bounds the recursion, and with it the stack a hostile text can use.
        if (depth >= maxDepth_) {
            fail("nesting too deep");
        }
        ++at_;
        skipSpace();
        return takeIf(close);
    }

    bool takeIf(char c)
    {
        if (at_ != end_ && *at_ == c) {
            ++at_;
            return true;
        }
        return false;
    }

    // After a member or an element: true when `close` ends the container, false when a comma
    // announces the next one.
    bool closes(char close)
    {
        // A comma sends the caller round its loop, where a member name or a value is required.
        // That is how a trailing comma gets refused: in [1,] the value reader meets ']' and
        // reports an invalid value.
        skipSpace();
        if (takeIf(',')) {
            return false;
        }
        if (takeIf(close)) {
            return true;
        }
        fail(std::string("expected ',' or '") + close + "'");
    }

    OrderedJson object(int depth)
    {
        OrderedJson result = OrderedJson::object();
        if (enter(depth, '}')) {
            return result;
        }
        // Works on the underlying container so that members can be appended directly further down.
        auto& members = result.get_ref<OrderedJson::object_t&>();
        std::unique_ptr<std::unordered_set<std::string>> manyKeys;
        for (;;) {
            skipSpace();
            if (at_ == end_ || *at_ != '"') {
                fail("expected a member name");
            }
            std::string key;
            string(key);
            // Tested before the member's value is read, so a repeated key fails without its value
            // being parsed or any of its elements handed over.
            if (isDuplicate(members, manyKeys, key)) {
                fail("duplicate key \"" + key + "\"");
            }
            skipSpace();
            if (!takeIf(':')) {
                fail("expected ':'");
            }
            skipSpace();
            // Streaming applies to the root object's own members, and just when the value opens
            // with '['; another kind of value takes the ordinary path. The key is compared after
            // its escapes are decoded. Passing depth + 1 on both paths keeps the nesting limit the
            // same with and without streaming.
            OrderedJson member = depth == 0 && elements_ != nullptr && at_ != end_ && *at_ == '[' && key == elements_->member
                                     ? array(depth + 1, &elements_->onElement)
                                     : value(depth + 1);
            // The key is unique: append instead of letting the map search its members again.
            members.OrderedJson::object_t::Container::emplace_back(std::move(key), std::move(member));
            if (closes('}')) {
                return result;
            }
        }
    }

    // Call it once for each new key, before the member is appended: once the set exists, the test
    // itself records the key. With 16 members present, the 17th key builds the set from those 16
    // and is then inserted; later keys cost one insertion each.
    static bool isDuplicate(const OrderedJson::object_t& members, std::unique_ptr<std::unordered_set<std::string>>& manyKeys, const std::string& key)
    {
        if (!manyKeys && members.size() < kScannedMembers) {
            return std::any_of(members.begin(), members.end(), [&key](const auto& member) { return member.first == key; });
        }
        if (!manyKeys) {
            manyKeys = std::make_unique<std::unordered_set<std::string>>();
            for (const auto& member : members) {
                manyKeys->insert(member.first);
            }
        }
        // insert reports false when the key was already there, which makes it a duplicate.
        return !manyKeys->insert(key).second;
    }

    // With `handOver`, each element goes to it as soon as it is read and the array stays empty.
    OrderedJson array(int depth, const std::function<void(OrderedJson&&)>* handOver)
    {
        OrderedJson result = OrderedJson::array();
        if (enter(depth, ']')) {
            return result;
        }
        auto& elements = result.get_ref<OrderedJson::array_t&>();
        for (;;) {
            // An element is read to its end before it is handed over, so the callback gets
            // complete values. An exception from the callback is not a Failed and leaves the parse
            // unchanged.
            if (handOver != nullptr) {
                (*handOver)(value(depth + 1));
            } else {
                elements.push_back(value(depth + 1));
            }
            if (closes(']')) {
                return result;
            }
        }
    }

    // Reads four hexadecimal digits, shifting in four bits for each: "00e9" gives 0xE9. The cursor
    // moves before the digit is judged, so a bad digit is reported one byte past itself.
    unsigned hexQuad()
    {
        if (end_ - at_ < 4) {
            fail("truncated \\u escape");
        }
        unsigned code = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = *at_++;
            code <<= 4;
            if (c >= '0' && c <= '9') {
                code |= static_cast<unsigned>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                code |= static_cast<unsigned>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                code |= static_cast<unsigned>(c - 'A' + 10);
            } else {
                fail("invalid \\u escape");
            }
        }
        return code;
    }

    // Spreads the code point over one to four bytes, six bits in each continuation byte. 0xE9
    // becomes C3 A9: 0xE9 >> 6 is 3, and the low six bits are 0x29. Surrogates must be combined or
    // refused beforehand, as escape does; nothing here checks for them.
    static void appendUtf8(std::string& out, unsigned code)
    {
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }

    void escape(std::string& out)
    {
        ++at_; // the backslash
        if (at_ == end_) {
            fail("truncated escape");
        }
        // The two-character escapes and what each stands for, in the same order.
        static constexpr std::string_view kEscapes = "\"\\/bfnrt";
        static constexpr std::string_view kMeanings = "\"\\/\b\f\n\r\t";
        const char c = *at_++;
        // The position found in one table indexes the other: 'n' is at 5 in kEscapes, and
        // kMeanings[5] is the newline. Both tables must keep the same length and order.
        if (const std::size_t which = kEscapes.find(c); which != std::string_view::npos) {
            out.push_back(kMeanings[which]);
            return;
        }
        if (c != 'u') {
            fail("invalid escape");
        }
        unsigned code = hexQuad();
        // A low surrogate is valid just as the second half of a pair, which is consumed below, so
        // meeting one first is an error.
        if (code >= 0xDC00 && code <= 0xDFFF) {
            fail("a low surrogate without its high surrogate");
        }
        if (code >= 0xD800 && code <= 0xDBFF) {
            if (end_ - at_ < 2 || at_[0] != '\\' || at_[1] != 'u') {
                fail("a high surrogate without its low surrogate");
            }
            at_ += 2;
            const unsigned low = hexQuad();
            if (low < 0xDC00 || low > 0xDFFF) {
                fail("a high surrogate without its low surrogate");
            }
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        appendUtf8(out, code);
    }

    // One multi-byte UTF-8 sequence, checked as RFC 3629 allows it: no overlong forms, no
    // surrogates, nothing above U+10FFFF.
    void multiByte(std::string& out)
    {
        const auto byte = [this](std::ptrdiff_t i) { return static_cast<unsigned char>(at_[i]); };
        const unsigned char lead = byte(0);
        int length = 0;
        // Bounds for the second byte, narrowed below for four leads. After E0 it starts at A0 and
        // after F0 at 90, since lower values would be overlong; after ED it stops at 9F, short of
        // the surrogates; after F4 it stops at 8F, the top of Unicode. Leads C0 and C1 could form
        // just overlong sequences and match no branch.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            fail("invalid UTF-8 byte");
        }
        // The length comes first, so that no byte past the end is read when a sequence is cut off.
        if (end_ - at_ < length || byte(1) < low || byte(1) > high) {
            fail("invalid UTF-8 byte");
        }
        for (int i = 2; i < length; ++i) {
            if (byte(i) < 0x80 || byte(i) > 0xBF) {
                fail("invalid UTF-8 byte");
            }
        }
        // Copied as it stands once the whole sequence has passed; no decoding is needed because
        // the output is UTF-8 too.
        out.append(at_, static_cast<std::size_t>(length));
        at_ += length;
    }

    // Appends the decoded text to `out` and leaves the cursor after the closing quote. Each round
    // copies a run of plain ASCII in one piece, then deals with the byte that stopped it: the end
    // quote, an escape, a multi-byte sequence or an error.
    void string(std::string& out)
    {
        ++at_; // the opening quote
        for (;;) {
            const char* run = at_;
            while (at_ != end_) {
                // Read as unsigned because a plain char may be signed; a byte from 0x80 up would
                // then be negative and count as a control character.
                const auto c = static_cast<unsigned char>(*at_);
                if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') {
                    break;
                }
                ++at_;
            }
            out.append(run, static_cast<std::size_t>(at_ - run));
            if (at_ == end_) {
                fail("unterminated string");
            }
            const auto c = static_cast<unsigned char>(*at_);
            if (c == '"') {
                ++at_;
                return;
            }
            if (c == '\\') {
                escape(out);
            } else if (c < 0x20) {
                fail("control character in a string");
            } else {
                multiByte(out);
            }
        }
    }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    // Checks the JSON grammar by hand first and converts afterwards, since the library conversions
    // accept forms JSON does not, such as "inf". The cursor ends up just past the number, and the
    // conversions see exactly the token between `start` and the cursor.
    OrderedJson number()
    {
        const char* start = at_;
        const bool negative = at_ != end_ && *at_ == '-';
        if (negative) {
            ++at_;
        }
        // Also the place where a byte that can start no JSON value ends up, as value sends
        // whatever it does not recognise here.
        if (at_ == end_ || !isDigit(*at_)) {
            fail("invalid value");
        }
        // No leading zeros: "0" stands alone before the fraction or exponent.
        if (*at_ == '0') {
            // For "01" the number ends after the zero, and the leftover "1" is refused by closes
            // or document.
            ++at_;
        } else {
            while (at_ != end_ && isDigit(*at_)) {
                ++at_;
            }
        }
        bool integral = true;
        if (at_ != end_ && *at_ == '.') {
            integral = false;
            ++at_;
            if (at_ == end_ || !isDigit(*at_)) {
                fail("invalid number: digits must follow '.'");
            }
            while (at_ != end_ && isDigit(*at_)) {
                ++at_;
            }
        }
        if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
            integral = false;
            ++at_;
            if (at_ != end_ && (*at_ == '+' || *at_ == '-')) {
                ++at_;
            }
            if (at_ == end_ || !isDigit(*at_)) {
                fail("invalid number: digits must follow the exponent");
            }
            while (at_ != end_ && isDigit(*at_)) {
                ++at_;
            }
        }
        // Integers keep their kind while they fit: unsigned without a sign, signed with one; a
        // bigger one is read as a floating-point number.
        if (integral) {
            // from_chars reports an overflow instead of wrapping, and the code then falls through
            // to the floating-point reading. 18446744073709551615 stays an unsigned integer; one
            // more becomes a double and loses exactness.
            if (!negative) {
                std::uint64_t v = 0;
                const auto [end, error] = std::from_chars(start, at_, v);
                if (error == std::errc() && end == at_) {
                    return OrderedJson(v);
                }
            } else {
                std::int64_t v = 0;
                const auto [end, error] = std::from_chars(start, at_, v);
                if (error == std::errc() && end == at_) {
                    return OrderedJson(v);
                }
            }
        }
        // The C locale's reading whatever locale the process runs in: a comma never decides.
        static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
        // strtod_l needs a terminating NUL, which the text view does not promise, so the token is
        // copied.
        const std::string token(start, at_);
        const double v = strtod_l(token.c_str(), nullptr, cLocale);
        // 1e400 converts to infinity, which JSON cannot express, so it is an error. A number too
        // small for a double is not: it comes out as zero or a tiny value.
        if (!std::isfinite(v)) {
            fail("number overflow parsing '" + token + "'");
        }
        return OrderedJson(v);
    }

    const char* begin_;
    const char* at_;
    const char* end_;
    int maxDepth_;
    const StrictJsonElements* elements_;
    std::string error_;
    qint64 offset_ = 0;
};

// The serializer's output, appended to a buffer that wipes whatever storage it outgrows.
class SecureJsonOutput : public nlohmann::detail::output_adapter_protocol<char> {
public:
    // Holds a reference, so the buffer must outlive the serializer that writes through this
    // adapter.
    explicit SecureJsonOutput(SecureBytes& out) : out_(out) {}
    void write_character(char c) override { out_.append(QByteArrayView(&c, 1)); }
    void write_characters(const char* s, std::size_t length) override { out_.append(QByteArrayView(s, static_cast<qsizetype>(length))); }

private:
    SecureBytes& out_;
};

void wipeString(std::string& text)
{
    if (!text.empty()) {
        // Must come before clear, which resets the length but leaves the characters in memory.
        // OPENSSL_cleanse is used because a plain memset on data about to be dropped may be
        // optimised away.
        OPENSSL_cleanse(text.data(), text.size());
    }
    text.clear();
}

} // namespace

namespace {

OrderedJson parseWith(QByteArrayView text, int maxDepth, const StrictJsonElements* elements)
{
    StrictReader reader(text.data(), text.data() + text.size(), maxDepth, elements);
    try {
        return reader.document();
    } catch (const StrictReader::Failed&) {
        // Failed stops here, and callers deal with FormatException alone. The reader is declared
        // outside the try so that its message and offset are still available.
        throw FormatException(QStringLiteral("invalid JSON: ") + QString::fromStdString(reader.error()), reader.offset());
    }
}

} // namespace

OrderedJson parseStrictJson(QByteArrayView text, int maxDepth) { return parseWith(text, maxDepth, nullptr); }

OrderedJson parseStrictJson(QByteArrayView text, int maxDepth, const StrictJsonElements& elements) { return parseWith(text, maxDepth, &elements); }

QByteArray toJsonText(const OrderedJson& value)
{
    // An indent of -1 selects the compact form, and `false` keeps non-ASCII characters unescaped.
    // The strict handler throws when a string is not valid UTF-8 rather than replacing or dropping
    // bytes.
    return QByteArray::fromStdString(value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::strict));
}

SecureBytes toSecureJsonText(const OrderedJson& value)
{
    SecureBytes out;
    // The serializer is driven directly because dump() would collect the text in an ordinary
    // std::string first. Its settings match toJsonText: no pretty printing, no ASCII escaping,
    // strict UTF-8.
    nlohmann::detail::serializer<OrderedJson> serializer(std::make_shared<SecureJsonOutput>(out), ' ', nlohmann::detail::error_handler_t::strict);
    serializer.dump(value, false, false, 0);
    return out;
}

// Descends through objects and arrays and wipes strings in place; numbers, booleans and nulls keep
// their values. The recursion goes as deep as the value is nested.
void wipeJsonStrings(OrderedJson& value)
{
    if (value.is_string()) {
        wipeString(value.get_ref<std::string&>());
    } else if (value.is_object()) {
        for (auto& member : value.items()) {
            wipeJsonStrings(member.value());
        }
    } else if (value.is_array()) {
        for (auto& element : value) {
            wipeJsonStrings(element);
        }
    }
}

qsizetype utf16Length(QByteArrayView utf8)
{
    // Every byte but a continuation byte starts a character; a four-byte one needs a surrogate pair.
    qsizetype length = 0;
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        // "é" is C3 A9 and counts 1 + 0. An emoji such as F0 9F 98 80 counts 2 for its lead and
        // nothing for the other three, matching its surrogate pair. The bytes are not validated,
        // so the result is meaningful for valid UTF-8.
        length += ((byte & 0xC0U) != 0x80U ? 1 : 0) + (byte >= 0xF0U ? 1 : 0);
    }
    return length;
}

QByteArray toPrettyJsonText(const OrderedJson& value)
{
    return QByteArray::fromStdString(value.dump(2, ' ', false, nlohmann::detail::error_handler_t::strict));
}

std::optional<std::int64_t> jsonInteger(const OrderedJson& value)
{
    // Unsigned goes first because is_number_integer is true for unsigned values as well, and get
    // would then convert a large one without a range check. 9223372036854775807 is returned;
    // 9223372036854775808 gives nothing. The reader stores integers written without a sign as
    // unsigned, so a plain 5 takes this branch.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    }
    return std::nullopt;
}

} // namespace app
