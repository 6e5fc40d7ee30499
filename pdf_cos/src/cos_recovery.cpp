/*
 * Recovers in steps that feed one another. The raw bytes are scanned for object headers and
 * trailers, and the entries found are installed so that objects can be loaded by number. Trailer
 * keys are then gathered from trailers and XRef streams, encryption is set up, object streams add
 * their members, and the catalog and Size are settled last. The order of discovery decides which
 * object stream and which catalog win. Loads of single objects and trailers run inside
 * absorbLayerFailure, and one that yields nothing is skipped.
 */
#include "cos_recovery.h"

#include <array>
#include <string_view>

#include "cos_layer_failure.h"
#include "cos_object_stream.h"
#include "cos_scan_memo.h"
#include "pdf_cos/cos_exceptions.h"
#include "pdf_cos/cos_lexer.h"
#include "pdf_cos/cos_parser.h"

namespace pdf {
namespace {

constexpr std::string_view kTrailer = "trailer";
constexpr std::size_t kMaxGenerationDigits = 5;
// Ten digits reach at most 9999999999, so the value cannot overflow 64 bits. It may still exceed
// kMaxObjectNumber, which the scan checks.
constexpr std::size_t kMaxObjectNumberDigits = 10;

// How far the three-byte window may move when its last byte is the given one: a search for "obj"
// and for "tra" of "trailer" that looks at about one byte in three.
constexpr std::array<std::uint8_t, 256> makeSkipTable()
{
    // The entry is the distance that could bring a match to the end of the window. A last byte of
    // 'b' may be the middle of "obj", so the window moves 1; 'o' may be its start, so it moves 2;
    // a byte in neither pattern moves it 3. Zero means that the window itself must be examined.
    std::array<std::uint8_t, 256> table {};
    table.fill(3);
    table['o'] = 2;
    table['b'] = 1;
    table['j'] = 0;
    table['t'] = 2;
    table['r'] = 1;
    table['a'] = 0;
    return table;
}
constexpr std::array<std::uint8_t, 256> kScanSkip = makeSkipTable();

bool isDigit(std::uint8_t byte)
{
    return byte >= '0' && byte <= '9';
}

struct ScannedHeader {
    // Offset of the first digit of the object number, counted from the beginning of the bytes and
    // not from `start`.
    std::size_t position;
    std::int64_t objectNumber;
    std::int64_t generation;
};

// Reads "N G" backwards from the "obj" at `obj`, never before `start`.
std::optional<ScannedHeader> readHeaderBackwards(ByteView bytes, std::size_t start, std::size_t obj)
{
    // Walks down from the keyword. In "12 0 obj" it goes from 5 to 4 over the space, to 3 over the
    // generation, to 2 over the next space and to 0 over the number. Each part must be present, so
    // "0obj" is no header.
    std::size_t i = obj;
    const auto skip = [&](auto predicate) {
        std::size_t count = 0;
        while (i > start && predicate(bytes[i - 1])) {
            --i;
            ++count;
        }
        return count;
    };
    const auto digitsValue = [&](std::size_t from, std::size_t count) {
        std::int64_t value = 0;
        for (std::size_t k = 0; k < count; ++k) {
            value = value * 10 + (bytes[from + k] - '0');
        }
        return value;
    };
    if (skip(CosLexer::isWhitespace) == 0) {
        return std::nullopt;
    }
    const std::size_t generationDigits = skip(isDigit);
    if (generationDigits == 0 || generationDigits > kMaxGenerationDigits) {
        return std::nullopt;
    }
    const std::size_t generationStart = i;
    if (skip(CosLexer::isWhitespace) == 0) {
        return std::nullopt;
    }
    const std::size_t numberDigits = skip(isDigit);
    if (numberDigits == 0 || numberDigits > kMaxObjectNumberDigits) {
        return std::nullopt;
    }
    // A letter right before the number makes it part of a word ("endobj12 0 obj").
    if (i > start && CosLexer::isRegular(bytes[i - 1])) {
        return std::nullopt;
    }
    const std::int64_t number = digitsValue(i, numberDigits);
    // In PDF, object 0 is the head of the free list and not an object of its own.
    if (number == 0) {
        return std::nullopt;
    }
    return ScannedHeader { i, number, digitsValue(generationStart, generationDigits) };
}

} // namespace

CosRecovery::ScannedHeaders CosRecovery::scanObjectHeaders(ByteView bytes, std::size_t start,
    const std::optional<std::vector<std::int64_t>>& ranges, bool collectTrailers)
{
    ScannedHeaders headers;
    const std::size_t length = bytes.size();
    std::size_t range = 0;
    std::size_t p = start;
    while (p + 3 <= length) {
        if (ranges) {
            const std::vector<std::int64_t>& r = *ranges;
            // `ranges` is a flat list of start and end positions, end exclusive, and must ascend
            // because `range` only moves forward. With {0, 100, 500, 900}, reaching 100 selects
            // the second pair and the scan jumps to 500; at 900 no pair is left and it stops.
            while (2 * range + 1 < r.size() && r[2 * range + 1] <= static_cast<std::int64_t>(p)) {
                ++range;
            }
            if (2 * range + 1 >= r.size()) {
                break;
            }
            if (static_cast<std::int64_t>(p) < r[2 * range]) {
                p = static_cast<std::size_t>(r[2 * range]);
                continue;
            }
        }
        const std::uint8_t third = bytes[p + 2];
        if (const std::uint8_t skip = kScanSkip[third]; skip != 0) {
            p += skip;
            continue;
        }
        if (third == 'a') {
            // Nothing is asked about the bytes around the word; mergeTrailers later drops
            // positions that no dictionary follows.
            if (collectTrailers && length - p >= kTrailer.size()
                && stringView(bytes.subspan(p, kTrailer.size())) == kTrailer) {
                // Stored as an absolute position, whereas the entries below are relative to
                // `start`.
                headers.trailers.push_back(p);
                p += kTrailer.size();
            } else {
                ++p;
            }
            continue;
        }
        // A regular character after the word means a longer one, such as "object"; "obj<<" and
        // "obj" at the end of the data both pass.
        if (bytes[p] == 'o' && bytes[p + 1] == 'b' && !(p + 3 < length && CosLexer::isRegular(bytes[p + 3]))) {
            if (const auto header = readHeaderBackwards(bytes, start, p);
                header && header->objectNumber <= kMaxObjectNumber) {
                // Has to be asked before the set below, after which the number would no longer
                // look new.
                if (!headers.entries.contains(header->objectNumber)) {
                    headers.order.push_back(header->objectNumber);
                }
                headers.entries.set(header->objectNumber,
                    CosXrefEntry::inUse(static_cast<std::int64_t>(header->position - start), header->generation));
            }
        }
        ++p;
    }
    return headers;
}

std::shared_ptr<CosDocument> CosRecovery::recover(
    const CosBytes& bytes, std::int64_t headerOffset, const CosDocumentOptions& options)
{
    const ScannedHeaders headers
        = scanObjectHeaders(bytes.view(), static_cast<std::size_t>(headerOffset), options.populatedRanges, true);
    if (headers.entries.empty()) {
        throw CosParseException("cross-reference recovery found no objects in the file");
    }
    auto document = std::make_shared<CosDocument>(CosDocument::Key {}, bytes, headerOffset, options);
    document->chargeWork(bytes.size());
    // Both tables start out equal. Object-stream members are later added to xrefEntries_ only, so
    // scannedHeaders_ keeps just what the scan found.
    document->xrefEntries_ = headers.entries;
    document->scannedHeaders_ = headers.entries;
    document->trailer_ = mergeTrailers(bytes, headers.trailers);
    document->startxref_ = 0;

    // Needs the entries and the merged trailer in place: it loads objects by number and writes
    // into the trailer.
    takeXrefStreamKeys(*document, headers);
    // Nothing loaded before decryption is set up may survive it.
    document->clearObjectCaches();
    // Comes after the last source of Encrypt and ID has been read, and before object streams are
    // opened for their members.
    document->initEncryption();
    // A copy, because addObjectStreamMembers walks headers.order while it appends to this list;
    // appending to the list being walked would invalidate the loop.
    std::vector<std::int64_t> order = headers.order;
    addObjectStreamMembers(*document, headers, order);
    findCatalog(*document, order);

    // A missing /Size, or one no file can have (writers would number objects beyond it), becomes
    // one more than the highest number found; a smaller one from a trailer is kept.
    CosDictionary& trailer = *document->trailer_;
    const auto size = cosCast<CosInteger>(trailer.get("Size"));
    // With 41 as the highest number and no Size, 42 is written. A Size that is present but not a
    // direct integer gives a null `size` and is left alone.
    if (!trailer.containsKey("Size") || (size && (size->value() < 0 || size->value() > kMaxObjectNumber + 1))) {
        trailer.set("Size", std::make_shared<CosInteger>(document->xrefEntries_.highestObjectNumber() + 1));
    }
    return document;
}

std::shared_ptr<CosDictionary> CosRecovery::mergeTrailers(
    const CosBytes& bytes, const std::vector<std::size_t>& trailers)
{
    auto merged = std::make_shared<CosDictionary>();
    // Shared by the lexers and parsers of the whole loop, and declared outside it so that it
    // outlives them.
    detail::ScanMemo memo;
    for (const std::size_t position : trailers) {
        // Only a dictionary is taken, so anything else is skipped before the parser lexes it: a run
        // of thousands of "trailer" words would otherwise lex the rest of the run from each one.
        CosLexer lexer(bytes.view(), position + kTrailer.size());
        detail::ScanMemoAccess::attach(lexer, memo);
        lexer.skipWhitespaceAndComments();
        const std::size_t start = lexer.offset();
        // The length is tested before the two bytes are read. A single '<' would begin a hex
        // string, so both are required.
        if (bytes.size() - start < 2 || bytes.data()[start] != '<' || bytes.data()[start + 1] != '<') {
            continue;
        }
        const auto parsed = detail::absorbLayerFailure([&] {
            CosParser parser(bytes, start);
            detail::ScanMemoAccess::attach(parser, memo);
            return parser.parseObject();
        });
        if (const auto dictionary = parsed ? cosCast<CosDictionary>(*parsed) : nullptr) {
            for (const auto& entry : *dictionary) {
                // Trailers are visited in file order, so a later value replaces an earlier one,
                // and keys found only in an earlier trailer survive.
                merged->set(entry.key, entry.value);
            }
        }
    }
    return merged;
}

void CosRecovery::takeXrefStreamKeys(CosDocument& document, const ScannedHeaders& headers)
{
    for (const std::int64_t number : headers.order) {
        const CosXrefEntry entry = *headers.entries.find(number);
        const auto stream = detail::absorbLayerFailure(
            [&] { return cosCast<CosStream>(document.getObject(number, entry.generation)); });
        // The outer test catches a load that failed, the inner one an object that is not a stream.
        if (!stream || !*stream || (*stream)->dictionary()->typeName() != "XRef") {
            continue;
        }
        // An XRef stream's dictionary also serves as a trailer, which is how files without the
        // word "trailer" carry these keys. Values found here replace those from mergeTrailers.
        // Keys that describe the stream itself, such as Length, must not reach the trailer.
        for (const char* key : { "Root", "Info", "Encrypt", "ID" }) {
            if (auto value = (*stream)->dictionary()->get(key)) {
                document.trailer_->set(key, std::move(value));
            }
        }
    }
}

void CosRecovery::addObjectStreamMembers(
    CosDocument& document, const ScannedHeaders& headers, std::vector<std::int64_t>& order)
{
    // An object found by its own header wins over an object-stream member, and the first stream
    // in scan order wins among streams.
    for (const std::int64_t number : headers.order) {
        const CosXrefEntry entry = *headers.entries.find(number);
        const auto objectStream = detail::absorbLayerFailure([&]() -> std::shared_ptr<detail::ObjectStream> {
            const auto stream = cosCast<CosStream>(document.getObject(number, entry.generation));
            if (!stream || stream->dictionary()->typeName() != "ObjStm") {
                return nullptr;
            }
            return document.objectStream(number);
        });
        if (!objectStream || !*objectStream) {
            continue;
        }
        const auto& pairs = (*objectStream)->pairs();
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            // The entry holds the stream's number and the member's index. If stream 7 lists
            // objects 20 and 21, they become (7, 0) and (7, 1). The scanned headers are already in
            // the table, so the insert fails for them, and `order` gains a number only when it is
            // new.
            if (document.xrefEntries_.insertIfAbsent(
                    pairs[i].first, CosXrefEntry::compressed(number, static_cast<std::int64_t>(i)))) {
                order.push_back(pairs[i].first);
            }
        }
    }
}

void CosRecovery::findCatalog(CosDocument& document, const std::vector<std::int64_t>& order)
{
    CosDictionary& trailer = *document.trailer_;
    const auto root
        = detail::absorbLayerFailure([&] { return cosCast<CosDictionary>(document.resolve(trailer.get("Root"))); });
    // A Root that resolves to a dictionary is accepted whatever its Type says; the search below is
    // for files without one.
    if (root && *root) {
        return;
    }
    trailer.remove("Root");
    for (const std::int64_t number : order) {
        // The lookup cannot come back empty: each number in `order` came from a scanned header or
        // from a successful insert into this table.
        const CosXrefEntry entry = *document.xrefEntries_.find(number);
        // PDF gives objects inside object streams generation 0.
        const std::int64_t generation = entry.type == CosXrefEntryType::compressed ? 0 : entry.generation;
        const auto isCatalog = detail::absorbLayerFailure([&] {
            const auto dictionary = cosCast<CosDictionary>(document.getObject(number, generation));
            // Type may itself be a reference, so it is resolved before it is compared.
            const auto type = dictionary ? cosCast<CosName>(document.resolve(dictionary->get("Type"))) : nullptr;
            return type && type->value() == "Catalog";
        });
        // The first catalog in discovery order wins; an object that failed to load counts as no
        // catalog. If none is found, the trailer is left without Root.
        if (isCatalog.value_or(false)) {
            trailer.set("Root", std::make_shared<CosReference>(number, generation));
            return;
        }
    }
}

} // namespace pdf
