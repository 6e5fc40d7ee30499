#pragma once

// What earlier scans over one buffer learnt, shared by the lexers of many reads over it. Damaged
// files can hold thousands of read starts inside one comment line or one unterminated string;
// without this each start would scan on to the end of that line or of the buffer again.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "pdf_cos/cos_lexer.h"
#include "pdf_cos/cos_parser.h"

namespace pdf::detail {

class ScanMemo {
public:
    // Forgets what was learnt over another buffer.
    void bind(ByteView bytes)
    {
        if (bytes.data() != data_ || bytes.size() != size_) {
            *this = ScanMemo();
            data_ = bytes.data();
            size_ = bytes.size();
        }
    }

    // A comment beginning anywhere in [commentStart, commentEnd) ends at commentEnd.
    std::size_t commentStart = 0;
    std::size_t commentEnd = 0;
    // A string beginning at or after this offset never ends: a scan from an earlier start ran to
    // the end of the buffer and met no closing parenthesis from here on, and a later start sees
    // the same escapes from its second byte on.
    std::optional<std::size_t> unterminatedFrom;

private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// Hands a memo to the lexer of a read; the memo must outlive it.
struct ScanMemoAccess {
    static void attach(CosLexer& lexer, ScanMemo& memo) { lexer.setScanMemo(memo); }
    static void attach(CosParser& parser, ScanMemo& memo) { parser.lexer_.setScanMemo(memo); }
};

} // namespace pdf::detail
