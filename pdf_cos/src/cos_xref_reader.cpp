/*
 * Finds a PDF's cross-reference sections and merges them into one table from object number to
 * entry. The walk starts at the last startxref and follows /XRefStm and /Prev, newest section
 * first, and the first entry stored for a number stays. Each section is parsed either as a classic
 * table or as a stream, and both write straight into the same CosXrefTable. That table packs an
 * entry into one 64-bit row, held in pages that are allocated when first written. A malformed
 * section throws and ends the whole walk.
 */
#include "pdf_cos/cos_xref_reader.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <string_view>
#include <unordered_set>

#include "cos_offset.h"
#include "pdf_cos/cos_exceptions.h"
#include "pdf_cos/cos_parser.h"
#include "pdf_cos/cos_sparse_source.h"

namespace pdf {
namespace {

constexpr std::string_view kStartXref = "startxref";
// The shortest object a file can hold: "1 0 obj" and a separator.
constexpr std::size_t kMinIndirectObjectBytes = 8;
constexpr std::int64_t kMaxFieldWidth = 8;

// How to cut a decoded cross-reference stream into rows: the byte width of each field, and pairs
// of first object number and row count.
struct StreamLayout {
    std::vector<std::int64_t> widths;
    std::vector<std::pair<std::int64_t, std::int64_t>> subsections;
};

StreamLayout streamLayout(const CosDictionary& dictionary)
{
    const auto w = dictionary.getAs<CosArray>("W");
    const auto size = dictionary.getAs<CosInteger>("Size");
    // More than three widths are accepted; the extra fields count towards the row length but are
    // not read.
    if (!w || w->size() < 3 || !size) {
        throw CosParseException("invalid /W or /Size in cross-reference stream");
    }
    StreamLayout layout;
    for (const auto& item : *w) {
        const auto* width = item->as<CosInteger>();
        // Fields wider than 8 bytes cannot hold a 64-bit value; negative ones make no sense.
        if (width == nullptr || width->value() < 0 || width->value() > kMaxFieldWidth) {
            throw CosParseException("invalid /W entry");
        }
        layout.widths.push_back(width->value());
    }
    if (const auto index = dictionary.getAs<CosArray>("Index")) {
        std::vector<std::int64_t> numbers;
        for (const auto& item : *index) {
            const auto* number = item->as<CosInteger>();
            if (number == nullptr || number->value() < 0) {
                throw CosParseException("invalid /Index entry");
            }
            numbers.push_back(number->value());
        }
        // Takes the numbers in pairs, so 0 3 10 2 covers objects 0 to 2 and 10 to 11. An odd
        // number left at the end is ignored.
        for (std::size_t i = 0; i + 1 < numbers.size(); i += 2) {
            // Keeps first + count within 64 bits, so that first + i in parseStream() cannot
            // overflow.
            if (numbers[i] > std::numeric_limits<std::int64_t>::max() - numbers[i + 1]) {
                throw CosParseException("invalid /Index entry");
            }
            layout.subsections.emplace_back(numbers[i], numbers[i + 1]);
        }
    } else {
        // Without /Index there is one run from object 0. A negative /Size gives no rows here and
        // is then rejected in parseSectionInto().
        layout.subsections.emplace_back(0, std::max<std::int64_t>(size->value(), 0));
    }
    return layout;
}

// Reads a big-endian number: bytes 01 02 give 258. A width of 0 gives 0 without touching the data,
// and the limit of 8 bytes means no bits are shifted out.
std::uint64_t readField(const std::uint8_t* data, std::int64_t width)
{
    std::uint64_t value = 0;
    for (std::int64_t i = 0; i < width; ++i) {
        value = (value << 8) | data[i];
    }
    return value;
}

std::int64_t asSigned(std::uint64_t value)
{
    // 8-byte fields above the 64-bit signed range are no usable offset or number: keep them
    // unusable instead of wrapping to a plausible one.
    return value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
        ? -1
        : static_cast<std::int64_t>(value);
}

void checkEntryBudget(const StreamLayout& layout, std::int64_t entryWidth, std::size_t dataSize)
{
    // Entries without data cost no input at all, so their bound is much lower.
    const std::int64_t budget = entryWidth > 0 ? kMaxXrefEntries : kMaxXrefEntriesWithoutData;
    // The number of rows the data can really fill. A large declared count is accepted when the
    // data runs out within the budget; rows of zero width never run out, so there the declared
    // count alone decides.
    const std::int64_t readable = entryWidth > 0
        ? static_cast<std::int64_t>(dataSize / static_cast<std::uint64_t>(entryWidth))
        : std::numeric_limits<std::int64_t>::max();
    std::int64_t total = 0;
    for (const auto& [first, count] : layout.subsections) {
        // Clamping each count to one past the budget keeps the sum small, while a single huge
        // count still exceeds the budget.
        total += std::min(count, budget + 1);
        if (std::min(total, readable) > budget) {
            throw CosParseException("cross-reference stream declares too many entries");
        }
    }
}

} // namespace

namespace {

// Row layout: kind in the top two bits (0 none, 1 free, 2 in use, 3 compressed); in use: offset in
// the low 40 bits, generation in the next 22; compressed: object stream number in the low 40 bits,
// index in the next 22. All ones in a field marks a value that did not fit.
constexpr int kLowBits = 40;
constexpr int kHighBits = 22;
constexpr std::uint64_t kLowMask = (std::uint64_t { 1 } << kLowBits) - 1;
constexpr std::uint64_t kHighMask = (std::uint64_t { 1 } << kHighBits) - 1;

// The mask value itself is reserved as the marker, so the largest offset that can be stored is
// 2^40 - 2; negative values become the marker too.
std::uint64_t fitted(std::int64_t value, std::uint64_t mask)
{
    return value < 0 || static_cast<std::uint64_t>(value) >= mask ? mask : static_cast<std::uint64_t>(value);
}

std::int64_t unfitted(std::uint64_t field, std::uint64_t mask, std::int64_t unusable)
{
    return field == mask ? unusable : static_cast<std::int64_t>(field);
}

// Each of the three types sets at least one of the top two bits, so a stored row differs from 0,
// which means no entry. A free entry is therefore not the same as a missing one, though it keeps
// none of its fields.
std::uint64_t pack(const CosXrefEntry& entry)
{
    switch (entry.type) {
    case CosXrefEntryType::free:
        return std::uint64_t { 1 } << 62;
    case CosXrefEntryType::inUse:
        // Offset 1000 with generation 5 becomes 2 << 62 | 5 << 40 | 1000.
        return (std::uint64_t { 2 } << 62) | (fitted(entry.generation, kHighMask) << kLowBits)
            | fitted(entry.offset, kLowMask);
    case CosXrefEntryType::compressed:
        return (std::uint64_t { 3 } << 62) | (fitted(entry.indexInStream, kHighMask) << kLowBits)
            | fitted(entry.objectStreamNumber, kLowMask);
    }
    return 0;
}

// Reverses pack(), except that fields which did not fit come back as -1, or as kUnusableGeneration
// for a generation. Free rows take the default branch, as a default CosXrefEntry is what the
// parsers store for them.
CosXrefEntry unpack(std::uint64_t row)
{
    const std::uint64_t low = row & kLowMask;
    const std::uint64_t high = (row >> kLowBits) & kHighMask;
    switch (row >> 62) {
    case 2:
        return CosXrefEntry::inUse(unfitted(low, kLowMask, -1), unfitted(high, kHighMask, CosXrefTable::kUnusableGeneration));
    case 3:
        return CosXrefEntry::compressed(unfitted(low, kLowMask, -1), unfitted(high, kHighMask, -1));
    default:
        return CosXrefEntry {};
    }
}

// Bounds the page list as well: slot() grows it up to the page of the number it is given, so an
// unchecked number could ask for a huge allocation.
bool inRange(std::int64_t objectNumber) { return objectNumber >= 0 && objectNumber <= kMaxObjectNumber; }

} // namespace

CosXrefTable::CosXrefTable() = default;

// Returns 0 alike for a number out of range, a page that was not allocated and a row that was not
// set, so callers need only one test.
std::uint64_t CosXrefTable::packedAt(std::int64_t objectNumber) const
{
    if (!inRange(objectNumber)) {
        return 0;
    }
    const auto page = static_cast<std::size_t>(objectNumber >> kPageBits);
    if (page >= pages_.size() || !pages_[page]) {
        return 0;
    }
    return (*pages_[page])[static_cast<std::size_t>(objectNumber) & ((std::size_t { 1 } << kPageBits) - 1)];
}

// Returns the row for writing, allocating its page if needed, or null when the number is out of
// range. Reads go through packedAt(), which allocates nothing.
std::uint64_t* CosXrefTable::slot(std::int64_t objectNumber)
{
    if (!inRange(objectNumber)) {
        return nullptr;
    }
    const auto page = static_cast<std::size_t>(objectNumber >> kPageBits);
    if (page >= pages_.size()) {
        pages_.resize(page + 1);
    }
    if (!pages_[page]) {
        pages_[page] = std::make_shared<Page>();
    } else if (pages_[page].use_count() > 1) {
        // A page with another owner is copied before the write, so the other owner's rows do not
        // change.
        pages_[page] = std::make_shared<Page>(*pages_[page]);
    }
    return &(*pages_[page])[static_cast<std::size_t>(objectNumber) & ((std::size_t { 1 } << kPageBits) - 1)];
}

// Counts the capacity of the page list rather than its length, and counts a page in full even if
// it has other owners.
std::size_t CosXrefTable::storageBytes() const
{
    std::size_t bytes = pages_.capacity() * sizeof(pages_[0]);
    for (const auto& page : pages_) {
        bytes += page ? sizeof(Page) : 0;
    }
    return bytes;
}

std::optional<CosXrefEntry> CosXrefTable::find(std::int64_t objectNumber) const
{
    const std::uint64_t row = packedAt(objectNumber);
    return row == 0 ? std::nullopt : std::optional<CosXrefEntry>(unpack(row));
}

// Keeps the entry already there, which is what lets the newest section win when sections are read
// from newest to oldest.
bool CosXrefTable::insertIfAbsent(std::int64_t objectNumber, const CosXrefEntry& entry)
{
    if (!inRange(objectNumber) || contains(objectNumber)) {
        return false;
    }
    set(objectNumber, entry);
    return true;
}

// Replaces what is there, unlike insertIfAbsent(). A number out of range is ignored without an
// error.
void CosXrefTable::set(std::int64_t objectNumber, const CosXrefEntry& entry)
{
    std::uint64_t* row = slot(objectNumber);
    if (row == nullptr) {
        return;
    }
    // Has to look at the row before it is overwritten, so that replacing an entry does not count
    // it twice.
    size_ += *row == 0 ? 1 : 0;
    *row = pack(entry);
    highest_ = std::max(highest_, objectNumber);
}

// Settling at once puts a new iterator on a stored row, or at the end if there is none from number
// onwards.
CosXrefTable::Iterator::Iterator(const CosXrefTable* table, std::int64_t number) : table_(table), number_(number)
{
    settle();
}

void CosXrefTable::Iterator::settle()
{
    const std::int64_t end = table_->highest_ + 1;
    while (number_ < end && table_->packedAt(number_) == 0) {
        // Whole missing pages are skipped at once.
        const auto page = static_cast<std::size_t>(number_ >> kPageBits);
        if (page >= table_->pages_.size() || !table_->pages_[page]) {
            // Moves to the first number of the next page, so a table with few, widely spread
            // entries costs one step for each missing page instead of one for each number.
            number_ = static_cast<std::int64_t>((page + 1) << kPageBits);
        } else {
            ++number_;
        }
    }
    // Keeps an iterator that is incremented at the end from moving past it, so finished iterators
    // share one position.
    number_ = std::min(number_, end);
}

CosXrefTable::Row CosXrefTable::Iterator::operator*() const { return { number_, unpack(table_->packedAt(number_)) }; }

CosXrefTable::Iterator& CosXrefTable::Iterator::operator++()
{
    ++number_;
    settle();
    return *this;
}

// A null source means the bytes are used as they are, with no ensure() or pin() calls. The reader
// holds a plain pointer, so the source must outlive it.
CosXrefReader::CosXrefReader(CosBytes bytes, std::int64_t headerOffset, DecodeLimits limits, CosSparseSource* source)
    : bytes_(std::move(bytes)),
      headerOffset_(headerOffset),
      limits_(limits),
      source_(source)
{
}

CosXrefChain CosXrefReader::read() const
{
    return walkFrom(findStartXref());
}

std::int64_t CosXrefReader::findStartXref() const
{
    const std::string_view text = bytes_.asStringView();
    // A file no longer than the window is searched from its start.
    const std::size_t windowStart = text.size() > kStartXrefWindow ? text.size() - kStartXrefWindow : 0;
    if (source_ != nullptr) {
        // Must come before the search, because pages not yet filled do not hold the file's bytes.
        // The view taken above stays usable, as filling changes the buffer and not its address.
        source_->ensure(windowStart, kStartXrefWindow);
        source_->pin(windowStart, kStartXrefWindow);
    }
    // The last "startxref" of the file, when it begins inside the window, is the window's last.
    const std::size_t inWindow = text.substr(windowStart).rfind(kStartXref);
    if (inWindow == std::string_view::npos) {
        throw CosParseException("missing startxref");
    }
    const std::size_t found = windowStart + inWindow;
    CosParser parser(bytes_, found + kStartXref.size());
    return parser.expectInteger();
}

// Reads sections in queue order and merges them into one table. The trailer kept is that of the
// first section read, which is the newest.
CosXrefChain CosXrefReader::walkFrom(std::int64_t startxref) const
{
    CosXrefChain chain;
    // Kept as the file states it; the header offset is applied only to the positions in the queue.
    chain.startxref = startxref;
    // One allowance for the whole chain, so many small streams cannot together decode more than a
    // single one may.
    std::size_t streamBytesLeft = kMaxXrefStreamBytes;
    // An explicit queue, not recursion: /Prev chains are as long as the file makes them.
    std::deque<std::int64_t> queue;
    std::unordered_set<std::int64_t> visited;
    const auto enqueue = [&](const CosObjectPtr& value) {
        const auto* stated = value ? value->as<CosInteger>() : nullptr;
        // A missing or non-integer value just ends that branch of the chain.
        if (stated == nullptr) {
            return;
        }
        const auto position = detail::addOffset(headerOffset_, stated->value());
        // A sum that addOffset() cannot give is queued as -1, which parseSectionInto() rejects, so
        // a bad position raises an error instead of quietly shortening the chain.
        queue.push_back(position.value_or(-1));
    };
    enqueue(std::make_shared<CosInteger>(startxref));
    while (!queue.empty()) {
        const std::int64_t position = queue.front();
        queue.pop_front();
        // A section reached twice is read once, which also ends a /Prev loop. The comparison uses
        // the final position, after the header offset.
        if (!visited.insert(position).second) {
            continue;
        }
        // Rows go straight into the merged table: a newer section read first wins each number.
        const std::shared_ptr<CosDictionary> trailer = parseSectionInto(position, chain.entries, streamBytesLeft);
        if (!chain.trailer) {
            chain.trailer = trailer;
        }
        // The hybrid file's stream before the older chain, so its entries win.
        enqueue(trailer->get("XRefStm"));
        // First in, first out: a /Prev found in the /XRefStm stream is queued behind this one.
        enqueue(trailer->get("Prev"));
    }
    return chain;
}

// Reads a single section without following its links. The position is used as given, with no
// header offset added, and the stream allowance is a fresh one.
CosXrefSection CosXrefReader::parseSection(std::int64_t position) const
{
    CosXrefSection section;
    std::size_t streamBytesLeft = kMaxXrefStreamBytes;
    section.trailer = parseSectionInto(position, section.entries, streamBytesLeft);
    return section;
}

std::shared_ptr<CosDictionary> CosXrefReader::parseSectionInto(
    std::int64_t position, CosXrefTable& entries, std::size_t& streamBytesLeft) const
{
    // Also catches the -1 that walkFrom() queues; the sign has to be tested before the cast to an
    // unsigned type.
    if (position < 0 || static_cast<std::uint64_t>(position) >= bytes_.size()) {
        throw CosParseException("cross-reference offset out of range",
            position < 0 ? std::nullopt : std::optional<std::size_t>(static_cast<std::size_t>(position)));
    }
    const auto start = static_cast<std::size_t>(position);
    if (source_ != nullptr) {
        // Where the section ends is not known before it is parsed, so everything from its start to
        // the end of the file is filled and pinned.
        source_->ensure(start, bytes_.size() - start);
        source_->pin(start, bytes_.size() - start);
    }
    // Only peeks to tell the two forms apart; the chosen method makes its own parser at the same
    // start.
    CosParser probe(bytes_, start);
    const std::shared_ptr<CosDictionary> trailer = probe.peekToken().isKeyword("xref")
        ? parseTable(start, entries)
        : parseStream(start, entries, streamBytesLeft);
    // A /Size beyond the numbers a file may hold would make writers number objects out of range.
    if (const auto size = trailer->getAs<CosInteger>("Size");
        size && (size->value() < 0 || size->value() > kMaxObjectNumber + 1)) {
        // By now the rows are already in entries, so after an exception the table may be partly
        // filled and should not be used. Both callers pass a local table that is lost with the
        // exception.
        throw CosParseException("trailer /Size " + std::to_string(size->value()) + " out of range");
    }
    return trailer;
}

std::shared_ptr<CosDictionary> CosXrefReader::parseTable(std::size_t position, CosXrefTable& entries) const
{
    CosParser parser(bytes_, position);
    parser.expectKeyword("xref");
    // A subsection header such as 0 3 is followed by rows for objects 0 to 2. The first token that
    // is not an integer ends the loop and must be the trailer keyword.
    while (parser.peekToken().type() == CosTokenType::integer) {
        const std::int64_t first = parser.expectInteger();
        const std::int64_t count = parser.expectInteger();
        // Each row takes at least six bytes, so a count beyond that fails on its rows anyway;
        // checking here keeps the loop bound honest for hostile counts.
        std::int64_t last = 0;
        // The sum in last is not used again: once first + count fits, first + i fits for each row.
        if (count < 0 || static_cast<std::uint64_t>(count) > bytes_.size()
            || __builtin_add_overflow(first, count, &last)) {
            throw CosParseException("invalid xref subsection count");
        }
        for (std::int64_t i = 0; i < count; ++i) {
            // Rows are read token by token, not as fixed 20-byte lines, so unusual spacing does
            // not matter.
            const std::int64_t offset = parser.expectInteger();
            const std::int64_t generation = parser.expectInteger();
            const CosToken type = parser.nextToken();
            if (type.isKeyword("n")) {
                entries.insertIfAbsent(first + i, CosXrefEntry::inUse(offset, generation));
            } else if (type.isKeyword("f")) {
                // Free rows are stored too, so that a number freed in a newer section is not
                // filled in from an older one.
                entries.insertIfAbsent(first + i, CosXrefEntry {});
            } else {
                throw CosParseException("invalid xref entry type", type.offset());
            }
        }
    }
    parser.expectKeyword("trailer");
    auto trailer = cosCast<CosDictionary>(parser.parseObject());
    if (!trailer) {
        throw CosParseException("trailer is not a dictionary");
    }
    return trailer;
}

std::shared_ptr<CosDictionary> CosXrefReader::parseStream(
    std::size_t position, CosXrefTable& entries, std::size_t& streamBytesLeft) const
{
    CosParser parser(bytes_, position);
    const auto stream = cosCast<CosStream>(parser.parseIndirectObject().object);
    if (!stream) {
        throw CosParseException("expected a cross-reference stream");
    }
    const StreamLayout layout = streamLayout(*stream->dictionary());
    StreamDecodeOptions options;
    options.limits = limits_;
    // The tighter of the caller's limit and what the chain has left applies.
    options.limits.maxDecodedBytes = std::min(options.limits.maxDecodedBytes, streamBytesLeft);
    const CosBytes data = decodeStream(*stream, options);
    // The inner minimum keeps the unsigned allowance from wrapping below zero.
    streamBytesLeft -= std::min(streamBytesLeft, data.size());

    std::int64_t entryWidth = 0;
    for (const auto width : layout.widths) {
        entryWidth += width;
    }
    // Has to run before the loops: with rows of zero width the data test below never ends them,
    // and this budget is their only bound.
    checkEntryBudget(layout, entryWidth, data.size());
    const std::int64_t typeWidth = layout.widths[0];
    const std::int64_t secondWidth = layout.widths[1];
    const std::int64_t thirdWidth = layout.widths[2];

    // Each in-use row needs an "N G obj" of its own in the file: more of them than the file has
    // room for are no cross-reference data, however few bytes of stream they take.
    const std::size_t inUseRoom = bytes_.size() / kMinIndirectObjectBytes;
    std::size_t inUse = 0;
    std::size_t cursor = 0;
    for (const auto& [first, count] : layout.subsections) {
        for (std::int64_t i = 0; i < count; ++i) {
            // A partial last entry ends every subsection, not just this one.
            if (data.size() - cursor < static_cast<std::uint64_t>(entryWidth)) {
                return stream->dictionary();
            }
            const std::uint8_t* row = data.data() + cursor;
            // Moves on only after the length test, so cursor never passes the end of the data and
            // the subtraction in that test cannot wrap.
            cursor += static_cast<std::size_t>(entryWidth);
            // A type field of width 0 means that each row is in use, the default the PDF format
            // gives it.
            const std::uint64_t type = typeWidth == 0 ? 1 : readField(row, typeWidth);
            // With widths 1 2 1 the row 01 04 D2 00 is type 1, offset 1234, generation 0.
            const std::int64_t second = asSigned(readField(row + typeWidth, secondWidth));
            const std::int64_t third = asSigned(readField(row + typeWidth + secondWidth, thirdWidth));
            const std::int64_t number = first + i;
            // A type above 2 matches no branch: the row is skipped and its number stays open to an
            // older section.
            if (type == 0) {
                entries.insertIfAbsent(number, CosXrefEntry {});
            } else if (type == 1) {
                // Counts rows and not stored entries, so repeated numbers use up the room as well.
                if (++inUse > inUseRoom) {
                    throw CosParseException("cross-reference stream lists more objects than the file holds");
                }
                entries.insertIfAbsent(number, CosXrefEntry::inUse(second, third));
            } else if (type == 2) {
                entries.insertIfAbsent(number, CosXrefEntry::compressed(second, third));
            }
        }
    }
    return stream->dictionary();
}

} // namespace pdf
