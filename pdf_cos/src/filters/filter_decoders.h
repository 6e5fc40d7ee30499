#pragma once

// The decoders of the filter table, used by the filter chain and inside the object layer only.

#include <string_view>

#include "pdf_cos/stream_filters.h"

namespace pdf {

FilterOutput decodeFlate(ByteView data, const FilterParameters& params, const DecodeLimits& limits = {});
FilterOutput decodeLzw(ByteView data, const FilterParameters& params, const DecodeLimits& limits = {});
FilterOutput decodeAsciiHex(ByteView data, const DecodeLimits& limits = {});
FilterOutput decodeAscii85(ByteView data, const DecodeLimits& limits = {});
FilterOutput decodeRunLength(ByteView data, const DecodeLimits& limits = {});
// The PNG predictor undone, keeping the present bytes of a partial last row: each depends only on
// bytes before it, so every reader that keeps them decodes them alike.
Bytes undoPngPredictorKeepingPartialRow(const Bytes& data, const FilterParameters& params);

// One filter of the table: stateless, shared, decoding bytes with its /DecodeParms (or none).
class CosFilter {
public:
    FilterOutput decode(ByteView data, const CosDictionary* parameters, const DecodeLimits& limits) const
    {
        return decoder_(data, parameters, limits);
    }

protected:
    using Decoder = FilterOutput (*)(ByteView, const CosDictionary*, const DecodeLimits&);
    explicit CosFilter(Decoder decoder) : decoder_(decoder) { }

private:
    Decoder decoder_;
};

struct FlateFilter final : CosFilter {
    FlateFilter();
};
struct AsciiHexFilter final : CosFilter {
    AsciiHexFilter();
};
struct Ascii85Filter final : CosFilter {
    Ascii85Filter();
};
struct LzwFilter final : CosFilter {
    LzwFilter();
};
struct RunLengthFilter final : CosFilter {
    RunLengthFilter();
};
// Reads /K, /Columns, /Rows, /BlackIs1 and /EncodedByteAlign and runs one CcittDecoder; /Columns
// outside 1 to 2^24 is CosParseException, and the rows asked for must fit the decode limit.
struct CcittFaxFilter final : CosFilter {
    CcittFaxFilter();
};

// The filter registered under a name (full names and abbreviations, compared exactly), or none.
const CosFilter* findCosFilter(std::string_view name);

} // namespace pdf
