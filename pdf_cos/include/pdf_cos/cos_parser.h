#pragma once

#include "pdf_cos/cos_bytes.h"
#include "pdf_cos/cos_lexer.h"
#include "pdf_cos/cos_object.h"

#include <array>
#include <cstddef>
#include <functional>

namespace pdf {

// Looks up one reference a single step (no chains followed); the document supplies it so that an
// indirect /Length can be read while parsing a stream.
using CosResolver = std::function<CosObjectPtr(const CosReference&)>;

// Reads objects from PDF syntax: direct objects, "N G obj ... endobj" and streams. Stream payloads
// are views into the buffer that share its owner, so they stay valid as long as anyone holds them.
// One parser serves one read; after a failure, create a new one. Arrays and dictionaries nested
// beyond what the thread's nesting budget has left fail with "objects nested too deeply".
class CosParser {
public:
    explicit CosParser(CosBytes bytes, std::size_t offset = 0, CosResolver resolver = {});
    // Over a buffer the caller keeps alive for as long as any parsed stream is used.
    explicit CosParser(ByteView bytes, std::size_t offset = 0, CosResolver resolver = {})
        : CosParser(CosBytes({}, bytes), offset, std::move(resolver))
    {
    }

    [[nodiscard]] CosToken nextToken();
    // The token n places ahead, without consuming it (n at most 2).
    [[nodiscard]] const CosToken& peekToken(std::size_t n = 0);
    // Drops the look-ahead and moves the read position.
    void seek(std::size_t position);
    // The read position of the lexer (after any look-ahead already read).
    [[nodiscard]] std::size_t lexerOffset() const { return lexer_.offset(); }
    [[nodiscard]] ByteView bytes() const { return bytes_.view(); }

    CosToken expectKeyword(std::string_view keyword);
    std::int64_t expectInteger();
    [[nodiscard]] CosObjectPtr parseObject();
    [[nodiscard]] CosIndirectObject parseIndirectObject();

private:
    friend struct detail::ScanMemoAccess;
    static constexpr std::size_t kLookAhead = 3;

    CosObjectPtr parseArray();
    CosObjectPtr parseDictionary();
    [[gnu::noinline]] CosObjectPtr parseScalar();
    // Out of line, so that the frames of the recursive readers stay small.
    [[noreturn, gnu::noinline, gnu::cold]] static void failAt(const char* message, std::size_t offset);
    [[noreturn, gnu::noinline, gnu::cold]] static void failExpectedName(const CosToken& key);
    bool closes(CosTokenType close, const char* unterminated);
    [[gnu::noinline]] CosObjectPtr readStream(std::shared_ptr<CosDictionary> dictionary);
    std::optional<std::int64_t> declaredLength(const CosDictionary& dictionary) const;
    CosToken& fillAhead(std::size_t n);
    void dropFirst();

    CosBytes bytes_;
    CosLexer lexer_;
    CosResolver resolver_;
    std::array<CosToken, kLookAhead> ahead_;
    std::size_t aheadStart_ = 0;
    std::size_t aheadCount_ = 0;
};

} // namespace pdf
