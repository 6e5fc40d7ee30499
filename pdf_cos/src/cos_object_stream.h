#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "cos_scan_memo.h"
#include "pdf_cos/cos_bytes.h"
#include "pdf_cos/cos_lexer.h"
#include "pdf_cos/cos_object.h"

namespace pdf::detail {

// The decoded data of one object stream (/Type /ObjStm) and the (object number, offset) pairs at
// its start.
class ObjectStream {
public:
    // Reads up to `count` pairs; the first malformed token ends the list. `truncated`: the data was
    // cut short, so no member can be trusted to be whole.
    ObjectStream(CosBytes data, std::int64_t first, std::int64_t count, bool truncated = false);

    // The member at `index` when its number matches, else the first pair with that number;
    // CosParseException when the number is not in the stream.
    // Adds the bytes the search and the parse read to `work`.
    [[nodiscard]] CosObjectPtr objectByNumber(std::int64_t objectNumber, std::int64_t index, std::size_t& work) const;
    [[nodiscard]] const std::vector<std::pair<std::int64_t, std::int64_t>>& pairs() const { return pairs_; }
    [[nodiscard]] std::size_t dataSize() const { return data_.size(); }
    [[nodiscard]] bool truncated() const { return truncated_; }

private:
    CosBytes data_;
    std::int64_t first_;
    bool truncated_;
    // Members are read one parse each; a stream of many members inside one unterminated string
    // must not rescan the rest of the data for each.
    mutable ScanMemo scanMemo_;
    std::vector<std::pair<std::int64_t, std::int64_t>> pairs_;
};

} // namespace pdf::detail
