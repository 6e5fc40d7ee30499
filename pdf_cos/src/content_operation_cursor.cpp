/*
 * Walks content bytes one operator at a time and builds operand objects only for operations that
 * are taken. nextOperator() stores leading numbers in a reused buffer; from the first other
 * operand on it checks syntax and remembers the offset, and takeOperation() reads that stretch
 * again to build the objects. takeOperation() belongs between two calls of nextOperator(), since
 * each call resets the operand state. Inline images are the exception: they are read whole at once
 * and wait in pending_.
 */
#include "pdf_cos/content_operation_cursor.h"

#include "cos_nesting.h"
#include "pdf_cos/cos_exceptions.h"

#include <algorithm>

namespace pdf {
namespace {

// Computed once so that nextOperator() spots an inline image by comparing integers, not text.
constexpr std::int32_t kInlineImageCode = cosKeywordCode("BI");

// An empty optional means the keyword is no constant, which differs from the keyword null: that
// one gives a CosNull object.
std::optional<CosObjectPtr> constantFor(std::string_view keyword)
{
    if (keyword == "true" || keyword == "false") {
        return CosBoolean::of(keyword == "true");
    }
    if (keyword == "null") {
        return CosNull::instance();
    }
    return std::nullopt;
}

bool isDctName(const CosObjectPtr& object)
{
    const auto* name = object ? object->as<CosName>() : nullptr;
    return name != nullptr && (name->value() == "DCTDecode" || name->value() == "DCT");
}

// /Filter takes precedence over its short form /F. In an array one DCT entry at any position is
// enough, so [/A85 /DCT] gives true.
bool usesDct(const CosDictionary& dictionary)
{
    CosObjectPtr filter = dictionary.get("Filter");
    if (!filter) {
        filter = dictionary.get("F");
    }
    if (const auto* filters = filter ? filter->as<CosArray>() : nullptr) {
        return std::any_of(filters->begin(), filters->end(), isDctName);
    }
    return isDctName(filter);
}

// Reads one lenient content object starting with the token in `token`. With `build` false it only
// checks the syntax, allocating nothing, and returns an empty handle.
class ContentObjectReader {
public:
    ContentObjectReader(CosLexer& lexer, CosTokenBuffer& token, bool build) : lexer_(lexer), token_(token), build_(build) {}

    // Containers recurse here, so this frame stays small: scalars are read out of line.
    CosObjectPtr read()
    {
        // On entry token_ holds the first token of the object, on return its last one (the end of
        // the data for an unclosed array). Callers advance the lexer themselves before the next
        // read.
        if (token_.type() != CosTokenType::arrayOpen && token_.type() != CosTokenType::dictOpen) {
            return readScalar();
        }
        // The level lasts until this call returns, so nested containers pile levels up through the
        // recursion, while the scalars returned above take none.
        const detail::Nesting::Level level;
        if (!level) {
            failAt("objects nested too deeply", token_.offset());
        }
        return token_.type() == CosTokenType::arrayOpen ? readArray() : readDictionary();
    }

private:
    [[noreturn, gnu::noinline, gnu::cold]] static void failAt(const char* message, std::size_t offset)
    {
        throw CosParseException(message, offset);
    }

    [[noreturn, gnu::noinline, gnu::cold]] static void failExpectedName(const CosToken& token)
    {
        throw CosParseException("expected name as dictionary key, found " + token.toString(), token.offset());
    }

    [[gnu::noinline]] CosObjectPtr readScalar()
    {
        switch (token_.type()) {
        case CosTokenType::integer:
            return build_ ? CosInteger::small(token_.integerValue()) : nullptr;
        case CosTokenType::real:
            return build_ ? std::make_shared<CosReal>(token_.realValue()) : nullptr;
        case CosTokenType::string:
        case CosTokenType::hexString: {
            if (!build_) {
                return nullptr;
            }
            // Copied out of the token, because the same token object receives the next read.
            const ByteView bytes = token_.bytesValue();
            return std::make_shared<CosString>(Bytes(bytes.begin(), bytes.end()), token_.type() == CosTokenType::hexString);
        }
        case CosTokenType::name:
            return build_ ? std::make_shared<CosName>(std::string(token_.textValue())) : nullptr;
        case CosTokenType::keyword:
            // Any other keyword fails where a value is required: in << /A Tj >> the word Tj is
            // read as the value of /A. Inside an array readArray() skips such a word before it
            // gets here.
            if (auto constant = constantFor(token_.textValue())) {
                return *constant;
            }
            throw CosParseException("unexpected keyword \"" + std::string(token_.textValue()) + "\"", token_.offset());
        // A closer taken for a value ends here: << /A >> fails because >> stands where the value
        // of /A should be, and so does [1 >>.
        case CosTokenType::arrayClose:
        case CosTokenType::dictClose:
            throw CosParseException("unexpected token " + token_.toString(), token_.offset());
        default:
            break;
        }
        throw CosParseException("unexpected end of input", token_.offset());
    }

    CosObjectPtr readArray()
    {
        auto array = build_ ? std::make_shared<CosArray>() : nullptr;
        // Lenient: the end of the data closes the array, and stray keywords inside are skipped.
        for (lexer_.nextToken(token_); token_.type() != CosTokenType::arrayClose && token_.type() != CosTokenType::eof;
             lexer_.nextToken(token_)) {
            // The optional tells a skipped keyword from a value: [1 foo null] yields two items, 1
            // and null, and foo leaves no gap.
            std::optional<CosObjectPtr> item;
            if (token_.type() != CosTokenType::keyword) {
                item = read();
            } else {
                item = constantFor(token_.textValue());
            }
            if (array && item) {
                array->add(std::move(*item));
            }
        }
        return array;
    }

    CosObjectPtr readDictionary()
    {
        auto dictionary = build_ ? std::make_shared<CosDictionary>() : nullptr;
        for (lexer_.nextToken(token_); token_.type() != CosTokenType::dictClose; lexer_.nextToken(token_)) {
            if (token_.type() == CosTokenType::eof) {
                failAt("unterminated dictionary", token_.offset());
            }
            if (token_.type() != CosTokenType::name) {
                failExpectedName(token_);
            }
            // The key is taken before the next token replaces the text it comes from; check mode
            // leaves it empty to avoid the allocation.
            std::string key = build_ ? std::string(token_.textValue()) : std::string();
            lexer_.nextToken(token_);
            CosObjectPtr value = read();
            if (dictionary) {
                dictionary->set(std::move(key), std::move(value));
            }
        }
        return dictionary;
    }

    CosLexer& lexer_;
    CosTokenBuffer& token_;
    bool build_;
};

} // namespace

// The number store starts with eight slots, doubles when full and is kept from one operator to the
// next, so numberCount_, not its size, says how many entries are valid.
ContentOperationCursor::ContentOperationCursor(ByteView bytes) : lexer_(bytes), numbers_(8) {}

std::optional<std::string_view> ContentOperationCursor::nextOperator()
{
    // The end is final: once it was reached, further calls return nothing without touching the
    // lexer. Operands that no operator follows are dropped.
    if (ended_) {
        return std::nullopt;
    }
    numberCount_ = 0;
    hasObjects_ = false;
    pending_.reset();
    for (;;) {
        lexer_.nextToken(token_);
        switch (token_.type()) {
        case CosTokenType::integer: {
            addNumber(token_.integerValue());
            break;
        }
        case CosTokenType::real:
            addNumber(token_.realValue());
            break;
        case CosTokenType::keyword: {
            const std::int32_t code = token_.keywordCode();
            // Text is compared with the constants only for code -1. A constant counts as an
            // operand, so it must not end the operation.
            if (code == -1 && constantFor(token_.textValue())) {
                startObjects();
                break;
            }
            operator_ = token_.textValue();
            // Marks where the second reading in buildObjectOperands() stops.
            operatorOffset_ = token_.offset();
            if (code == kInlineImageCode) {
                // The operands of BI are its own dictionary and data, so whatever stood before it
                // is discarded.
                numberCount_ = 0;
                hasObjects_ = false;
                readInlineImage();
            }
            return operator_;
        }
        case CosTokenType::eof:
            ended_ = true;
            return std::nullopt;
        default:
            // startObjects() must come before the read, which moves token_ past the start of the
            // operand. A syntax error in an operand is thrown here, even if the operation is never
            // taken.
            startObjects();
            ContentObjectReader(lexer_, token_, false).read();
            break;
        }
    }
}

void ContentOperationCursor::addNumber(ContentNumber value)
{
    if (hasObjects_) {
        return; // read again as an object when the operation is taken
    }
    if (numberCount_ == numbers_.size()) {
        numbers_.resize(numbers_.size() * 2);
    }
    numbers_[numberCount_] = value;
    ++numberCount_;
}

void ContentOperationCursor::startObjects()
{
    // Only the first object sets the start. In 1 2 [3] 4 d the store keeps 1 and 2, and the offset
    // of the bracket stands for [3] 4, which preserves the operand order.
    if (!hasObjects_) {
        hasObjects_ = true;
        objectsStart_ = token_.offset();
    }
}

ContentNumber ContentOperationCursor::numberAt(std::size_t index) const { return numbers_[index]; }

std::vector<CosObjectPtr> ContentOperationCursor::buildObjectOperands() const
{
    // The numbers before the first object come from the store; the rest is read again, and it
    // reads exactly as before because the bytes have not changed.
    std::vector<CosObjectPtr> objects;
    objects.reserve(numberCount_ + 4);
    for (std::size_t i = 0; i < numberCount_; ++i) {
        objects.push_back(contentNumberObject(numberAt(i)));
    }
    // A lexer of its own leaves the position of the cursor alone, so taking an operation does not
    // disturb the walk.
    CosLexer lexer(lexer_.bytes(), objectsStart_);
    CosTokenBuffer token;
    ContentObjectReader reader(lexer, token, true);
    // Keywords met at this level are constants, since any other would have been the operator
    // itself and set operatorOffset_.
    for (lexer.nextToken(token); token.offset() < operatorOffset_; lexer.nextToken(token)) {
        objects.push_back(reader.read());
    }
    return objects;
}

void ContentOperationCursor::readInlineImage()
{
    auto dictionary = std::make_shared<CosDictionary>();
    // Built at once, not just checked, because the filter entries decide how the end of the data
    // is found.
    ContentObjectReader reader(lexer_, token_, true);
    for (lexer_.nextToken(token_); !token_.isKeyword("ID"); lexer_.nextToken(token_)) {
        if (token_.type() == CosTokenType::eof) {
            throw CosParseException("unterminated inline image", token_.offset());
        }
        if (token_.type() != CosTokenType::name) {
            throw CosParseException(
                "expected name in inline image dictionary, found " + token_.toString(), token_.offset());
        }
        std::string key(token_.textValue());
        lexer_.nextToken(token_);
        // Tested before the reader runs, so that a key at the very end is reported as an
        // unterminated image and not as a general end of input.
        if (token_.type() == CosTokenType::eof) {
            throw CosParseException("unterminated inline image", token_.offset());
        }
        dictionary->set(std::move(key), reader.read());
    }
    const ByteView bytes = lexer_.bytes();
    // ID is two bytes long and one separator follows it, with CR LF counting as one. For ID at 40
    // the data starts at 44 after CR LF and at 43 after a single space; further white space
    // already belongs to the data.
    std::size_t start = token_.offset() + 2;
    if (start + 1 < bytes.size() && bytes[start] == '\r' && bytes[start + 1] == '\n') {
        start += 2;
    } else if (start < bytes.size() && CosLexer::isWhitespace(bytes[start])) {
        ++start;
    }
    const std::size_t end = findInlineImageEnd(*dictionary, start);
    // Only the one separator a writer puts before "EI" goes: the bytes before it may be image data
    // (NUL and spaces included), and each parse and write pass would otherwise cut more of them.
    std::size_t dataEnd = end;
    // The bounds keep dataEnd from falling below start. With start 50 and end 54 a CR LF gives 52;
    // with end equal to start nothing is cut and the data is empty.
    if (dataEnd >= start + 2 && bytes[dataEnd - 2] == '\r' && bytes[dataEnd - 1] == '\n') {
        dataEnd -= 2;
    } else if (dataEnd > start && (bytes[dataEnd - 1] == '\n' || bytes[dataEnd - 1] == '\r' || bytes[dataEnd - 1] == ' ')) {
        --dataEnd;
    }
    // The position end is that of the E, so the lexer resumes behind the word and EI is not
    // reported as an operator.
    lexer_.setOffset(end + 2);
    auto data = std::make_shared<CosString>(Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                                                bytes.begin() + static_cast<std::ptrdiff_t>(dataEnd)),
        false);
    pending_ = ContentOperation("BI", {std::move(dictionary), std::move(data)});
}

std::size_t ContentOperationCursor::findJpegEnd(std::size_t start)
{
    // The last result is reused while it still holds. After a search from 100 that found 900, a
    // start of 500 has the same first marker, but 901 needs a new search. A failed search stores
    // npos, which no later start exceeds, so many images without a marker do not each scan the
    // rest of the content.
    if (start < jpegSearchFrom_ || start > jpegEnd_) {
        jpegSearchFrom_ = start;
        jpegEnd_ = stringView(lexer_.bytes()).find("\xFF\xD9", start);
    }
    return jpegEnd_;
}

std::size_t ContentOperationCursor::findInlineImageEnd(const CosDictionary& dictionary, std::size_t start)
{
    const ByteView bytes = lexer_.bytes();
    const std::string_view text = stringView(bytes);
    // "EI" ends the data only as a word of its own: white space (or the data start, or the end of
    // JPEG data) before it, white space or the end of the content after it.
    const auto endsHere = [&](std::size_t at, bool afterJpegEnd) {
        // The comparison comes first because it proves that two bytes exist at this position; only
        // then is bytes[at + 2] within reach. The test for start comes before bytes[at - 1], which
        // would underflow at position 0.
        return text.substr(at, 2) == "EI" &&
            (at == start || afterJpegEnd || CosLexer::isWhitespace(bytes[at - 1])) &&
            (at + 2 == bytes.size() || CosLexer::isWhitespace(bytes[at + 2]));
    };
    if (usesDct(dictionary)) {
        // JPEG data may hold "EI" between spaces anywhere; its end marker FF D9 comes first.
        const std::size_t marker = findJpegEnd(start);
        if (marker != std::string_view::npos) {
            std::size_t at = marker + 2;
            while (at < bytes.size() && CosLexer::isWhitespace(bytes[at])) {
                ++at;
            }
            // The second argument is true only when no white space was skipped, which lets EI
            // follow the marker directly. If anything else follows the marker, the plain scan
            // below takes over.
            if (endsHere(at, at == marker + 2)) {
                return at;
            }
        }
    }
    // A rejected match moves the search on by one byte: in xEI EI the first EI fails because x
    // precedes it, the second passes.
    for (std::size_t at = text.find("EI", start); at != std::string_view::npos; at = text.find("EI", at + 1)) {
        if (endsHere(at, false)) {
            return at;
        }
    }
    throw CosParseException("unterminated inline image data", start);
}

ContentOperation ContentOperationCursor::takeOperation()
{
    if (pending_) {
        // Returned as a copy, so pending_ stays valid if the same operation is taken again.
        return *pending_;
    }
    std::string name(operator_);
    if (hasObjects_) {
        return ContentOperation(std::move(name), buildObjectOperands());
    }
    // Operands that are all numbers stay numbers, so no objects are allocated until somebody asks
    // for them.
    if (numberCount_ > 0) {
        std::vector<ContentNumber> numbers;
        numbers.reserve(numberCount_);
        for (std::size_t i = 0; i < numberCount_; ++i) {
            numbers.push_back(numberAt(i));
        }
        return ContentOperation::fromNumbers(std::move(name), std::move(numbers));
    }
    return ContentOperation(std::move(name), {});
}

} // namespace pdf
