#pragma once

// Reading the cross-reference chain of a PDF file: classic tables, cross-reference streams, hybrid
// files (/XRefStm) and older sections through /Prev, merged so that the newest definition wins.

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pdf_cos/cos_bytes.h"
#include "pdf_cos/cos_object.h"
#include "pdf_cos/stream_filters.h"

namespace pdf {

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

// Object number -> entry, iterated in the order numbers were first defined.
class CosXrefTable {
public:
    using Row = std::pair<std::int64_t, CosXrefEntry>;

    [[nodiscard]] const CosXrefEntry* find(std::int64_t objectNumber) const;
    [[nodiscard]] bool contains(std::int64_t objectNumber) const { return index_.contains(objectNumber); }
    // Adds the entry only when the number has none yet; true when added.
    bool insertIfAbsent(std::int64_t objectNumber, const CosXrefEntry& entry);
    // Adds, or replaces the entry in place keeping its position.
    void set(std::int64_t objectNumber, const CosXrefEntry& entry);
    [[nodiscard]] std::size_t size() const { return rows_.size(); }
    [[nodiscard]] bool empty() const { return rows_.empty(); }
    [[nodiscard]] auto begin() const { return rows_.begin(); }
    [[nodiscard]] auto end() const { return rows_.end(); }

private:
    std::vector<Row> rows_;
    std::unordered_map<std::int64_t, std::size_t> index_;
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
// Entries one cross-reference stream, and the merged chain, may hold at most: the ISO 32000
// implementation limit on indirect objects. A few kilobytes of Flate data with one-byte entries
// would otherwise decode into hundreds of millions of table rows.
inline constexpr std::int64_t kMaxXrefEntries = 8'388'607;
// "startxref" must begin within this many bytes of the end of the file.
inline constexpr std::size_t kStartXrefWindow = 2048;

class CosXrefReader {
public:
    // `bytes` must outlive the reader and every section it returns. Stated offsets count from
    // `headerOffset`.
    CosXrefReader(CosBytes bytes, std::int64_t headerOffset, DecodeLimits limits = {});

    [[nodiscard]] CosXrefChain read() const;
    [[nodiscard]] std::int64_t findStartXref() const;
    [[nodiscard]] CosXrefChain walkFrom(std::int64_t startxref) const;
    // `position` is absolute (header included).
    [[nodiscard]] CosXrefSection parseSection(std::int64_t position) const;

private:
    CosXrefSection parseTable(std::size_t position) const;
    CosXrefSection parseStream(std::size_t position) const;

    CosBytes bytes_;
    std::int64_t headerOffset_;
    DecodeLimits limits_;
};

} // namespace pdf
