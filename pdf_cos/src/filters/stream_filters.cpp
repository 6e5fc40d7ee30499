/*
 * Runs a stream's data through the chain of filters its dictionary names. decodeStreamDetailed
 * turns /Filter and the decode parameters into two lists matched by index, looks each name up with
 * findCosFilter and feeds the output of one filter to the next. The filter classes are thin: each
 * hands its base a lambda that turns the raw parameter dictionary into what the decoding function
 * takes. The filter objects are created once and shared by all lookups.
 */
#include "filters/filter_decoders.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "filters/ccitt_decoder.h"
#include "filters/filter_output_buffer.h"
#include "pdf_cos/cos_exceptions.h"

namespace pdf {
namespace {

// Leaves target untouched when the key yields no integer, so the default set by the caller stands.
void readInteger(const CosDictionary& dictionary, std::string_view key, std::int64_t& target)
{
    if (const auto value = dictionary.getAs<CosInteger>(key)) {
        target = value->value();
    }
}

// Without a resolver the value comes back as it is, so a reference stays a reference.
CosObjectPtr followIfResolvable(CosObjectPtr value, const CosResolver& resolve)
{
    return resolve ? followReferences(std::move(value), resolve) : value;
}

// A single name gives a list of one. A null filter gives an empty list, and the stream's data is
// then returned as stored.
std::vector<std::string> filterNames(const CosObjectPtr& filter, const CosResolver& resolve)
{
    std::vector<std::string> names;
    if (const auto* name = filter ? filter->as<CosName>() : nullptr) {
        names.push_back(name->value());
    } else if (const auto* array = filter ? filter->as<CosArray>() : nullptr) {
        for (const auto& item : *array) {
            const CosObjectPtr element = followIfResolvable(item, resolve);
            if (const auto* elementName = element ? element->as<CosName>() : nullptr) {
                names.push_back(elementName->value());
            }
        }
    }
    return names;
}

// An array item that is not a dictionary stays in the list as a null pointer, so that index i
// still belongs to filter i: [null << /Predictor 12 >>] gives nothing to the first filter and the
// dictionary to the second.
std::vector<std::shared_ptr<CosDictionary>> parameterList(const CosObjectPtr& parameters, const CosResolver& resolve)
{
    std::vector<std::shared_ptr<CosDictionary>> list;
    if (auto dictionary = cosCast<CosDictionary>(parameters)) {
        list.push_back(std::move(dictionary));
    } else if (const auto* array = parameters ? parameters->as<CosArray>() : nullptr) {
        for (const auto& item : *array) {
            list.push_back(cosCast<CosDictionary>(followIfResolvable(item, resolve)));
        }
    }
    return list;
}

} // namespace

// Values are taken as written, without a range check; the predictor code checks its own when it
// computes the row size. A null dictionary gives the defaults.
FilterParameters FilterParameters::fromDictionary(const CosDictionary* dictionary)
{
    FilterParameters params;
    if (dictionary != nullptr) {
        readInteger(*dictionary, "Predictor", params.predictor);
        readInteger(*dictionary, "Colors", params.colors);
        readInteger(*dictionary, "BitsPerComponent", params.bitsPerComponent);
        readInteger(*dictionary, "Columns", params.columns);
        readInteger(*dictionary, "EarlyChange", params.earlyChange);
    }
    return params;
}

FlateFilter::FlateFilter()
    : CosFilter([](ByteView data, const CosDictionary* parameters, const DecodeLimits& limits) {
          return decodeFlate(data, FilterParameters::fromDictionary(parameters), limits);
      })
{
}

AsciiHexFilter::AsciiHexFilter()
    : CosFilter(
        [](ByteView data, const CosDictionary*, const DecodeLimits& limits) { return decodeAsciiHex(data, limits); })
{
}

Ascii85Filter::Ascii85Filter()
    : CosFilter(
        [](ByteView data, const CosDictionary*, const DecodeLimits& limits) { return decodeAscii85(data, limits); })
{
}

LzwFilter::LzwFilter()
    : CosFilter([](ByteView data, const CosDictionary* parameters, const DecodeLimits& limits) {
          // EarlyChange is 0 only when stated as the integer 0.
          FilterParameters params = FilterParameters::fromDictionary(parameters);
          // Other integers, such as 2 or -1, become 1, so decodeLzw is handed one of two values.
          params.earlyChange = params.earlyChange == 0 ? 0 : 1;
          return decodeLzw(data, params, limits);
      })
{
}

RunLengthFilter::RunLengthFilter()
    : CosFilter(
        [](ByteView data, const CosDictionary*, const DecodeLimits& limits) { return decodeRunLength(data, limits); })
{
}

// Reads its keys straight from the dictionary, because FilterParameters::fromDictionary does not
// collect /K, /Rows or the flags. Bad sizes and output beyond the limit end in an exception, not
// in shortened data.
CcittFaxFilter::CcittFaxFilter()
    : CosFilter([](ByteView data, const CosDictionary* parameters, const DecodeLimits& limits) {
          // The fallback covers a null dictionary as well as a key that yields no integer.
          const auto integer = [&](std::string_view key, std::int64_t fallback) {
              const auto value = parameters != nullptr ? parameters->getAs<CosInteger>(key) : nullptr;
              return value ? value->value() : fallback;
          };
          const auto flag = [&](std::string_view key) {
              const auto value = parameters != nullptr ? parameters->getAs<CosBoolean>(key) : nullptr;
              return value && value->value();
          };
          const std::int64_t columns = integer("Columns", 1728);
          // Must come before rowBytes is used as a divisor: with at least one column it is at
          // least 1.
          if (columns < 1 || columns > kMaxCcittColumns) {
              detail::throwFilterError("invalid CCITTFaxDecode /Columns " + std::to_string(columns));
          }
          // A negative /Rows counts as 0, like a missing one; cast to unsigned, it would otherwise
          // look like a huge count.
          const std::int64_t rows = std::max<std::int64_t>(integer("Rows", 0), 0);
          // White rows complete what the data holds: a huge /Rows must fail before it allocates.
          const auto rowBytes = static_cast<std::uint64_t>((columns + 7) / 8);
          // Dividing the limit avoids a product of rows and rowBytes that could overflow. At 1728
          // columns a row takes 216 bytes, so a limit of 2160 lets 10 rows through and refuses 11.
          if (static_cast<std::uint64_t>(rows) > limits.maxDecodedBytes / rowBytes) {
              detail::throwDecodedTooLarge();
          }
          CcittDecoder decoder(
              flag("BlackIs1"), flag("EncodedByteAlign"), columns, data, integer("K", 0), rows, limits.maxDecodedBytes);
          Bytes bytes = decoder.decode();
          // The decoder reports the limit by a flag, so the bytes it returned are thrown away here
          // and the caller gets the exception.
          if (decoder.exceededLimit()) {
              detail::throwDecodedTooLarge();
          }
          return FilterOutput { std::move(bytes), false };
      })
{
}

// Names are compared exactly, case included, and an unknown one gives null. The pointer refers to
// a static object: callers must not delete it and may keep it while the program runs.
const CosFilter* findCosFilter(std::string_view name)
{
    static const FlateFilter flate;
    static const AsciiHexFilter asciiHex;
    static const Ascii85Filter ascii85;
    static const LzwFilter lzw;
    static const RunLengthFilter runLength;
    static const CcittFaxFilter ccittFax;
    static const std::array<std::pair<std::string_view, const CosFilter*>, 12> table { {
        { "FlateDecode", &flate },
        { "Fl", &flate },
        { "ASCIIHexDecode", &asciiHex },
        { "AHx", &asciiHex },
        { "ASCII85Decode", &ascii85 },
        { "A85", &ascii85 },
        { "LZWDecode", &lzw },
        { "LZW", &lzw },
        { "RunLengthDecode", &runLength },
        { "RL", &runLength },
        { "CCITTFaxDecode", &ccittFax },
        { "CCF", &ccittFax },
    } };
    for (const auto& [key, filter] : table) {
        if (key == name) {
            return filter;
        }
    }
    return nullptr;
}

DecodedStream decodeStreamDetailed(const CosStream& stream, const StreamDecodeOptions& options)
{
    const CosDictionary& dictionary = *stream.dictionary();
    const CosObjectPtr filter = followIfResolvable(dictionary.get("Filter"), options.resolve);
    // The presence of /DecodeParms decides, not its value; /DP is read only when the longer key is
    // absent.
    const CosObjectPtr parameters = followIfResolvable(
        dictionary.containsKey("DecodeParms") ? dictionary.get("DecodeParms") : dictionary.get("DP"), options.resolve);
    const std::vector<std::string> names = filterNames(filter, options.resolve);
    const std::vector<std::shared_ptr<CosDictionary>> parameterDictionaries
        = parameterList(parameters, options.resolve);

    DecodedStream result { stream.data(), false };
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The comparison uses the name as the file spells it, so stopping before FlateDecode does
        // not stop at Fl. What is returned is still encoded with this filter and those after it.
        if (options.stopBeforeFilter && names[i] == *options.stopBeforeFilter) {
            break;
        }
        const CosFilter* cosFilter = findCosFilter(names[i]);
        // Throwing here keeps half-decoded data from being taken for the result.
        if (cosFilter == nullptr) {
            throw UnsupportedFilterException(names[i]);
        }
        // There may be fewer dictionaries than filters; the remaining filters get null and use
        // their defaults.
        const CosDictionary* filterParameters
            = i < parameterDictionaries.size() ? parameterDictionaries[i].get() : nullptr;
        // The filter reads from a view of result.bytes, so those bytes must stay in place until
        // decode has returned; only then are they replaced.
        FilterOutput output = cosFilter->decode(result.bytes.view(), filterParameters, options.limits);
        result.bytes = CosBytes(std::move(output.bytes));
        // Once one filter has reported truncation, the flag stays set whatever later filters
        // report.
        result.truncated = result.truncated || output.truncated;
    }
    return result;
}

CosBytes decodeStream(const CosStream& stream, const StreamDecodeOptions& options)
{
    return decodeStreamDetailed(stream, options).bytes;
}

} // namespace pdf
