#pragma once

#include <memory>

#include "pdf_cos/cos_bytes.h"

namespace pdf::detail {

// A zlib stream (RFC 1950) of `data` at the given level (0 to 9; anything else is zlib's default).
[[nodiscard]] Bytes deflateZlib(ByteView data, int level);

// The same for many inputs in a row at one level, with one zlib state reset between them: setting
// up level 9 allocates and clears a quarter of a megabyte, which costs more than compressing a
// small stream. The output equals deflateZlib's byte for byte. Lives for one piece of work.
class Deflater {
public:
    explicit Deflater(int level);
    ~Deflater();
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    [[nodiscard]] Bytes deflate(ByteView data);

private:
    struct State;
    std::unique_ptr<State> state_;
    int level_;
};

} // namespace pdf::detail
