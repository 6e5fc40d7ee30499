#pragma once

#include "pdf_cos/cos_bytes.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pdf {

enum class CosTokenType : std::uint8_t {
    integer,
    real,
    string,
    hexString,
    name,
    arrayOpen,
    arrayClose,
    dictOpen,
    dictClose,
    keyword,
    eof,
};

[[nodiscard]] std::string_view cosTokenTypeName(CosTokenType type);

// One token of PDF syntax. Names, keywords and strings are views: into the lexed buffer when the
// source bytes are the value as they stand, into the token's own storage when escapes had to be
// decoded, or into shared keyword texts. A token is therefore valid only while its buffer lives;
// copy the text out to keep it. Reused as a buffer (see CosTokenBuffer) it allocates nothing once
// its storage has grown to the longest decoded value.
class CosToken {
public:
    [[nodiscard]] CosTokenType type() const { return type_; }
    // Position of the token's first byte in the buffer; the buffer length for eof.
    [[nodiscard]] std::size_t offset() const { return offset_; }
    [[nodiscard]] std::int64_t integerValue() const { return integer_; }
    [[nodiscard]] double realValue() const { return real_; }
    // Names and keywords: the text (name without the slash, one character per byte).
    [[nodiscard]] std::string_view textValue() const { return owned_ ? std::string_view(storage_) : view_; }
    // Strings: the decoded bytes.
    [[nodiscard]] ByteView bytesValue() const { return byteView(textValue()); }
    [[nodiscard]] bool isKeyword(std::string_view text) const
    {
        return type_ == CosTokenType::keyword && textValue() == text;
    }
    // For a keyword of one to three regular bytes, those bytes packed little-endian; else -1.
    [[nodiscard]] std::int32_t keywordCode() const { return keywordCode_; }
    // "CosToken(type value @offset)", as error messages embed it.
    [[nodiscard]] std::string toString() const;

    // Fills used by the lexer; each overwrites type, offset and value.
    void fillPlain(CosTokenType type, std::size_t offset);
    void fillInteger(std::size_t offset, std::int64_t value);
    void fillReal(std::size_t offset, double value);
    void fillView(CosTokenType type, std::size_t offset, std::string_view view);
    // Hands out the storage to decode into; the value becomes that storage.
    std::string& fillOwned(CosTokenType type, std::size_t offset);
    void fillKeyword(std::size_t offset, std::string_view text, std::int32_t code);

private:
    CosTokenType type_ = CosTokenType::eof;
    bool owned_ = false;
    std::int32_t keywordCode_ = -1;
    std::size_t offset_ = 0;
    std::int64_t integer_ = 0;
    double real_ = 0;
    std::string_view view_;
    std::string storage_;
};

// The reusable token that content-stream reading fills again and again.
using CosTokenBuffer = CosToken;

// Packs one to three keyword bytes into their code: first + second * 256 + third * 65536.
constexpr std::int32_t cosKeywordCode(std::string_view keyword)
{
    std::int32_t code = 0;
    for (std::size_t i = keyword.size(); i > 0; --i) {
        code = code * 256 + static_cast<std::uint8_t>(keyword[i - 1]);
    }
    return code;
}

namespace detail {
class ScanMemo;
struct ScanMemoAccess;
} // namespace detail

// Turns a buffer of PDF syntax into tokens in place. The buffer is never modified and must outlive
// the lexer and every token it fills.
class CosLexer {
public:
    explicit CosLexer(ByteView bytes, std::size_t offset = 0) : bytes_(bytes), offset_(offset) {}

    [[nodiscard]] ByteView bytes() const { return bytes_; }
    [[nodiscard]] std::size_t offset() const { return offset_; }
    void setOffset(std::size_t offset) { offset_ = offset; }

    // The next token; malformed syntax is a CosParseException at the offending position.
    [[nodiscard]] CosToken nextToken();
    // Fills `buffer` with the next token and returns it.
    CosToken& nextToken(CosToken& buffer);
    void skipWhitespaceAndComments();
    // After "stream": CR LF, a lone CR or an LF.
    void skipEol();

    [[nodiscard]] static bool isWhitespace(std::uint8_t byte);
    [[nodiscard]] static bool isDelimiter(std::uint8_t byte);
    [[nodiscard]] static bool isRegular(std::uint8_t byte);

private:
    friend struct detail::ScanMemoAccess;
    // Shares what scans over this buffer learnt; the memo must outlive the lexer.
    void setScanMemo(detail::ScanMemo& memo);

    void readNumber(CosToken& token);
    void readName(CosToken& token);
    void readLiteralString(CosToken& token);
    void readHexString(CosToken& token);
    void readKeyword(CosToken& token);

    [[noreturn]] void failUnterminatedString(std::size_t start, std::size_t closeAfter);

    ByteView bytes_;
    std::size_t offset_;
    detail::ScanMemo* memo_ = nullptr;
};

} // namespace pdf
