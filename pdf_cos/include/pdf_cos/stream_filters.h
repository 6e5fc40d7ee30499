#pragma once

// The filter chain of PDF streams (ISO 32000-1, 7.4): Flate over zlib, LZW, ASCIIHex, ASCII85,
// RunLength and CCITTFax, with the PNG and TIFF predictors. Every decode is bounded by an output cap
// so that a few kilobytes of hostile input cannot expand into gigabytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pdf_cos/cos_bytes.h"
#include "pdf_cos/cos_exceptions.h"
#include "pdf_cos/cos_object.h"
#include "pdf_cos/cos_reference_chain.h"

namespace pdf {

// 256 MiB: far above any page content or image the application handles, far below what would
// exhaust memory in a background worker that holds a few documents at once.
inline constexpr std::size_t kDefaultMaxDecodedBytes = std::size_t { 256 } << 20;

struct DecodeLimits {
    // Upper bound on the output of each filter in a chain; exceeding it is CosParseException
    // "decoded stream too large".
    std::size_t maxDecodedBytes = kDefaultMaxDecodedBytes;
};

// The integer entries of a /DecodeParms dictionary that the filters read; absent or non-integer
// entries keep these defaults.
struct FilterParameters {
    std::int64_t predictor = 1;
    std::int64_t colors = 1;
    std::int64_t bitsPerComponent = 8;
    std::int64_t columns = 1;
    std::int64_t earlyChange = 1;

    // Integer entries of the dictionary; a missing dictionary or entry, or another kind, keeps the
    // default. References are not followed.
    static FilterParameters fromDictionary(const CosDictionary* dictionary);
};

// Bounds on predictor parameters. ISO 32000 allows at most 32 colour components and 16 bits per
// component; 2^24 columns keeps a row below 1 GiB even at the widest pixel.
inline constexpr std::int64_t kMaxPredictorColors = 32;
inline constexpr std::int64_t kMaxPredictorBitsPerComponent = 16;
inline constexpr std::int64_t kMaxPredictorColumns = std::int64_t { 1 } << 24;

struct FilterOutput {
    Bytes bytes;
    // The encoded data ended before its own end marker (a Flate stream cut short). Readers use the
    // bytes decoded so far; writers that copy streams must not store them as a complete payload.
    bool truncated = false;
};

// zlib stream (RFC 1950) decompression. Data cut short gives what was decoded, flagged truncated;
// corrupt data is CosParseException.
FilterOutput inflateZlib(ByteView data, const DecodeLimits& limits = {});

// Undoes the PNG (10..15 and any value above 2) or TIFF (2) predictor in place of `data`.
Bytes applyPredictor(Bytes data, const FilterParameters& params);
// Whether `size` bytes of predicted data are whole rows (PNG rows with their tag byte): readers
// treat a partial last row each in their own way, so only whole rows decode alike everywhere.
// Parameters out of range are CosParseException, as for `applyPredictor`.
bool predictorRowsWhole(std::size_t size, const FilterParameters& params);

struct StreamDecodeOptions {
    // Follows references in /Filter and /DecodeParms; without it they are not followed.
    CosResolver resolve;
    // Decoding stops before the first filter of this name; its input is the result (how JPEG data
    // is taken out unchanged).
    std::optional<std::string> stopBeforeFilter;
    DecodeLimits limits;
};

struct DecodedStream {
    // The stored bytes themselves when no filter ran.
    CosBytes bytes;
    bool truncated = false;
};

// Runs the stream's filter chain. A filter outside the table is UnsupportedFilterException.
DecodedStream decodeStreamDetailed(const CosStream& stream, const StreamDecodeOptions& options = {});
CosBytes decodeStream(const CosStream& stream, const StreamDecodeOptions& options = {});

// True for the failure of a decode whose output went past its limit ("decoded stream too large").
[[nodiscard]] bool isDecodedTooLarge(const CosParseException& failure);

} // namespace pdf
