/*
 * Builds COS objects from lexer tokens by recursive descent, with a small ring of look-ahead
 * tokens between the two. parseObject sends scalars one way and, under a nesting level, arrays and
 * dictionaries another; those call it back for their contents. A dictionary followed by the
 * keyword "stream" becomes a stream, whose data is cut from the buffer instead of being lexed.
 * Moving the lexer by hand is therefore correct only while the ring is empty, which seek takes
 * care of. Malformed input ends in a CosParseException that carries an offset.
 */
#include "pdf_cos/cos_parser.h"

#include "cos_nesting.h"
#include "pdf_cos/cos_exceptions.h"

#include <memory>

namespace pdf {
namespace {

constexpr std::string_view kEndStream = "endstream";
constexpr std::int32_t kReferenceCode = cosKeywordCode("R");

// The last "endstream" search of this thread on an owned buffer. A damaged or hostile file can
// hold thousands of streams whose /Length is wrong and whose data runs to a far "endstream" (or
// to none): searching afresh for each of them would make loading quadratic in the file size. A
// search from any start between `from` and `found` has the same answer. The weak owner makes sure
// the buffer is the very same (never a new one at a reused address).
struct EndStreamSearch {
    std::weak_ptr<const void> owner;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t from = 0;
    std::size_t found = std::string_view::npos;
};
thread_local EndStreamSearch lastEndStreamSearch;

std::size_t findEndStream(const CosBytes& bytes, std::size_t start)
{
    auto& last = lastEndStreamSearch;
    // Without an owner there is nothing to prove that two calls see the same buffer, so such a
    // search is neither answered from the memo nor stored in it.
    const bool owned = static_cast<bool>(bytes.owner());
    // After a search from 100 that found 900, a start of 500 is answered at once, while 50 or 950
    // searches afresh and replaces the memo. A search that found nothing stores npos, the largest
    // value, so it also answers later starts.
    if (owned && last.data == bytes.data() && last.size == bytes.size() && start >= last.from &&
        start <= last.found && last.owner.lock() == bytes.owner()) {
        return last.found;
    }
    const std::size_t found = bytes.asStringView().find(kEndStream, start);
    if (owned) {
        last = {bytes.owner(), bytes.data(), bytes.size(), start, found};
    }
    return found;
}

} // namespace

void CosParser::failAt(const char* message, std::size_t offset)
{
    throw CosParseException(message, offset);
}

void CosParser::failExpectedName(const CosToken& key)
{
    throw CosParseException("expected name as dictionary key, found " + key.toString(), key.offset());
}

CosParser::CosParser(CosBytes bytes, std::size_t offset, CosResolver resolver)
    : bytes_(std::move(bytes)), lexer_(bytes_.view(), offset), resolver_(std::move(resolver))
{
}

// Lexes until token `n` is in the ring and returns its slot. `n` must be below kLookAhead, or new
// tokens would overwrite waiting ones. The reference is good only until the slot is filled again,
// so callers copy what they need before parsing on.
CosToken& CosParser::fillAhead(std::size_t n)
{
    while (aheadCount_ <= n) {
        lexer_.nextToken(ahead_[(aheadStart_ + aheadCount_) % kLookAhead]);
        ++aheadCount_;
    }
    return ahead_[(aheadStart_ + n) % kLookAhead];
}

void CosParser::dropFirst()
{
    // Only the indices move; the token's contents stay in the slot until a later fill reuses it.
    aheadStart_ = (aheadStart_ + 1) % kLookAhead;
    --aheadCount_;
}

CosToken CosParser::nextToken()
{
    // Buffered tokens come first, since the lexer already stands behind them.
    if (aheadCount_ == 0) {
        return lexer_.nextToken();
    }
    CosToken token = std::move(ahead_[aheadStart_]);
    dropFirst();
    return token;
}

const CosToken& CosParser::peekToken(std::size_t n)
{
    if (n >= kLookAhead) {
        throw RangeError::range(static_cast<std::int64_t>(n), 0, kLookAhead - 1, "n");
    }
    return fillAhead(n);
}

void CosParser::seek(std::size_t position)
{
    // The buffered tokens belong to the old position and would otherwise be returned before those
    // at the new one.
    aheadCount_ = 0;
    lexer_.setOffset(position);
}

CosToken CosParser::expectKeyword(std::string_view keyword)
{
    // The token is consumed even when it does not match, unlike in expectInteger, which checks
    // before it drops.
    CosToken token = nextToken();
    if (!token.isKeyword(keyword)) {
        throw CosParseException(
            "expected \"" + std::string(keyword) + "\", found " + token.toString(), token.offset());
    }
    return token;
}

std::int64_t CosParser::expectInteger()
{
    const CosToken& token = fillAhead(0);
    if (token.type() != CosTokenType::integer) {
        throw CosParseException("expected integer, found " + token.toString(), token.offset());
    }
    const std::int64_t value = token.integerValue();
    dropFirst();
    return value;
}

// Containers recurse here, so this frame stays small: scalars are built out of line.
CosObjectPtr CosParser::parseObject()
{
    const CosToken& token = fillAhead(0);
    if (token.type() != CosTokenType::arrayOpen && token.type() != CosTokenType::dictOpen) {
        return parseScalar();
    }
    // Lives until the nested parse below returns, so it counts depth and not the number of
    // containers: siblings reuse the same level.
    const detail::Nesting::Level level;
    if (!level) {
        failAt("objects nested too deeply", token.offset());
    }
    // Read now, because parsing the contents refills the slot that `token` refers to.
    const bool array = token.type() == CosTokenType::arrayOpen;
    dropFirst();
    return array ? parseArray() : parseDictionary();
}

CosObjectPtr CosParser::parseScalar()
{
    const CosToken& token = fillAhead(0);
    switch (token.type()) {
    case CosTokenType::integer: {
        const std::int64_t value = token.integerValue();
        const CosToken& second = fillAhead(1);
        // An integer may begin a reference, which takes three tokens to tell. "12 0 R" gives a
        // reference to object 12; in "12 0 5" the 12 is returned alone and the other two tokens
        // stay buffered. The third token is lexed only when the second is an integer.
        if (second.type() == CosTokenType::integer && fillAhead(2).keywordCode() == kReferenceCode) {
            const std::int64_t generation = second.integerValue();
            // Takes number, generation and R in one go, which relies on nothing beyond the R being
            // buffered.
            aheadCount_ = 0;
            return std::make_shared<CosReference>(value, generation);
        }
        dropFirst();
        return std::make_shared<CosInteger>(value);
    }
    case CosTokenType::real: {
        const double value = token.realValue();
        dropFirst();
        return std::make_shared<CosReal>(value);
    }
    case CosTokenType::string:
    case CosTokenType::hexString: {
        const ByteView bytes = token.bytesValue();
        // The bytes are copied out of the token before it is dropped. The hex flag is kept so that
        // the serializer can write the string in the same form.
        auto string = std::make_shared<CosString>(Bytes(bytes.begin(), bytes.end()), token.type() == CosTokenType::hexString);
        dropFirst();
        return string;
    }
    case CosTokenType::name: {
        auto name = std::make_shared<CosName>(std::string(token.textValue()));
        dropFirst();
        return name;
    }
    case CosTokenType::keyword: {
        const std::string_view text = token.textValue();
        CosObjectPtr result;
        if (text == "true" || text == "false") {
            result = CosBoolean::of(text == "true");
        } else if (text == "null") {
            result = CosNull::instance();
        } else {
            throw CosParseException("unexpected keyword \"" + std::string(text) + "\"", token.offset());
        }
        dropFirst();
        return result;
    }
    case CosTokenType::arrayClose:
    case CosTokenType::dictClose:
        throw CosParseException("unexpected token " + token.toString(), token.offset());
    default:
        break;
    }
    throw CosParseException("unexpected end of input", token.offset());
}

// Consumes the closing token and returns true, or leaves the token for the caller to parse. End of
// input is caught here so that the message names the open container. A wrong closer, as in "[1
// >>", is left to parseScalar, which rejects it.
bool CosParser::closes(CosTokenType close, const char* unterminated)
{
    const CosToken& token = fillAhead(0);
    if (token.type() == close) {
        dropFirst();
        return true;
    }
    if (token.type() == CosTokenType::eof) {
        failAt(unterminated, token.offset());
    }
    return false;
}

CosObjectPtr CosParser::parseArray()
{
    auto array = std::make_shared<CosArray>();
    while (!closes(CosTokenType::arrayClose, "unterminated array")) {
        array->add(parseObject());
    }
    return array;
}

CosObjectPtr CosParser::parseDictionary()
{
    auto dictionary = std::make_shared<CosDictionary>();
    while (!closes(CosTokenType::dictClose, "unterminated dictionary")) {
        const CosToken& key = fillAhead(0);
        if (key.type() != CosTokenType::name) {
            failExpectedName(key);
        }
        // Copied first, because parsing the value reuses the slot that holds the key.
        std::string keyText(key.textValue());
        dropFirst();
        dictionary->set(std::move(keyText), parseObject());
    }
    // Looks one token past the closing brackets; when it is not "stream" it stays buffered for the
    // next read.
    if (fillAhead(0).isKeyword("stream")) {
        return readStream(std::move(dictionary));
    }
    return dictionary;
}

// Returns the stream length when it is a non-negative integer, given directly or through one
// resolver call. No result means that readStream must search for "endstream", so a bad length
// alone does not fail the stream.
std::optional<std::int64_t> CosParser::declaredLength(const CosDictionary& dictionary) const
{
    CosObjectPtr length = dictionary.get("Length");
    if (const auto* reference = length ? length->as<CosReference>() : nullptr) {
        if (!resolver_) {
            return std::nullopt;
        }
        try {
            length = resolver_(*reference);
        } catch (const CosParseException&) {
            return std::nullopt; // an unreadable length object leaves the endstream search
        }
    }
    const auto* integer = length ? length->as<CosInteger>() : nullptr;
    if (integer == nullptr || integer->value() < 0) {
        return std::nullopt;
    }
    return integer->value();
}

CosObjectPtr CosParser::readStream(std::shared_ptr<CosDictionary> dictionary)
{
    // Counted from the keyword token, not from the lexer, which may have moved on. The data has to
    // be reached by offset because it is arbitrary bytes, not tokens.
    const std::size_t afterKeyword = fillAhead(0).offset() + std::string_view("stream").size();
    seek(afterKeyword);
    lexer_.skipEol();
    const std::size_t start = lexer_.offset();
    const ByteView buffer = bytes_.view();
    const std::string_view text = stringView(buffer);

    std::optional<std::size_t> end;
    // Comparing with the bytes that remain, instead of adding first, keeps a huge length from
    // overflowing the sum.
    if (const auto length = declaredLength(*dictionary);
        length && static_cast<std::uint64_t>(*length) <= buffer.size() - start) {
        std::size_t position = start + static_cast<std::size_t>(*length);
        while (position < buffer.size() && CosLexer::isWhitespace(buffer[position])) {
            ++position;
        }
        // The length counts only if "endstream" follows it, with whitespace allowed between. With
        // data at 100, a length of 50 and a newline at 150, the keyword is found at 151 and the
        // data still ends at 150.
        if (text.substr(position, kEndStream.size()) == kEndStream) {
            end = start + static_cast<std::size_t>(*length);
        }
    }
    if (!end) {
        const std::size_t found = findEndStream(bytes_, start);
        if (found == std::string_view::npos) {
            throw CosParseException("missing \"endstream\"", start);
        }
        std::size_t position = found;
        // Takes off a single line end before the keyword: LF first, then CR, so "\r\n", "\n" and
        // "\r" each go as one. The comparison with `start` keeps empty data from ending before it
        // begins.
        if (position > start && buffer[position - 1] == '\n') {
            --position;
        }
        if (position > start && buffer[position - 1] == '\r') {
            --position;
        }
        end = position;
    }
    auto stream = std::make_shared<CosStream>(std::move(dictionary), bytes_.slice(start, *end - start));
    // Setting the lexer directly is enough, as the ring has been empty since the seek above.
    lexer_.setOffset(*end);
    expectKeyword(kEndStream);
    return stream;
}

CosIndirectObject CosParser::parseIndirectObject()
{
    CosIndirectObject result;
    result.objectNumber = expectInteger();
    result.generation = expectInteger();
    expectKeyword("obj");
    result.object = parseObject();
    try {
        if (fillAhead(0).isKeyword("endobj")) {
            dropFirst();
        }
    } catch (const CosParseException&) {
        // Whatever follows a complete object is not ours to judge; a missing endobj is accepted.
    }
    return result;
}

} // namespace pdf
