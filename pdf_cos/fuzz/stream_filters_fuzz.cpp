// libFuzzer target for the stream filters: any input must decode or end in CosParseException,
// never crash, hang or grow past the decode cap (the default one, so that memory faults show). The
// first byte picks the filter and parameters.
#include "pdf_cos/cos_exceptions.h"
#include "filters/ccitt_decoder.h"
#include "filters/filter_decoders.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4) {
        return 0;
    }
    const pdf::ByteView payload(data + 4, size - 4);
    pdf::FilterParameters params;
    params.predictor = data[1] % 16;
    params.colors = data[2] % 40 - 2;
    params.bitsPerComponent = data[3] % 20;
    params.columns = static_cast<std::int64_t>(data[3]) * data[2] + 1;
    params.earlyChange = data[1] >> 7;
    const pdf::DecodeLimits limits;
    try {
        pdf::FilterOutput output;
        switch (data[0] % 6) {
        case 0:
            output = pdf::decodeFlate(payload, params, limits);
            break;
        case 1:
            output = pdf::decodeLzw(payload, params, limits);
            break;
        case 2:
            output = pdf::decodeAsciiHex(payload, limits);
            break;
        case 3:
            output = pdf::decodeAscii85(payload, limits);
            break;
        case 4:
            output = pdf::decodeRunLength(payload, limits);
            break;
        default: {
            // The decoder itself never throws; only the filter's size checks do.
            pdf::CcittDecoder decoder(data[1] & 1, data[1] & 2, params.columns, payload, data[2] % 3 - 1,
                data[1] >> 2, limits.maxDecodedBytes);
            output.bytes = decoder.decode();
            break;
        }
        }
        if (output.bytes.size() > limits.maxDecodedBytes) {
            __builtin_trap();
        }
    } catch (const pdf::CosParseException&) {
    }
    return 0;
}
