#pragma once

// Reading the cross-reference chain of a PDF file: classic tables, cross-reference streams, hybrid
// files (/XRefStm) and older sections through /Prev, merged so that the newest definition wins.

#include <array>
#include <cstddef>
#include <iterator>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "pdf_cos/cos_bytes.h"
#include "pdf_cos/cos_object.h"
#include "pdf_cos/stream_filters.h"

namespace pdf {

class CosSparseSource;

enum class CosXrefEntryType : std::uint8_t { free, inUse, compressed };

// Fields that do not apply to the type are 0; every free entry is all zeros.
struct CosXrefEntry {
    CosXrefEntryType type = CosXrefEntryType::free;
    // Position of "N G obj" relative to the "%PDF-" header (in-use entries).
    std::int64_t offset = 0;
    std::int64_t generation = 0;
    // Compressed entries: the containing object stream and the index within it.
    std::int64_t objectStreamNumber = 0;
    std::int64_t indexInStream = 0;

    static CosXrefEntry inUse(std::int64_t offset, std::int64_t generation)
    {
        return { CosXrefEntryType::inUse, offset, generation, 0, 0 };
    }
    static CosXrefEntry compressed(std::int64_t objectStream, std::int64_t index)
    {
        return { CosXrefEntryType::compressed, 0, 0, objectStream, index };
    }
    // Object 0 as writers list it: the head of the free list, generation 65535.
    static CosXrefEntry freeListHead() { return { CosXrefEntryType::free, 0, 65535, 0, 0 }; }
    friend bool operator==(const CosXrefEntry&, const CosXrefEntry&) = default;
};

// Object numbers the cross-reference data may define: up to 8,388,607, the ISO 32000 limit on
// indirect objects in a file. Rows for other numbers are ignored, so that tables can be stored
// densely by object number.
inline constexpr std::int64_t kMaxObjectNumber = 8'388'607;

// Object number -> entry, for numbers 0 to kMaxObjectNumber, iterated in ascending object number.
// Rows are 8 bytes each, in pages allocated when a number in them is first defined, so that no
// cross-reference data costs more than a few tens of megabytes. A value that does not fit a row
// is kept as unusable: -1 for an offset, object stream number or index beyond 2^40 - 2 (or
// negative), 4,194,303 for a generation beyond that (or negative).
class CosXrefTable {
public:
    using Row = std::pair<std::int64_t, CosXrefEntry>;
    static constexpr std::int64_t kUnusableGeneration = (std::int64_t { 1 } << 22) - 1;

    class Iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = Row;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = Row;
        Row operator*() const;
        Iterator& operator++();
        Iterator operator++(int)
        {
            Iterator before = *this;
            ++*this;
            return before;
        }
        friend bool operator==(const Iterator& a, const Iterator& b) { return a.number_ == b.number_; }

    private:
        friend class CosXrefTable;
        Iterator(const CosXrefTable* table, std::int64_t number);
        void settle();
        const CosXrefTable* table_;
        std::int64_t number_;
    };

    CosXrefTable();
    [[nodiscard]] std::optional<CosXrefEntry> find(std::int64_t objectNumber) const;
    [[nodiscard]] bool contains(std::int64_t objectNumber) const { return packedAt(objectNumber) != 0; }
    // Adds the entry only when the number has none yet; true when added (never for a number
    // outside 0 to kMaxObjectNumber).
    bool insertIfAbsent(std::int64_t objectNumber, const CosXrefEntry& entry);
    // Adds or replaces; a number outside 0 to kMaxObjectNumber is ignored.
    void set(std::int64_t objectNumber, const CosXrefEntry& entry);
    [[nodiscard]] std::size_t size() const { return size_; }
    [[nodiscard]] bool empty() const { return size_ == 0; }
    // The highest number with an entry; -1 when there is none.
    [[nodiscard]] std::int64_t highestObjectNumber() const { return highest_; }
    // Memory the rows take.
    [[nodiscard]] std::size_t storageBytes() const;
    [[nodiscard]] Iterator begin() const { return Iterator(this, 0); }
    [[nodiscard]] Iterator end() const { return Iterator(this, highest_ + 1); }

private:
    static constexpr int kPageBits = 12;
    using Page = std::array<std::uint64_t, std::size_t { 1 } << kPageBits>;

    [[nodiscard]] std::uint64_t packedAt(std::int64_t objectNumber) const;
    std::uint64_t* slot(std::int64_t objectNumber);

    // Shared between copies until one of them changes: copies of a large table stay cheap.
    std::vector<std::shared_ptr<Page>> pages_;
    std::size_t size_ = 0;
    std::int64_t highest_ = -1;
};

struct CosXrefSection {
    CosXrefTable entries;
    // The dictionary after "trailer", or a cross-reference stream's own dictionary.
    std::shared_ptr<CosDictionary> trailer;
};

struct CosXrefChain {
    CosXrefTable entries;
    // The newest section's trailer.
    std::shared_ptr<CosDictionary> trailer;
    // The number after the last "startxref", as written.
    std::int64_t startxref = 0;
};

// Entries one cross-reference stream may create without data behind them (all /W widths 0). Such
// entries carry nothing; the bound keeps a few bytes from allocating millions of them.
inline constexpr std::int64_t kMaxXrefEntriesWithoutData = 1 << 16;
// Entries one cross-reference stream may declare: the limit on indirect objects again.
inline constexpr std::int64_t kMaxXrefEntries = kMaxObjectNumber;
// Decoded cross-reference stream data of one chain, in total: a few kilobytes of Flate data with
// one-byte rows, chained by /Prev, would otherwise cost seconds and hundreds of megabytes.
inline constexpr std::size_t kMaxXrefStreamBytes = std::size_t { 16 } << 20;
// "startxref" must begin within this many bytes of the end of the file.
inline constexpr std::size_t kStartXrefWindow = 2048;

class CosXrefReader {
public:
    // `bytes` must outlive the reader and every section it returns. Stated offsets count from
    // `headerOffset`. With a sparse source (whose buffer `bytes` is), the reader fills and keeps
    // the file's tail and each section from its offset on.
    CosXrefReader(CosBytes bytes, std::int64_t headerOffset, DecodeLimits limits = {}, CosSparseSource* source = nullptr);

    [[nodiscard]] CosXrefChain read() const;
    [[nodiscard]] std::int64_t findStartXref() const;
    [[nodiscard]] CosXrefChain walkFrom(std::int64_t startxref) const;
    // `position` is absolute (header included).
    [[nodiscard]] CosXrefSection parseSection(std::int64_t position) const;

private:
    // Each section parser adds the rows whose numbers `entries` does not hold yet (newer sections
    // and earlier rows win) and returns the section's trailer. `streamBytesLeft` is what the
    // chain's cross-reference streams may still decode to.
    std::shared_ptr<CosDictionary> parseSectionInto(
        std::int64_t position, CosXrefTable& entries, std::size_t& streamBytesLeft) const;
    std::shared_ptr<CosDictionary> parseTable(std::size_t position, CosXrefTable& entries) const;
    std::shared_ptr<CosDictionary> parseStream(
        std::size_t position, CosXrefTable& entries, std::size_t& streamBytesLeft) const;

    CosBytes bytes_;
    std::int64_t headerOffset_;
    DecodeLimits limits_;
    CosSparseSource* source_;
};

} // namespace pdf
